/*
 * Finds text or byte patterns in the controller's content and moves the display to a byte index
 * that the user enters. A search turns the text into bytes, starts the worker one byte past the
 * previous match, then selects the result and scrolls it towards the middle. m_previousIndex links
 * one search to the next; -1 makes the next one start at byte 0. A change of content cancels the
 * running search and resets that position. The go-to path checks the answer fully before it
 * touches the selection.
 */
#include "HexEditorSearch.h"

#include "BLBTreeByteArray.h"
#include "BLController.h"
#include "BLHexText.h"
#include "BLNotificationCenter.h"
#include "BLSharedMemoryByteSlice.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <limits>

Q_DECLARE_LOGGING_CATEGORY(lcController)

namespace byteloom {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("HexEditorSearch", text);
}

} // namespace

HexEditorSearch::HexEditorSearch(BLController &controller) : m_controller(controller)
{
    m_observer = BLNotificationCenter::defaultCenter().addObserver(
        BLControllerDidChangePropertiesNotification, [this](const BLNotification &notification) {
            // The notification center is shared, so changes of other controllers arrive here too
            // and must be skipped.
            if (notification.object != &m_controller)
                return;
            // any_cast needs the exact stored type, so this has to match the type the sender puts
            // in.
            const auto bits =
                std::any_cast<std::uint32_t>(notification.userInfo.at(BLControllerChangedPropertiesKey));
            if (bits & (BLPropertyContentBytes | BLPropertyContentLength)) {
                // What a running search would find belongs to the old content.
                cancelSearch();
                m_previousIndex = -1;
            }
        });
}

// Both the observer and the worker's callback capture this object, so both are stopped before it
// goes away.
HexEditorSearch::~HexEditorSearch()
{
    BLNotificationCenter::defaultCenter().removeObserver(m_observer);
    m_worker.cancel();
}

void HexEditorSearch::cancelSearch()
{
    m_worker.cancel();
    m_searching = false;
}

QString HexEditorSearch::hexDigitsOnly(const QString &text)
{
    static const QString digits = QStringLiteral("01234567890abcdefABCDEF");
    QString result;
    for (const QChar c : text)
        if (digits.contains(c))
            result.append(c);
    return result;
}

// Each edit of the text searches again from byte 0. In the hex scope other characters are filtered
// out, and the returned text is what the search actually used.
QString HexEditorSearch::searchBarTextDidChange(const QString &text)
{
    m_previousIndex = -1;
    QString shown = text;
    if (m_scope == ScopeHex)
        shown = hexDigitsOnly(text);
    searchForText(shown);
    return shown;
}

// Keeps m_previousIndex, so pressing the button again goes on to the next match.
void HexEditorSearch::searchBarSearchButtonClicked(const QString &text)
{
    searchForText(text);
}

void HexEditorSearch::searchBarSelectedScopeButtonIndexDidChange(int scope)
{
    m_scope = scope;
    m_previousIndex = -1;
    cancelSearch();
}

std::optional<std::vector<std::uint8_t>> HexEditorSearch::patternForText(const QString &text, int scope)
{
    std::vector<std::uint8_t> pattern;
    if (scope == ScopeASCII) {
        for (const QChar c : text) {
            // A character above 0x7F has no ASCII byte, so the whole text is refused rather than
            // searched in part.
            if (c.unicode() > 0x7F)
                return std::nullopt;
            pattern.push_back(static_cast<std::uint8_t>(c.unicode()));
        }
    } else if (scope == ScopeHex) {
        QString digits = text;
        // Two digits make a byte, so an unfinished last digit is left out: "ABC" searches for the
        // byte AB, and a lone "A" gives no pattern.
        if (digits.size() % 2)
            digits.chop(1);
        pattern = BLHexTextToData(digits.toLatin1().toStdString());
    } else {
        qCWarning(lcController, "Unsupported search option.");
        return std::nullopt;
    }
    if (pattern.empty())
        return std::nullopt;
    return pattern;
}

// Returns false when the text yields no pattern. The search runs from the start position to the
// end of the content and does not wrap around.
bool HexEditorSearch::searchForText(const QString &text)
{
    const auto pattern = patternForText(text, m_scope);
    if (!pattern)
        return false;
    auto needle = BLBTreeByteArray::create();
    needle->insertByteSliceInRange(BLSharedMemoryByteSlice::createWithUnsharedData(*pattern), BLRange{0, 0});
    const BLByteArray &array = *m_controller.byteArray();
    const std::uint64_t length = array.length();
    // After a deletion the previous match may lie past the end: never start beyond it.
    const std::uint64_t start = std::min<std::uint64_t>(std::uint64_t(m_previousIndex + 1), length);
    // The needle is local to this method, so the callback captures the length it needs to build
    // the result range.
    const std::uint64_t patternLength = pattern->size();
    m_searchGeneration = array.changeGenerationCount();
    m_searching = true;
    const std::uint32_t generation = m_searchGeneration;
    m_worker.startSearch(array, *needle, BLRange{start, length - start}, true,
                         [this, generation, patternLength](std::uint64_t index) {
                             m_searching = false;
                             // The content may have changed while the worker ran; an index found
                             // in the old content is then dropped.
                             if (generation != m_controller.byteArray()->changeGenerationCount())
                                 return;
                             updateGuiWithSearchResult(BLRange{index, patternLength});
                         });
    return true;
}

void HexEditorSearch::updateGuiWithSearchResult(BLRange result)
{
    const std::uint64_t length = m_controller.contentsLength();
    // An index at or past the end counts as no match. It is tested first, so BLMaxRange is not
    // computed for such an index. m_previousIndex keeps its value in this case.
    if (result.location >= length || BLMaxRange(result) > length) {
        if (m_resultCallback)
            m_resultCallback(false);
        return;
    }
    setSelectedRange(result);
    const double back = 0.5 * m_controller.displayedLineRange().length * m_controller.bytesPerLine();
    const double target = std::floor(double(result.location) - back);
    // A negative double must not be converted to an unsigned type, so a match near the start
    // scrolls to byte 0.
    gotoCharacterIndex(target > 0 ? std::uint64_t(target) : 0);
    m_previousIndex = std::int64_t(result.location);
    if (m_resultCallback)
        m_resultCallback(true);
}

void HexEditorSearch::setSelectedRange(BLRange range)
{
    m_controller.setSelectedContentsRanges({range});
}

void HexEditorSearch::gotoCharacterIndex(std::uint64_t index)
{
    const BLLineRange shown = m_controller.displayedLineRange();
    const double total = double(m_controller.totalLineCount());
    double top = double(index / m_controller.bytesPerLine());
    // setDisplayedLineRange ignores a window that runs past the end, so the top is limited here.
    // With 100 lines and 20.5 shown, the limit 79.5 is floored to 79. Content shorter than the
    // window gives 0.
    if (top > total - shown.length)
        top = std::max(0.0, std::floor(total - shown.length));
    m_controller.setDisplayedLineRange(BLLineRange{top, shown.length});
}

QString HexEditorSearch::gotoPrompt() const
{
    // The prompt's placeholders take 64-bit values.
    const std::uint64_t length = m_controller.contentsLength();
    if (m_lineNumberFormat == 1) {
        QString text = tr("Enter the hexadecimal byte index to display (%X-%X).");
        // Replacing the first placeholder removes it from the text, so the next search for the
        // same mark finds the second one.
        text.replace(text.indexOf(QLatin1String("%X")), 2, QStringLiteral("0"));
        return text.replace(text.indexOf(QLatin1String("%X")), 2, QString::number(length, 16).toUpper());
    }
    QString text = tr("Enter the decimal byte index to display (%d-%d).");
    text.replace(text.indexOf(QLatin1String("%d")), 2, QStringLiteral("0"));
    return text.replace(text.indexOf(QLatin1String("%d")), 2, QString::number(length));
}

std::optional<std::uint64_t> HexEditorSearch::hexValue(const QString &text)
{
    std::uint64_t value = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        int digit;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else
            return std::nullopt;
        // If any of the top four bits is set, multiplying by 16 would lose it, so the number is
        // too large for 64 bits.
        if (value >> 60)
            return std::nullopt;
        value = value * 16 + std::uint64_t(digit);
    }
    return value;
}

// Cancelling or giving no text changes nothing. Otherwise the answer is parsed, checked against
// the content length and compared with the present position, and just the last path moves the
// display. The outcome carries a message for the two kinds of refused input.
HexEditorSearch::GotoOutcome HexEditorSearch::gotoByteIndexAnswer(const std::optional<QString> &text,
                                                                  bool cancelled)
{
    GotoOutcome outcome;
    if (cancelled) {
        outcome.kind = GotoOutcome::Cancelled;
        return outcome;
    }
    const BLLineRange shown = m_controller.displayedLineRange();
    const double bytesPerLine = m_controller.bytesPerLine();
    const auto current = static_cast<std::uint64_t>(
        std::floor(shown.location * bytesPerLine + bytesPerLine * shown.length * 0.5));
    if (!text) {
        outcome.kind = GotoOutcome::Unchanged;
        return outcome;
    }
    const std::uint64_t length = m_controller.contentsLength();
    const bool hex = m_lineNumberFormat == 1;
    std::optional<std::uint64_t> value;
    if (hex) {
        value = hexValue(*text);
    } else {
        const QString trimmed = text->trimmed();
        bool digits = !trimmed.isEmpty();
        // toLongLong would also accept a sign, so the characters are checked first. A number too
        // large for 64 signed bits leaves ok false and is reported as invalid.
        for (const QChar c : trimmed)
            digits = digits && c >= u'0' && c <= u'9';
        bool ok = false;
        const qlonglong parsed = digits ? trimmed.toLongLong(&ok) : 0;
        if (digits && ok)
            value = std::uint64_t(parsed);
    }
    if (value && *value > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        value.reset(); // negative as a 64-bit signed value
    if (!value) {
        outcome.kind = GotoOutcome::Invalid;
        QString format = hex ? tr("Byte index '%@' is not valid. Please choose value between %llX and %llX.")
                             : tr("Byte index '%@' is not valid. Please choose value between %lld and %lld.");
        // "%@" is not a printf conversion, so it has to become "%s" before asprintf reads the
        // format.
        format.replace(QLatin1String("%@"), QLatin1String("%s"));
        outcome.message = QString::asprintf(format.toUtf8().constData(), text->toUtf8().constData(), 0ll,
                                            static_cast<long long>(length));
        return outcome;
    }
    // An index equal to the length is allowed: it puts the caret after the last byte.
    if (*value > length) {
        outcome.kind = GotoOutcome::DoesNotExist;
        outcome.message =
            hex ? QString::asprintf(
                      tr("Byte index %llX does not exist. Please choose value between %llX and %llX.")
                          .toUtf8()
                          .constData(),
                      static_cast<unsigned long long>(*value), 0ull, static_cast<unsigned long long>(length))
                : QString::asprintf(
                      tr("Byte index %lld does not exist. Please choose value between %lld and %lld.")
                          .toUtf8()
                          .constData(),
                      static_cast<long long>(*value), 0ll, static_cast<long long>(length));
        return outcome;
    }
    if (*value == current) {
        outcome.kind = GotoOutcome::Unchanged;
        return outcome;
    }
    // The caret is set first, and the check above guarantees that it lies within the content, as
    // the selection's assertions demand.
    setSelectedRange(BLRange{*value, 0});
    gotoCharacterIndex(*value);
    outcome.kind = GotoOutcome::Moved;
    return outcome;
}

} // namespace byteloom
