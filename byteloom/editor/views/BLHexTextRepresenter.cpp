/*
 * Turns typed or pasted hexadecimal text into bytes for the controller, and selected bytes back
 * into text. A lone digit is inserted as a byte at once and remembered as a pair, its value and
 * its location; the next digit typed right behind it replaces that byte with the completed one.
 * Changes reported by the controller drop the pair, so it has to be recorded after the insertion
 * that caused them.
 */
#include "BLHexTextRepresenter.h"

#include "BLAssert.h"
#include "BLController.h"
#include "BLHexPasteboardOwner.h"
#include "BLHexText.h"
#include "BLPasteboard.h"
#include "BLRepresenterHexTextView.h"

namespace byteloom {

BLHexTextRepresenter::BLHexTextRepresenter()
{
    setLayoutPosition(defaultLayoutPosition());
}

BLRepresenterTextView *BLHexTextRepresenter::_textViewClass()
{
    return new BLRepresenterHexTextView(this);
}

std::uint64_t BLHexTextRepresenter::textLengthForByteCount(std::uint64_t count) const
{
    // Each byte takes three characters. The limit is a third of the largest 64-bit value, so the
    // product cannot wrap; larger counts give the maximum instead.
    return count > 0x5555555555555555ull ? ~std::uint64_t(0) : count * 3;
}

void BLHexTextRepresenter::initializeView()
{
    BLTextRepresenter::initializeView();
    textView()->setBytesBetweenVerticalGuides(4);
    _clearOmittedNybble();
}

void BLHexTextRepresenter::_clearOmittedNybble()
{
    // All ones and 255 both mean that no digit is pending. The two fields are set and cleared
    // together, which _insertionShouldDeleteLastNybble() asserts.
    m_omittedNybbleLocation = ~std::uint64_t(0);
    m_unpartneredLastNybble = 255;
}

bool BLHexTextRepresenter::_insertionShouldDeleteLastNybble() const
{
    BL_ASSERT((m_omittedNybbleLocation == ~std::uint64_t(0)) == (m_unpartneredLastNybble == 255));
    if (m_unpartneredLastNybble == 255)
        return false;
    const std::vector<BLRange> selection = controller()->selectedContentsRanges();
    if (selection.size() != 1 || selection.front().length != 0)
        return false;
    const std::uint64_t location = selection.front().location;
    // The caret must stand right behind the half-typed byte: with that byte at 16, only caret 17
    // completes it. Testing for 0 first keeps the subtraction from wrapping.
    return location > 0 && location - 1 == m_omittedNybbleLocation;
}

bool BLHexTextRepresenter::_canInsertText(const QString &text)
{
    // One digit anywhere is enough, so "g1" passes and "xyz" does not.
    for (const QChar c : text)
        if (QStringLiteral("0123456789ABCDEFabcdef").contains(c))
            return true;
    return false;
}

void BLHexTextRepresenter::insertText(const QString &text)
{
    if (!_canInsertText(text))
        return;
    insertHexText(text);
}

void BLHexTextRepresenter::insertHexText(QString text)
{
    const bool completesPending = _insertionShouldDeleteLastNybble();
    // The pending digit is put back in front of the new text: a pending 10 prints as "A", and
    // typing "B" makes "AB". The insertion below then replaces one previous byte, so the
    // half-typed byte becomes 0xAB instead of gaining a neighbour.
    if (completesPending)
        text = QString::asprintf("%1X", unsigned(m_unpartneredLastNybble)) + text;
    bool missingLastNybble = false;
    const std::vector<std::uint8_t> bytes = BLHexTextToData(text.toStdString(), &missingLastNybble);
    const bool inserted = controller()->insertDataReplacingPreviousBytesAllowUndoCoalescing(
        bytes, completesPending ? 1 : 0, true);
    if (!missingLastNybble || !inserted)
        return;
    // The caret now stands behind the inserted bytes, so the half-typed one is at caret minus 1.
    // Recording it before the insertion would be useless, as controllerDidChange() clears it when
    // the bytes change.
    const std::uint64_t caret = controller()->selectedContentsRanges().front().location;
    m_unpartneredLastNybble = bytes.back();
    m_omittedNybbleLocation = BLSubtract(caret, 1);
}

std::optional<std::vector<std::uint8_t>> BLHexTextRepresenter::dataFromPasteboardString(const QString &string)
{
    return BLHexTextToData(string.toStdString());
}

void BLHexTextRepresenter::controllerDidChange(BLControllerPropertyBits bits)
{
    BLTextRepresenter::controllerDidChange(bits);
    // Moving the caret away also ends the pending state; the half-typed byte then stays as the
    // full byte it already is.
    if (bits & (BLPropertyContentBytes | BLPropertyContentLength | BLPropertySelectedRanges))
        _clearOmittedNybble();
}

void BLHexTextRepresenter::copySelectedBytesToPasteboard(BLPasteboard *pb)
{
    REQUIRE_NOT_NULL(pb);
    BLByteArrayRef selection = controller()->byteArrayForSelectedContentsRanges();
    BL_ASSERT(selection != nullptr);
    // An empty selection leaves the pasteboard's present content alone.
    if (selection->length() == 0)
        return;
    const std::uint32_t perLine = bytesPerLine();
    const std::vector<std::string> types = pasteboardTypesForByteCount(selection->length());
    runCopy(selection->length(), [&] {
        auto owner = BLHexPasteboardOwner::ownPasteboardForByteArrayWithTypes(*pb, selection, types);
        owner->setBytesPerLine(perLine);
        return std::static_pointer_cast<BLPasteboardOwner>(owner);
    });
}

QString BLHexTextRepresenter::textInRange(const BLTextRange &range)
{
    const QByteArray data = controller()->dataForRange(contentsRangeForTextRange(range));
    return QString::fromStdString(BLDataToHexText(reinterpret_cast<const std::uint8_t *>(data.constData()),
                                                  static_cast<std::size_t>(data.size())));
}

void BLHexTextRepresenter::replaceRangeWithText(const BLTextRange &range, const QString &text)
{
    // Text without a digit changes nothing, not even the selection.
    if (!_canInsertText(text))
        return;
    // Selecting the range aims the insertion at it. A range that is not empty also rules out
    // completing a pending digit.
    controller()->setSelectedContentsRanges({contentsRangeForTextRange(range)});
    insertHexText(text);
}

} // namespace byteloom
