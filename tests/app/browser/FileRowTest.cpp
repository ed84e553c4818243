/*
 * Checks the widgets that draw a row of the file listing and the pull-to-refresh header. The row
 * view picks its second line, name position and colours from the properties set so far, the cell
 * around it adds the spoken label and the check mark of editing, and the header turns a status
 * number into a text and fits its font to the width. The pad setting is static, so the row view
 * tests set it before they make a view. After entering editing or checking a cell,
 * layoutSubviews() is called before the mark and the geometry are looked at.
 */
#include "app/browser/FileCell.h"
#include "app/browser/RefreshTableHeaderView.h"

#include <QLabel>

#include <QFontMetrics>
#include <QLabel>

#include <gtest/gtest.h>

using namespace zembo;

TEST(FileView, SecondLineAndColours)
{
    FileView::setPad(false);
    FileView v;
    v.resize(320, 50);
    v.setFileName("Music");
    EXPECT_EQ(v.secondLine(), FileView::SecondLine::None);
    // With no second line the name sits at 14 of the row's 50 pixels; once there is one it moves
    // up to 4.
    EXPECT_EQ(v.nameTop(), 14);
    v.setFileDate(QDateTime::currentDateTime());
    EXPECT_EQ(v.secondLine(), FileView::SecondLine::Info);
    EXPECT_EQ(v.nameTop(), 4);
    // Without the pad setting the folder takes the place of the date; with it both are shown.
    v.setFileDirectory("a/b");
    EXPECT_EQ(v.secondLine(), FileView::SecondLine::Folder);
    EXPECT_EQ(v.folderText(), QStringLiteral("in a/b"));
    FileView::setPad(true);
    EXPECT_EQ(v.secondLine(), FileView::SecondLine::InfoAndFolder);
    // The setting outlives this view, so it is put back before the checks go on.
    FileView::setPad(false);

    v.setFileType(FileType::SymbolicLink);
    EXPECT_EQ(v.mainColor(), QColor::fromRgbF(76 / 255.0, 86 / 255.0, 168 / 255.0));
    v.setFileType(FileType::Regular);
    v.setCached(true);
    EXPECT_EQ(v.mainColor(), QColor::fromRgbF(0, 86 / 255.0, 0));
    // Highlighting wins over the green of a cached file: both text colours turn white.
    v.setHighlighted(true);
    EXPECT_EQ(v.mainColor(), QColor(Qt::white));
    EXPECT_EQ(v.secondaryColor(), QColor(Qt::white));
}

// A size the store could not read (-1) is shown empty and not spoken; 0 bytes is a size.
TEST(FileView, UnknownSizeIsShownEmpty)
{
    FileView::setPad(false);
    FileView v;
    v.resize(320, 50);
    v.setFileName("a.txt");
    v.setFileDate(QDateTime::currentDateTime());
    v.setFileSize(0);
    EXPECT_EQ(v.sizeText(), QStringLiteral("0 Bytes"));
    v.setFileSize(-1);
    EXPECT_EQ(v.sizeText(), QString());
    // The date alone keeps the second line, although the size is empty.
    EXPECT_EQ(v.secondLine(), FileView::SecondLine::Info);

    FileCell cell("FileCell");
    cell.setFileName("a.txt");
    cell.setFileType(FileType::Regular);
    cell.setFileSize(-1);
    EXPECT_EQ(cell.accessibilityLabel(), QStringLiteral("Regular File a.txt"));
}

TEST(FileCell, SpokenLabelAndCheckMark)
{
    FileCell cell("FileCell");
    cell.resize(400, 50);
    cell.setFileName("a.txt");
    cell.setFileType(FileType::Regular);
    cell.setFileSize(42);
    cell.layoutSubviews();
    EXPECT_EQ(cell.accessibilityLabel(), QStringLiteral("Regular File a.txt, Size 42 bytes"));
    EXPECT_EQ(cell.accessibilityHint(), QStringLiteral("Double tap to open"));
    cell.setFileType(FileType::SymbolicLink);
    // The size is still 42, but the label of a link leaves it out.
    EXPECT_EQ(cell.accessibilityLabel(), QStringLiteral("Symbolic Link a.txt"));
    // Without a type neither the type nor the size is spoken, only the name.
    cell.setFileType(std::nullopt);
    EXPECT_EQ(cell.accessibilityLabel(), QStringLiteral("a.txt"));

    // Outside editing the view fills the row; while editing the mark sits left of it.
    EXPECT_EQ(cell.fileView()->x(), 0);
    cell.setEditing(true, false);
    cell.layoutSubviews();
    EXPECT_FALSE(cell.imageView()->pixmap().isNull());
    EXPECT_GT(cell.fileView()->x(), 20);
    EXPECT_EQ(cell.accessibilityLabel(), QStringLiteral("a.txt deselected"));
    EXPECT_EQ(cell.accessibilityHint(), QStringLiteral("Double tap to select"));
    // Both states of the mark have a picture, so the two pictures are compared; a test for null
    // would not tell them apart.
    const QImage unchecked = cell.imageView()->pixmap().toImage();
    cell.setChecked(true);
    cell.layoutSubviews();
    EXPECT_NE(cell.imageView()->pixmap().toImage(), unchecked);
    EXPECT_EQ(cell.rowColor(), QColor::fromRgbF(0.95, 0.95, 0.95, 0.9));
    EXPECT_EQ(cell.accessibilityLabel(), QStringLiteral("a.txt selected"));
    // Leaving editing clears the mark.
    cell.setEditing(false, false);
    EXPECT_FALSE(cell.isChecked());
    EXPECT_TRUE(cell.imageView()->pixmap().isNull());
    EXPECT_EQ(cell.fileView()->x(), 0);
}

TEST(RefreshTableHeaderView, StatesAndArrow)
{
    RefreshTableHeaderView header(QRect(0, -50, 320, 50));
    EXPECT_EQ(header.tableHeaderLabel()->text(), QStringLiteral("Pull down to refresh..."));
    // 0 and 3 share a text, and so do 2 and -1. 1 comes last, so the text the header started with
    // has to come back after the loading one.
    const struct
    {
        int status;
        const char *text;
    } cases[] = {{0, "Release to refresh..."},
                 {3, "Release to refresh..."},
                 {2, "Loading..."},
                 {-1, "Loading..."},
                 {1, "Pull down to refresh..."}};
    for (const auto &c : cases) {
        header.setStatus(c.status);
        EXPECT_EQ(header.tableHeaderLabel()->text(), QString::fromUtf8(c.text)) << c.status;
    }
    // Each call turns the arrow over: from 0 to 180 degrees, then back to 0.
    header.rotateArrowAnimated(false);
    EXPECT_TRUE(header.isRotated());
    EXPECT_EQ(header.arrowAngle(), 180);
    header.rotateArrowAnimated(false);
    EXPECT_FALSE(header.isRotated());
    EXPECT_EQ(header.arrowAngle(), 0);
    // The label is centred and the arrow sits left of it.
    EXPECT_LT(header.tableHeaderArrow()->geometry().right(), header.tableHeaderLabel()->x());

    // Too narrow for the text at its size: the font shrinks, the text stays whole.
    RefreshTableHeaderView narrow(QRect(0, -50, 260, 50));
    for (const int status : {0, 1, 2}) {
        narrow.setStatus(status);
        const QLabel *label = narrow.tableHeaderLabel();
        // Measured with the font the label has after shrinking, so the fit is that of the text as
        // drawn.
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width()) << status;
        if (status != 2) { // "Loading..." fits as it is
            EXPECT_LT(label->font().pixelSize(), 17) << status;
        }
        EXPECT_LT(narrow.tableHeaderArrow()->geometry().right(), label->x()) << status;
    }
    narrow.resize(600, 50);
    EXPECT_EQ(narrow.tableHeaderLabel()->font().pixelSize(), 17) << "wide again: the standard size";
}
