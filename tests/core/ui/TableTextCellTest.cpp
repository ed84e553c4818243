/*
 * Lays out table rows in a real window and checks the geometry, fonts, style sheets and pixels
 * that result for different detail views. Each case builds a new row, sets its label and detail
 * view, lets pending events run so that the layout settles, and then reads the parts' frames.
 * Expected widths come from the same widgets' fonts, so the checks hold whatever font the platform
 * supplies. Later tests add editing mode, selection and form heights, where the same row is laid
 * out repeatedly and must not carry anything over from the earlier state.
 */
#include "core/ui/TableTextCell.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Switch.h"
#include "support/LayoutCheck.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace zembo;

namespace {

constexpr int W = 300; // content width of the rows below (no accessory, not editing)

// Natural width of a text in the widget's own font, rounded up to whole pixels because a frame
// that is a fraction too narrow would cut the text.
qreal advance(QWidget *w, const QString &text)
{
    return std::ceil(QFontMetricsF(w->font()).horizontalAdvance(text));
}

// A row 300 wide and 44 high in a shown window. The cell is a child of the window and goes with
// it, so pointers to the cell or its parts are valid only as long as the Row.
struct Row
{
    Row()
    {
        window.resize(W, 200);
        cell = new TableTextCell({}, &window);
        cell->setGeometry(0, 0, W, 44);
        window.show();
    }
    QWidget window;
    TableTextCell *cell;
};

// Logs the field's events in order. It answers false to the return key, so a test can tell whether
// leaving the field depends on that answer.
struct RecordingFieldDelegate : TextFieldDelegate
{
    void textFieldDidBeginEditing(QLineEdit *) override { log << "begin"; }
    void textFieldDidEndEditing(QLineEdit *) override { log << "end"; }
    bool textFieldShouldReturn(QLineEdit *) override
    {
        log << "return";
        return false;
    }
    QStringList log;
};

} // namespace

// Label and field share the width by what they need: the label gets its natural width unless that
// would crowd the field, and a long field holds the label to about half the row. The cases cover
// no label, both fitting, and each side being the long one.
TEST(TableTextCell, LabelAndTextFieldShareTheRowByTheirTexts)
{
    // 284, the width up to the field's right margin. A field text 20 wide leaves the label at most
    // 284 - 20 - 4 = 260.
    const qreal F = W - 16;
    // 138, the most a label gets beside a field too long for the row, whatever the label itself
    // would need.
    const qreal half = W * 0.5 - 12;
    struct Case
    {
        const char *name;
        QString label;
        QString field;
        // expected label width from the natural widths L (label) and V (field)
        std::function<qreal(qreal L, qreal V)> labelWidth;
    };
    const Case cases[] = {
        {"no label: zero frame", QString(), QStringLiteral("value"), [](qreal, qreal) { return 0.0; }},
        {"both fit", QStringLiteral("Port"), QStringLiteral("21"), [](qreal L, qreal) { return L; }},
        {"short field narrows a long label",
         QStringLiteral("A rather long label for the server address field"), QStringLiteral("abc"),
         [F](qreal L, qreal V) { return std::min(L, F - V - 4); }},
        {"long field: half the row", QStringLiteral("Address of the remote server"),
         QStringLiteral("ftp.example.org/some/long/path/on/the/server"),
         [half](qreal L, qreal) { return std::min(L, half); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Row row;
        row.cell->label()->setText(c.label);
        auto *field = new QLineEdit(c.field);
        row.cell->setDetailView(field);
        QApplication::processEvents();
        field->clearFocus(); // a field being edited always gets half the row
        const qreal L = advance(row.cell->label(), c.label);
        const qreal V = advance(field, c.field);
        const QRect lf = row.cell->label()->geometry();
        const qreal expected = std::ceil(c.labelWidth(L, V));
        // One pixel of tolerance covers the rounding between fractional text widths and
        // whole-pixel frames.
        EXPECT_NEAR(lf.width(), expected, 1.0);
        if (c.label.isEmpty()) {
            EXPECT_EQ(lf, QRect());
            // From x = 8 a width of 292 ends exactly at the row's edge. Without a label the field
            // keeps no right margin and is aligned left, unlike the labelled case below.
            EXPECT_EQ(field->geometry(), QRect(8, 12, W - 8, 20))
                << "the field takes the full width from x = 8";
            EXPECT_TRUE(field->alignment() & Qt::AlignLeft);
        } else {
            EXPECT_EQ(lf.topLeft(), QPoint(8, 6));
            // QRect::right() is the last column inside, hence the + 1 before the gap of 8. A label
            // 30 wide at x = 8 ends on column 37, and the field starts at 46.
            EXPECT_EQ(field->geometry().left(), lf.right() + 1 + 8);
            EXPECT_EQ(field->geometry().right(), W - 16 - 1)
                << "newer look: the field ends 16 points from the edge";
            // The label's text doubles as the field's placeholder, so an emptied field still says
            // what belongs in it.
            EXPECT_EQ(field->placeholderText(), c.label);
            EXPECT_TRUE(field->alignment() & Qt::AlignRight);
        }
        // The height asked for is the same in every case: how the width is shared out must not
        // change it.
        EXPECT_EQ(row.cell->viewHeightWithBounds(QRectF(0, 0, W, 44)), 30);
    }
}

TEST(TableTextCell, SwitchUnitSubLabelAndMaxViewWidthPlaceTheirParts)
{
    {
        Row row;
        row.cell->label()->setText(QStringLiteral("Show hidden files"));
        auto *toggle = new Switch;
        row.cell->setDetailView(toggle);
        EXPECT_EQ(toggle->geometry().size(), toggle->sizeHint());
        EXPECT_EQ(toggle->geometry().top(), 8);
        // Comes to 283, the last column before a margin of 16, which is the same right edge a
        // labelled text field has.
        EXPECT_EQ(toggle->geometry().right(), W - 16 - 1 + 1 - 1) << "at the right edge of the content area";
    }
    {
        Row row;
        row.cell->label()->setText(QStringLiteral("Timeout"));
        row.cell->setDetailView(new QLineEdit(QStringLiteral("30")));
        row.cell->setUnitViewWithString(QStringLiteral("s"));
        row.cell->setSubLabelText(QStringLiteral("Seconds before the connection is given up"));
        QApplication::processEvents();
        EXPECT_EQ(row.cell->label()->geometry().top(), 1) << "moved up by 5 for the sub-label";
        EXPECT_EQ(row.cell->view()->geometry().top(), 7) << "a labelled field moves up with its label";
        const QRect sub = row.cell->subLabel()->geometry();
        // The line starts at 44 + 1 - 16 = 29 and is 15 high, so its last row is 43, the last row
        // of the cell.
        EXPECT_EQ(sub, QRect(8, 44 + 1 - 16, W - 16, 15));
        const QRect unit = row.cell->unit()->geometry();
        EXPECT_EQ(unit.top(), 2);
        EXPECT_GT(unit.left(), row.cell->view()->geometry().right());
    }
    {
        Row row;
        // Caps the width kept for the detail view. The label can then have 300 - 42 = 258: the row
        // less these 30 and 12 more. Its sixty wide letters would fill far more, so the two bounds
        // below pin it to that limit.
        row.cell->setMaxViewWidth(30);
        row.cell->label()->setText(QString(60, QLatin1Char('W')));
        row.cell->setDetailView(new QPushButton(QStringLiteral("Go")));
        EXPECT_LE(row.cell->label()->width(), W - 42);
        EXPECT_GE(row.cell->label()->width(), W - 42 - 1);
    }
}

// A sub-label moves every kind of detail view up by 5, with or without a row label.
TEST(TableTextCell, SubLabelMovesTheDetailViewUpByFive)
{
    struct Case
    {
        const char *what;
        // A factory and not a widget, since each measurement needs a new view for its own row.
        std::function<QWidget *()> make;
    };
    const Case cases[] = {
        {"text field", [] { return new QLineEdit(QStringLiteral("21")); }},
        {"label", [] { return new QLabel(QStringLiteral("Read only")); }},
        {"switch", [] { return new Switch; }},
        {"segmented control",
         [] {
             return new SegmentedControl({QStringLiteral("A"), QStringLiteral("B")});
         }},
        {"button", [] { return new QPushButton(QStringLiteral("Go")); }},
    };
    for (const Case &c : cases) {
        for (const bool labelled : {true, false}) {
            // Builds a whole row for one measurement and returns a plain number, so nothing of the
            // row is used after it is gone.
            const auto top = [&](bool withSubLabel) {
                Row row;
                if (labelled)
                    row.cell->label()->setText(QStringLiteral("Port"));
                row.cell->setDetailView(c.make());
                if (withSubLabel)
                    row.cell->setSubLabelText(QStringLiteral("Leave empty for the default"));
                QApplication::processEvents();
                return row.cell->view()->geometry().top();
            };
            EXPECT_EQ(top(true), top(false) - 5) << c.what << (labelled ? ", labelled" : ", no label");
        }
    }
}

TEST(TableTextCell, RowShowsItsBoldLabelAndTheControlBesideIt)
{
    Row row;
    QPalette pal = row.window.palette();
    // On white, the only dark pixels in the row are those it draws itself, which makes counting
    // them meaningful.
    pal.setColor(QPalette::Window, Qt::white);
    row.window.setPalette(pal);
    row.cell->label()->setText(QStringLiteral("Passive mode"));
    auto *toggle = new Switch;
    toggle->setOn(true);
    row.cell->setDetailView(toggle);
    const QImage shot = row.window.grab(QRect(0, 0, W, 44)).toImage();
    const auto darkIn = [&shot](const QRect &r) {
        int dark = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (shot.pixelColor(x, y).lightness() < 80)
                    ++dark;
        return dark;
    };
    const QRect label = row.cell->label()->geometry();
    EXPECT_GT(darkIn(label), 40) << "the label text is drawn";
    // The strip stops a few columns short of both parts so that their smoothed edges do not count.
    // With the label ending on column 100 and the switch at 230, it runs from 104 to 225.
    EXPECT_EQ(darkIn(QRect(label.right() + 4, 0, toggle->x() - label.right() - 8, 44)), 0)
        << "nothing between label and switch";
    // Sampled left of the centre, on the track. Much green with little red rules out white and
    // grey, whose channels are equal.
    const QColor middle = shot.pixelColor(toggle->geometry().center() - QPoint(10, 0));
    EXPECT_GT(middle.green(), 180);
    EXPECT_LT(middle.red(), 120) << "the switch shows it is on";
}

TEST(TableTextCell, LabelDetailGrowsTheRowAndEditingForwardsFieldEvents)
{
    Row row;
    row.cell->label()->setText(QStringLiteral("Notes"));
    auto *detail = new QLabel(QStringLiteral("one\ntwo\nthree"));
    row.cell->setDetailView(detail);
    // Nothing in the test sets this accessory: giving the row a label as its detail is enough to
    // choose it.
    EXPECT_EQ(row.cell->editingAccessoryType(), TableViewCell::AccessoryDisclosureIndicator);
    const qreal lineHeight = QFontMetricsF(detail->font()).height();
    const qreal h = row.cell->viewHeightWithBounds(QRectF(0, 0, W, 44));
    // The text has three lines, so the height must hold three of them and 10 points of padding,
    // but not a fourth line.
    EXPECT_GE(h, 3 * lineHeight + 10);
    EXPECT_LT(h, 4 * lineHeight + 10);
    auto *segments = new SegmentedControl({QStringLiteral("A"), QStringLiteral("B")});
    row.cell->setDetailView(segments);
    // 7 above and 30 high leaves 7 below in a row of 44, so the control sits in the middle.
    EXPECT_EQ(segments->geometry().top(), 7);
    EXPECT_EQ(segments->geometry().height(), 30);
    // Both the chosen segment and the other read at least 4.5:1.
    segments->setSelectedSegmentIndex(0);
    QApplication::processEvents();
    const QImage picture = row.window.grab().toImage();
    for (int i = 0; i < 2; ++i) {
        const QWidget *segment = segments->segmentWidget(i);
        // The picture shows the whole window, so the segment's own origin has to be mapped into
        // window coordinates before its colours are read.
        const test::ControlContrast reading =
            test::drawnContrast(picture, QRect(segment->mapTo(&row.window, QPoint(0, 0)), segment->size()));
        EXPECT_GE(reading.ratio, 4.5) << "segment " << i << " draws " << reading.ink.name().toStdString()
                                      << " on " << reading.paper.name().toStdString();
    }

    Row fieldRow;
    RecordingFieldDelegate delegate;
    fieldRow.cell->setDelegate(&delegate);
    fieldRow.cell->label()->setText(QStringLiteral("Name"));
    auto *field = new QLineEdit(QStringLiteral("old"));
    fieldRow.cell->setDetailView(field);
    // Qt gives keyboard focus only within the active window. Without this the field might never
    // get the event that starts editing.
    fieldRow.window.activateWindow();
    field->setFocus();
    QApplication::processEvents();
    QTest::keyClick(field, Qt::Key_Return);
    // "end" comes before "return": the field gives up its focus first and the delegate is asked
    // afterwards. Its answer of false therefore cannot keep the field in editing.
    EXPECT_EQ(delegate.log, (QStringList{"begin", "end", "return"}));
    EXPECT_FALSE(field->hasFocus()) << "return leaves editing";

    // A delegate that implements nothing: return still ends editing.
    TextFieldDelegate silent;
    fieldRow.cell->setDelegate(&silent);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(field->hasFocus());

    // Editing mode with a disclosure editing accessory locks the field.
    fieldRow.cell->setEditingAccessoryType(TableViewCell::AccessoryDisclosureIndicator);
    fieldRow.cell->setEditing(true, false);
    // With this attribute mouse events pass through the field to the widget beneath it, so a click
    // acts on the row. Leaving editing must take it off again, or the field could no longer be
    // clicked.
    EXPECT_TRUE(field->testAttribute(Qt::WA_TransparentForMouseEvents));
    fieldRow.cell->setEditing(false, false);
    EXPECT_FALSE(field->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// Texts stay black when a row is highlighted; only a row with a label detail in editing mode
// shows them white on its highlight, and leaving editing makes them black again.
TEST(TableTextCell, HighlightedTextsAreWhiteOnlyWhileEditingALabelRow)
{
    struct Case
    {
        const char *name;
        bool labelDetail;
        bool editing;
        bool selected;
        bool white;
    };
    const Case cases[] = {
        {"label row selected", true, false, true, false},
        {"label row editing, selected", true, true, true, true},
        {"label row editing", true, true, false, false},
        {"field row editing, selected", false, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Row row;
        row.cell->label()->setText(QStringLiteral("Owner"));
        if (c.labelDetail)
            row.cell->setDetailView(new QLabel(QStringLiteral("root")));
        else
            row.cell->setDetailView(new QLineEdit(QStringLiteral("root")));
        row.cell->setSelectionStyle(TableViewCell::SelectionBlue);
        row.cell->setEditing(c.editing, false);
        row.cell->setSelected(c.selected, false);
        // Matches the literal text of the style sheet, so writing the same colour with other
        // spacing or notation would break the check.
        const bool labelWhite = row.cell->label()->styleSheet().contains(QStringLiteral("color: white"));
        EXPECT_EQ(labelWhite, c.white);
        // Only a label detail is looked at here. In the row with a text field the cast gives null
        // and just the row's own label is checked.
        if (auto *detail = qobject_cast<QLabel *>(row.cell->view())) {
            EXPECT_EQ(detail->styleSheet().contains(QStringLiteral("color: white")), c.white);
        }
        // The selection stays as it was, so leaving editing has to restore the colour by itself.
        row.cell->setEditing(false, false);
        EXPECT_FALSE(row.cell->label()->styleSheet().contains(QStringLiteral("color: white")))
            << "black again after editing";
    }
}

// A row of a form table is as high as its detail label wraps where the row lays it out,
// whatever the width and the accessory beside it (the accessory narrows the content).
TEST(TableTextCell, FormRowHeightHoldsTheWrappedDetailWhereItIsLaidOut)
{
    for (const bool editing : {false, true}) {
        Row row;
        row.cell->label()->setText(QStringLiteral("Sort Criteria"));
        auto *detail = new QLabel(QStringLiteral("Sort by Name"));
        row.cell->setDetailView(detail);
        row.cell->setAccessoryType(TableViewCell::AccessoryDisclosureIndicator);
        row.cell->setEditing(editing, false);
        for (int tableWidth = 240; tableWidth <= 460; tableWidth += 4) {
            const int height = int(std::round(row.cell->formRowHeight(tableWidth)));
            // The cell is 20 narrower than its table, 220 in a table of 240. A height worked out
            // for the full table width could miss a line break that happens here.
            row.cell->setGeometry(0, 0, tableWidth - 20, height);
            QApplication::processEvents();
            const QRect frame = detail->geometry();
            // Measured anew with Qt's own word wrap at the width the detail received. The 30000 is
            // just a height no text reaches.
            const int needed =
                QFontMetrics(detail->font())
                    .boundingRect(QRect(0, 0, frame.width(), 30000), Qt::TextWordWrap, detail->text())
                    .height();
            EXPECT_GE(frame.height(), needed) << "editing " << editing << ", table " << tableWidth;
            // Together with the check above: tall enough for all lines, yet not reaching past the
            // row.
            EXPECT_LE(frame.bottom(), height) << "editing " << editing << ", table " << tableWidth;
        }
    }
}

// A label the row cannot give its whole width (a long label beside a detail in editing mode, as
// "Authentication Mode" on the pad's narrow web server page) shrinks to show whole; a short
// one keeps its size.
TEST(TableTextCell, ALabelTooLongForItsRowShrinksToShowWhole)
{
    for (const char *text : {"Authentication Mode", "Port"}) {
        SCOPED_TRACE(text);
        Row row;
        row.cell->setGeometry(0, 0, 300, 44);
        row.cell->label()->setText(QString::fromUtf8(text));
        // Taken before the detail view and editing mode narrow the label, so it is the size the
        // label starts from.
        const QFont full = row.cell->label()->font();
        row.cell->setDetailView(new QLabel(QStringLiteral("Basic")));
        row.cell->setEditingAccessoryType(TableViewCell::AccessoryDisclosureIndicator);
        row.cell->setEditing(true, false);
        QApplication::processEvents();
        const QLabel *label = row.cell->label();
        EXPECT_LE(QFontMetricsF(label->font()).horizontalAdvance(label->text()), label->width());
        // If the starting font would have fitted the width the label was given, shrinking it was
        // needless and the font must be unchanged.
        if (QFontMetricsF(full).horizontalAdvance(label->text()) <= label->width()) {
            EXPECT_EQ(label->font(), full);
        }
        // Laid out again, it keeps the size it has.
        const QFont shown = label->font();
        // Leaving and entering editing lays the row out twice more. If shrinking started from the
        // already reduced font, the text would get smaller each time.
        row.cell->setEditing(false, false);
        row.cell->setEditing(true, false);
        QApplication::processEvents();
        EXPECT_EQ(label->font(), shown);
    }
}
