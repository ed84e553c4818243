/*
 * Checks alerts from the request to the answer: how button indexes follow from the style and the
 * titles, how the scripted presenter answers from a prepared list, and how the dialog presenter
 * shows real views. A request carries a tag, titles and text fields; a presenter returns an
 * AlertAnswer with the same tag, the button's index and the field texts through the callback. The
 * scripted presenter answers from the event loop, so its test waits, while the dialog tests click
 * or dismiss and find the answer at once. The idiom is state shared by the process and decides how
 * an action sheet is placed.
 */
#include "platform/ui/AlertView.h"
#include "platform/ui/DialogAlertPresenter.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/ScriptedAlertPresenter.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/ui/WaitFor.h"

using namespace zembo;
using zembo::test::waitFor;

namespace {

// Builds a request from the parts a test cares about. The tag stays 7 unless the caller changes
// it, which is why later tests can dismiss 7 without setting it.
AlertRequest request(AlertRequest::Style style, bool cancel, bool destructive, int others)
{
    AlertRequest r;
    r.style = style;
    r.tag = 7;
    r.title = QStringLiteral("Title");
    // A title left unset means the button does not exist; its index is then -1 in the table below.
    if (cancel)
        r.cancelButtonTitle = QStringLiteral("Cancel");
    if (destructive)
        r.destructiveButtonTitle = QStringLiteral("Delete");
    for (int i = 0; i < others; ++i)
        r.otherButtonTitles << QStringLiteral("Other %1").arg(i);
    return r;
}

} // namespace

TEST(AlertRequest, ButtonIndexesFollowTheShownOrder)
{
    using S = AlertRequest::Style;
    struct Case
    {
        S style;
        bool cancel, destructive;
        int others;
        int cancelIndex, destructiveIndex, firstOther;
        QStringList titles;
    };
    // An alert puts Cancel first, an action sheet puts it last and Delete first. The fourth row
    // shows it: Delete is 0, the two others are 1 and 2, Cancel is 3. An index is -1 where the
    // request has no such button.
    const Case cases[] = {
        {S::Alert, true, false, 2, 0, -1, 1, {"Cancel", "Other 0", "Other 1"}},
        {S::Alert, false, false, 1, -1, -1, 0, {"Other 0"}},
        {S::Alert, true, true, 1, 0, 1, 2, {"Cancel", "Delete", "Other 0"}},
        {S::ActionSheet, true, true, 2, 3, 0, 1, {"Delete", "Other 0", "Other 1", "Cancel"}},
        {S::ActionSheet, true, false, 1, 1, -1, 0, {"Other 0", "Cancel"}},
        {S::ActionSheet, false, true, 0, -1, 0, -1, {"Delete"}},
    };
    for (const Case &c : cases) {
        const AlertRequest r = request(c.style, c.cancel, c.destructive, c.others);
        SCOPED_TRACE(c.titles.join(',').toStdString());
        EXPECT_EQ(r.buttonTitles(), c.titles);
        EXPECT_EQ(r.cancelButtonIndex(), c.cancelIndex);
        EXPECT_EQ(r.destructiveButtonIndex(), c.destructiveIndex);
        EXPECT_EQ(r.firstOtherButtonIndex(), c.firstOther);
    }
    const AlertRequest error = AlertRequest::error(QStringLiteral("Disk full"));
    EXPECT_EQ(error.title, QStringLiteral("Error"));
    // An error request has one button, so its answer can only carry index 0 or whatever dismiss()
    // is given.
    EXPECT_EQ(error.buttonTitles(), QStringList{QStringLiteral("Close")});
}

TEST(ScriptedAlertPresenter, AnswersByTagInOrderAndNeverInsidePresent)
{
    // Kept to check at the end that the scripted presenter puts the earlier shared one back when
    // it is destroyed.
    AlertPresenter *before = &AlertPresenter::shared();
    {
        // Construction alone makes this the shared presenter, so the inner scope sets how long the
        // replacement lasts.
        ScriptedAlertPresenter alerts;
        EXPECT_EQ(&AlertPresenter::shared(), &alerts);
        // Answers for one tag form a queue: the first alert with tag 1 gets button 2, the next one
        // button 0. Answers for other tags in between do not use them up.
        alerts.answer(1, 2);
        alerts.answer(1, 0);
        alerts.answerWithTitle(2, QStringLiteral("Delete"), {QStringLiteral("typed")});

        QList<AlertAnswer> answers;
        auto record = [&answers](const AlertAnswer &a) { answers << a; };
        AlertRequest first = request(AlertRequest::Style::Alert, true, false, 2);
        first.tag = 1;
        AlertRequest sheet = request(AlertRequest::Style::ActionSheet, true, true, 1);
        sheet.tag = 2;
        // The script gives one text for these two fields. The first takes "typed", and the second,
        // with no text of its own, answers its prefilled "default".
        sheet.textFields << AlertTextField{QStringLiteral("Name"), QString(), false}
                         << AlertTextField{QStringLiteral("Kept"), QStringLiteral("default"), false};
        AlertRequest unscripted = request(AlertRequest::Style::Alert, true, false, 0);
        unscripted.tag = 3;

        AlertPresenter::shared().present(first, nullptr, record);
        AlertPresenter::shared().present(sheet, nullptr, record);
        AlertPresenter::shared().present(first, nullptr, record);
        AlertPresenter::shared().present(unscripted, nullptr, record);
        // Code that presents an alert may still be in the middle of its own work, so the callback
        // must not run inside present().
        EXPECT_TRUE(answers.isEmpty()) << "answers come from the event loop";
        EXPECT_TRUE(alerts.isShowing(3));
        // Three and not four: tag 3 has no scripted answer and stays open until respond() below.
        ASSERT_TRUE(waitFor([&] { return answers.size() == 3; }));

        EXPECT_EQ(answers[0].tag, 1);
        EXPECT_EQ(answers[0].buttonIndex, 2);
        EXPECT_EQ(answers[0].buttonTitle, QStringLiteral("Other 1"));
        EXPECT_EQ(answers[1].tag, 2);
        // The script named the title "Delete", and on this sheet Delete comes first, so it
        // resolves to index 0.
        EXPECT_EQ(answers[1].buttonIndex, 0);
        EXPECT_EQ(answers[1].texts, (QStringList{QStringLiteral("typed"), QStringLiteral("default")}));
        EXPECT_EQ(answers[2].buttonIndex, 0);

        EXPECT_EQ(alerts.pendingCount(), 1);
        EXPECT_TRUE(alerts.respond(3, 0));
        // The first respond() has already claimed the alert, so a second one finds nothing to
        // answer, even though the callback has not run yet.
        EXPECT_FALSE(alerts.respond(3, 0));
        ASSERT_TRUE(waitFor([&] { return answers.size() == 4; }));
        EXPECT_EQ(answers[3].tag, 3);
        EXPECT_EQ(answers[3].buttonTitle, QStringLiteral("Cancel"));
        EXPECT_FALSE(alerts.isShowing(3));
        // The order of presenting, with repeats kept; tag 3 is listed although it was answered by
        // hand.
        EXPECT_EQ(alerts.presentedTags(), (QList<int>{1, 2, 1, 3}));
    }
    EXPECT_EQ(&AlertPresenter::shared(), before);
}

// Gives each test a shown window of 400 by 600 and its own presenter. The window is declared
// first, so the presenter is destroyed before the window its views were opened for.
class DialogAlertPresenterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(400, 600);
        window.show();
        // Geometry and mouse events count on a window that is really on the screen, so setup waits
        // for that.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QWidget window;
    DialogAlertPresenter presenter;
};

TEST_F(DialogAlertPresenterTest, ButtonPressAnswersWithTagIndexAndFieldTexts)
{
    AlertRequest r = request(AlertRequest::Style::Alert, true, false, 1);
    r.tag = 42;
    r.message = QStringLiteral("Enter the archive password");
    r.textFields << AlertTextField{QStringLiteral("Password"), QString(), true};
    std::optional<AlertAnswer> got;
    presenter.present(r, &window, [&got](const AlertAnswer &a) { got = a; });
    EXPECT_FALSE(got.has_value());
    ASSERT_EQ(presenter.openViews().size(), 1);
    AlertView *view = presenter.openViews().first();
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(presenter.isShowing(42));
    ASSERT_EQ(view->textFields().size(), 1);
    EXPECT_EQ(view->textFields()[0]->echoMode(), QLineEdit::Password);
    QTest::keyClicks(view->textFields()[0], QStringLiteral("s3cret"));
    // Cancel is button 0 in an alert, so button 1 is "Other 0".
    QTest::mouseClick(view->buttons()[1], Qt::LeftButton);
    // No waiting here: the click delivers the answer before mouseClick() returns, unlike with the
    // scripted presenter.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->tag, 42);
    EXPECT_EQ(got->buttonIndex, 1);
    EXPECT_EQ(got->buttonTitle, QStringLiteral("Other 0"));
    EXPECT_EQ(got->texts, QStringList{QStringLiteral("s3cret")});
    EXPECT_FALSE(presenter.isShowing(42));
}

// A name prefilled into a field (the Pack prompt's archive name, a login) shows its controls and
// direction marks as escapes, never applied; a field left as shown answers the real name, an
// edited one what was typed.
TEST_F(DialogAlertPresenterTest, PrefilledNamesShowEscapedAndAnswerTheRealNameWhenUnchanged)
{
    // U+202E turns the text after it right to left, so applied as it stands it would disguise the
    // ending of the name.
    const QString rlo = QStringLiteral("invoice-\u202Eexe.txt");
    // Two rows per kind of outcome matter most: an untouched field gives back the raw name with
    // its real character, while an edited one gives the visible text, escapes included. So "2"
    // typed after the shown name answers the six escape characters as plain text, not the mark.
    const struct Case
    {
        const char *what;
        QString prefilled;
        QString shown;
        // Typed at the end of the field (empty: left alone); cleared first when set.
        QString typed;
        bool clear;
        QString answer;
    } cases[] = {
        {"plain name left alone",
         QStringLiteral("Holiday"),
         QStringLiteral("Holiday"),
         {},
         false,
         QStringLiteral("Holiday")},
        {"override left alone", rlo, QStringLiteral("invoice-\\u202Eexe.txt"), {}, false, rlo},
        {"control left alone",
         QStringLiteral("a\tb"),
         QStringLiteral("a\\u0009b"),
         {},
         false,
         QStringLiteral("a\tb")},
        {"override edited", rlo, QStringLiteral("invoice-\\u202Eexe.txt"), QStringLiteral("2"), false,
         QStringLiteral("invoice-\\u202Eexe.txt2")},
        {"replaced", rlo, QStringLiteral("invoice-\\u202Eexe.txt"), QStringLiteral("new"), true,
         QStringLiteral("new")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AlertRequest r = request(AlertRequest::Style::Alert, true, false, 1);
        r.tag = 7;
        r.textFields << AlertTextField{QString(), c.prefilled, false};
        std::optional<AlertAnswer> got;
        presenter.present(r, &window, [&got](const AlertAnswer &a) { got = a; });
        ASSERT_EQ(presenter.openViews().size(), 1);
        AlertView *view = presenter.openViews().first();
        ASSERT_EQ(view->textFields().size(), 1);
        QLineEdit *field = view->textFields()[0];
        EXPECT_EQ(field->text(), c.shown);
        if (c.clear)
            field->clear();
        if (!c.typed.isEmpty()) {
            field->setFocus();
            // Puts the cursor at the end without a selection, so the keys append and do not
            // replace text that was selected.
            field->end(false);
            QTest::keyClicks(field, c.typed);
        }
        QTest::mouseClick(view->buttons()[1], Qt::LeftButton);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->texts, QStringList{c.answer});
        // A view may still be listed right after its answer. The next case asserts exactly one
        // open view, so this one has to be gone first.
        ASSERT_TRUE(waitFor([&] { return presenter.openViews().isEmpty(); }));
    }
}

// A long question whose message wraps over several lines (the package installer's) lies in the
// middle of its window, as a short one does, and its rows are all shown (offscreen: no window
// manager places it).
TEST_F(DialogAlertPresenterTest, ALongWrappedQuestionIsCentredOnItsWindow)
{
    window.resize(800, 600);
    for (const QString &message :
         {QStringLiteral("Short."),
          QStringLiteral("Install zembo-probe 1.0 (all)? Its installation scripts run with full privileges.\n"
                         "The file was handed over by another application.")}) {
        SCOPED_TRACE(message.toStdString());
        AlertRequest r = request(AlertRequest::Style::Alert, true, false, 1);
        r.tag = 9;
        r.message = message;
        presenter.present(r, &window, [](const AlertAnswer &) {});
        ASSERT_EQ(presenter.openViews().size(), 1);
        AlertView *view = presenter.openViews().first();
        // Lets the pending layout and move events run, so that the geometry read next is the
        // settled one.
        QCoreApplication::processEvents();
        const QPoint centre = view->geometry().center();
        const QPoint middle = window.geometry().center();
        // Two pixels are allowed because QRect::center() rounds to whole pixels: a window 800 wide
        // has its centre at offset 399, not 400.
        EXPECT_LE(std::abs(centre.x() - middle.x()), 2) << view->geometry().x();
        EXPECT_LE(std::abs(centre.y() - middle.y()), 2) << view->geometry().y() << " " << view->height();
        // With wrapped text the height needed depends on the width. A view lower than
        // heightForWidth() at its final width would cut rows off.
        if (view->layout()->hasHeightForWidth()) {
            EXPECT_GE(view->height(), view->layout()->heightForWidth(view->width()));
        }
        presenter.dismiss(9, 0);
        ASSERT_TRUE(waitFor([&] { return presenter.openViews().isEmpty(); }));
    }
}

TEST_F(DialogAlertPresenterTest, EscapeAnswersCancelAndDismissAnswersTheGivenButton)
{
    QList<int> indexes;
    presenter.present(request(AlertRequest::Style::ActionSheet, true, true, 1), &window,
                      [&indexes](const AlertAnswer &a) { indexes << a.buttonIndex; });
    AlertView *sheet = presenter.openViews().first();
    QTest::keyClick(sheet, Qt::Key_Escape);
    // The sheet shows Delete, "Other 0" and Cancel, so Escape has to answer index 2, the place of
    // Cancel and not a fixed number.
    ASSERT_EQ(indexes, QList<int>{2});

    AlertRequest r = request(AlertRequest::Style::Alert, false, false, 2);
    r.tag = 5;
    presenter.present(r, &window, [&indexes](const AlertAnswer &a) { indexes << a.buttonIndex; });
    // This alert has no cancel button; dismiss() answers with the index it is given, here 1 for
    // "Other 1".
    presenter.dismiss(5, 1);
    EXPECT_EQ(indexes, (QList<int>{2, 1}));
    EXPECT_TRUE(presenter.openViews().isEmpty());
}

TEST_F(DialogAlertPresenterTest, PhoneActionSheetRisesFromTheBottomWithARedDestructiveButton)
{
    Idiom::setCurrent(Idiom::Phone);
    // A null callback is accepted: the view opens as usual and its answer goes nowhere.
    presenter.present(request(AlertRequest::Style::ActionSheet, true, true, 1), &window, nullptr);
    AlertView *sheet = presenter.openViews().first();
    QApplication::processEvents();
    // The sheet is compared with the window without any mapping, so both rectangles have to be in
    // the same coordinates.
    EXPECT_EQ(sheet->geometry().bottom(), window.geometry().bottom());
    EXPECT_GE(sheet->width(), window.width());
    for (QPushButton *b : sheet->buttons())
        EXPECT_GE(b->height(), 44) << "touch-sized buttons";

    const QImage shot = sheet->grab().toImage();
    const QRect destructive = sheet->buttons()[0]->geometry();
    // Counts clearly red pixels inside the first button, which is Delete on a sheet. The limits
    // are loose because smoothed text edges blend with the background, and more than five hits are
    // asked for so that a stray pixel is not enough.
    int red = 0;
    for (int y = destructive.top(); y <= destructive.bottom(); ++y)
        for (int x = destructive.left(); x <= destructive.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 100 && c.blue() < 100)
                ++red;
        }
    EXPECT_GT(red, 5) << "the Delete title is drawn in red";
    presenter.dismiss(7, 2);
}

// A sheet that fits neither below nor above its anchor (a long list of viewers for a row near
// the top) used to open above the window's top edge, its first buttons out of reach.
TEST_F(DialogAlertPresenterTest, PadActionSheetTooTallForEitherSideStaysOnTheWindow)
{
    Idiom::setCurrent(Idiom::Pad);
    auto *anchor = new QPushButton(QStringLiteral("Row"), &window);
    // In the fixture's 600 pixels the row begins at 200 and ends at 240, which leaves 200 above
    // and 360 below; nine buttons are meant to need more than that.
    anchor->setGeometry(0, window.height() / 3, window.width(), 40);
    anchor->show();
    AlertRequest r = request(AlertRequest::Style::ActionSheet, false, false, 9);
    r.anchor = anchor;
    presenter.present(r, &window, nullptr);
    AlertView *sheet = presenter.openViews().first();
    QApplication::processEvents();
    // A guard for the test itself: if smaller buttons let the sheet fit above the row, the check
    // below would prove nothing.
    ASSERT_GT(sheet->height(), anchor->mapTo(&window, QPoint(0, 0)).y()) << "the sheet must not fit above";
    EXPECT_GE(sheet->geometry().top(), window.geometry().top());
    // The request has no cancel title, so this passes -1, and the sheet closes without naming a
    // button.
    presenter.dismiss(7, r.cancelButtonIndex());
    // The idiom outlives the fixture, so it goes back to Phone for the tests that run after this
    // one.
    Idiom::setCurrent(Idiom::Phone);
}

TEST_F(DialogAlertPresenterTest, PadActionSheetOpensAtItsAnchor)
{
    Idiom::setCurrent(Idiom::Pad);
    auto *anchor = new QPushButton(QStringLiteral("Share"), &window);
    anchor->setGeometry(300, 20, 60, 40);
    anchor->show();
    AlertRequest r = request(AlertRequest::Style::ActionSheet, true, false, 2);
    r.anchor = anchor;
    presenter.present(r, &window, nullptr);
    AlertView *sheet = presenter.openViews().first();
    QApplication::processEvents();
    // Mapped to global coordinates to match the sheet's geometry; the anchor's own position is
    // relative to the window.
    const QRect at(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    // QRect::bottom() is the last row inside the rectangle: an anchor at 20 with height 40 ends at
    // 59, so a sheet that starts at 59 or lower passes.
    EXPECT_GE(sheet->geometry().top(), at.bottom()) << "below its anchor";
    EXPECT_LT(sheet->geometry().width(), window.width()) << "not across the whole window";
    // The sheet need not be centred on the anchor, only reach over its middle, as it may have to
    // shift to stay in view near an edge.
    EXPECT_TRUE(sheet->geometry().left() <= at.center().x() && at.center().x() <= sheet->geometry().right());
    presenter.dismiss(7, r.cancelButtonIndex());
    Idiom::setCurrent(Idiom::Phone);
}
