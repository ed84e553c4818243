/*
 * Turns text into bytes and bytes into text for a column in which a byte stands for one character.
 * Typed, pasted and replacement text passes through encode and reaches the controller as one
 * insertion; reading back uses the pasteboard owner's appendDecoded, the same decoder that encode
 * inverts, so both directions agree. m_stringEncoding is the state they share, and the view is
 * told of it separately.
 */
#include "BLStringEncodingTextRepresenter.h"

#include "BLAssert.h"
#include "BLCoder.h"
#include "BLController.h"
#include "BLPasteboard.h"
#include "BLRepresenterStringEncodingTextView.h"

#include <array>
#include <unordered_map>

namespace byteloom {

BLStringEncodingTextRepresenter::BLStringEncodingTextRepresenter()
{
    setLayoutPosition(defaultLayoutPosition());
}

void BLStringEncodingTextRepresenter::encodeWithCoder(BLCoder &coder) const
{
    BL_REQUIRE_KEYED_CODER(coder);
    BLTextRepresenter::encodeWithCoder(coder);
    coder.encodeInt64ForKey(static_cast<std::int64_t>(m_stringEncoding), "BLStringEncoding");
}

void BLStringEncodingTextRepresenter::initWithCoder(BLCoder &coder)
{
    BL_REQUIRE_KEYED_CODER(coder);
    BLTextRepresenter::initWithCoder(coder);
    // The cut to 32 unsigned bits comes before the check, so a stored -1 becomes 4294967295, fails
    // the comparison and leaves the member as it was.
    const auto number = static_cast<std::uint32_t>(coder.decodeInt64ForKey("BLStringEncoding"));
    if (number <= static_cast<std::uint32_t>(BLStringEncoding::WindowsCP1252))
        m_stringEncoding = static_cast<BLStringEncoding>(number);
}

BLRepresenterTextView *BLStringEncodingTextRepresenter::_textViewClass()
{
    return new BLRepresenterStringEncodingTextView(this);
}

BLRepresenterStringEncodingTextView *BLStringEncodingTextRepresenter::encodingView()
{
    return static_cast<BLRepresenterStringEncodingTextView *>(textView());
}

void BLStringEncodingTextRepresenter::setEncoding(BLStringEncoding encoding)
{
    // encode and textInRange read the member while the view draws by what it is told, so both must
    // change together.
    m_stringEncoding = encoding;
    encodingView()->setEncoding(encoding);
}

void BLStringEncodingTextRepresenter::initializeView()
{
    BLTextRepresenter::initializeView();
    // initWithCoder sets only the member; this is where a decoded encoding reaches the view.
    encodingView()->setEncoding(m_stringEncoding);
}

std::optional<std::vector<std::uint8_t>> BLStringEncodingTextRepresenter::encode(const QString &text,
                                                                                 BLStringEncoding encoding)
{
    // The reverse of the encoding's byte table.
    std::unordered_map<char32_t, std::uint8_t> reverse;
    // Counting down lets the lowest byte win when several decode to the same character: if 0x20
    // and 0xA0 both gave a space, 0x20 would be stored last and kept.
    for (int b = 255; b >= 0; --b) {
        const auto byte = static_cast<std::uint8_t>(b);
        std::string utf8;
        BLStringEncodingPasteboardOwner::appendDecoded(utf8, &byte, 1, encoding);
        const QList<uint> codePoints = QString::fromStdString(utf8).toUcs4();
        // A byte that decodes to nothing or to several code points gets no entry, so no text can
        // produce it.
        if (codePoints.size() == 1)
            reverse[codePoints.front()] = byte;
    }
    // Empty text returns this vector empty, which is still a value and differs from the failure
    // below.
    std::vector<std::uint8_t> bytes;
    // Going by code points makes a surrogate pair one lookup instead of two.
    for (const uint codePoint : text.toUcs4()) {
        const auto it = reverse.find(codePoint);
        if (it == reverse.end())
            return std::nullopt;
        bytes.push_back(it->second);
    }
    return bytes;
}

void BLStringEncodingTextRepresenter::insertText(const QString &text)
{
    const std::optional<std::vector<std::uint8_t>> bytes = encode(text, m_stringEncoding);
    if (!bytes)
        return;
    // Typing passes true to allow undo coalescing, where pasteBytesFromPasteboard passes false.
    controller()->insertDataReplacingPreviousBytesAllowUndoCoalescing(*bytes, 0, true);
}

std::optional<std::vector<std::uint8_t>>
BLStringEncodingTextRepresenter::dataFromPasteboardString(const QString &string)
{
    return encode(string, m_stringEncoding);
}

void BLStringEncodingTextRepresenter::copySelectedBytesToPasteboard(BLPasteboard *pb)
{
    REQUIRE_NOT_NULL(pb);
    BLByteArrayRef selection = controller()->byteArrayForSelectedContentsRanges();
    BL_ASSERT(selection != nullptr);
    if (selection->length() == 0)
        return;
    const std::uint32_t perLine = bytesPerLine();
    const std::vector<std::string> types = pasteboardTypesForByteCount(selection->length());
    const BLStringEncoding encoding = m_stringEncoding;
    // runCopy calls the lambda before it returns, so capturing these locals by reference holds.
    runCopy(selection->length(), [&] {
        auto owner = BLStringEncodingPasteboardOwner::ownPasteboardForByteArrayWithTypes(*pb, selection,
                                                                                         types, encoding);
        owner->setEncoding(encoding);
        owner->setBytesPerLine(perLine);
        return std::static_pointer_cast<BLPasteboardOwner>(owner);
    });
}

QString BLStringEncodingTextRepresenter::textInRange(const BLTextRange &range)
{
    // The range counts from the first displayed line and has to become a contents range before the
    // controller can use it.
    const QByteArray data = controller()->dataForRange(contentsRangeForTextRange(range));
    std::string utf8;
    BLStringEncodingPasteboardOwner::appendDecoded(utf8,
                                                   reinterpret_cast<const std::uint8_t *>(data.constData()),
                                                   static_cast<std::size_t>(data.size()), m_stringEncoding);
    return QString::fromStdString(utf8);
}

void BLStringEncodingTextRepresenter::replaceRangeWithText(const BLTextRange &range, const QString &text)
{
    // The insertion below names no range of its own, so the range to replace is made the selection
    // first.
    controller()->setSelectedContentsRanges({contentsRangeForTextRange(range)});
    if (const std::optional<std::vector<std::uint8_t>> bytes = encode(text, m_stringEncoding))
        controller()->insertDataReplacingPreviousBytesAllowUndoCoalescing(*bytes, 0, true);
}

} // namespace byteloom
