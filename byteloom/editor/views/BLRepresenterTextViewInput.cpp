// Responder, keyboard and input-method text, text positions and the edit menu of
// BLRepresenterTextView.
#include "BLRepresenterTextView.h"

#include "BLController.h"
#include "BLPasteboard.h"
#include "BLTextRepresenter.h"
#include "BLUndoManager.h"

#include "platform/ui/EditMenu.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QWheelEvent>

Q_DECLARE_LOGGING_CATEGORY(lcTextView)

namespace byteloom {

bool BLRepresenterTextView::isFirstResponder() const
{
    return hasFocus();
}

// Returns whether the focus really arrived. Qt does not give it at once to a widget in an inactive
// window, so false can mean "not yet" rather than "refused".
bool BLRepresenterTextView::becomeFirstResponder()
{
    setFocus(Qt::OtherFocusReason);
    // The focus comes first and is checked here, because the on-screen keyboard types into the
    // focused object and would otherwise open for a different one.
    if (QInputMethod *inputMethod = QGuiApplication::inputMethod(); inputMethod && hasFocus())
        inputMethod->show();
    return hasFocus();
}

bool BLRepresenterTextView::resignFirstResponder()
{
    // Cleared before clearFocus(), which delivers focusOutEvent() during the call, so the handler
    // already sees editing as finished. It also covers the case where the view had no focus and no
    // event follows.
    m_editing = false;
    clearFocus();
    if (QInputMethod *inputMethod = QGuiApplication::inputMethod())
        inputMethod->hide();
    return !hasFocus();
}

void BLRepresenterTextView::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // The new status is passed as an argument, so the caret timer starts without having to ask for
    // the focus itself.
    _updateCaretTimerWithFirstResponderStatus(true);
    // The ring and a visible selection are the parts that focus can change beyond the caret, so
    // without either the full repaint is skipped.
    if (showsFocusRing() || hasVisibleDisplayedSelectedContentsRange())
        markAllForRedisplay();
    m_editing = true;
}

void BLRepresenterTextView::focusOutEvent(QFocusEvent *event)
{
    m_editing = false;
    QWidget::focusOutEvent(event);
    _updateCaretTimerWithFirstResponderStatus(false);
    // Unlike gaining focus, losing it must also repaint when a caret was last drawn, or its image
    // would stay on screen after the timer has stopped.
    if (showsFocusRing() || !m_lastDrawnCaretRect.isEmpty() || hasVisibleDisplayedSelectedContentsRange())
        markAllForRedisplay();
}

void BLRepresenterTextView::inputMethodVisibilityChanged()
{
    QInputMethod *inputMethod = QGuiApplication::inputMethod();
    // Qt signals a visibility change both when the keyboard opens and when it closes. Only opening
    // can cover the selection, so closing does not scroll.
    if (inputMethod && inputMethod->isVisible())
        keyboardDidShow();
}

void BLRepresenterTextView::keyboardDidShow()
{
    // The keyboard can appear while the view is not attached to a controller, and then there is no
    // selection to centre.
    if (m_representer && m_representer->controller())
        m_representer->centerSelectionInVisibleArea();
}

void BLRepresenterTextView::insertText(const QString &text)
{
    if (!m_editable)
        return;
    // A lone newline means "done": it gives up the focus and inserts nothing. Return and Enter
    // arrive here as the same string. Longer text that merely contains a newline goes on to the
    // representer whole.
    if (text == QLatin1String("\n")) {
        resignFirstResponder();
        return;
    }
    m_representer->insertText(text);
}

void BLRepresenterTextView::deleteBackward()
{
    m_representer->deleteBackward();
}

QString BLRepresenterTextView::textInRange(const BLTextRange &range)
{
    return m_representer->textInRange(range);
}

void BLRepresenterTextView::replaceRangeWithText(const BLTextRange &range, const QString &text)
{
    m_representer->replaceRangeWithText(range, text);
}

BLTextPosition BLRepresenterTextView::endOfDocument() const
{
    // One past the last byte: with 64 bytes loaded the end position is 64, while the last byte is
    // at 63.
    return BLTextPosition::positionWithIndex(static_cast<std::uint32_t>(m_data.size()));
}

// The two positions may come in either order. From 9 to 4 gives low 4 and high 9, hence location 4
// and length 5; without the sorting the unsigned subtraction would wrap.
BLTextRange BLRepresenterTextView::textRangeFromPositionToPosition(BLTextPosition from,
                                                                   BLTextPosition to) const
{
    const std::uint32_t low = std::min(from.index(), to.index());
    const std::uint32_t high = std::max(from.index(), to.index());
    return *BLTextRange::rangeWithNSRange({low, high - low});
}

std::optional<BLTextPosition> BLRepresenterTextView::positionFromPositionOffset(BLTextPosition position,
                                                                                std::int64_t offset) const
{
    // Worked out in signed 64 bits so that a negative offset drops below zero instead of wrapping.
    // With 16 bytes, position 10 plus 6 gives 16, a valid end position; plus 7 gives no value.
    const std::int64_t index = static_cast<std::int64_t>(position.index()) + offset;
    if (index < 0 || index > m_data.size())
        return std::nullopt;
    return BLTextPosition::positionWithIndex(static_cast<std::uint32_t>(index));
}

BLTextPosition BLRepresenterTextView::positionFromPositionInDirectionOffset(BLTextPosition position,
                                                                            int direction,
                                                                            std::int64_t offset) const
{
    std::int64_t index = position.index();
    if (direction == Right)
        index += offset;
    else if (direction == Left)
        index -= offset;
    // Moving left past the start stops there: position 3 moved left by 5 gives -2, which becomes
    // 0.
    if (index < 0)
        index = 0;
    if (index > m_data.size())
        index = m_data.size() - 1;
    // With an empty buffer the step above can yield -1. Raising it to 0 keeps the unsigned cast
    // from producing a huge index.
    return BLTextPosition::positionWithIndex(static_cast<std::uint32_t>(std::max<std::int64_t>(index, 0)));
}

int BLRepresenterTextView::comparePositionToPosition(BLTextPosition a, BLTextPosition b) const
{
    if (a.index() == b.index())
        return 0;
    return a.index() < b.index() ? -1 : 1;
}

std::int32_t BLRepresenterTextView::offsetFromPositionToPosition(BLTextPosition a, BLTextPosition b) const
{
    // Widened to signed 64 bits before subtracting, so a backward distance comes out negative:
    // from 5 to 2 gives -3.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(b.index()) -
                                     static_cast<std::int64_t>(a.index()));
}

BLTextPosition BLRepresenterTextView::positionWithinRangeFarthestInDirection(const BLTextRange &range,
                                                                             int direction) const
{
    if (direction == Right || direction == Down)
        return range.end();
    return range.start();
}

// A position lies before the byte of the same index, so from position 5 Left or Up covers byte 4,
// and Right or Down covers byte 5.
BLTextRange BLRepresenterTextView::characterRangeByExtendingPositionInDirection(BLTextPosition position,
                                                                                int direction) const
{
    if (direction == Left || direction == Up)
        return *BLTextRange::rangeWithNSRange({position.index() - 1, 1});
    return *BLTextRange::rangeWithNSRange({position.index(), 1});
}

BLTextPosition BLRepresenterTextView::closestPositionToPoint(QPointF point) const
{
    // The cap is the size, not the size minus one, so a touch beyond the last byte can place the
    // position at the end.
    return BLTextPosition::positionWithIndex(std::min<std::uint32_t>(
        characterAtPointForSelection(point), static_cast<std::uint32_t>(m_data.size())));
}

// Shows the menu for exactly one displayed range. With none, or with several, there is no single
// place to point at and nothing appears.
void BLRepresenterTextView::showMenuForSelection()
{
    m_showingMenu = true;
    const std::vector<BLRange> &ranges = displayedSelectedContentsRanges();
    if (ranges.size() == 1) {
        const BLRange r = ranges.front();
        QRectF target;
        if (r.length > 0) {
            target = _rectForCharacterRange(r);
            // A selection that fills the view leaves no room beside it, so the target shrinks to
            // the centre point and the menu opens over the middle.
            if (target == bounds())
                target = QRectF(target.center(), QSizeF(0, 0));
        } else {
            // A caret has no area of its own, so the rectangle of the byte after it is measured
            // and then narrowed to its left edge, which keeps the line's height.
            target = _rectForCharacterRange(BLRange{r.location, 1});
            target.setWidth(0);
        }
        zembo::EditMenu *menu = zembo::EditMenu::sharedMenu();
        // The target must be set before the menu is made visible, since it is what the menu points
        // at.
        menu->setTargetRectInView(target, this, this);
        menu->setMenuVisible(true, true);
    }
    m_showingMenu = false;
}

bool BLRepresenterTextView::canPerformAction(const QString &action)
{
    BLController *ctl = m_representer->controller();
    if (action == QLatin1String("selectAll:"))
        return true;
    // Selecting a byte starts from the caret, so this is offered when the view should have a caret
    // to blink.
    if (action == QLatin1String("select:"))
        return _shouldHaveCaretTimer();
    if (action == QLatin1String("delete:") || action == QLatin1String("copy:"))
        return _selectionIsNonEmpty();
    if (action == QLatin1String("cut:"))
        return m_representer->canCut();
    // There may be no general pasteboard, so it is tested before the representer is asked whether
    // the contents can be pasted.
    if (action == QLatin1String("paste:"))
        return BLPasteboard::general() && m_representer->canPasteFromPasteboard(BLPasteboard::general());
    // Undo and Redo stand in for the shake and the keyboard's undo, which Linux lacks.
    if (action == QLatin1String("undo:"))
        return ctl->editable() && ctl->undoManager() && ctl->undoManager()->canUndo();
    if (action == QLatin1String("redo:"))
        return ctl->editable() && ctl->undoManager() && ctl->undoManager()->canRedo();
    return false;
}

bool BLRepresenterTextView::validateMenuItem(const QString &action)
{
    if (action == QLatin1String("selectAll:") || action == QLatin1String("cut:") ||
        action == QLatin1String("copy:") || action == QLatin1String("paste:"))
        return canPerformAction(action);
    // The remaining actions count as valid here; their state-dependent test is in
    // canPerformAction().
    return true;
}

// Undo and redo test m_showingMenu here because they go straight to the controller. The other
// commands make that test in their own methods, which shortcuts call directly as well.
void BLRepresenterTextView::performAction(const QString &action)
{
    if (action == QLatin1String("selectAll:"))
        selectAll();
    else if (action == QLatin1String("select:"))
        select();
    else if (action == QLatin1String("delete:"))
        deleteSelection();
    else if (action == QLatin1String("cut:"))
        cut();
    else if (action == QLatin1String("copy:"))
        copy();
    else if (action == QLatin1String("paste:"))
        paste();
    else if (action == QLatin1String("undo:") && !m_showingMenu)
        m_representer->controller()->undo();
    else if (action == QLatin1String("redo:") && !m_showingMenu)
        m_representer->controller()->redo();
}

void BLRepresenterTextView::selectAll()
{
    if (m_showingMenu)
        return;
    m_representer->selectAll();
    // The selection has changed, so the menu is shown again to point at the new one.
    showMenuForSelection();
}

bool BLRepresenterTextView::_selectCharacterAtCaretPosition()
{
    const std::uint64_t caret = _caretCharacterIndex();
    // This value stands for "no caret index". Going on would select from it to caret + 1, which
    // wraps to 0.
    if (caret == ~std::uint64_t(0))
        return false;
    if (_selectCharacterFromIndexToIndex(caret, caret + 1)) {
        showMenuForSelection();
        return true;
    }
    return false;
}

void BLRepresenterTextView::select()
{
    if (m_showingMenu || !m_editable)
        return;
    _selectCharacterAtCaretPosition();
}

// Serves both the menu and the Delete key. The menu offers it only for a non-empty selection,
// while the key calls it either way, which is where the direction passed to the controller comes
// in.
void BLRepresenterTextView::deleteSelection()
{
    if (m_showingMenu || !m_editable)
        return;
    m_representer->controller()->deleteDirection(BLControllerDirectionRight);
}

void BLRepresenterTextView::cut()
{
    if (m_showingMenu || !BLPasteboard::general())
        return;
    m_representer->cutSelectedBytesToPasteboard(BLPasteboard::general());
}

void BLRepresenterTextView::copy()
{
    // The editable flag is not consulted, because copying changes no bytes and so stays possible
    // in a read-only view.
    if (m_showingMenu || !BLPasteboard::general())
        return;
    m_representer->copySelectedBytesToPasteboard(BLPasteboard::general());
}

void BLRepresenterTextView::paste()
{
    if (m_showingMenu || !m_editable || !BLPasteboard::general())
        return;
    m_representer->pasteBytesFromPasteboard(BLPasteboard::general());
}

bool BLRepresenterTextView::handleCommand(const QString &command)
{
    if (command == QLatin1String("insertTabIgnoringFieldEditor:")) {
        // The tab takes the normal text path, so a read-only view drops it, yet the command still
        // counts as handled.
        insertText(QStringLiteral("\t"));
        return true;
    }
    static const QStringList own = {QStringLiteral("selectAll:"), QStringLiteral("select:"),
                                    QStringLiteral("delete:"),    QStringLiteral("cut:"),
                                    QStringLiteral("copy:"),      QStringLiteral("paste:")};
    // True means the command was recognised, not that it had an effect: performAction() may do
    // nothing, for instance in a read-only view.
    if (own.contains(command)) {
        performAction(command);
        return true;
    }
    return false;
}

bool BLRepresenterTextView::doCommandBySelector(const QString &command)
{
    if (handleCommand(command))
        return true;
    if (command == QLatin1String("deleteBackward:")) {
        m_representer->deleteBackward();
        return true;
    }
    qCDebug(lcTextView, "[super doCommandBySelector:sel];");
    return false;
}

// Most comparisons use the platform's standard key bindings. Redo also accepts Ctrl+Y and
// Ctrl+Shift+Z, because a platform may bind just one of them. Those two compare the modifiers
// exactly, so a further modifier rules them out.
bool BLRepresenterTextView::handleShortcut(QKeyEvent *event)
{
    BLController *ctl = m_representer->controller();
    if (event == QKeySequence::Copy)
        copy();
    else if (event == QKeySequence::Cut)
        cut();
    else if (event == QKeySequence::Paste)
        paste();
    else if (event == QKeySequence::SelectAll)
        selectAll();
    else if (event == QKeySequence::Undo)
        ctl->undo();
    else if (event == QKeySequence::Redo ||
             (event->key() == Qt::Key_Y && event->modifiers() == Qt::ControlModifier) ||
             (event->key() == Qt::Key_Z && event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)))
        ctl->redo();
    else
        return false;
    return true;
}

void BLRepresenterTextView::keyPressEvent(QKeyEvent *event)
{
    BLController *ctl = m_representer->controller();
    if (!ctl) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Must come before the switch: Shift+Delete is a standard Cut binding on some platforms, and
    // the Delete case below would otherwise take it.
    if (handleShortcut(event))
        return;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        insertText(QStringLiteral("\n"));
        return;
    case Qt::Key_Backspace:
        deleteBackward();
        return;
    case Qt::Key_Delete:
        deleteSelection();
        return;
    case Qt::Key_Tab:
        doCommandBySelector(QStringLiteral("insertTabIgnoringFieldEditor:"));
        return;
    case Qt::Key_Left:
        ctl->moveInDirectionWithGranularityAndModifySelection(BLControllerDirectionLeft,
                                                              BLControllerMovementByte, shift);
        return;
    case Qt::Key_Right:
        ctl->moveInDirectionWithGranularityAndModifySelection(BLControllerDirectionRight,
                                                              BLControllerMovementByte, shift);
        return;
    case Qt::Key_Up:
        // The controller knows only left and right here; the granularity supplies the distance. Up
        // is therefore one line to the left, and Page Up one page to the left. Shift extends the
        // selection instead of moving it.
        ctl->moveInDirectionWithGranularityAndModifySelection(BLControllerDirectionLeft,
                                                              BLControllerMovementLine, shift);
        return;
    case Qt::Key_Down:
        ctl->moveInDirectionWithGranularityAndModifySelection(BLControllerDirectionRight,
                                                              BLControllerMovementLine, shift);
        return;
    case Qt::Key_PageUp:
        ctl->moveInDirectionWithGranularityAndModifySelection(BLControllerDirectionLeft,
                                                              BLControllerMovementPage, shift);
        return;
    case Qt::Key_PageDown:
        ctl->moveInDirectionWithGranularityAndModifySelection(BLControllerDirectionRight,
                                                              BLControllerMovementPage, shift);
        return;
    case Qt::Key_Home:
        // Control widens the move from the line's start to the document's start, and End mirrors
        // this to the right.
        if (control)
            ctl->moveInDirectionWithGranularityAndModifySelection(BLControllerDirectionLeft,
                                                                  BLControllerMovementDocument, shift);
        else
            ctl->moveToLineBoundaryInDirectionAndModifySelection(BLControllerDirectionLeft, shift);
        return;
    case Qt::Key_End:
        if (control)
            ctl->moveInDirectionWithGranularityAndModifySelection(BLControllerDirectionRight,
                                                                  BLControllerMovementDocument, shift);
        else
            ctl->moveToLineBoundaryInDirectionAndModifySelection(BLControllerDirectionRight, shift);
        return;
    default:
        break;
    }
    const QString text = event->text();
    // Control combinations that nothing above claimed must not type a character. The print test
    // looks at the first character and keeps out keys such as Escape, whose text is a control
    // code.
    if (!text.isEmpty() && !control && text.at(0).isPrint()) {
        insertText(text);
        return;
    }
    // The base class ignores keys it does not use, which lets a parent widget have them.
    QWidget::keyPressEvent(event);
}

void BLRepresenterTextView::inputMethodEvent(QInputMethodEvent *event)
{
    // Pre-edit text is not kept: only committed text reaches the column.
    if (!event->commitString().isEmpty())
        insertText(event->commitString());
    // Accepted even without committed text, so a composition in progress is not offered to a
    // parent widget.
    event->accept();
}

QVariant BLRepresenterTextView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImHints:
        return QVariant(static_cast<int>(inputMethodHints()));
    case Qt::ImCursorRectangle:
        return m_lastDrawnCaretRect;
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
        // Input methods get no context from the column. The zero cursor and anchor below agree
        // with this empty string; another position would lie outside it.
        return QString();
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
        return 0;
    case Qt::ImEnterKeyType:
        // Labels the on-screen key to match insertText(), where a lone newline ends input instead
        // of adding a line.
        return Qt::EnterKeyDone;
    default:
        return QWidget::inputMethodQuery(query);
    }
}

void BLRepresenterTextView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        // A right click shows the edit menu at the pointer.
        zembo::EditMenu *menu = zembo::EditMenu::sharedMenu();
        // The zero-sized target at the pointer makes the menu open there, wherever the selection
        // is, even if nothing is selected.
        menu->setTargetRectInView(QRectF(event->position(), QSizeF(0, 0)), this, this);
        menu->setMenuVisible(true, true);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void BLRepresenterTextView::wheelEvent(QWheelEvent *event)
{
    BLController *ctl = m_representer->controller();
    if (!ctl || (event->modifiers() & Qt::ControlModifier)) {
        // Ignoring the event passes it to the parent, which may use Ctrl with the wheel for
        // something else.
        event->ignore();
        return;
    }
    // Three lines per notch, as desktop text views scroll.
    const double lines = -event->angleDelta().y() / 120.0 * 3;
    // One notch is 120 units, and turning the wheel up is positive, hence the sign change: 120
    // gives -3 lines, and a fine step of 40 gives -1. A purely sideways movement gives 0 and does
    // not scroll.
    if (lines != 0)
        ctl->scrollByLines(lines);
    event->accept();
}

bool BLRepresenterTextView::event(QEvent *event)
{
    // Qt sends this before it looks for a matching shortcut. Accepting it makes the combination
    // arrive as an ordinary key press, so handleShortcut() acts on this column instead of a
    // window-wide action with the same keys.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut) ||
            key->matches(QKeySequence::Paste) || key->matches(QKeySequence::SelectAll) ||
            key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo)) {
            event->accept();
            return true;
        }
    }
    return BLRepresenterWidget::event(event);
}

} // namespace byteloom
