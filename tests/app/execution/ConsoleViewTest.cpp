// The command runner's console: lines as they arrive in pieces, wrapping, following the end,
// the output limit and selection.

#include "app/execution/ConsoleView.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace zembo::test {
namespace {

QStringList linesOf(const ConsoleView &view)
{
    QStringList lines;
    for (qsizetype i = 0; i < view.lineCount(); ++i)
        lines << view.lineAt(i);
    return lines;
}

int lineHeight(const ConsoleView &view)
{
    return int(std::ceil(QFontMetricsF(view.font()).lineSpacing()));
}

TEST(ConsoleView, LinesFromPieces)
{
    struct Case
    {
        QStringList pieces;
        QStringList lines;
    };
    const QList<Case> cases = {
        {{"ab", "c\nd"}, {"abc", "d"}},
        {{"a\n"}, {"a", ""}},
        {{"a\r\n\r\nb"}, {"a", "", "b"}},
        // A lone carriage return ends a line too, also as the last character of a read.
        {{"a\rb"}, {"a", "b"}},
        {{"a\r", "b"}, {"a", "b"}},
        // "\r\n" split between two reads is still one line break.
        {{"a\r", "\nb"}, {"a", "b"}},
        {{"a\r", "", "\n", "\n"}, {"a", "", ""}},
        {{"x", "", "y\n\n"}, {"xy", "", ""}},
        {{QStringLiteral(u"é\t\u0000z")}, {QStringLiteral(u"é\t\u0000z")}},
    };
    for (const Case &c : cases) {
        ConsoleView view;
        view.setHeader(QStringLiteral("head\n\n"));
        for (const QString &piece : c.pieces)
            view.appendText(piece);
        EXPECT_EQ(linesOf(view), QStringList({"head", ""}) + c.lines) << c.pieces.join(u'|').toStdString();
        EXPECT_EQ(view.text(), QStringLiteral("head\n\n") + c.lines.join(u'\n'));
    }
}

TEST(ConsoleView, RowsWrapAtTheWidth)
{
    ConsoleView view;
    view.resize(400, 300);
    view.show();
    const int n = view.columnsPerRow();
    ASSERT_GT(n, 8);
    struct Case
    {
        QString line;
        qint64 rows;
    };
    const QString wide = QStringLiteral(u"字");
    const QList<Case> cases = {
        {QString(), 1},
        {QString(n, u'x'), 1},
        {QString(n + 1, u'x'), 2},
        {QString(3 * n, u'x'), 3},
        // A tab reaches the next multiple of 8 columns.
        {QString(n - 8 - n % 8, u'x') + u'\t' + QString(8, u'y'), 2},
        {u'\t' + QString(n - 8, u'x'), 1},
        // Wide characters take two columns and do not straddle rows.
        {wide.repeated(n / 2), 1},
        {wide.repeated(n / 2 + 1), 2},
        {QString(n - 1, u'x') + wide, 2},
        // Combining marks take none.
        {QStringLiteral(u"e\u0301").repeated(n), 1},
    };
    for (const Case &c : cases) {
        view.setHeader(QString());
        view.appendText(c.line);
        EXPECT_EQ(view.rowCount(), c.rows) << c.line.toStdString();
        // The same line coming in one character at a time.
        view.setHeader(QString());
        for (QChar ch : c.line)
            view.appendText(QStringView(&ch, 1));
        EXPECT_EQ(view.rowCount(), c.rows) << c.line.toStdString();
    }

    // A narrower view wraps again.
    view.setHeader(QString());
    view.appendText(QString(n, u'x') + u'\n' + QString(n, u'y'));
    EXPECT_EQ(view.rowCount(), 2);
    view.resize(200, 300);
    EXPECT_LT(view.columnsPerRow(), n);
    EXPECT_EQ(view.rowCount(), 2 * ((n + view.columnsPerRow() - 1) / view.columnsPerRow()));
}

TEST(ConsoleView, FollowsTheEndOnlyWhileThere)
{
    ConsoleView view;
    view.resize(400, 300);
    view.show();
    QScrollBar *bar = view.verticalScrollBar();
    // Lines that wrap once at this width and more often when narrower.
    for (int i = 0; i < 1000; ++i)
        view.appendText(QStringLiteral("line %1 ").arg(i) + QString(view.columnsPerRow(), u'.') + u'\n');
    EXPECT_TRUE(view.followsEnd());
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_GT(bar->maximum(), 900);

    // Scrolled up, new output leaves the text in view where it is.
    bar->setValue(100);
    EXPECT_FALSE(view.followsEnd());
    const auto before = view.positionAt(QPoint(10, 1));
    view.appendText(QStringLiteral("more\n").repeated(50));
    EXPECT_EQ(bar->value(), 100);
    EXPECT_EQ(view.positionAt(QPoint(10, 1)), before);

    // A narrower view wraps again and keeps the same line at the top.
    view.appendText(QStringLiteral("a long line ").repeated(20) + u'\n');
    view.resize(250, 300);
    EXPECT_FALSE(view.followsEnd());
    EXPECT_EQ(view.positionAt(QPoint(0, 1)).first, before.first);
    view.resize(400, 300);

    // Back at the bottom, it follows again.
    bar->setValue(bar->maximum());
    EXPECT_TRUE(view.followsEnd());
    view.appendText(QStringLiteral("last\n"));
    EXPECT_EQ(bar->value(), bar->maximum());
    const int rows = view.viewport()->height() / lineHeight(view);
    EXPECT_EQ(view.topRow() + rows, view.rowCount());

    // With the oldest lines dropped while scrolled up, the same line stays at the top.
    view.setOutputLimit(20000, QStringLiteral("[dropped]"));
    view.trimOutput();
    bar->setValue(bar->maximum() - 100);
    const auto [topLine, topChar] = view.positionAt(QPoint(0, 1));
    const QString shown = view.lineAt(topLine);
    for (int i = 0; i < 300; ++i)
        view.appendText(QStringLiteral("new line %1\n").arg(i));
    EXPECT_FALSE(view.followsEnd());
    EXPECT_EQ(view.lineAt(view.positionAt(QPoint(0, 1)).first), shown);
}

TEST(ConsoleView, OutputStaysWithinTheLimit)
{
    constexpr qsizetype kLimit = 10000;
    const QString notice = QStringLiteral("[earlier output dropped]");
    for (const bool withBreaks : {true, false}) {
        ConsoleView view;
        view.resize(400, 300);
        view.setHeader(QStringLiteral("Executing Command: x\n\n"));
        view.setOutputLimit(kLimit, notice);
        QString all;
        for (int i = 0; i < 20000; ++i) {
            const QString piece =
                withBreaks ? QStringLiteral("%1 a line\n").arg(i) : QStringLiteral("%1,").arg(i);
            all += piece;
            view.appendText(piece);
            ASSERT_LE(view.outputSize(), kLimit + kLimit / 8);
        }
        view.trimOutput();
        EXPECT_EQ(view.outputSize(), kLimit);
        EXPECT_TRUE(view.outputDropped());
        EXPECT_EQ(view.text(),
                  QStringLiteral("Executing Command: x\n\n") + notice + u'\n' + all.right(kLimit));
        EXPECT_EQ(view.lineAt(2), notice);
        // The rows agree with the lines kept.
        qint64 rows = 0;
        for (qsizetype i = 0; i < view.lineCount(); ++i)
            rows += std::max<qint64>(1, (view.lineAt(i).size() + view.columnsPerRow() - 1) /
                                            view.columnsPerRow());
        EXPECT_EQ(view.rowCount(), rows);
    }

    // A piece larger than the limit keeps its end.
    ConsoleView view;
    view.setOutputLimit(kLimit, notice);
    view.appendText(QString(3 * kLimit, u'a') + QStringLiteral("\nend"));
    EXPECT_EQ(view.outputSize(), kLimit);
    EXPECT_EQ(view.lineAt(view.lineCount() - 1), QStringLiteral("end"));
}

TEST(ConsoleView, SelectsAndCopies)
{
    ConsoleView view;
    view.resize(400, 300);
    view.show();
    view.setHeader(QStringLiteral("head\n"));
    view.appendText(QStringLiteral("alpha\nbeta\ngamma"));
    view.select(1, 2, 3, 3);
    EXPECT_EQ(view.selectedText(), QStringLiteral("pha\nbeta\ngam"));
    view.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("pha\nbeta\ngam"));
    view.selectAll();
    EXPECT_EQ(view.selectedText(), view.text());

    // A mouse drag from the start of "alpha" to past the end of "beta".
    const int h = lineHeight(view);
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(1, h + h / 2));
    QTest::mouseMove(view.viewport(), QPoint(390, 2 * h + h / 2));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(390, 2 * h + h / 2));
    EXPECT_EQ(view.selectedText(), QStringLiteral("alpha\nbeta"));

    // The selection keeps its text while older output is dropped around it.
    view.setOutputLimit(4000, QStringLiteral("[dropped]"));
    view.appendText(QStringLiteral("\n"));
    view.select(view.lineCount() - 1, 0, view.lineCount() - 1, 0);
    view.appendText(QStringLiteral("keep me\n"));
    const qsizetype kept = view.lineCount() - 2;
    view.select(kept, 0, kept, 4);
    for (int i = 0; i < 300; ++i)
        view.appendText(QStringLiteral("filler %1\n").arg(i));
    EXPECT_EQ(view.selectedText(), QStringLiteral("keep"));
}

TEST(ConsoleView, PaintsTheEndOfAHugeLine)
{
    ConsoleView view;
    QPalette colours = view.palette();
    colours.setColor(QPalette::Base, Qt::black);
    colours.setColor(QPalette::Text, Qt::white);
    view.setPalette(colours);
    view.resize(400, 300);
    view.show();
    // Ten megabytes on one line and then short ones: painting the end stays cheap and shows
    // white text on black.
    view.appendText(QString(10 << 20, u'x'));
    view.appendText(QStringLiteral("\nshort\n"));
    view.selectAll();
    const QImage shot = view.viewport()->grab().toImage();
    bool white = false;
    for (int y = 0; y < shot.height() && !white; ++y)
        for (int x = 0; x < shot.width() && !white; ++x)
            white = shot.pixelColor(x, y).lightness() > 200;
    EXPECT_TRUE(white);
    EXPECT_EQ(shot.pixelColor(shot.width() - 20, shot.height() - 2), QColor(Qt::black));
}

} // namespace
} // namespace zembo::test
