/*
 * Connects a controller, which counts bytes of the whole contents, with a glyph view, which counts
 * characters from the first displayed line. Controller changes arrive in controllerDidChange and
 * pass through updateText to the view; selection events go back through
 * byteIndexForCharacterIndex, and edits end as controller insertions or deletions. Text and
 * selection both rest on entireDisplayedRange, so their indexes match. Copies made through runCopy
 * hold user input back until the pasteboard owner is ready.
 */
#include "BLTextRepresenter.h"

#include "BLAssert.h"
#include "BLCoder.h"
#include "BLController.h"
#include "BLCopyProgressOverlay.h"
#include "BLPasteboard.h"
#include "BLPasteboardOwner.h"
#include "BLRepresenterTextView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <cmath>

namespace byteloom {

namespace {

// Holds back user input (and requests to close windows) while installed.
class InputBlocker final : public QObject
{
public:
    // A filter on the application sees events before their receivers do, so one object covers all
    // the windows. Tying it to the object's lifetime lifts the block even when a copy throws.
    InputBlocker() { qApp->installEventFilter(this); }
    ~InputBlocker() override { qApp->removeEventFilter(this); }
    // The one widget (with its children) whose input still goes through.
    void allow(QWidget *widget) { m_allowed = widget; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Close is left out of the exception, so it is held back for the allowed widget as well.
        if (m_allowed && event->type() != QEvent::Close) {
            // Input reaches a window first and then its widget: held back at the widget.
            if (watched->isWindowType())
                return false;
            // Receivers that are not widgets give null here and go on to the switch.
            auto *widget = qobject_cast<QWidget *>(watched);
            if (widget && (widget == m_allowed || m_allowed->isAncestorOf(widget)))
                return false;
        }
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::Wheel:
        case QEvent::InputMethod:
        case QEvent::Shortcut:
        case QEvent::Close:
            // Returning true stops delivery, and ignoring the event as well makes a close request
            // count as refused.
            event->ignore();
            return true;
        // Painting, timers and the like pass, so the progress display can keep drawing.
        default:
            return false;
        }
    }

private:
    // Becomes null by itself when the widget is destroyed, which ends the exception.
    QPointer<QWidget> m_allowed;
};

} // namespace

BLTextRepresenter::BLTextRepresenter() : m_rowBackgroundColors{QColor(235, 235, 235), QColor(255, 255, 255)}
{}

BLTextRepresenter::~BLTextRepresenter() = default;

void BLTextRepresenter::encodeWithCoder(BLCoder &coder) const
{
    BL_REQUIRE_KEYED_CODER(coder);
    BLRepresenter::encodeWithCoder(coder);
    coder.encodeBoolForKey(m_behavesAsTextField, "BLBehavesAsTextField");
    coder.encodeColorsForKey(m_rowBackgroundColors, "BLRowBackgroundColors");
}

void BLTextRepresenter::initWithCoder(BLCoder &coder)
{
    BL_REQUIRE_KEYED_CODER(coder);
    BLRepresenter::initWithCoder(coder);
    m_behavesAsTextField = coder.decodeBoolForKey("BLBehavesAsTextField");
    // Without stored colours the present list stays, by default the pair from the constructor.
    if (std::optional<QList<QColor>> colors = coder.decodeColorsForKey("BLRowBackgroundColors"))
        m_rowBackgroundColors = *colors;
}

std::unique_ptr<BLRepresenterViewHandle> BLTextRepresenter::createView()
{
    BLRepresenterTextView *view = _textViewClass();
    view->setAutoresizingMask(BLRepresenterWidget::FlexibleWidth | BLRepresenterWidget::FlexibleHeight);
    return BLRepresenterWidget::handleFor(view);
}

BLRepresenterTextView *BLTextRepresenter::textView()
{
    // The cast is unchecked; it holds because createView wraps only what _textViewClass returns.
    return static_cast<BLRepresenterTextView *>(BLRepresenterWidget::widgetOf(this));
}

QString BLTextRepresenter::copyTooLargeMessage()
{
    return QCoreApplication::translate("BLTextRepresenter", "The selection is too large as text for other "
                                                            "programs; it can only be pasted here.");
}

BLRange BLTextRepresenter::entireDisplayedRange() const
{
    BL_ASSERT(controller() != nullptr);
    const std::uint64_t contentsLength = controller()->contentsLength();
    const BLLineRange lines = controller()->displayedLineRange();
    const std::uint64_t bytesPerLine = controller()->bytesPerLine();
    const std::uint64_t lineStart = BLFPToUL(std::floor(lines.location));
    const std::uint64_t lineEnd = BLFPToUL(std::ceil(lines.location + lines.length));
    BL_ASSERT(lineEnd >= lineStart);
    BLRange range{BLProductULL(lineStart, bytesPerLine), BLProductULL(lineEnd - lineStart, bytesPerLine)};
    // Returns before the location is checked, so an empty display gives {0, 0} wherever it is
    // scrolled.
    if (range.length == 0)
        return BLRange{0, 0};
    BL_ASSERT(range.location <= contentsLength);
    // The last line may be short: of 70 bytes, the range at 32 keeps 38 instead of 64. A location
    // equal to the contents length is allowed and leaves a length of 0.
    range.length = std::min(range.length, contentsLength - range.location);
    BL_ASSERT(BLRangeIsSubrangeOfRange(range, BLRange{0, contentsLength}));
    return range;
}

void BLTextRepresenter::updateText()
{
    BLController *ctl = controller();
    BLRepresenterTextView *view = textView();
    const BLRange range = entireDisplayedRange();
    const double location = ctl->displayedLineRange().location;
    const double firstLine = std::floor(location);
    view->setData(ctl->dataForRange(range));
    view->setVerticalOffset(ld2f(location - firstLine));
    // The row colours alternate from the first line on; take its parity in 64 bits so that
    // it stays right for files of more than 2^32 lines.
    const auto colorCount = static_cast<std::uint64_t>(std::max<qsizetype>(m_rowBackgroundColors.size(), 1));
    // The count is at least 1, so an empty colour list causes no division by zero. With two
    // colours, a first line of 5 gives index 1.
    view->setStartingLineBackgroundColorIndex(static_cast<std::uint32_t>(BLFPToUL(firstLine) % colorCount));
}

void BLTextRepresenter::initializeView()
{
    BLRepresenter::initializeView();
    BLRepresenterTextView *view = textView();
    // Without a controller there is no text or state to show, so the view gets only a default
    // font.
    if (!controller()) {
        QFont font(QStringLiteral("Monaco"), 10);
        font.setStyleHint(QFont::Monospace);
        view->setFont(font);
        return;
    }
    view->setFont(controller()->font());
    view->setEditable(controller()->editable());
    view->setShouldAntialias(controller()->shouldAntialias());
    updateText();
}

double BLTextRepresenter::selectionPulseAmount() const
{
    return controller() ? controller()->selectionPulseAmount() : 0;
}

void BLTextRepresenter::controllerDidChange(BLControllerPropertyBits bits)
{
    BLRepresenterTextView *view = textView();
    if (bits & (BLPropertyFont | BLPropertyLineHeight))
        view->setFont(controller()->font());
    if (bits & (BLPropertyContentBytes | BLPropertyDisplayedLines))
        updateText();
    // Selection indexes count from the first displayed line, so scrolling changes them although
    // the selected bytes stay the same. This comes after updateText, when the view already has the
    // new data.
    if (bits & (BLPropertyDisplayedLines | BLPropertySelectedRanges))
        view->updateSelectedRanges();
    if (bits & BLPropertySelectionPulse)
        view->updateSelectionPulse();
    if (bits & BLPropertyEditable)
        view->setEditable(controller()->editable());
    if (bits & BLPropertyAntialias)
        view->setShouldAntialias(controller()->shouldAntialias());
    BLRepresenter::controllerDidChange(bits);
}

double BLTextRepresenter::maximumAvailableLinesForViewHeight(float height) const
{
    // textView() is not const, hence the cast here and in the next two methods; the measuring
    // itself is left to the view.
    return const_cast<BLTextRepresenter *>(this)->textView()->maximumAvailableLinesForViewHeight(height);
}

std::uint64_t BLTextRepresenter::maximumBytesPerLineForViewWidth(float width) const
{
    return const_cast<BLTextRepresenter *>(this)->textView()->maximumBytesPerLineForViewWidth(width);
}

float BLTextRepresenter::minimumViewWidthForBytesPerLine(std::uint64_t bytesPerLine) const
{
    // Clamped before narrowing, since 2^32 + 16 would otherwise wrap to 16 and ask for far too
    // little width.
    return const_cast<BLTextRepresenter *>(this)->textView()->minimumViewWidthForBytesPerLine(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(bytesPerLine, 0xFFFFFFFFu)));
}

std::vector<BLRange> BLTextRepresenter::displayedSelectedContentsRanges() const
{
    std::vector<BLRange> result;
    if (!controller())
        return result;
    const BLRange displayed = entireDisplayedRange();
    // Keeps the starts and lengths given to ll2l below within 32 bits.
    BL_ASSERT(displayed.length <= 0xFFFFFFFFull);
    for (const BLRange &selected : controller()->selectedContentsRanges()) {
        // A range without bytes is a caret: it has nothing to intersect, so it is tested as a
        // subrange instead and keeps its length of 0.
        if (selected.length > 0) {
            if (BLIntersectsRange(selected, displayed)) {
                // For bytes 40 to 60 selected and 32 to 48 displayed, start is 40 and end is 48,
                // which gives the character range {8, 8}.
                const std::uint64_t start = std::max(selected.location, displayed.location);
                const std::uint64_t end = std::min(BLMaxRange(selected), BLMaxRange(displayed));
                result.push_back(BLRange{ll2l(start - displayed.location), ll2l(end - start)});
            }
        } else if (BLRangeIsSubrangeOfRange(BLRange{selected.location, 0}, displayed)) {
            result.push_back(BLRange{ll2l(selected.location - displayed.location), 0});
        }
    }
    return result;
}

std::uint64_t BLTextRepresenter::byteIndexForCharacterIndex(std::uint64_t index) const
{
    const double location = controller()->displayedLineRange().location;
    // Rounds down as entireDisplayedRange does, or clicks would miss their bytes after a partial
    // scroll. At location 2.5 with 16 bytes per line, index 5 is byte 32 + 5 = 37. The index is
    // not checked against the displayed length.
    return BLSum(BLProductULL(BLFPToUL(std::floor(location)), controller()->bytesPerLine()), index);
}

void BLTextRepresenter::beginSelectionWithEventForCharacterIndex(const void *event, std::uint64_t index)
{
    // The event is handed on untouched; only the index changes, from the view's count to the
    // contents' count.
    controller()->beginSelectionWithEventForByteIndex(event, byteIndexForCharacterIndex(index));
}

void BLTextRepresenter::continueSelectionWithEventForCharacterIndex(const void *event, std::uint64_t index)
{
    controller()->continueSelectionWithEventForByteIndex(event, byteIndexForCharacterIndex(index));
}

void BLTextRepresenter::endSelectionWithEventForCharacterIndex(const void *event, std::uint64_t index)
{
    controller()->endSelectionWithEventForByteIndex(event, byteIndexForCharacterIndex(index));
}

void BLTextRepresenter::cutSelectedBytesToPasteboard(BLPasteboard *pb)
{
    // The copy comes first because it reads the selection that the next call deletes.
    copySelectedBytesToPasteboard(pb);
    controller()->deleteSelection();
}

bool BLTextRepresenter::canPasteFromPasteboard(BLPasteboard *pb) const
{
    REQUIRE_NOT_NULL(pb);
    if (!controller()->editable())
        return false;
    if (BLPasteboardOwner::unpackByteArrayFromPasteboard(*pb))
        return true;
    // The presence of text is enough here; whether it converts to bytes shows only when pasting,
    // which may then insert nothing.
    return pb->dataForType(BLPasteboard::kTextType).has_value();
}

bool BLTextRepresenter::canCut() const
{
    if (controller()->inOverwriteMode() || !controller()->editable())
        return false;
    // One range with bytes is enough; carets alone leave nothing to cut.
    for (const BLRange &range : controller()->selectedContentsRanges())
        if (range.length > 0)
            return true;
    return false;
}

bool BLTextRepresenter::pasteBytesFromPasteboard(BLPasteboard *pb)
{
    REQUIRE_NOT_NULL(pb);
    // The byte array is preferred to the text because it needs no conversion by the subclass.
    if (BLByteArrayRef array = BLPasteboardOwner::unpackByteArrayFromPasteboard(*pb)) {
        controller()->insertByteArrayReplacingPreviousBytesAllowUndoCoalescing(array, 0, false);
        return true;
    }
    const std::optional<std::string> text = pb->dataForType(BLPasteboard::kTextType);
    if (!text)
        return false;
    const std::optional<std::vector<std::uint8_t>> data =
        dataFromPasteboardString(QString::fromStdString(*text));
    // The subclass could not turn the text into bytes, so the contents stay unchanged.
    if (!data)
        return false;
    // Nothing pasted at a caret changes nothing.
    bool hasSelection = false;
    for (const BLRange &range : controller()->selectedContentsRanges())
        hasSelection = hasSelection || range.length > 0;
    // Empty data over a selection still goes on, replacing the selected bytes with nothing.
    if (data->empty() && !hasSelection)
        return false;
    controller()->insertDataReplacingPreviousBytesAllowUndoCoalescing(*data, 0, false);
    return false;
}

void BLTextRepresenter::deleteBackward()
{
    controller()->deleteDirection(BLControllerDirectionLeft);
}

void BLTextRepresenter::centerSelectionInVisibleArea()
{
    const std::vector<BLRange> selection = controller()->selectedContentsRanges();
    BL_ASSERT(selection.size() >= 1);
    // Starting from opposite extremes lets the first range set both bounds.
    std::uint64_t minimum = BLNotFound, maximum = 0;
    for (const BLRange &range : selection) {
        minimum = std::min(minimum, range.location);
        maximum = std::max(maximum, BLMaxRange(range));
    }
    BL_ASSERT(maximum >= minimum);
    // The span covers the gaps between ranges too: {10, 5} and {40, 8} give 10 to 48, so {10, 38}.
    controller()->maximizeVisibilityOfContentsRange(BLRange{minimum, maximum - minimum});
}

std::vector<std::string> BLTextRepresenter::pasteboardTypesForByteCount(std::uint64_t count) const
{
    // A text exactly as long as the bound still gets both types. The length comes from the
    // subclass, as a byte may take more than one character.
    if (textLengthForByteCount(count) > BLPasteboardOwner::kMaximumTextLength)
        return {BLPasteboardOwner::kPrivateByteArrayType};
    return {BLPasteboard::kTextType, BLPasteboardOwner::kPrivateByteArrayType};
}

void BLTextRepresenter::runCopy(std::uint64_t count,
                                const std::function<std::shared_ptr<BLPasteboardOwner>()> &copy)
{
    // Declared outside the block so that the owner's result can still be read after input is
    // released.
    std::shared_ptr<BLPasteboardOwner> owner;
    {
        InputBlocker blocker;
        // While the text is made, its progress shows over the window with a Cancel button.
        QPointer<BLCopyProgressOverlay> overlay;
        QWidget *window = textView() ? textView()->window() : nullptr;
        // The observer is set on the class, not on one owner, and refers to locals of this block,
        // so it must be cleared before they go. It is called with a tracker to show the overlay
        // and with null to take it down.
        BLPasteboardOwner::setTextProgressObserver(
            [&overlay, &blocker, window](BLPasteboardOwner &making, BLProgressTracker *tracker) {
                if (tracker && window) {
                    // The button holds the owner weakly, so pressing it after the owner is gone
                    // does nothing and the overlay does not keep the owner alive.
                    std::weak_ptr<BLPasteboardOwner> weak = making.weak_from_this();
                    overlay = new BLCopyProgressOverlay(window, [weak] {
                        if (auto owner = weak.lock())
                            owner->requestCancel();
                    });
                    tracker->setProgressIndicator(overlay->indicator());
                    // Without this exception the blocker would swallow the click on Cancel as
                    // well.
                    blocker.allow(overlay);
                } else if (!tracker) {
                    blocker.allow(nullptr);
                    delete overlay.data();
                }
            });
        owner = copy();
        BLPasteboardOwner::setTextProgressObserver({});
        // Covers a copy that ended without the null call; after that call the pointer is already
        // null and deleting it does nothing.
        delete overlay.data();
    }
    // Excess length is either known beforehand from the byte count or found by the owner while it
    // makes the text.
    const bool tooLarge = textLengthForByteCount(count) > BLPasteboardOwner::kMaximumTextLength ||
                          (owner && owner->textResult() == BLPasteboardOwner::TextResult::TooLarge);
    // Runs after the blocker is gone, so a message shown by the handler can take input.
    if (tooLarge && m_copyMessageHandler)
        m_copyMessageHandler(copyTooLargeMessage());
}

BLRange BLTextRepresenter::contentsRangeForTextRange(const BLTextRange &range) const
{
    return BLRange{byteIndexForCharacterIndex(range.range().location), range.range().length};
}

} // namespace byteloom
