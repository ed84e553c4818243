/*
 * Declares a widget that shows bytes as glyph rows and passes edits on instead of applying them to
 * its own copy. Keys, committed input-method text and menu commands end in calls on the
 * representer or its controller, while m_data is a buffer that setData() replaces. Text positions
 * are indexes into that buffer, so they lose their meaning when it changes. The focus handlers
 * start and stop the caret timer and keep m_editing in step. The caret rectangle last painted is
 * shared by redisplay and the input method, and m_showingMenu holds back menu commands while the
 * edit menu is being set up.
 */
#pragma once

#include "BLRange.h"
#include "BLRepresenterWidget.h"
#include "BLTextPosition.h"
#include "BLTextRange.h"
#include "BLViewTimer.h"
#include "SelectionMagnifyingGlass.h"

#include "platform/ui/EditMenuResponder.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/MagnifierLoupe.h"

#include <QByteArray>
#include <QFont>
#include <QPointer>
#include <QRawFont>

#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace zembo {
class LongPressGestureRecognizer;
class PanGestureRecognizer;
class TapGestureRecognizer;
} // namespace zembo

namespace byteloom {

class BLScrollAnimation;
class BLTextRepresenter;

// The glyph view of a byte column: the bytes of the displayed lines as rows of glyphs with
// alternating row backgrounds, guides between groups of columns, the selection with two
// handles, and a blinking caret. It turns touches, keys and input-method text into
// selection and edits through its representer, and moves the controller's displayed lines
// itself (there is no scroll area around it). Subclasses supply the glyphs of the bytes.
// Its definition is split by concern: layout and drawing (this file's .cpp), touches
// (BLRepresenterTextViewTouches.cpp), text input and the edit menu
// (BLRepresenterTextViewInput.cpp), and redisplay, caret and pulse
// (BLRepresenterTextViewRedisplay.cpp).
class BLRepresenterTextView : public BLRepresenterWidget, public zembo::EditMenuResponder, public BLCodable
{
    Q_OBJECT
public:
    // Unscoped because the text-position methods take the direction as a plain int. Left and Right
    // move a position by bytes. Up and Down leave the index alone there, but count as Left and
    // Right when a range is extended or its farthest end is wanted.
    enum TextLayoutDirection { Right = 2, Left = 3, Up = 4, Down = 5 };
    enum class KeyboardType { Default, ASCIICapable, NumbersAndPunctuation };

    explicit BLRepresenterTextView(BLTextRepresenter *representer);
    // Must be defined where BLScrollAnimation is a complete type: this header only
    // forward-declares it, and the std::unique_ptr member needs the full definition to delete it.
    ~BLRepresenterTextView() override;

    // Keyed coding: "BLRepresenter" (a link), "BLFont", "BLData", "BLVerticalOffset",
    // "BLHorizontalContainerOffset", "BLDefaultLineHeight", "BLBytesBetweenVerticalGuides",
    // "BLStartingLineBackgroundColorIndex", "BLRowBackgroundColors", "BLAntialias",
    // "BLEditable". A decoded view has its touch recognizers like any other.
    void encodeWithCoder(BLCoder &coder) const override;
    void initWithCoder(BLCoder &coder) override;
    bool isRepresenterView() const override { return true; }
    std::unique_ptr<BLRepresenterViewHandle> representerViewHandle() override { return handleFor(this); }
    // Row colours kept only for the archive; drawing takes the representer's.
    const std::optional<QList<QColor>> &rowBackgroundColors() const { return m_rowBackgroundColors; }
    void setRowBackgroundColors(const std::optional<QList<QColor>> &colors)
    {
        m_rowBackgroundColors = colors;
    }

    // Subclass hooks.
    virtual std::uint32_t maximumGlyphCountForByteCount(std::uint32_t byteCount) const = 0;
    // The output arrays come without a capacity, so an implementation cannot detect an overrun.
    // The caller has to provide enough room beforehand and must read back only as many entries as
    // resultGlyphCount reports.
    virtual void extractGlyphsForBytes(const std::uint8_t *bytes, std::uint32_t count,
                                       std::uint32_t offsetIntoLine, quint32 *glyphs, float *advances,
                                       std::uint32_t *resultGlyphCount) const = 0;
    virtual float advancePerByte() const = 0;
    virtual float advanceBetweenColumns() const = 0;

    // Must be set before keys, text or menu actions arrive, because those paths use the pointer
    // directly. keyboardDidShow() does check it, as well as the controller behind it.
    BLTextRepresenter *representer() const { return m_representer; }
    const QFont &font() const { return m_font; }
    virtual void setFont(const QFont &font);
    const QRawFont &rawFont() const { return m_rawFont; }
    float lineHeight() const { return m_defaultLineHeight; }
    const QByteArray &data() const { return m_data; }
    void setData(const QByteArray &data);
    float verticalOffset() const { return m_verticalOffset; }
    void setVerticalOffset(float offset);
    float horizontalContainerInset() const { return m_horizontalContainerInset; }
    // Stores the value without asking for a repaint, so a caller that changes it on a visible view
    // must arrange the redisplay itself. The two setters for guides and starting colour index work
    // the same way.
    void setHorizontalContainerInset(float inset) { m_horizontalContainerInset = inset; }
    std::uint32_t bytesBetweenVerticalGuides() const { return m_bytesBetweenVerticalGuides; }
    void setBytesBetweenVerticalGuides(std::uint32_t count) { m_bytesBetweenVerticalGuides = count; }
    std::uint32_t startingLineBackgroundColorIndex() const { return m_startingLineBackgroundColorIndex; }
    void setStartingLineBackgroundColorIndex(std::uint32_t index)
    {
        m_startingLineBackgroundColorIndex = index;
    }
    bool isEditable() const { return m_editable; }
    void setEditable(bool flag);
    bool shouldAntialias() const { return m_antialias; }
    void setShouldAntialias(bool flag);
    std::uint32_t bytesPerLine() const;
    std::uint32_t bytesPerColumn() const;
    bool behavesAsTextField() const;
    // Both focus handlers test this to decide whether gaining or losing focus has to repaint the
    // whole view.
    bool showsFocusRing() const { return behavesAsTextField(); }
    QColor backgroundColorForEmptySpace() const;
    // No value: the line keeps the empty-space fill.
    std::optional<QColor> backgroundColorForLine(std::uint64_t line) const;
    // Hands out a reference, so copy a range before calling anything that could change the
    // selection. showMenuForSelection() takes its single range by value for that purpose.
    const std::vector<BLRange> &displayedSelectedContentsRanges();
    bool hasVisibleDisplayedSelectedContentsRange();

    // Geometry.
    float advancePerColumn() const;
    float totalAdvanceForBytesInRange(BLRange range) const;
    std::uint32_t maximumBytesPerLineForViewWidth(float width) const;
    float minimumViewWidthForBytesPerLine(std::uint32_t bytesPerLine) const;
    double maximumAvailableLinesForViewHeight(float height) const;
    std::uint32_t availableLineCount() const;
    QPointF originForCharacterAtByteIndex(std::uint64_t index) const;
    std::uint64_t indexOfCharacterAtPoint(QPointF point) const;
    // The result is relative to the bytes in m_data. closestPositionToPoint() caps it at the
    // buffer's size, so a point past the last byte becomes the end position.
    std::uint32_t characterAtPointForSelection(QPointF point) const;
    BLRange rangeForLineAtPoint(QPointF point) const;
    QRectF caretRect();
    BLRange _lineRangeForContentsRanges(const std::vector<BLRange> &ranges) const;
    QRectF _rectForLineRange(BLRange lines) const;
    QRectF _rectForCharacterRange(BLRange range) const;
    // Local coordinates: the origin is 0,0 wherever the frame sits in its parent.
    // showMenuForSelection() compares a selection rectangle with this to recognise one that fills
    // the view.
    QRectF bounds() const { return QRectF(0, 0, m_frame.width(), m_frame.height()); }
    void setFrame(const QRectF &frame) override;

    // Drawing steps.
    void _drawLineBackgroundsWithLineHeightMaxLines(QPainter &painter, const QRectF &clip, float lineHeight,
                                                    std::uint64_t maxLines);
    void drawSelectionIfNecessaryWithClip(QPainter &painter, const QRectF &clip);
    void drawTextWithClipRestrictingToTextInRanges(QPainter &painter, const QRectF &clip,
                                                   const std::vector<BLRange> *ranges);
    void drawVerticalGuideLines(QPainter &painter, const QRectF &clip);
    void drawCaretIfNecessaryWithClip(QPainter &painter, const QRectF &clip);
    bool shouldHaveForegroundHighlightColor() const;
    static QColor selectionColor() { return QColor(213, 228, 241); }
    static QColor handleColor() { return QColor(66, 107, 242); }

    // Redisplay, caret and pulse.
    void updateSelectedRanges();
    // The result is a sorted set, so a line touched by both the old and the new ranges is listed
    // once and need not be redrawn twice.
    std::set<std::uint64_t> _indexSetOfLinesNeedingRedrawWhenChangingSelectionFromRangesToRanges(
        const std::vector<BLRange> &oldRanges, const std::vector<BLRange> &newRanges) const;
    // Also decides whether the edit menu offers "select:", which needs a caret to start from.
    bool _shouldHaveCaretTimer();
    void _updateCaretTimerWithFirstResponderStatus(bool flag);
    void _updateCaretTimer();
    void _forceCaretOnIfHasCaretTimer();
    void _blinkCaret();
    // The timer's existence is the state: a null pointer means that no caret is blinking, and
    // there is no separate flag to keep in step.
    bool hasCaretTimer() const { return m_caretTimer != nullptr; }
    bool caretVisible() const { return m_caretVisible; }
    QRectF caretRectToDraw() const { return m_caretRectToDraw; }
    QRectF lastDrawnCaretRect() const { return m_lastDrawnCaretRect; }
    void updateSelectionPulse();
    QWidget *pulseWindow() const { return m_pulseWindow; }
    // Every rectangle marked for redisplay, in view coordinates, while recording is on.
    void setRecordsUpdateRects(bool flag)
    {
        m_recordUpdates = flag;
        // The list is emptied whichever way the flag goes. Turning recording on starts from
        // nothing, and turning it off discards the results, so read them first.
        m_recordedUpdates.clear();
    }
    const std::vector<QRectF> &recordedUpdateRects() const { return m_recordedUpdates; }

    // Touches.
    void handleTapGesture();
    void handleDoubleTapGesture();
    void handleTripleTapGesture();
    void handleLongPressGesture(zembo::GestureRecognizer::State state);
    void handlePanningGesture(zembo::GestureRecognizer::State state);
    void _setCaretAtIndex(std::uint64_t index);
    // The result tells the caller whether to go on; _selectCharacterAtCaretPosition() opens the
    // edit menu only when it is true.
    bool _selectCharacterFromIndexToIndex(std::uint64_t from, std::uint64_t to);
    // Gives the all-ones 64-bit value when there is no caret index to report. Test for it before
    // doing arithmetic, since adding 1 wraps to 0.
    std::uint64_t _caretCharacterIndex();
    bool _selectionIsNonEmpty() const;
    void scrollToLine(double line);
    // Takes ownership of the animation; the view then holds it in m_scrollAnimation, and
    // scrollAnimation() lends out a raw pointer that must not be deleted.
    void _setScrollAnimation(std::unique_ptr<BLScrollAnimation> animation);
    void _updateScrollAnimation();
    void _cancelScrollAnimation();
    BLScrollAnimation *scrollAnimation() const { return m_scrollAnimation.get(); }
    void _autoscrollSelect(const QString &direction);
    void addMagnifyingGlassAtPoint(QPointF point);
    void updateMagnifyingGlassAtPoint(QPointF point);
    void removeMagnifyingGlass();
    void addSelectionMagnifyingGlassAtPoint(QPointF point);
    void updateSelectionMagnifyingGlassAtPoint(QPointF point);
    void removeSelectionMagnifyingGlass();
    zembo::MagnifierLoupe *magnifyingGlass() const { return m_magnifyingGlass; }
    SelectionMagnifyingGlass *selectionMagnifyingGlass() const { return m_selectionMagnifyingGlass; }
    bool isSelecting() const { return m_selecting; }
    bool withinMouseDown() const { return m_withinMouseDown; }
    double lastPanDistance() const { return m_lastPanDistance; }
    zembo::TapGestureRecognizer *tapRecognizer() const { return m_tapRecognizer; }
    zembo::PanGestureRecognizer *panningRecognizer() const { return m_panningRecognizer; }
    zembo::LongPressGestureRecognizer *longPressRecognizer() const { return m_longPressRecognizer; }

    // Responder and text input.
    bool canBecomeFirstResponder() const { return true; }
    bool becomeFirstResponder();
    bool canResignFirstResponder() const { return true; }
    bool resignFirstResponder();
    bool isFirstResponder() const;
    bool isEditing() const { return m_editing; }
    // Changes the flag alone and does not move the focus. The next focus event overwrites whatever
    // was set here.
    void setEditing(bool flag) { m_editing = flag; }
    void insertText(const QString &text);
    void deleteBackward();
    // Speaks for the loaded buffer, not for the document behind the controller.
    bool hasText() const { return !m_data.isEmpty(); }
    void keyboardDidShow();
    KeyboardType keyboardType() const { return m_keyboardType; }
    QString textInRange(const BLTextRange &range);
    void replaceRangeWithText(const BLTextRange &range, const QString &text);
    // No selection is reported as a text range. Code that needs the selection has to read
    // displayedSelectedContentsRanges(), which can hold several ranges, whereas this result could
    // carry just one.
    std::optional<BLTextRange> selectedTextRange() const { return std::nullopt; }
    std::optional<BLTextRange> markedTextRange() const { return std::nullopt; }
    // Zero is the first byte of m_data, not of the file. Together with endOfDocument() it bounds
    // the positions the methods below accept.
    BLTextPosition beginningOfDocument() const { return BLTextPosition::positionWithIndex(0); }
    BLTextPosition endOfDocument() const;
    BLTextRange textRangeFromPositionToPosition(BLTextPosition from, BLTextPosition to) const;
    std::optional<BLTextPosition> positionFromPositionOffset(BLTextPosition position,
                                                             std::int64_t offset) const;
    BLTextPosition positionFromPositionInDirectionOffset(BLTextPosition position, int direction,
                                                         std::int64_t offset) const;
    int comparePositionToPosition(BLTextPosition a, BLTextPosition b) const;
    std::int32_t offsetFromPositionToPosition(BLTextPosition a, BLTextPosition b) const;
    BLTextPosition positionWithinRangeFarthestInDirection(const BLTextRange &range, int direction) const;
    BLTextRange characterRangeByExtendingPositionInDirection(BLTextPosition position, int direction) const;
    QRectF firstRectForRange(const BLTextRange &) const { return QRectF(); }
    // Ignores the position and answers with the caret as last painted, the same rectangle
    // inputMethodQuery() reports, so the result may be empty when no caret has been drawn.
    QRectF caretRectForPosition(BLTextPosition) const { return m_lastDrawnCaretRect; }
    BLTextPosition closestPositionToPoint(QPointF point) const;

    // Edit menu.
    void showMenuForSelection();
    bool canPerformAction(const QString &action) override;
    void performAction(const QString &action) override;
    bool validateMenuItem(const QString &action);
    void selectAll();
    void select();
    void deleteSelection();
    void cut();
    void copy();
    void paste();
    bool doCommandBySelector(const QString &command);
    bool handleCommand(const QString &command);
    bool _selectCharacterAtCaretPosition();
    bool isShowingMenu() const { return m_showingMenu; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool event(QEvent *event) override;
    void markForRedisplay(const QRectF &rect);
    void markAllForRedisplay();
    // Subclasses pick the keyboard their column wants.
    void setKeyboardType(KeyboardType type);

private:
    void drawGlyphs(QPainter &painter, const quint32 *glyphs, const float *advances, std::uint32_t count,
                    QPointF origin);
    QWidget *overlayParent() const;
    void inputMethodVisibilityChanged();
    // A true result means the key has been used up and keyPressEvent() must stop. It expects a
    // controller, which keyPressEvent() checks first.
    bool handleShortcut(QKeyEvent *event);

    BLTextRepresenter *m_representer;
    // An unset optional differs from a stored empty vector, so "not worked out yet" can be told
    // apart from "no ranges on display".
    std::optional<std::vector<BLRange>> m_cachedSelectedRanges;
    QFont m_font;
    bool m_hasFont = false;
    QRawFont m_rawFont;
    QByteArray m_data;
    float m_verticalOffset = 0;
    float m_horizontalContainerInset = 4;
    // Zero until a line height has been set, so code that divides by lineHeight() must allow for
    // that.
    float m_defaultLineHeight = 0;
    std::unique_ptr<BLViewTimer> m_caretTimer;
    // A QPointer turns null by itself when the widget is destroyed elsewhere, for example by its
    // Qt parent, so test it before each use. The two magnifying glasses are held the same way.
    QPointer<QWidget> m_pulseWindow;
    QRectF m_pulseWindowBaseFrame;
    // Empty when no caret is on screen. focusOutEvent() uses that to tell whether there is a
    // painted caret to remove.
    QRectF m_lastDrawnCaretRect;
    QRectF m_caretRectToDraw;
    std::uint32_t m_bytesBetweenVerticalGuides = 0;
    std::uint32_t m_startingLineBackgroundColorIndex = 0;
    std::optional<QList<QColor>> m_rowBackgroundColors;
    zembo::TapGestureRecognizer *m_tapRecognizer;
    zembo::TapGestureRecognizer *m_doubleTapRecognizer;
    zembo::TapGestureRecognizer *m_tripleTapRecognizer;
    zembo::LongPressGestureRecognizer *m_longPressRecognizer;
    zembo::PanGestureRecognizer *m_panningRecognizer;
    QPointF m_previousPanPoint;
    QPointF m_touchStartPoint;
    double m_lastPanDistance = 0;
    BLViewTimer m_scrollTimer;
    std::unique_ptr<BLScrollAnimation> m_scrollAnimation;
    QPointer<zembo::MagnifierLoupe> m_magnifyingGlass;
    QPointer<SelectionMagnifyingGlass> m_selectionMagnifyingGlass;
    BLViewTimer m_loupeTimer;
    // Edge autoscroll: every pan event at an edge schedules its own timer.
    std::vector<std::unique_ptr<BLViewTimer>> m_autoscrollTimers;
    // Holding the timers by pointer keeps each at a fixed address while the vector grows; storing
    // them by value would move them on reallocation.
    std::vector<std::unique_ptr<BLViewTimer>> m_pulseFadeTimers;
    KeyboardType m_keyboardType = KeyboardType::Default;
    bool m_antialias = false;
    // Checked by insertText(), select(), deleteSelection() and paste(). Whether undo and redo are
    // offered depends on the controller's own editable flag instead.
    bool m_editable = true;
    // Follows the focus: focusInEvent() raises it as its last step, focusOutEvent() drops it as
    // its first, and resignFirstResponder() clears it even before the focus goes.
    bool m_editing = false;
    bool m_selecting = false;
    bool m_caretVisible = false;
    bool m_withinMouseDown = false;
    bool m_receivedMouseUp = false;
    // Raised by showMenuForSelection() for the length of that call. The menu commands return at
    // once while it is set, so setting up the menu cannot run one of them.
    bool m_showingMenu = false;
    bool m_recordUpdates = false;
    std::vector<QRectF> m_recordedUpdates;
    // Keeps the handle that lets this one connection be dropped without touching others on the
    // same signal.
    QMetaObject::Connection m_inputMethodConnection;
};

} // namespace byteloom
