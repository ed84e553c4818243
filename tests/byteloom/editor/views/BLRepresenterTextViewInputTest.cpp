// Typing through key events and input-method commits, pasting, the edit menu's offers,
// and what each change marks for redisplay.
#include "BLCopyProgressOverlay.h"
#include "BLLayoutRepresenterView.h"
#include "BLPasteboard.h"
#include "BLQtPasteboard.h"
#include "BLTextSelectionPulseView.h"
#include "BLUndoManager.h"
#include "ViewsTestSupport.h"

#include "platform/ui/EditMenu.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace byteloom;
using namespace byteloom::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Delivers the whole string in one event, as an input method does, where type() sends one key per
// character. sendEvent returns after the view has handled it, so the result can be checked at
// once.
void commit(QWidget *view, const QString &text)
{
    QInputMethodEvent event;
    event.setCommitString(text);
    QCoreApplication::sendEvent(view, &event);
}

// Suits Latin-1 characters only: toLatin1() gives 0 for others.
void type(QWidget *view, const QString &keys)
{
    for (QChar c : keys)
        QTest::keyClick(view, c.toLatin1());
}

class Input : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Makes copy and paste go through the system clipboard, which the tests fill and read
        // directly.
        BLQtPasteboard::installAsGeneral();
        undo = std::make_shared<BLUndoManager>();
    }
    // The undo manager is attached after the bytes are loaded. Views opened one after another in a
    // test share it, while each test starts with a new one.
    std::unique_ptr<HexViews> open(const Bytes &bytes)
    {
        auto views = std::make_unique<HexViews>(bytes);
        views->controller->setUndoManager(undo);
        return views;
    }
    std::shared_ptr<BLUndoManager> undo;
};

} // namespace

// The first digit already makes a byte, 0x04, and the second turns it into 0x41. One undo must
// take back both, not return to 0x04.
TEST_F(Input, TwoDigitsMakeOneByteInOneUndoStep)
{
    auto views = open({0x10, 0x20});
    BLRepresenterHexTextView *hex = views->hexView();
    ASSERT_TRUE(hex->becomeFirstResponder());
    views->select(1, 0);
    type(hex, QStringLiteral("41"));
    EXPECT_EQ(views->bytes(), (Bytes{0x10, 0x41, 0x20}));
    views->controller->undo();
    EXPECT_EQ(views->bytes(), (Bytes{0x10, 0x20}));
}

TEST_F(Input, TypingTable)
{
    struct Case
    {
        const char *name;
        Bytes bytes;
        bool overwrite;
        std::uint64_t caret;
        // Steps: text to commit, or "<" to move the caret left and ">" to move it right.
        std::vector<QString> steps;
        Bytes expected;
    };
    // In the first case 4 inserts 0x04; left and right bring the caret back to the same place, but
    // the pending digit is gone, so 1 starts a new byte, 0x01. When overwriting, 4 turns 0xFF into
    // 0x04 and 1 completes it to 0x41, so the byte after it is not touched.
    const std::vector<Case> cases = {
        {"a move between the digits forgets the first", {}, false, 0, {"4", "<", ">", "1"}, {0x04, 0x01}},
        {"not a digit changes nothing", {0x33}, false, 1, {"g", " ", "x"}, {0x33}},
        {"lower case is accepted", {}, false, 0, {"a", "b"}, {0xAB}},
        {"a lone lower-case digit", {}, false, 0, {"a"}, {0x0A}},
        {"overwrite takes one digit, then the second", {0xFF, 0x00}, true, 0, {"4"}, {0x04, 0x00}},
        {"overwrite completes the byte", {0xFF, 0x00}, true, 0, {"4", "1"}, {0x41, 0x00}},
        {"overwrite at the end changes nothing", {0xFF}, true, 1, {"4"}, {0xFF}},
        {"several digits at once pair up", {}, false, 0, {"DEAD"}, {0xDE, 0xAD}},
    };
    for (const Case &c : cases) {
        auto views = open(c.bytes);
        views->controller->setInOverwriteMode(c.overwrite);
        BLRepresenterHexTextView *hex = views->hexView();
        ASSERT_TRUE(hex->becomeFirstResponder());
        views->select(c.caret, 0);
        // The two arrows go in as key presses because moving the caret is what must end a
        // half-typed byte; the rest goes in as committed text.
        for (const QString &step : c.steps) {
            if (step == QLatin1String("<"))
                QTest::keyClick(hex, Qt::Key_Left);
            else if (step == QLatin1String(">"))
                QTest::keyClick(hex, Qt::Key_Right);
            else
                commit(hex, step);
        }
        EXPECT_EQ(views->bytes(), c.expected) << c.name;
    }
}

TEST_F(Input, ReturnResignsAndTheCaretStops)
{
    auto views = open({1, 2, 3});
    BLRepresenterHexTextView *hex = views->hexView();
    ASSERT_TRUE(hex->becomeFirstResponder());
    views->select(1, 0);
    // Checked first, so that the missing timer after Return is known to be an effect of Return.
    ASSERT_TRUE(hex->hasCaretTimer());
    QTest::keyClick(hex, Qt::Key_Return);
    EXPECT_FALSE(hex->isFirstResponder());
    EXPECT_FALSE(hex->hasCaretTimer());
    EXPECT_TRUE(hex->caretRectToDraw().isEmpty());
    EXPECT_EQ(views->bytes(), (Bytes{1, 2, 3}));
}

// One character makes one byte: U+00E9 becomes 0xE9. U+20AC has no Latin-1 value, and a commit
// that contains it is refused as a whole, so the b in front of it is not inserted either.
TEST_F(Input, TextColumnTakesLatin1AndRefusesTheRest)
{
    auto views = open({});
    BLRepresenterStringEncodingTextView *text = views->textView();
    ASSERT_TRUE(text->becomeFirstResponder());
    commit(text, QStringLiteral("A"));
    commit(text, QStringLiteral("\u20AC"));
    commit(text, QStringLiteral("\u00E9"));
    commit(text, QStringLiteral("b\u20AC"));
    EXPECT_EQ(views->bytes(), (Bytes{0x41, 0xE9}));
    // Backspace deletes the byte before the caret.
    QTest::keyClick(text, Qt::Key_Backspace);
    EXPECT_EQ(views->bytes(), (Bytes{0x41}));
}

TEST_F(Input, PastingHexadecimalText)
{
    struct Case
    {
        const char *name;
        QString text;
        BLRange selection;
        Bytes expected;
    };
    // Only the digits count, taken in pairs: 0x1 gives 0 and 1, which make the single byte 0x01.
    // Text with no digits is an empty replacement, so it deletes a selection and does nothing at a
    // caret.
    const std::vector<Case> cases = {
        {"pairs separated by blanks",
         QStringLiteral("de ad be ef"),
         {1, 0},
         {0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0x11, 0x22}},
        {"the x of a prefix is skipped", QStringLiteral("0x1"), {1, 0}, {0x00, 0x01, 0x11, 0x22}},
        {"letters only delete a selection", QStringLiteral("xyz"), {1, 2}, {0x00}},
        {"letters only at a caret change nothing", QStringLiteral("xyz"), {1, 0}, {0x00, 0x11, 0x22}},
    };
    for (const Case &c : cases) {
        auto views = open({0x00, 0x11, 0x22});
        BLRepresenterHexTextView *hex = views->hexView();
        ASSERT_TRUE(hex->becomeFirstResponder());
        // Puts plain text on the clipboard from outside the editor, so there are no copied bytes
        // behind it and the paste has to read the digits.
        QGuiApplication::clipboard()->setText(c.text);
        views->select(c.selection.location, c.selection.length);
        QTest::keyClick(hex, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(views->bytes(), c.expected) << c.name;
    }
}

// Pasting the text "11 22" into the text column would insert five bytes, 31 31 20 32 32. The two
// bytes 11 22 show that the paste took the copied data instead.
TEST_F(Input, CopyAndPasteInsideTheProgramTakeTheBytesByReference)
{
    auto views = open({0x00, 0x11, 0x22, 0x33});
    BLRepresenterHexTextView *hex = views->hexView();
    ASSERT_TRUE(hex->becomeFirstResponder());
    views->select(1, 2);
    QTest::keyClick(hex, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("11 22"));
    // The text column pastes the copied bytes, not the text.
    BLRepresenterStringEncodingTextView *text = views->textView();
    ASSERT_TRUE(text->becomeFirstResponder());
    views->select(4, 0);
    QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(views->bytes(), (Bytes{0x00, 0x11, 0x22, 0x33, 0x11, 0x22}));
    // Undo and redo from the keyboard.
    QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(views->bytes(), (Bytes{0x00, 0x11, 0x22, 0x33}));
    // Ctrl+Y and Ctrl+Shift+Z both redo.
    QTest::keyClick(text, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(views->bytes(), (Bytes{0x00, 0x11, 0x22, 0x33, 0x11, 0x22}));
    // The paste has just been redone, so nothing is left to redo and this changes nothing; the
    // Ctrl+Z after it takes the paste back.
    QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(views->bytes(), (Bytes{0x00, 0x11, 0x22, 0x33}));
    QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(views->bytes(), (Bytes{0x00, 0x11, 0x22, 0x33, 0x11, 0x22}));
}

// Making the text of a large copy shows its progress over the window; Cancel is the one
// control that takes input meanwhile, and it leaves an empty text.
TEST_F(Input, LargeCopyShowsItsProgressAndCancelStopsIt)
{
    // 16,777,216 bytes. At two digits and a blank per byte the text comes to about 50 million
    // characters, long enough for the progress to show.
    const std::uint64_t length = 16u << 20;
    auto views = open(Bytes(length, 0x5A));
    BLRepresenterHexTextView *hex = views->hexView();
    ASSERT_TRUE(hex->becomeFirstResponder());
    views->select(0, length);
    // A known text beforehand, so that the empty clipboard at the end is known to come from the
    // cancelled copy.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    bool sawOverlay = false;
    // Queued before the key press because that call returns only when the copy is over. The timer
    // fires while the copy handles events, which is the one moment when the overlay can be seen
    // and clicked.
    QTimer::singleShot(0, [&] {
        auto *overlay = views->window->findChild<BLCopyProgressOverlay *>();
        sawOverlay = overlay && overlay->isVisible() && overlay->geometry() == views->window->rect();
        // Other input is held back: nothing is typed over the selection.
        QTest::keyClick(hex, Qt::Key_4);
        // Without an overlay there is nothing to click; sawOverlay then stays false and the check
        // after the copy reports it.
        if (overlay)
            QTest::mouseClick(overlay->cancelButton(), Qt::LeftButton);
    });
    QTest::keyClick(hex, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(sawOverlay);
    // The overlay must be gone as soon as the copy returns, without another turn of the event
    // loop.
    EXPECT_TRUE(views->window->findChildren<BLCopyProgressOverlay *>().isEmpty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
    // Had the 4 typed during the copy got through, it would have replaced the whole selection with
    // one byte. The length and the leading bytes, 0x5A being the letter Z, show that it did not.
    EXPECT_EQ(views->controller->contentsLength(), length);
    EXPECT_EQ(views->controller->dataForRange(BLRange{0, 2}), QByteArray("ZZ"));
    // The copy still pastes inside the program by reference.
    views->select(length, 0);
    QTest::keyClick(hex, Qt::Key_V, Qt::ControlModifier);
    // Cancelling stopped only the text. The reference to the copied bytes stays on the pasteboard,
    // so pasting at the end doubles the length.
    EXPECT_EQ(views->controller->contentsLength(), 2 * length);
}

TEST_F(Input, MenuOfferTable)
{
    struct Case
    {
        const char *name;
        BLRange selection;
        bool overwrite;
        bool clipboardText;
        bool afterAnEdit;
        QStringList offered;
    };
    // A caret offers select:, a selection offers copy: and delete: in its place. cut: also needs
    // insert mode, while delete: stays in overwrite mode. The cases share one undo manager, and
    // the one that edits comes last, so no earlier case runs with a step to undo.
    const std::vector<Case> cases = {
        {"caret", {2, 0}, false, true, false, {"paste:", "select:", "selectAll:"}},
        {"caret, nothing to paste", {2, 0}, false, false, false, {"select:", "selectAll:"}},
        {"selection", {1, 2}, false, true, false, {"cut:", "copy:", "paste:", "selectAll:", "delete:"}},
        {"selection in overwrite mode", {1, 2}, true, false, false, {"copy:", "selectAll:", "delete:"}},
        {"after an edit", {2, 0}, false, false, true, {"undo:", "select:", "selectAll:"}},
    };
    for (const Case &c : cases) {
        auto views = open({0, 1, 2, 3});
        views->controller->setInOverwriteMode(c.overwrite);
        // The clipboard outlives each case, so it is set or cleared every time; otherwise the text
        // of the first case would still bring paste: into the second.
        if (c.clipboardText)
            QGuiApplication::clipboard()->setText(QStringLiteral("AB"));
        else
            QGuiApplication::clipboard()->clear();
        BLRepresenterHexTextView *hex = views->hexView();
        ASSERT_TRUE(hex->becomeFirstResponder());
        // Inserts one byte at the start, which leaves a step to undo. The selection is set
        // afterwards, because typing moves the caret.
        if (c.afterAnEdit) {
            views->select(0, 0);
            commit(hex, QStringLiteral("7"));
        }
        views->select(c.selection.location, c.selection.length);
        hex->showMenuForSelection();
        zembo::EditMenu *menu = zembo::EditMenu::sharedMenu();
        ASSERT_TRUE(menu->isMenuVisible()) << c.name;
        QStringList expected = c.offered;
        // Puts the expected actions into the menu's standard order, so the table may list them in
        // any order.
        EXPECT_EQ(menu->visibleActions(), [&] {
            QStringList ordered;
            for (const QString &action : zembo::EditMenu::standardActions())
                if (expected.contains(action))
                    ordered << action;
            return ordered;
        }()) << c.name;
        // The menu points at the caret's byte or the selection, above it or below.
        EXPECT_EQ(menu->targetView(), hex);
        // The menu is shared by all views, so it is hidden here; left open, it would satisfy the
        // visibility check of the next case.
        menu->setMenuVisible(false);
    }
}

// The steps build on each other: select: turns the caret at 1 into {1, 1}, and delete: then
// removes that byte, which leaves the three bytes that the later steps use.
TEST_F(Input, MenuActions)
{
    auto views = open({0, 1, 2, 3});
    BLRepresenterHexTextView *hex = views->hexView();
    ASSERT_TRUE(hex->becomeFirstResponder());
    views->select(1, 0);
    hex->showMenuForSelection();
    zembo::EditMenu *menu = zembo::EditMenu::sharedMenu();
    // Select takes the byte after the caret and shows the menu again.
    menu->trigger(QStringLiteral("select:"));
    EXPECT_EQ(views->controller->selectedContentsRanges(), (std::vector<BLRange>{{1, 1}}));
    EXPECT_TRUE(menu->isMenuVisible());
    menu->trigger(QStringLiteral("delete:"));
    EXPECT_EQ(views->bytes(), (Bytes{0, 2, 3}));
    menu->setMenuVisible(false);
    // At the end of the data Select selects nothing.
    views->select(3, 0);
    hex->performAction(QStringLiteral("select:"));
    EXPECT_EQ(views->controller->selectedContentsRanges(), (std::vector<BLRange>{{3, 0}}));
    hex->performAction(QStringLiteral("selectAll:"));
    EXPECT_EQ(views->controller->selectedContentsRanges(), (std::vector<BLRange>{{0, 3}}));
    menu->setMenuVisible(false);
    // Tab inserts a tab through the column: not a hexadecimal digit, so nothing.
    EXPECT_TRUE(hex->doCommandBySelector(QStringLiteral("insertTabIgnoringFieldEditor:")));
    EXPECT_EQ(views->bytes(), (Bytes{0, 2, 3}));
    // The return value tells whether the command is known, not whether it changed anything: the
    // tab above was handled and inserted nothing.
    EXPECT_FALSE(hex->doCommandBySelector(QStringLiteral("noSuchCommand:")));
}

TEST_F(Input, TextPositionAnswers)
{
    auto views = open(Bytes(32, 7));
    BLRepresenterHexTextView *hex = views->hexView();
    const auto at = [](std::uint32_t i) { return BLTextPosition::positionWithIndex(i); };
    // The ends may come in either order; the range starts at the smaller and its length is the
    // distance, 7 − 3 = 4.
    EXPECT_EQ(hex->textRangeFromPositionToPosition(at(7), at(3)).range(), (BLTextRange::Range{3, 4}));
    EXPECT_EQ(hex->textRangeFromPositionToPosition(at(3), at(7)).range(), (BLTextRange::Range{3, 4}));
    // Moving in a direction clamps to the bytes, 0 to 31, so even a start at 32 comes back to 31.
    // Moving by an offset does not clamp: 30 + 2 = 32, the end of the data, is a valid position,
    // and 33 gives none.
    EXPECT_EQ(hex->positionFromPositionInDirectionOffset(at(32), BLRepresenterTextView::Right, 1).index(),
              31u);
    EXPECT_EQ(hex->positionFromPositionInDirectionOffset(at(32), BLRepresenterTextView::Left, 40).index(),
              0u);
    EXPECT_EQ(hex->positionFromPositionOffset(at(30), 2)->index(), 32u);
    EXPECT_FALSE(hex->positionFromPositionOffset(at(30), 3));
    EXPECT_EQ(hex->comparePositionToPosition(at(2), at(5)), -1);
    // Second position minus first, 2 − 5 = −3; the comparison above it gives only the sign.
    EXPECT_EQ(hex->offsetFromPositionToPosition(at(5), at(2)), -3);
    EXPECT_FALSE(BLTextRange::rangeWithNSRange({BLTextRange::NSNotFound, 1}));
    EXPECT_EQ(BLTextRange::rangeWithNSRange({3, 4})->end().index(), 7u);
    EXPECT_TRUE(BLTextRange::rangeWithNSRange({5, 0})->isEmpty());
}

TEST_F(Input, RangeTextUsesTheDisplayedRangeAndDigitlessTextKeepsTheSelection)
{
    Bytes bytes(4096);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    auto views = open(bytes);
    views->controller->scrollToLine(10);
    BLRepresenterHexTextView *hex = views->hexView();
    // Character 0 is the first byte of line 10: contents index 160.
    EXPECT_EQ(hex->textInRange(*BLTextRange::rangeWithNSRange({0, 2})), QStringLiteral("A0A1"));
    EXPECT_EQ(views->textView()->textInRange(*BLTextRange::rangeWithNSRange({1, 1})), QString(QChar(0xA1)));
    views->select(5, 0);
    // Without digits there is nothing to insert, so the range is not replaced and the caret stays
    // at 5, outside the range.
    hex->replaceRangeWithText(*BLTextRange::rangeWithNSRange({0, 1}), QStringLiteral("zz"));
    EXPECT_EQ(views->controller->selectedContentsRanges(), (std::vector<BLRange>{{5, 0}}));
    hex->replaceRangeWithText(*BLTextRange::rangeWithNSRange({0, 1}), QStringLiteral("FF"));
    EXPECT_EQ(views->bytes()[160], 0xFF);
}

TEST_F(Input, RedisplayIsAsSmallAsTheChange)
{
    auto views = open(Bytes(30, 1));
    BLRepresenterHexTextView *hex = views->hexView();
    const double lh = hex->lineHeight();
    const double width = hex->frame().width();

    // 30 → 33 bytes redraws lines 1 and 2.
    hex->setRecordsUpdateRects(true);
    QByteArray grown = hex->data();
    grown.append(3, char(9));
    // Goes straight to the view, so the document itself still has 30 bytes.
    hex->setData(grown);
    EXPECT_EQ(hex->recordedUpdateRects(), (std::vector<QRectF>{QRectF(0, lh, width, 2 * lh)}));
    // The same bytes in another object redraw nothing.
    hex->setRecordsUpdateRects(true);
    // This constructor copies the bytes, so the new array has its own storage and only a
    // comparison of contents can find it unchanged.
    hex->setData(QByteArray(grown.constData(), grown.size()));
    EXPECT_TRUE(hex->recordedUpdateRects().empty());

    // {4, 2} → {4, 3} redraws line 0 with 18 points above and below.
    views->select(4, 2);
    // Turning recording on again starts an empty list, so the redraw for {4, 2} is not counted.
    hex->setRecordsUpdateRects(true);
    views->select(4, 3);
    EXPECT_EQ(hex->recordedUpdateRects(), (std::vector<QRectF>{QRectF(0, -18, width, lh + 36)}));

    // A caret move redraws only the old and the new caret rectangles.
    ASSERT_TRUE(hex->becomeFirstResponder());
    views->select(5, 0);
    // Draws the view now, because the old caret rectangle is the one last painted; without a paint
    // there would be none to erase.
    hex->grab();
    const QRectF oldCaret = hex->lastDrawnCaretRect();
    ASSERT_FALSE(oldCaret.isEmpty());
    hex->setRecordsUpdateRects(true);
    views->select(20, 0);
    EXPECT_EQ(hex->recordedUpdateRects(), (std::vector<QRectF>{oldCaret, hex->caretRectToDraw()}));
}

TEST_F(Input, SelectionPulseSwellsOverTheSelectedLinesAndFades)
{
    auto views = open(Bytes(64, 1));
    BLRepresenterHexTextView *hex = views->hexView();
    views->select(2, 3);
    // The controller reads this variable through the clock below, so adding to it moves the time
    // of the pulse without waiting. The clock is set before the pulse starts, so that its start is
    // measured on it too.
    double now = 1000;
    views->controller->setClock([&now] { return now; });
    views->controller->pulseSelection();
    // At the peak (0.1 s) the amount is 1: a quarter larger than the line, about its centre.
    now += 0.1;
    views->controller->firePulseTimer();
    ASSERT_TRUE(hex->pulseWindow());
    const QRect peak = hex->pulseWindow()->geometry();
    // The pulse is placed in window coordinates, so the origin of the column is mapped there
    // before the centres are compared. The tolerances allow for rounding to whole pixels.
    const QPoint origin = hex->mapTo(views->window.get(), QPoint(0, 0));
    const double lh = hex->lineHeight();
    EXPECT_NEAR(peak.height(), std::round(1.25 * lh), 1.0);
    EXPECT_NEAR(peak.center().y(), origin.y() + lh / 2, 1.0);
    // The pulse spans the full width of the column, not just the three selected bytes.
    EXPECT_NEAR(peak.width(), std::round(1.25 * hex->width()), 2.0);
    // Past 0.2 s the amount is 0: the view goes back to its base frame and fades.
    now += 0.15;
    views->controller->firePulseTimer();
    EXPECT_FALSE(hex->pulseWindow());
    // A function rather than a stored list, since the views are looked up again after the fade has
    // removed them.
    auto pulses = [&] { return views->window->findChildren<BLTextSelectionPulseView *>(); };
    // One fading view per byte column.
    ASSERT_EQ(pulses().size(), 2);
    for (const BLTextSelectionPulseView *pulse : pulses())
        EXPECT_NEAR(pulse->height(), lh, 1.0);
    // The fade runs on the animation clock of the views, not on now, so it has to be moved on
    // separately.
    views->clock.advance(400);
    HexViews::settle();
    EXPECT_TRUE(pulses().isEmpty());
}

TEST_F(Input, ArrowsMoveAndShiftExtendsWheelScrollsAndCtrlWheelPinches)
{
    auto views = open(Bytes(4096, 5));
    BLRepresenterHexTextView *hex = views->hexView();
    ASSERT_TRUE(hex->becomeFirstResponder());
    views->select(20, 0);
    QTest::keyClick(hex, Qt::Key_Right);
    EXPECT_EQ(views->controller->selectedContentsRanges(), (std::vector<BLRange>{{21, 0}}));
    // One line down is 16 bytes: the caret at 21 stays as the fixed end and the selection becomes
    // {21, 16}.
    QTest::keyClick(hex, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(views->controller->selectedContentsRanges(), (std::vector<BLRange>{{21, 16}}));
    // Without Shift the selection collapses to a caret, here after the last byte, at 4096.
    QTest::keyClick(hex, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(views->controller->selectedContentsRanges(), (std::vector<BLRange>{{4096, 0}}));
    QTest::keyClick(hex, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(views->controller->selectedContentsRanges(), (std::vector<BLRange>{{0, 0}}));

    const QPoint inside(40, 40);
    QWheelEvent down(inside, hex->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(hex, &down);
    EXPECT_DOUBLE_EQ(views->controller->displayedLineRange().location, 3);
    // Ctrl+wheel is the pinch on the layout view: the font grows.
    const double size = views->controller->font().pointSizeF();
    QWidget *layoutView = views->layout->layoutView();
    QWheelEvent pinch(inside, layoutView->mapToGlobal(inside), QPoint(), QPoint(0, 120 * 4), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(layoutView, &pinch);
    // The new size arrives through an animation, so the clock must move on before the font is
    // read.
    views->clock.advance(400);
    EXPECT_GT(views->controller->font().pointSizeF(), size);
}

TEST_F(Input, NothingIsTypedWhileTheDocumentIsNotEditable)
{
    auto views = open({1, 2});
    BLRepresenterHexTextView *hex = views->hexView();
    ASSERT_TRUE(hex->becomeFirstResponder());
    views->select(1, 0);
    // Set after the column has become first responder, so the refusal does not depend on a missing
    // focus.
    views->controller->setEditable(false);
    EXPECT_FALSE(hex->isEditable());
    commit(hex, QStringLiteral("41"));
    commit(views->textView(), QStringLiteral("A"));
    EXPECT_EQ(views->bytes(), (Bytes{1, 2}));
    // select: changes no bytes, but it is refused as well.
    EXPECT_FALSE(hex->canPerformAction(QStringLiteral("select:")));
}
