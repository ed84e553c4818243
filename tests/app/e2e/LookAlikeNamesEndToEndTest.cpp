// The running program beside a name that is no UTF-8 ("bad\xff.txt") and its look-alike
// ("bad\xEF\xBF\xBD.txt", shown the same): the row tapped opens in the text viewer, whose Save
// writes that file, and in the image viewer; Done on the attributes screen opened from its row
// renames nothing. find and cmp, run through bash's $'\xHH' quoting, say which file changed.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"
#include "ScreenWaits.h"

#include "app/AppServices.h"
#include "app/browser/FileBrowserView.h"
#include "core/helpers/URLOperations.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/FileHandler.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::kPhoneWindow;
using zembo::test::requireTool;

namespace {

constexpr QRect kMiddle(0, 100, 414, 400);
// The phone layout's action sheet at the bottom of the window, and its first button.
constexpr QRect kSheet(0, 560, 414, 176);
constexpr QPoint kFirstSheetButton(207, 589);

const QByteArray kNames[] = {QByteArray("bad\xff.txt"), QByteArray("bad\xEF\xBF\xBD.txt")};
const QByteArray kContents[] = {QByteArray("the bytes FF\n"), QByteArray("its look-alike, longer\n")};

QByteArray quoted(const QByteArray &path)
{
    QByteArray out = "$'";
    for (const char c : path)
        out += "\\x" + QByteArray(1, c).toHex();
    return out + "'";
}

int bash(const QByteArray &script, QByteArray *out = nullptr)
{
    return test::runTool(QStringLiteral("bash"), {QStringLiteral("-c"), QString::fromLatin1(script)}, out);
}

QByteArray listing(const QByteArray &folder)
{
    QByteArray out;
    bash("find " + quoted(folder) + " -printf '%p %s %m\\n' | LC_ALL=C sort", &out);
    return out;
}

bool sameAs(const QByteArray &path, const QByteArray &bytes, const QByteArray &scratch)
{
    const QByteArray expected = scratch + "/expected";
    QFile f(QFile::decodeName(expected));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    return bash("cmp -s -- " + quoted(path) + " " + quoted(expected)) == 0;
}

void writeBytes(const QByteArray &path, const QByteArray &data)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
    ::close(fd);
}

// Where the rows of the two names and their detail buttons are in the program's window.
struct Rows
{
    QPoint row[2];
    QPoint detail[2];
    QImage listing;
};

Rows rowsFromReplica(const QString &folder, const QList<QByteArray> &names)
{
    Rows r;
    test::OffscreenReplica replica({folder}, kPhoneWindow);
    r.listing = replica.picture();
    FileBrowserView *tab = replica.tab(0);
    TableView *table = tab->browserTableView();
    for (int i = 0; i < 2; ++i) {
        const QUrl url = URLOperations::fileURLWithPathBytes(QFile::encodeName(folder) + '/' + names[i]);
        const std::optional<IndexPath> p = tab->fileHandler()->indexPathForURL(url);
        if (!p) {
            ADD_FAILURE() << "no row for name " << i;
            return r;
        }
        TableViewCell *cell = table->cellForRowAtIndexPath(*p);
        if (!cell) {
            ADD_FAILURE() << "row " << i << " not shown";
            return r;
        }
        r.row[i] = cell->mapTo(replica.window(), cell->rect().center() - QPoint(60, 0));
        r.detail[i] = cell->mapTo(replica.window(), cell->accessoryRect().center());
    }
    return r;
}

struct Scene
{
    test::ScratchHome home;
    QString folder;
    QByteArray folderBytes, scratch;

    Scene()
    {
        folder = home.path() + "/files";
        QDir().mkpath(folder);
        folderBytes = QFile::encodeName(folder);
        scratch = QFile::encodeName(home.path());
        for (int i = 0; i < 2; ++i)
            writeBytes(folderBytes + '/' + kNames[i], kContents[i]);
    }
    // The names that are no text are removed by their bytes.
    ~Scene() { test::removeTree(home.path()); }
};

bool haveTools()
{
    for (const char *tool : {"Xvfb", "xdotool", "bash", "find", "cmp"})
        if (!requireTool(QLatin1String(tool)))
            return false;
    return true;
}

// The program's preferences for the scene's folder, and the rows as the replica draws them.
void prepare(const Scene &s, Rows *rows, const QList<QByteArray> &names = {kNames[0], kNames[1]})
{
    ASSERT_TRUE(test::writePreferences({s.folder}, QStringLiteral("<key>ExternalViewers</key><false/>")));
    AppServices::install();
    FileHandlerLocal::registerForFileURLs();
    Idiom::setCurrent(Idiom::Phone);
    *rows = rowsFromReplica(s.folder, names);
}

// The program on the phone layout, once it shows the listing the replica drew.
void startOnTheListing(test::ProgramUnderX &program, const Rows &rows)
{
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({QStringLiteral("--idiom=phone")})) << program.log().toStdString();
    ASSERT_TRUE(test::eventually([&] {
        return test::differingShare(program.screenshot(), rows.listing, kMiddle) <= 0.05;
    })) << program.log().toStdString();
}

} // namespace

TEST(LookAlikeNamesEndToEnd, TheTextViewerSavesTheFileOfTheTappedRow)
{
    if (!haveTools())
        return;
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "bad\\xff" : "its look-alike");
        Scene s;
        Rows rows;
        ASSERT_NO_FATAL_FAILURE(prepare(s, &rows));
        ASSERT_FALSE(rows.row[which].isNull());

        test::ProgramUnderX program;
        ASSERT_NO_FATAL_FAILURE(startOnTheListing(program, rows));
        const QByteArray before = listing(s.folderBytes);

        QImage shown = test::settled(program);
        program.tap(rows.row[which]);
        ASSERT_TRUE(test::changedIn(program, shown, kMiddle)) << program.log().toStdString();
        // Edit is there once the whole text is in.
        shown = test::settled(program);
        program.tap(test::kPhoneEdit);
        ASSERT_TRUE(test::changedIn(program, shown, QRect(0, 0, 414, 44))) << program.log().toStdString();
        shown = test::settled(program);
        program.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+End")});
        program.run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("added")});
        ASSERT_TRUE(test::changedIn(program, shown, test::kPhoneText)) << program.log().toStdString();
        test::settled(program);
        program.tap(test::kPhoneRightItem);

        const QByteArray target = s.folderBytes + '/' + kNames[which];
        const QByteArray other = s.folderBytes + '/' + kNames[1 - which];
        EXPECT_TRUE(test::eventually([&] { return sameAs(target, kContents[which] + "added", s.scratch); }))
            << listing(s.folderBytes).toStdString() << program.log().toStdString();
        EXPECT_TRUE(sameAs(other, kContents[1 - which], s.scratch));
        // Only the target's line changed (its size).
        const QByteArray after = listing(s.folderBytes);
        for (const QByteArray &line : after.split('\n'))
            if (!before.split('\n').contains(line)) {
                EXPECT_TRUE(line.startsWith(target + ' ')) << line.toHex(' ').toStdString();
            }
        program.stop();
    }
}

TEST(LookAlikeNamesEndToEnd, AttributesDoneWithNothingChangedRenamesNothing)
{
    if (!haveTools())
        return;
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "bad\\xff" : "its look-alike");
        Scene s;
        Rows rows;
        ASSERT_NO_FATAL_FAILURE(prepare(s, &rows));
        ASSERT_FALSE(rows.detail[which].isNull());

        test::ProgramUnderX program;
        ASSERT_NO_FATAL_FAILURE(startOnTheListing(program, rows));
        const QByteArray before = listing(s.folderBytes);

        QImage shown = test::settled(program);
        program.tap(rows.detail[which]);
        ASSERT_TRUE(test::changedIn(program, shown, kMiddle)) << program.log().toStdString();
        test::settled(program);
        program.tap(test::kPhoneRightItem);
        // The screen closes (the listing is back): Done has run.
        EXPECT_TRUE(test::eventually([&] {
            return test::differingShare(program.screenshot(), rows.listing, kMiddle) <= 0.05;
        })) << program.log().toStdString();
        EXPECT_EQ(listing(s.folderBytes), before);
        program.stop();
    }
}

// Two pictures under the look-alike names, red and blue: the one of the tapped row fills the
// image viewer.
TEST(LookAlikeNamesEndToEnd, TheImageViewerShowsThePictureOfTheTappedRow)
{
    if (!haveTools() || !requireTool(QStringLiteral("convert")))
        return;
    const QList<QByteArray> names = {QByteArray("bad\xff.png"), QByteArray("bad\xEF\xBF\xBD.png")};
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 0, 255)};
    const QPoint middle(kPhoneWindow.width() / 2, kPhoneWindow.height() / 2);
    auto isColour = [](QRgb pixel, QRgb colour) {
        return std::abs(qRed(pixel) - qRed(colour)) < 40 && std::abs(qGreen(pixel) - qGreen(colour)) < 40 &&
               std::abs(qBlue(pixel) - qBlue(colour)) < 40;
    };
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "bad\\xff" : "its look-alike");
        Scene s;
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(bash(QByteArray("convert -size 300x300 xc:") + (i == 0 ? "red " : "blue ") +
                           quoted(s.folderBytes + '/' + names[i])),
                      0);
        Rows rows;
        ASSERT_NO_FATAL_FAILURE(prepare(s, &rows, names));
        ASSERT_FALSE(rows.row[which].isNull());

        test::ProgramUnderX program;
        ASSERT_NO_FATAL_FAILURE(startOnTheListing(program, rows));
        const QImage shown = test::settled(program);
        program.tap(rows.row[which]);
        // Pictures open in the image viewer or the web viewer: the sheet asks, Image Viewer first.
        ASSERT_TRUE(test::changedIn(program, shown, kSheet)) << program.log().toStdString();
        test::settled(program);
        program.tap(kFirstSheetButton);
        QRgb seen = 0;
        EXPECT_TRUE(test::eventually([&] {
            seen = program.screenshot().pixel(middle);
            return isColour(seen, colours[which]);
        })) << QString::number(seen, 16).toStdString()
            << program.log().toStdString();
        program.stop();
    }
}
