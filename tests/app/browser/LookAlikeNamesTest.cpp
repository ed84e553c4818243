// Names are bytes in every screen. Beside "bad\xff" lies its look-alike "bad\xEF\xBF\xBD" (the
// same name read as text, U+FFFD); every action started from one of the two rows must reach that
// file and only it. The oracles are find (names, sizes and modes as bytes) and cmp, run on the
// real paths through bash's $'\xHH' quoting, since a program's arguments are text here.
#include "app/AudioPlayerRegistration.h"
#include "app/HexEditorRegistration.h"
#include "app/archives/ArchiveViewerRegistration.h"
#include "app/archives/CompressedFileController.h"
#include "app/attributes/AttributesViewController.h"
#include "app/browser/FileBrowserView.h"
#include "app/execution/CommandViewerRegistration.h"
#include "app/execution/ExecutionController.h"
#include "app/execution/PackageInstaller.h"
#include "core/archive/ZipUtilities.h"
#include "core/helpers/URLOperations.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/StoreServices.h"
#include "core/types/ViewerScreenRegistry.h"
#include "core/types/viewerInfo.h"
#include "platform/foundation/MemoryPasteboard.h"
#include "platform/prefs/Preferences.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "platform/secrets/MemorySecretStore.h"
#include "platform/secrets/SecretStore.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "remote/FileHandlerFTP.h"
#include "remote/FileHandlerWebDAV.h"
#include "support/Guard.h"
#include "support/TestSupport.h"
#include "viewers/audio/AudioPlayerController.h"
#include "viewers/image/ImageViewController.h"
#include "viewers/image/ImageViewerRegistration.h"
#include "viewers/image/ViewerFileActions.h"
#include "viewers/pages/ImageScrollView.h"
#include "viewers/pdf/PDFLoadProbe.h"
#include "viewers/pdf/PDFViewController.h"
#include "viewers/pdf/PDFViewerRegistration.h"
#include "viewers/plist/PropertyListViewController.h"
#include "viewers/plist/PropertyListViewerRegistration.h"
#include "viewers/sqlite/SQLite3SQLView.h"
#include "viewers/sqlite/SQLite3TableViewController.h"
#include "viewers/sqlite/SQLiteViewerRegistration.h"
#include "viewers/text/TextViewController.h"
#include "viewers/text/TextViewerRegistration.h"
#include "viewers/text/TouchTextView.h"
#include "viewers/video/VideoPlayerRegistration.h"
#include "viewers/video/VideoPlayerScreen.h"
#include "viewers/web/DocuViewController.h"
#include "viewers/web/DocuViewPage.h"
#include "viewers/web/WebViewerRegistration.h"

#include "PulseAudioServer.h"
#include "StoreTestSupport.h"
#include "peers/ApacheDavPeer.h"
#include "peers/PureFtpdPeer.h"

#include "BLController.h"
#include "HexEditorController.h"

#include <QDir>
#include <QMediaPlayer>
#include <QPrinter>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

// Index 0 is no valid UTF-8, index 1 is. The tests pass this index around as `which`, and it also
// picks the contents made for each file, so the order of the two matters.
const QByteArray kNames[] = {QByteArray("bad\xff"), QByteArray("bad\xEF\xBF\xBD")};

// A path for bash: every byte as \xHH inside $'...'.
QByteArray quoted(const QByteArray &path)
{
    // For "a/b" the result is $'\x61\x2f\x62', which is plain ASCII. Since every byte is escaped,
    // quotes, spaces and newlines in a path need no special case. toHex() gives two digits for
    // each byte, as many as bash reads after \x, so the next character is never drawn into an
    // escape.
    QByteArray out = "$'";
    for (const char c : path)
        out += "\\x" + QByteArray(1, c).toHex();
    return out + "'";
}

// Answers what runTool() gives, which the callers compare with 0 for success. Paths must come
// through quoted(): the script is decoded as Latin-1 and passed on as text, so a raw byte such as
// FF would not reach the shell as that one byte.
int bash(const QByteArray &script, QByteArray *out = nullptr)
{
    return test::runTool(QStringLiteral("bash"), {QStringLiteral("-c"), QString::fromLatin1(script)}, out);
}

// cmp ends with 0 only if both files can be read and are equal, so a file that does not exist
// counts as different. The -- keeps a path from being taken for an option.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    return bash("cmp -s -- " + quoted(a) + " " + quoted(b)) == 0;
}

// "PATH SIZE MODE" of everything at and below a folder, sorted.
QList<QByteArray> findListing(const QByteArray &folder)
{
    // LC_ALL=C makes sort compare bytes, so neither name is decoded on the way. The folder itself
    // comes out first, because the space after its path sorts before the slash that follows the
    // same path in its entries; pasteIntoNewFolder() relies on that when it drops the first line.
    QByteArray out;
    bash("find " + quoted(folder) + " -printf '%p %s %m\\n' | LC_ALL=C sort", &out);
    QList<QByteArray> lines = out.split('\n');
    // The output ends with a newline, so split() leaves an empty part at the end.
    lines.removeAll(QByteArray());
    return lines;
}

// The lines of either listing that the other lacks.
QList<QByteArray> changedLines(const QList<QByteArray> &before, const QList<QByteArray> &after)
{
    // An entry that was added or removed gives one line. One whose size or mode changed gives two:
    // after a chmod both "x.txt 13 644" and "x.txt 13 750" are answered, and both have to be
    // allowed.
    QList<QByteArray> changed;
    for (const QByteArray &line : before)
        if (!after.contains(line))
            changed << line;
    for (const QByteArray &line : after)
        if (!before.contains(line))
            changed << line;
    return changed;
}

// Uses open(2), so the name reaches the kernel as its bytes without passing through QString.
// O_TRUNC replaces an existing file whole. A failed ASSERT_ leaves only this function; the caller
// goes on.
void writeBytes(const QByteArray &path, const QByteArray &data)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
    ::close(fd);
}

// The result of cat is not looked at, so a file that cannot be read raises no failure here; the
// caller's comparison has to notice it.
QByteArray readBytes(const QByteArray &path)
{
    QByteArray out;
    bash("cat -- " + quoted(path), &out);
    return out;
}

// The word serves twice, as the end of the viewer's ID and as its shown name. The ID has to match
// a registered viewer: viewer("bytext") stands for the one that the last but one test registers.
viewerInfo viewer(const char *word)
{
    viewerInfo v;
    v.ViewerID = QStringLiteral("eu.brumvek.zembo.") + QLatin1String(word);
    v.LocalizedViewerName = QLatin1String(word);
    return v;
}

// What an action starts from: the two files (or folders) in `folder`, their first contents
// kept in `originals`, and a browser tab listing the folder.
struct Scene
{
    // root belongs to one run. Helpers put their own files straight into it, beside `folder`,
    // because only `folder` is listed before and after the action.
    QByteArray root, folder, originals, suffix;
    QByteArray target, other; // paths of the tapped entry and of its look-alike
    QByteArray targetName, otherName;
    std::unique_ptr<FileBrowserView> browser;
    // Found by the bytes of its last path component and not by the shown name, which is the same
    // for both rows. Its fileURL is what carries those bytes into the action.
    FileInfoPtr row; // the tapped row's record
    ScriptedAlertPresenter *alerts = nullptr;
    // After the action an alert is first matched against alertsExpected by its message, and only
    // what is left is counted against this number. An alert should therefore be announced in one
    // of the two places, not in both.
    qsizetype expectedAlerts = 0; // alerts the action answers itself
    QStringList alertsExpected;   // messages the action shows (each once)

    // Takes a bare name from kNames: the kept copies have no suffix, unlike the files in `folder`.
    QByteArray original(const QByteArray &name) const { return originals + '/' + name; }
    // Which of the two the tapped entry is: 0 for "bad\xff", 1 for its look-alike.
    int index() const { return targetName == kNames[0] ? 0 : 1; }
    QByteArray in(const QByteArray &folder, const QByteArray &name) const { return folder + '/' + name; }
};

// Servers and secret store of the upload actions, made once for the whole suite. `error` keeps the
// message of the server that did not start, so that an upload fails with it at once and does not
// wait for an answer.
struct Peers
{
    test::PureFtpdPeer ftp;
    test::ApacheDavPeer dav;
    QString error;
    MemorySecretStore secrets;
};

// One action, started from the row of the given name, and what it must have done.
struct Action
{
    const char *name;
    // Added to both names. An empty suffix marks entries that are folders, for which the byte
    // comparison at the end of a run is left out.
    const char *suffix;
    // Makes the two entries (files unless this makes them otherwise).
    std::function<void(Scene &, const QByteArray &path, int which)> make;
    // The action; its own checks of what it did. Lines of the folder's listing that may change
    // are those of the target (and of what the action adds under `allowedAlso`).
    std::function<void(Scene &, Peers &)> act;
    // With a slash in front this is a path below the listed folder, otherwise it is put straight
    // after the target's path: "/pack.zip" allows files/pack.zip, "-journal" only the journal of
    // the tapped database. It is compared as a prefix, so "/m" allows m0.txt and m1.txt alike.
    QByteArray allowedAlso = {};
};

// The texts differ in length too, 13 bytes against 23, so a swap of the two files also shows in
// the sizes of the listing.
void makeFile(Scene &, const QByteArray &path, int which)
{
    writeBytes(path, which == 0 ? QByteArray("the bytes FF\n") : QByteArray("its look-alike, longer\n"));
}

// Runs ffmpeg on lavfi's generated input, writing to a path given as bytes.
void ffmpeg(const QByteArray &input, const QByteArray &output, const QByteArray &path)
{
    // input and output go into the script unquoted. They may therefore hold several arguments, but
    // nothing that the shell would act on; only the path is quoted. -y overwrites an existing file
    // without asking.
    ASSERT_EQ(bash("ffmpeg -loglevel error -y -f lavfi -i " + input + " " + output + " " + quoted(path)), 0);
}

// The media player's duration once known, in milliseconds; 0 when it never is.
qint64 durationOf(QMediaPlayer *player)
{
    // The wait runs the event loop, through which the player comes to report its duration.
    return QTest::qWaitFor([&] { return player->duration() > 0; }, test::kGuardMs) ? player->duration() : 0;
}

// Opens the row's file in the viewer and answers the screen it presented.
template <class ScreenType> ScreenType *openIn(Scene &s, const char *word)
{
    // The spy is set up before the call because the screen may be presented during it. In that
    // case the signal is already recorded, and wait(), which looks only for a new one, would run
    // into its time limit.
    QSignalSpy presented(s.browser.get(), &FileBrowserView::viewerScreenPresented);
    s.browser->viewFileAtURLWithViewer(s.row->fileURL, viewer(word));
    if (presented.isEmpty() && !presented.wait(test::kGuardMs))
        return nullptr;
    // A viewer may be presented inside a navigation controller; its top screen is then the one
    // wanted. A screen of another type comes out as null, which the callers catch with
    // ASSERT_TRUE.
    auto *screen = presented.first().first().value<Screen *>();
    if (auto *nav = qobject_cast<NavigationController *>(screen))
        screen = nav->topScreen();
    return qobject_cast<ScreenType *>(screen);
}

// Opens the attributes screen with the row's own URL and the browser's handler. The screen is
// released into the navigation controller that holder keeps, so holder has to live as long as the
// answered pointer is used.
AttributesViewController *attributesOf(Scene &s, std::unique_ptr<NavigationController> &holder)
{
    auto screen = AttributesViewController::createWithFileURLFileHandlerCreate(
        s.row->fileURL, s.browser->fileHandler(), false);
    if (!screen)
        return nullptr;
    AttributesViewController *shown = screen.release();
    holder = std::make_unique<NavigationController>(shown);
    holder->show();
    // The accounts arrive while the event loop runs. viewWillAppear() is called by hand only after
    // that, so it works with the loaded lists.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown->accountsLoaded(); }, test::kGuardMs));
    shown->viewWillAppear(false);
    return shown;
}

// Pastes the clipboard into a new folder beside the scene's through a tab of its own; answers
// the pasted entries.
QList<QByteArray> pasteIntoNewFolder(Scene &s, const QByteArray &name)
{
    // The new folder lies beside the listed one, so the paste does not show among the changes of
    // `folder`. mkdir fails on an existing folder, so each name can be used once in a run.
    const QByteArray into = s.root + '/' + name;
    EXPECT_EQ(::mkdir(into.constData(), 0755), 0);
    FileBrowserView tab(QRect(0, 0, 480, 700), nullptr);
    tab.initializeWithURL(URLOperations::fileURLWithPathBytes(into + '/'));
    // The handler does not exist until the URL has been taken up, and the tab may still be loading
    // after that; the paste waits for both.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tab.fileHandler() && !tab.isUpdating(); }, test::kGuardMs));
    tab.pasteCells();
    // find prints the folder itself too, so more than one line means that an entry has arrived.
    EXPECT_TRUE(QTest::qWaitFor([&] { return findListing(into).size() > 1; }, test::kGuardMs));
    QList<QByteArray> entries = findListing(into);
    entries.removeFirst(); // the folder itself
    return entries;
}

// The space at the end of the prefix is the one find prints before the size, so a name that goes
// on after the suffix, such as "x.txt~", does not match. The content is compared with the kept
// original, because after a cut the target is no longer there.
void expectPastedOnly(Scene &s, const QList<QByteArray> &entries, const QByteArray &into)
{
    ASSERT_EQ(entries.size(), 1) << entries.join('\n').toStdString();
    EXPECT_TRUE(entries.first().startsWith(s.root + '/' + into + '/' + s.targetName + s.suffix + ' '));
    EXPECT_TRUE(sameBytes(s.root + '/' + into + '/' + s.targetName + s.suffix, s.original(s.targetName)));
}

// A folder holding both files, uploaded by a store into a new folder of the server's tree.
void uploadBoth(Scene &s, FileHandler &store, test::RecordingDelegate &delegate, const QString &servedRoot)
{
    // The files are not uploaded one by one: the folder goes onto the pasteboard and the store
    // copies it with all it holds, so the names are read from the disk by the store itself. The
    // suffix is added here, since the originals lack it.
    const QByteArray folder = s.root + "/upload";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    for (const QByteArray &name : kNames)
        ASSERT_EQ(bash("cp -- " + quoted(s.original(name)) + " " + quoted(folder + '/' + name + s.suffix)),
                  0);
    store.setDelegate(&delegate);
    store.setFileAction(FileHandler::CopyAction);
    Pasteboard::general().setURLs({URLOperations::fileURLWithPathBytes(folder)});
    // Calls recorded so far are dropped, so an earlier updateBrowsers cannot end the wait before
    // the upload has.
    delegate.calls.clear();
    store.processFilesWithTargetURL(store.directoryURL());
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.calls.contains("updateBrowsers"); }, test::kGuardMs))
        << delegate.calls.join('\n').toStdString();
    // The served folder is on this machine, so the names are read from the disk and not through
    // the protocol that is being tested.
    const QByteArray served = QFile::encodeName(servedRoot) + "/upload";
    const QList<QByteArray> listing = findListing(served);
    // Three lines are the uploaded folder and its two files. Had both files been stored under one
    // name, there would be only two.
    ASSERT_EQ(listing.size(), 3) << listing.join('\n').toStdString();
    for (const QByteArray &name : kNames)
        EXPECT_TRUE(sameBytes(served + '/' + name + s.suffix, s.original(name)))
            << name.toHex().toStdString();
}

// Pictures made by ImageMagick, told apart by their size.
QSizeF pictureSize(int which)
{
    return which == 0 ? QSizeF(30, 20) : QSizeF(40, 10);
}

void makePicture(Scene &, const QByteArray &path, int which)
{
    // The sides are doubles, but whole ones are printed without a decimal point, so the first
    // picture is made with -size 30x20.
    const QSizeF size = pictureSize(which);
    ASSERT_EQ(bash("convert -size " + QByteArray::number(size.width()) + 'x' +
                   QByteArray::number(size.height()) + " xc:red " + quoted(path)),
              0);
}

// An archive made by the tool (`zip` or `tar`) holding two members that are look-alikes
// themselves, each saying which archive and which member it is.
const QByteArray kMembers[] = {QByteArray("m\xff.txt"), QByteArray("m\xEF\xBF\xBD.txt")};

// Archive 1 and member 0 give "archive 1 member 0", so a mix-up of archives and one of members can
// be told from each other.
QByteArray memberText(int archive, int member)
{
    return "archive " + QByteArray::number(archive) + " member " + QByteArray::number(member) + '\n';
}

// Answers a maker for one archiver. The command has to take the archive first and the members
// after it, as `zip -q` and `tar -cf` do. The lambda keeps only the pointer, so command must be a
// string that lives as long as the table of actions, such as a literal.
std::function<void(Scene &, const QByteArray &, int)> makeArchive(const char *command)
{
    return [command](Scene &s, const QByteArray &path, int which) {
        // The members are made outside the listed folder, in m0 for the first archive and m1 for
        // its look-alike. The archiver runs inside that folder, so that bare names are stored.
        const QByteArray members = s.root + "/m" + QByteArray::number(which);
        ASSERT_EQ(::mkdir(members.constData(), 0755), 0);
        for (int m = 0; m < 2; ++m)
            writeBytes(members + '/' + kMembers[m], memberText(which, m));
        ASSERT_EQ(bash("cd " + quoted(members) + " && " + command + ' ' + quoted(path) + ' ' +
                       quoted(kMembers[0]) + ' ' + quoted(kMembers[1])),
                  0);
    };
}

void browseArchive(Scene &s, Peers &)
{
    auto *screen = openIn<CompressedFileController>(s, "zipviewer");
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->filePathBytes(), s.target);
    // Listed as the screen appears.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->files().size() == 2; }, test::kGuardMs));
    // The members as stored, each its own row.
    QList<QByteArray> stored;
    for (const archiveEntry &entry : screen->files())
        stored << entry.rawPath;
    std::sort(stored.begin(), stored.end());
    QList<QByteArray> expected(std::begin(kMembers), std::end(kMembers));
    // kMembers puts the byte FF before EF, which is not the order of bytes, so the expected list
    // has to be sorted as well.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(screen->tableViewNumberOfRowsInSection(screen->fileTableView(), 0), 2);
    // Members are deleted from zip archives, whatever the archive's name.
    screen->toggleRow(0);
    EXPECT_EQ(screen->deleteItem()->isEnabled(), s.suffix == ".zip");
    // Takes the selection back. With no row selected unpackSelectedFiles() unpacks all members,
    // and the loop below expects both.
    screen->toggleRow(0);
    // Unpacked beside the archive: each member under its own bytes, from the tapped archive.
    QSignalSpy unpacked(screen, &CompressedFileController::workFinished);
    screen->unpackSelectedFiles();
    ASSERT_TRUE(unpacked.wait(test::kGuardMs));
    const int archive = s.targetName == kNames[0] ? 0 : 1;
    for (int m = 0; m < 2; ++m)
        EXPECT_EQ(readBytes(s.folder + '/' + kMembers[m]), memberText(archive, m)) << m;
    // The screen may sit inside a navigation controller, so the window around it is closed and not
    // the screen alone.
    screen->window()->close();
}

// The members of a zip archive, as stored, listed by unzip.
QList<QByteArray> zipMembers(const QByteArray &archive)
{
    // -Z1 prints one bare member name a line. The names are sorted, so that two archives can be
    // compared whatever order their members are stored in.
    QByteArray names;
    EXPECT_EQ(bash("unzip -Z1 " + quoted(archive), &names), 0);
    QList<QByteArray> list = names.split('\n');
    list.removeAll(QByteArray());
    std::sort(list.begin(), list.end());
    return list;
}

// Deletes one member of the tapped zip archive: zip rewrites that archive and only it, under
// its own name, and leaves no other name behind (the folder's listing).
void deleteArchiveMember(Scene &s, Peers &)
{
    if (!test::requireTool(QStringLiteral("zip")) || !test::requireTool(QStringLiteral("unzip")))
        return;
    auto *screen = openIn<CompressedFileController>(s, "zipviewer");
    ASSERT_TRUE(screen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->files().size() == 2; }, test::kGuardMs));
    screen->toggleRow(0);
    ASSERT_TRUE(screen->deleteItem()->isEnabled());
    QSignalSpy finished(screen, &CompressedFileController::workFinished);
    screen->deleteSelectedFiles();
    ASSERT_TRUE(finished.wait(test::kGuardMs));
    ASSERT_EQ(screen->files().size(), 1u);
    // Either member may be in row 0, so the one that is left is read from the screen and then
    // looked for in the archive.
    const QByteArray kept = screen->files().front().rawPath;
    EXPECT_TRUE(kept == kMembers[0] || kept == kMembers[1]);
    // The screen's list alone would not show what was written, so unzip reads the archive again.
    // The look-alike is compared with its kept copy in the same way.
    EXPECT_EQ(zipMembers(s.target), QList<QByteArray>{kept});
    EXPECT_EQ(zipMembers(s.other), zipMembers(s.original(s.otherName)));
    screen->window()->close();
}

// An encrypted 7z archive made by the 7z tool (only that tool reads it): two members, each
// saying which archive it came from, listed and unpacked beside the archive.
const char kSevenZipPassword[] = "look-alike";

// The members have plain names here, so only the archive's own name is put to the test. The
// password follows -p without a space, as 7z wants it.
void makeSevenZip(Scene &s, const QByteArray &path, int which)
{
    if (!test::requireTool(QStringLiteral("7z")))
        return;
    const QByteArray members = s.root + "/m" + QByteArray::number(which);
    ASSERT_EQ(::mkdir(members.constData(), 0755), 0);
    for (int m = 0; m < 2; ++m)
        writeBytes(members + "/m" + QByteArray::number(m) + ".txt", memberText(which, m));
    ASSERT_EQ(bash("cd " + quoted(members) + " && 7z a -bd -p" + kSevenZipPassword + " " + quoted(path) +
                   " m0.txt m1.txt >/dev/null"),
              0);
}

void browseSevenZip(Scene &s, Peers &)
{
    if (!test::requireTool(QStringLiteral("7z")))
        return;
    // Queued before the screen opens, so the answer is there whenever the password is asked for.
    // The question counts as one alert, which is added to expectedAlerts.
    s.alerts->answerWithTitle(CompressedFileController::kPasswordTag, QStringLiteral("OK"),
                              {QLatin1String(kSevenZipPassword)});
    ++s.expectedAlerts;
    auto *screen = openIn<CompressedFileController>(s, "zipviewer");
    ASSERT_TRUE(screen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->files().size() == 2; }, test::kGuardMs));
    QList<QByteArray> stored;
    for (const archiveEntry &entry : screen->files())
        stored << entry.rawPath;
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (QList<QByteArray>{"m0.txt", "m1.txt"}));
    QSignalSpy unpacked(screen, &CompressedFileController::workFinished);
    screen->unpackSelectedFiles();
    ASSERT_TRUE(unpacked.wait(test::kGuardMs));
    for (int m = 0; m < 2; ++m)
        EXPECT_EQ(readBytes(s.folder + "/m" + QByteArray::number(m) + ".txt"), memberText(s.index(), m)) << m;
    screen->window()->close();
}

// Song titles in the listing: each row, read by its own bytes, shows its own song's title.
void showSongTitles(Scene &s, Peers &)
{
    const auto saved = StoreServices::shared().listingPreferences;
    StoreServices::shared().listingPreferences = [] {
        ListingPreferences p;
        p.showSongTitles = true;
        return p;
    };
    // The preferences are shared by the whole program. The guard puts them back on every way out,
    // also when an ASSERT_ leaves the function early.
    const auto restore = qScopeGuard([&] { StoreServices::shared().listingPreferences = saved; });
    // The scene's own browser was loaded before the titles were switched on, so a second tab lists
    // the folder with the new preferences.
    FileBrowserView tab(QRect(0, 0, 480, 700), nullptr);
    tab.show();
    tab.initializeWithURL(URLOperations::fileURLWithPathBytes(s.folder + '/'));
    // Answers an empty string as long as the handler, the row or its title is not there, so it can
    // be asked again and again during the wait. Rows are matched by the bytes of their path.
    const auto titleOf = [&](const QByteArray &path) {
        if (tab.fileHandler())
            for (const FileInfoPtr &entry : tab.fileHandler()->files())
                if (URLOperations::localPathBytes(entry->fileURL) == path)
                    return entry->extras().fileTitle;
        return QString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !titleOf(s.target).isEmpty() && !titleOf(s.other).isEmpty(); },
                                test::kGuardMs));
    EXPECT_EQ(titleOf(s.target), "song" + QString::number(s.index()));
    EXPECT_EQ(titleOf(s.other), "song" + QString::number(1 - s.index()));
}

void makeSong(Scene &, const QByteArray &path, int which)
{
    // A tone of one second in the first file, of two in its look-alike, titled apart.
    ffmpeg("sine=frequency=440:duration=" + QByteArray::number(which + 1),
           "-metadata title=song" + QByteArray::number(which), path);
}

// Each entry runs twice, once from each name. An action has to wait for its work to end before it
// returns, because the folder is listed right after it. It may change only the target and what
// allowedAlso covers, and the alerts it causes have to be announced in the scene.
const Action kActions[] = {
    {"text editor save", ".txt", makeFile,
     [](Scene &s, Peers &) {
         auto *screen = openIn<TextViewController>(s, "textviewer");
         ASSERT_TRUE(screen);
         ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isLoaded(); }, test::kGuardMs));
         // The two files hold different texts, so a screen that had opened the look-alike fails
         // here, before anything is saved.
         EXPECT_EQ(screen->editableTextView()->toPlainText().toUtf8(), readBytes(s.original(s.targetName)));
         screen->setEditing(true);
         screen->editableTextView()->setPlainText(QStringLiteral("edited\n"));
         QSignalSpy saved(screen, &TextViewController::saved);
         screen->saveAction();
         ASSERT_TRUE(saved.size() > 0 || saved.wait(test::kGuardMs));
         EXPECT_EQ(readBytes(s.target), QByteArray("edited\n"));
     }},
    {"hex editor save", ".bin", makeFile,
     [](Scene &s, Peers &) {
         auto *screen = openIn<byteloom::HexEditorController>(s, "hexeditor");
         ASSERT_TRUE(screen);
         screen->resize(800, 600);
         // One byte, 41 or "A", is put in front and nothing is replaced, so the saved file must be
         // "A" followed by all the original bytes.
         screen->fileController()->insertDataReplacingPreviousBytesAllowUndoCoalescing({0x41}, 0, true);
         QSignalSpy finished(screen, &byteloom::HexEditorController::saveFinished);
         screen->saveAction();
         ASSERT_TRUE(finished.size() > 0 || finished.wait(test::kGuardMs));
         EXPECT_TRUE(finished.first().first().toBool());
         EXPECT_EQ(readBytes(s.target), "A" + readBytes(s.original(s.targetName)));
     }},
    {"property-list editor save", ".plist",
     [](Scene &, const QByteArray &path, int which) {
         // The value is 1 in the first file and 2 in its look-alike, so neither holds the 7 that
         // the action writes.
         writeBytes(path, QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                                     "<dict><key>n</key><integer>") +
                              QByteArray::number(which + 1) + "</integer></dict></plist>\n");
     },
     [](Scene &s, Peers &) {
         auto *screen = openIn<PropertyListViewController>(s, "plistviewer");
         ASSERT_TRUE(screen);
         ASSERT_TRUE(QTest::qWaitFor([&] { return screen->document().isLoaded(); }, test::kGuardMs));
         // The empty path means the dictionary at the top of the document, where the key "n" is.
         ASSERT_TRUE(screen->document().replaceValue({}, QStringLiteral("n"), PlistValue::integer(7)));
         QSignalSpy saved(screen, &PropertyListViewController::saved);
         screen->doneAction();
         ASSERT_TRUE(saved.size() > 0 || saved.wait(test::kGuardMs));
         // Only the changed element is looked for, so the check does not depend on how the editor
         // lays out the rest of the XML.
         EXPECT_TRUE(readBytes(s.target).contains("<integer>7</integer>"))
             << readBytes(s.target).toStdString();
         // The backup beside it is the file as it was.
         EXPECT_TRUE(sameBytes(s.target + '%', s.original(s.targetName)));
     }},
    {"database browser statement", ".sqlite",
     [](Scene &, const QByteArray &path, int which) {
         // The table starts with one row, 0 or 1, that tells the databases apart. After the
         // inserted 9 the first one must read "0,9" and its look-alike "1,9".
         ASSERT_EQ(bash("sqlite3 " + quoted(path) + " 'CREATE TABLE t(a); INSERT INTO t VALUES(" +
                        QByteArray::number(which) + ");'"),
                   0);
     },
     [](Scene &s, Peers &) {
         auto *screen = openIn<SQLite3TableViewController>(s, "sqlite3editor");
         ASSERT_TRUE(screen);
         SQLite3SQLView view(screen->connection(), QStringLiteral("t"),
                             QStringLiteral("INSERT INTO t VALUES(9)"));
         QSignalSpy finished(&view, &SQLite3SQLView::runFinished);
         // There is no call that runs the statement: showing the view starts it, so the spy has to
         // be there before.
         view.show();
         ASSERT_TRUE(finished.wait(test::kGuardMs));
         QByteArray out;
         bash("sqlite3 " + quoted(s.target) + " 'SELECT group_concat(a) FROM t'", &out);
         EXPECT_EQ(out.trimmed(), s.targetName == kNames[0] ? "0,9" : "1,9");
     },
     "-journal"},
    {"PDF viewer", ".pdf",
     [](Scene &, const QByteArray &path, int which) {
         // One page in the first file, two in its look-alike; written under a name of text
         // (gs drops the bytes of a name that are no UTF-8) and renamed.
         const QByteArray made = path.left(path.lastIndexOf('/')) + "/gs-output.pdf";
         // mv runs only if gs succeeded, and it takes gs-output.pdf away again, so the folder ends
         // up with nothing but the two entries. Each is made and renamed in turn, so they can
         // share the name in between.
         ASSERT_EQ(bash("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile=" + quoted(made) +
                        (which == 0 ? " -c showpage" : " -c showpage showpage") + " && mv -- " +
                        quoted(made) + " " + quoted(path)),
                   0);
     },
     [](Scene &s, Peers &) {
         if (!test::requireTool(QStringLiteral("gs")) || !test::requireTool(QStringLiteral("qpdf")))
             return;
         auto *screen = openIn<PDFViewController>(s, "pdfviewer");
         ASSERT_TRUE(screen);
         ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isLoaded(); }, test::kGuardMs));
         // index() is 0 or 1, so one page is expected for the first name and two for its
         // look-alike.
         EXPECT_EQ(screen->pageCount(), s.index() + 1);
         // Printed, into a PDF file: the same pages.
         const QString printed = QFile::decodeName(s.root) + "/printed.pdf";
         ViewerFileActions::setPrinterFactory([printed] {
             auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
             printer->setOutputFormat(QPrinter::PdfFormat);
             printer->setOutputFileName(printed);
             return printer;
         });
         QSignalSpy finished(screen->fileActions(), &ViewerFileActions::printFinished);
         screen->printAction();
         const bool ended = finished.size() > 0 || finished.wait(test::kGuardMs);
         // The factory is shared, and a failed ASSERT_ leaves the lambda at once. It is therefore
         // reset before the result of the wait is asserted, or later printing would go into this
         // file as well.
         ViewerFileActions::setPrinterFactory({});
         ASSERT_TRUE(ended);
         EXPECT_TRUE(finished.first().first().toBool());
         // The message holds the name as text, which is the same for both files. It is the page
         // count read by qpdf that shows which one was printed.
         s.alertsExpected << "Printing of file " + QFile::decodeName(s.targetName + s.suffix) +
                                 " completed successfully.";
         QByteArray pages;
         ASSERT_EQ(test::runTool(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), printed}, &pages),
                   0);
         EXPECT_EQ(pages.trimmed(), QByteArray::number(s.index() + 1));
     }},
    {"web document viewer", ".html",
     [](Scene &, const QByteArray &path, int which) {
         writeBytes(path, "<html><head><title>page " + QByteArray::number(which) + "</title></head><body>" +
                              QByteArray::number(which) + "</body></html>\n");
     },
     [](Scene &s, Peers &) {
         auto *screen = openIn<DocuViewController>(s, "webviewer");
         ASSERT_TRUE(screen);
         ASSERT_TRUE(
             QTest::qWaitFor([&] { return screen->page()->title().startsWith("page "); }, test::kGuardMs))
             << screen->page()->title().toStdString();
         EXPECT_EQ(screen->page()->title(), "page " + QString::number(s.index()));
         // The title proves that the right content was loaded, the URL that it was loaded from the
         // tapped path itself.
         EXPECT_EQ(URLOperations::localPathBytes(screen->page()->url()), s.target);
         delete screen; // its page before the program's web profile
     }},
    {"audio player and its playlist", ".mp3", makeSong,
     [](Scene &s, Peers &) {
         // Without a sound server the action ends here with nothing checked, except on CI, where
         // that is a failure.
         if (!test::PulseAudioServer::shared()) {
             if (test::inCI())
                 FAIL() << "no sound server";
             return;
         }
         auto *screen = openIn<AudioPlayerController>(s, "audioplayer");
         ASSERT_TRUE(screen);
         ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isPlaylistReady(); }, test::kGuardMs));
         ASSERT_TRUE(screen->audioFile());
         EXPECT_EQ(screen->audioFile()->pathBytes(), s.target);
         // The folder's songs: both files, each by its own bytes.
         QList<QByteArray> songs;
         for (const AudioPlayerController::Entry &entry : screen->audioFiles())
             songs << entry->pathBytes();
         std::sort(songs.begin(), songs.end());
         QList<QByteArray> both{s.target, s.other};
         std::sort(both.begin(), both.end());
         // One entry for both files, or two entries with the same path, would fail here.
         EXPECT_EQ(songs, both);
         EXPECT_TRUE(QTest::qWaitFor([&] { return screen->hasTags(screen->audioFile()); }, test::kGuardMs));
         EXPECT_EQ(screen->audioFile()->title(), "song" + QString::number(s.index()));
         // The first song lasts 1000 ms and its look-alike 2000 ms. The 250 ms leave room for the
         // padding that MP3 encoders add and still keep the two far apart.
         EXPECT_NEAR(durationOf(screen->audioPlayer()), 1000 * (s.index() + 1), 250);
         screen->doneAction();
     }},
    {"video player", ".avi",
     [](Scene &, const QByteArray &path, int which) {
         // A clip of one second in the first file, of two in its look-alike.
         ffmpeg("testsrc=duration=" + QByteArray::number(which + 1) + ":size=160x120:rate=10", "-c:v mjpeg",
                path);
     },
     [](Scene &s, Peers &) {
         auto *screen = openIn<VideoPlayerScreen>(s, "videoplayer");
         ASSERT_TRUE(screen);
         EXPECT_NEAR(durationOf(screen->player()), 1000 * (s.index() + 1), 250);
         screen->doneAction();
     }},
    {"attributes Done without changes", ".txt", makeFile,
     [](Scene &s, Peers &) {
         std::unique_ptr<NavigationController> holder;
         AttributesViewController *screen = attributesOf(s, holder);
         ASSERT_TRUE(screen);
         // Listed once the screen is open, so the comparison shows the effect of Done alone.
         const QList<QByteArray> before = findListing(s.folder);
         screen->doneAction();
         // Closed and reported like any Done; the listing did not move.
         EXPECT_EQ(findListing(s.folder), before);
     }},
    {"attributes Done with a mode change", ".txt", makeFile,
     [](Scene &s, Peers &) {
         std::unique_ptr<NavigationController> holder;
         AttributesViewController *screen = attributesOf(s, holder);
         ASSERT_TRUE(screen);
         screen->setPermissions(7, 5, 0);
         screen->doneAction();
         struct stat st;
         ASSERT_EQ(::lstat(s.target.constData(), &st), 0);
         // The mask drops the file type and keeps the permission and special bits; the digits 7, 5
         // and 0 must come out as 0750.
         EXPECT_EQ(st.st_mode & 07777, 0750u);
         EXPECT_TRUE(sameBytes(s.target, s.original(s.targetName)));
     }},
    {"attributes applied hierarchically", "",
     [](Scene &, const QByteArray &path, int which) {
         ASSERT_EQ(::mkdir(path.constData(), 0755), 0);
         writeBytes(path + "/inner", QByteArray::number(which));
     },
     [](Scene &s, Peers &) {
         std::unique_ptr<NavigationController> holder;
         AttributesViewController *screen = attributesOf(s, holder);
         ASSERT_TRUE(screen);
         screen->setPermissions(7, 0, 0);
         screen->setApplyHierarchically(true);
         QSignalSpy finished(screen, &AttributesViewController::applyFinished);
         screen->doneAction();
         ASSERT_TRUE(finished.size() > 0 || finished.wait(test::kGuardMs));
         struct stat st;
         ASSERT_EQ(::lstat((s.target + "/inner").constData(), &st), 0);
         // The folder is given 7, 0, 0, but the plain file inside it, which was made without an
         // execute bit, must end as 0600 and not as 0700.
         EXPECT_EQ(st.st_mode & 07777, 0600u);
     }},
    {"copy and paste through our clipboard", ".txt", makeFile,
     [](Scene &s, Peers &) {
         // The row is looked up by its URL, because the position of each of two names that look
         // the same depends on the sorting.
         const auto at = s.browser->fileHandler()->indexPathForURL(s.row->fileURL);
         ASSERT_TRUE(at);
         s.browser->setSelectionAtIndexPath(true, *at);
         // The clipboard is all that the copying tab and the pasting tab share, so the name's
         // bytes have to survive in it.
         s.browser->copyCells();
         expectPastedOnly(s, pasteIntoNewFolder(s, "pasted"), "pasted");
     }},
    {"cut and paste through our clipboard", ".txt", makeFile,
     [](Scene &s, Peers &) {
         const auto at = s.browser->fileHandler()->indexPathForURL(s.row->fileURL);
         ASSERT_TRUE(at);
         s.browser->setSelectionAtIndexPath(true, *at);
         s.browser->cutCells();
         expectPastedOnly(s, pasteIntoNewFolder(s, "moved"), "moved");
         // The target's line is now gone from the listing, which the check after the action
         // accepts as a change of the target.
         EXPECT_NE(::access(s.target.constData(), F_OK), 0) << "moved, not copied";
     }},
    {"paste of another program's text/uri-list", ".txt", makeFile,
     [](Scene &s, Peers &) {
         // As a desktop file manager writes it: the bytes percent-encoded ("%FF").
         Pasteboard::general().setContents(
             {{QStringLiteral("text/uri-list"), "file://" + s.target.toPercentEncoding("/") + "\r\n"}});
         // This content carries no token of ours, so the paste takes the way of outside data. The
         // first name arrives as %FF and its look-alike as %EF%BF%BD; the slashes are left as they
         // are.
         expectPastedOnly(s, pasteIntoNewFolder(s, "pasted"), "pasted");
     }},
    {"Pack", ".txt", makeFile,
     [](Scene &s, Peers &) {
         if (!test::requireTool(QStringLiteral("zip")) || !test::requireTool(QStringLiteral("unzip")))
             return;
         const auto at = s.browser->fileHandler()->indexPathForURL(s.row->fileURL);
         ASSERT_TRUE(at);
         s.browser->setSelectionAtIndexPath(true, *at);
         // Calls the handler of the name question directly, with its button and the typed text.
         // The question itself is never shown, so no alert has to be announced.
         s.browser->compressAlertViewClickedButtonAtIndex(1, {QStringLiteral("pack")});
         const QByteArray archive = s.folder + "/pack.zip";
         // Both conditions are needed: the browser is idle before the work begins too, and the
         // archive can already exist while the work is still going on.
         ASSERT_TRUE(QTest::qWaitFor(
             [&] { return !s.browser->isUpdating() && ::access(archive.constData(), F_OK) == 0; },
             test::kGuardMs));
         QByteArray names;
         bash("unzip -Z1 " + quoted(archive), &names);
         // A single line means that the tapped file alone was packed, under its own bytes.
         EXPECT_EQ(names, s.targetName + s.suffix + '\n');
         // Unpacked again by the program's own extraction: the member keeps its bytes.
         const QByteArray out = s.root + "/unpacked";
         ASSERT_EQ(::mkdir(out.constData(), 0755), 0);
         ArchiveExtractor::Request request;
         request.archivePath = QFile::decodeName(archive);
         request.destination = QFile::decodeName(out);
         EXPECT_EQ(ZipUtilities::extractFilesFromCompressedFileWithPassword(request).status,
                   ArchiveExtractor::Status::Done);
         EXPECT_TRUE(sameBytes(out + '/' + s.targetName + s.suffix, s.original(s.targetName)));
     },
     "/pack.zip"},
    {"unarchiver", ".zip",
     [](Scene &s, const QByteArray &path, int which) {
         // One member, "m.txt", whose bytes say which archive it came from.
         const QByteArray member = s.root + "/m" + QByteArray::number(which);
         ASSERT_EQ(::mkdir(member.constData(), 0755), 0);
         writeBytes(member + "/m.txt", "from archive " + QByteArray::number(which) + '\n');
         ASSERT_EQ(bash("cd " + quoted(member) + " && zip -q " + quoted(path) + " m.txt"), 0);
     },
     [](Scene &s, Peers &) {
         if (!test::requireTool(QStringLiteral("zip")))
             return;
         auto *screen = openIn<ExecutionController>(s, "unarchiver");
         ASSERT_TRUE(screen);
         QSignalSpy finished(screen, &ExecutionController::finished);
         // The extraction begins when the screen has appeared. The test makes that call itself,
         // after the spy is in place.
         screen->viewDidAppear(false);
         ASSERT_TRUE(finished.size() > 0 || finished.wait(test::kGuardMs));
         EXPECT_EQ(finished.first().first().toInt(), 0);
         // Both archives unpack to the same m.txt, so only the text inside tells which of them was
         // read.
         EXPECT_EQ(readBytes(s.folder + "/m.txt"),
                   "from archive " + QByteArray(s.targetName == kNames[0] ? "0" : "1") + '\n');
     },
     "/m.txt"},
    {"image viewer paging and delete", ".png", makePicture,
     [](Scene &s, Peers &) {
         if (!test::requireTool(QStringLiteral("convert")))
             return;
         auto *screen = openIn<ImageViewController>(s, "imageviewer");
         ASSERT_TRUE(screen);
         screen->viewWillAppear(false);
         const int target = s.targetName == kNames[0] ? 0 : 1;
         // Path, loaded picture and picture size have to fit together. The path alone could be
         // right while the page still has no picture or shows the other one.
         auto shows = [&](const QByteArray &path, int which) {
             ImageScrollView *page = screen->currentImageView();
             return screen->imageFilePathBytes() == path && page && page->hasImage() &&
                    page->imageSize() == pictureSize(which);
         };
         ASSERT_TRUE(QTest::qWaitFor([&] { return shows(s.target, target); }, test::kGuardMs))
             << screen->imageFilePathBytes().toHex().toStdString();
         // The photo library gets a copy of the tapped picture itself.
         ASSERT_TRUE(screen->storeToCameraRollItem()->isEnabled());
         QSignalSpy stored(screen->fileActions(), &ViewerFileActions::storedToCameraRoll);
         screen->storeToCameraRoll();
         ASSERT_TRUE(stored.size() == 1 || stored.wait(test::kGuardMs));
         const QByteArray copy = QFile::encodeName(stored.first().first().toString());
         EXPECT_TRUE(sameBytes(copy, s.original(s.targetName)));
         // The signal gave the path of the new copy. It is deleted again, so the next run starts
         // without it.
         EXPECT_EQ(::unlink(copy.constData()), 0);
         s.alertsExpected << "The image got successfully added to the camera roll.";
         // The folder's pictures, by their bytes: paging reaches the look-alike itself.
         QList<QByteArray> paths = screen->imagePathBytes();
         QList<QByteArray> both{s.target, s.other};
         std::sort(paths.begin(), paths.end());
         std::sort(both.begin(), both.end());
         EXPECT_EQ(paths, both);
         // The order of the two pictures is the screen's own, so the index is looked up in its
         // unsorted list. With two pictures, 1 - at is always the other one.
         const int at = int(screen->imagePathBytes().indexOf(s.target));
         screen->changeImageToIndex(1 - at);
         ASSERT_TRUE(QTest::qWaitFor([&] { return shows(s.other, 1 - target); }, test::kGuardMs));
         screen->changeImageToIndex(at);
         ASSERT_TRUE(QTest::qWaitFor([&] { return shows(s.target, target); }, test::kGuardMs));
         // Delete, answered on its sheet: the tapped picture goes, the look-alike is shown.
         s.alerts->answer(0, 0);
         ++s.expectedAlerts;
         screen->deleteAction();
         ASSERT_TRUE(QTest::qWaitFor([&] { return screen->imageCount() == 1; }, test::kGuardMs));
         EXPECT_NE(::access(s.target.constData(), F_OK), 0);
         // A count of 1 would also hold if the wrong picture had gone, so the path that is left is
         // compared too.
         EXPECT_EQ(screen->imagePathBytes(), QList<QByteArray>{s.other});
     }},
    {"archive browser on a zip", ".zip", makeArchive("zip -q"), browseArchive, QByteArray("/m")},
    {"archive browser on a tar", ".tar", makeArchive("tar -cf"), browseArchive, QByteArray("/m")},
    {"archive browser deletes a member", ".zip", makeArchive("zip -q"), deleteArchiveMember},
    {"archive browser on an encrypted 7z", ".7z", makeSevenZip, browseSevenZip, QByteArray("/m")},
    {"song titles in the listing", ".mp3", makeSong, showSongTitles},
    {"package installer", ".deb",
     [](Scene &s, const QByteArray &path, int which) {
         // dpkg-deb builds a package from a folder with DEBIAN/control in it. The package name
         // ends in 0 or 1, and the install question shows it later.
         const QByteArray tree = s.root + "/pkg" + QByteArray::number(which);
         ASSERT_EQ(::mkdir(tree.constData(), 0755), 0);
         ASSERT_EQ(::mkdir((tree + "/DEBIAN").constData(), 0755), 0);
         writeBytes(tree + "/DEBIAN/control", "Package: zembo-lookalike-" + QByteArray::number(which) +
                                                  "\nVersion: 1.0\nArchitecture: all\nMaintainer: T "
                                                  "<t@example.org>\nDescription: test\n");
         ASSERT_EQ(
             bash("dpkg-deb --root-owner-group --build " + quoted(tree) + " " + quoted(path) + " >/dev/null"),
             0);
     },
     [](Scene &s, Peers &) {
         if (!test::requireTool(QStringLiteral("dpkg-deb")))
             return;
         // dpkg's stand-in writes its arguments, one a line, and keeps the package it was given.
         const QByteArray stand = s.root + "/dpkg";
         // The call is expected as `-i --force-confdef --force-confold -- PATH`, which makes the
         // path the fifth argument, hence $5. Copying it during the run keeps the bytes even if
         // the private file is removed afterwards.
         writeBytes(stand, "#!/bin/bash\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                               quoted(s.root + "/argv") + "\ncp -- \"$5\" " +
                               quoted(s.root + "/installed.deb") + "\n");
         ASSERT_EQ(::chmod(stand.constData(), 0755), 0);
         const QString savedDpkg = std::exchange(PackageInstaller::dpkgPath(), QFile::decodeName(stand));
         s.alerts->answer(CommandViewerRegistration::kInstallQuestionTag, 1);
         ++s.expectedAlerts;
         auto *screen = openIn<ExecutionController>(s, "installer");
         ASSERT_TRUE(screen);
         QSignalSpy finished(screen, &ExecutionController::finished);
         screen->viewDidAppear(false);
         const bool ran = finished.size() > 0 || finished.wait(test::kGuardMs);
         // Put back before ASSERT_TRUE(ran), which leaves the lambda when it fails; the path is
         // shared with whatever runs later.
         PackageInstaller::dpkgPath() = savedDpkg;
         ASSERT_TRUE(ran);
         // The question names the package by its control data, so it shows which of the two files
         // was read.
         const QString question = s.alerts->presented().last().message;
         EXPECT_TRUE(question.startsWith(
             QStringLiteral("Install zembo-lookalike-%1 1.0 (all)?").arg(s.targetName == kNames[0] ? 0 : 1)))
             << question.toStdString();
         const QList<QByteArray> argv = readBytes(s.root + "/argv").split('\n');
         // Five arguments, and the empty part that follows the last newline.
         ASSERT_EQ(argv.size(), 6) << readBytes(s.root + "/argv").toStdString();
         EXPECT_EQ(argv.mid(0, 4), (QList<QByteArray>{"-i", "--force-confdef", "--force-confold", "--"}));
         // dpkg is given the private copy (a path as text), which holds the tapped file's bytes.
         EXPECT_TRUE(argv[4].startsWith(QFile::encodeName(QDir::tempPath()) + "/.zembo-install-") &&
                     argv[4].isValidUtf8())
             << argv[4].toHex(' ').toStdString();
         EXPECT_TRUE(sameBytes(s.root + "/installed.deb", s.original(s.targetName)));
     }},
    {"folder upload to FTP", ".txt", makeFile,
     [](Scene &s, Peers &peers) {
         if (!test::requireTool(QStringLiteral("pure-ftpd")))
             return;
         ASSERT_TRUE(peers.error.isEmpty()) << peers.error.toStdString();
         // The server and its folder serve both runs of this action. What the earlier run uploaded
         // is removed, so the three lines that uploadBoth() expects are those of this run.
         test::removeTree(peers.ftp.root() + "/upload");
         const QUrl url(peers.ftp.url());
         // The password is filed under the server's URL, so the store below is made with the very
         // same one.
         KeychainItemWrapper(url, QString::fromLatin1(FileHandler::KeychainAccessGroup))
             .setObjectForKey(test::PureFtpdPeer::password(), KeychainItemWrapper::ValueData);
         FileHandlerFTP store(url);
         test::RecordingDelegate delegate;
         uploadBoth(s, store, delegate, peers.ftp.root());
     }},
    {"folder upload to WebDAV", ".txt", makeFile,
     [](Scene &s, Peers &peers) {
         if (!test::requireTool(QStringLiteral("apache2")))
             return;
         ASSERT_TRUE(peers.error.isEmpty()) << peers.error.toStdString();
         // The WebDAV server has a folder of its own, but here too the upload of the earlier run
         // has the same name and has to go first.
         test::removeTree(peers.dav.root() + "/upload");
         const QUrl url(peers.dav.url());
         KeychainItemWrapper(url, QString::fromLatin1(FileHandler::KeychainAccessGroup))
             .setObjectForKey(test::ApacheDavPeer::password(), KeychainItemWrapper::ValueData);
         FileHandlerWebDAV store(url);
         test::RecordingDelegate delegate;
         uploadBoth(s, store, delegate, peers.dav.root());
     }},
    {"open from outside", ".txt", makeFile,
     [](Scene &s, Peers &) {
         // The URL a path from the command line becomes, selected in the listing.
         const QUrl url = URLOperations::fileURLWithPathBytes(s.target);
         s.browser->selectFileURL(url);
         // Goes from the table's selected row back to its record. A selection made by the shown
         // text could land on either row; the bytes of the record's path tell which one it was.
         const auto selected = s.browser->browserTableView()->indexPathForSelectedRow();
         ASSERT_TRUE(selected);
         const FileInfoPtr entry = s.browser->fileHandler()->fileInfoForIndexPath(*selected);
         ASSERT_TRUE(entry);
         EXPECT_EQ(URLOperations::localPathBytes(entry->fileURL), s.target);
     }},
};

// Holds what the tests share. The scratch home, the servers and the secret store last for the
// whole suite, the pasteboard and the alert presenter for one test. The viewer registry is filled
// afresh in SetUp() and emptied in TearDown(), so a viewer registered by a single test does not
// reach the next.
class LookAlikeNames : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Made first and deleted last, so the servers and stores live entirely within its
        // lifetime.
        s_home = new test::ScratchHome;
        // Before any media object: the player's sound goes to the test's own server.
        test::PulseAudioServer::shared();
        s_peers = new Peers;
        SecretStore::setShared(&s_peers->secrets);
        // A browser tab is given only a URL, so the handler for each scheme has to be registered
        // before the first tab opens.
        FileHandlerLocal::registerForFileURLs();
        FileHandlerFTP::registerForFTPURLs();
        FileHandlerWebDAV::registerForWebDAVURLs();
        // On CI the servers are started in any case, so a server that is not installed ends up in
        // `error` and fails the uploads. Elsewhere both programs must be there before either is
        // started.
        if (test::inCI() ||
            (QFileInfo::exists("/usr/sbin/pure-ftpd") && QFileInfo::exists("/usr/sbin/apache2"))) {
            if (!s_peers->ftp.start())
                s_peers->error = s_peers->ftp.error();
            else if (!s_peers->dav.start())
                s_peers->error = s_peers->dav.error();
        }
    }
    static void TearDownTestSuite()
    {
        // The shared pointer leads to a member of Peers, so it is cleared before Peers is deleted.
        SecretStore::setShared(nullptr);
        delete s_peers;
        delete s_home;
    }
    void SetUp() override
    {
        Pasteboard::setGeneral(&m_pasteboard);
        // Files have to open in the program's own screens, because openIn() waits for one, and a
        // deleted file has to be really gone, not moved to a trash folder.
        Preferences::shared().setExternalViewers(false);
        Preferences::shared().setUseTrash(false);
        ViewerScreenRegistry::shared().clear();
        TextViewerRegistration::registerTextViewer();
        HexEditorRegistration::registerHexEditor();
        PropertyListViewerRegistration::registerPropertyListViewer();
        SQLiteViewerRegistration::registerSQLiteViewer();
        CommandViewerRegistration::registerCommandViewers();
        ImageViewerRegistration::registerImageViewer();
        ArchiveViewerRegistration::registerArchiveViewers();
        PDFViewerRegistration::registerPDFViewer();
        WebViewerRegistration::registerWebViewer();
        AudioPlayerRegistration::registerAudioPlayer();
        VideoPlayerRegistration::registerVideoPlayer();
        // Unpacking archives and probing PDF files use helper programs; their paths point into the
        // build folder, so the test runs the ones built with it.
        ZipUtilities::extractProgramPath() = QStringLiteral(ZEMBO_BUILD_DIR "/src/app/zembo-extract");
        PDFLoadProbe::programPath() = QStringLiteral(ZEMBO_BUILD_DIR "/src/app/zembo-pdf-probe");
        // The signal spy has to store the Screen pointer of viewerScreenPresented as a QVariant,
        // from which openIn() reads it back.
        qRegisterMetaType<zembo::Screen *>();
    }
    void TearDown() override
    {
        ViewerScreenRegistry::shared().clear();
        Pasteboard::setGeneral(nullptr);
    }

    MemoryPasteboard m_pasteboard;
    ScriptedAlertPresenter m_alerts;
    // Pointers, so that both are made and deleted with the suite and not at the start and end of
    // the program.
    static inline test::ScratchHome *s_home = nullptr;
    static inline Peers *s_peers = nullptr;
};

} // namespace

// Each run builds both entries, keeps copies of them, lists the folder in a browser, starts the
// action from one row and compares the folder before and after. One alert presenter serves all
// runs, so alertsSeen remembers where the alerts of the present run begin.
TEST_F(LookAlikeNames, EveryActionReachesTheTappedFileAndOnlyIt)
{
    for (const char *tool : {"bash", "find", "cmp", "sort", "sqlite3", "ffmpeg"})
        if (!test::requireTool(QLatin1String(tool)))
            return;
    int run = 0;
    qsizetype alertsSeen = 0;
    for (const Action &action : kActions) {
        for (int which = 0; which < 2; ++which) {
            SCOPED_TRACE(std::string(action.name) + (which == 0 ? " / bad\\xff" : " / its look-alike"));
            QTemporaryDir dir(test::scratchTemplate());
            Scene s;
            // The running number gives each run paths of its own, even if the name of a temporary
            // folder came back.
            s.root = QFile::encodeName(dir.path()) + '/' + QByteArray::number(++run);
            s.folder = s.root + "/files";
            s.originals = s.root + "/originals";
            s.suffix = action.suffix;
            ASSERT_EQ(bash("mkdir -p " + quoted(s.folder) + " " + quoted(s.originals)), 0);
            for (int i = 0; i < 2; ++i) {
                // Both entries are made in each run: `i` picks the contents, `which` only says
                // which of the two is tapped.
                action.make(s, s.in(s.folder, kNames[i] + s.suffix), i);
                // -a copies folders with their contents and keeps modes and times, so one command
                // serves for both kinds of entry.
                ASSERT_EQ(bash("cp -a -- " + quoted(s.in(s.folder, kNames[i] + s.suffix)) + " " +
                               quoted(s.original(kNames[i]))),
                          0);
            }
            s.targetName = kNames[which];
            s.otherName = kNames[1 - which];
            s.target = s.in(s.folder, s.targetName + s.suffix);
            s.other = s.in(s.folder, s.otherName + s.suffix);

            s.alerts = &m_alerts;
            s.browser = std::make_unique<FileBrowserView>(QRect(0, 0, 480, 700), nullptr);
            s.browser->show();
            s.browser->initializeWithURL(URLOperations::fileURLWithPathBytes(s.folder + '/'));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return s.browser->fileHandler() && s.browser->fileHandler()->files().size() == 2; },
                test::kGuardMs));
            // The two records can be there while the browser is still at work, so its end is
            // awaited separately.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !s.browser->isUpdating(); }, test::kGuardMs));
            for (const FileInfoPtr &entry : s.browser->fileHandler()->files())
                if (URLOperations::lastPathComponentBytes(entry->fileURL) == s.targetName + s.suffix)
                    s.row = entry;
            ASSERT_TRUE(s.row) << "no row for the name";

            // Taken when the browser has finished loading, so nothing that opening the folder
            // causes is counted against the action.
            const QList<QByteArray> before = findListing(s.folder);
            action.act(s, *s_peers);
            const QList<QByteArray> after = findListing(s.folder);
            for (const QByteArray &line : changedLines(before, after)) {
                // A changed line is accepted if the target's path is followed by a space (the
                // entry itself), a slash (something inside a tapped folder) or % (the
                // property-list backup), or if it starts with what allowedAlso names. After a text
                // save "bad\xff.txt 7 644" passes, while a line with the look-alike's path does
                // not. The test for empty comes first because the next one reads the first
                // character.
                const bool ofTarget = line.startsWith(s.target + ' ') || line.startsWith(s.target + '/') ||
                                      line.startsWith(s.target + '%') ||
                                      (!QByteArray(action.allowedAlso).isEmpty() &&
                                       line.startsWith((action.allowedAlso[0] == '/' ? s.folder : s.target) +
                                                       action.allowedAlso));
                EXPECT_TRUE(ofTarget) << "changed: " << line.toHex(' ').toStdString();
            }
            // The look-alike is as it was, to the byte (its name, size and mode: the listing).
            if (action.suffix[0]) {
                // Done for files only, since cmp does not compare folders. For a folder the
                // listing has to do, which covers the entries inside it too.
                EXPECT_TRUE(sameBytes(s.other, s.original(s.otherName)));
            }
            // A message is taken off the list when it is matched, so showing it a second time
            // counts as another alert. An alert with no expected message uses up one of
            // expectedAlerts, and when none is left it is a failure.
            for (qsizetype i = alertsSeen; i < m_alerts.presented().size(); ++i) {
                if (s.alertsExpected.removeOne(m_alerts.presented().at(i).message))
                    continue;
                if (s.expectedAlerts > 0)
                    --s.expectedAlerts;
                else
                    ADD_FAILURE() << "alert: " << m_alerts.presented().at(i).message.toStdString();
            }
            EXPECT_EQ(s.alertsExpected, QStringList()) << "not shown";
            alertsSeen = m_alerts.presented().size();
            // The browser goes before the folder it shows is deleted, so it does not see its files
            // vanish.
            s.browser.reset();
            test::removeTree(dir.path());
        }
    }
}

// Pack in a folder whose own name is no text: zip runs in that folder itself, so the archive
// lands there with the folder's member, and the look-alike folder gets nothing.
TEST_F(LookAlikeNames, PackInAFolderNamedByNoTextPacksThere)
{
    if (!test::requireTool(QStringLiteral("bash")) || !test::requireTool(QStringLiteral("zip")) ||
        !test::requireTool(QStringLiteral("unzip")))
        return;
    QTemporaryDir dir(test::scratchTemplate());
    const QByteArray root = QFile::encodeName(dir.path());
    for (const QByteArray &name : kNames) {
        ASSERT_EQ(::mkdir((root + '/' + name).constData(), 0755), 0);
        // The member's content is the name of its folder, so the unpacked bytes tell which folder
        // was packed.
        writeBytes(root + '/' + name + "/member.txt", name);
    }
    const QList<QByteArray> before = findListing(root + '/' + kNames[1]);
    FileBrowserView browser(QRect(0, 0, 480, 700), nullptr);
    browser.initializeWithURL(URLOperations::fileURLWithPathBytes(root + '/' + kNames[0] + '/'));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return browser.fileHandler() && browser.fileHandler()->files().size() == 1; }, test::kGuardMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser.isUpdating(); }, test::kGuardMs));
    // The first row of the first section, which is the folder's only entry.
    browser.setSelectionAtIndexPath(true, {0, 0});
    browser.compressAlertViewClickedButtonAtIndex(1, {QStringLiteral("pack")});
    const QByteArray archive = root + '/' + kNames[0] + "/pack.zip";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ::access(archive.constData(), F_OK) == 0 && !browser.isUpdating(); }, test::kGuardMs));
    QByteArray listed;
    // After the cd unzip is given only plain names, so its own handling of the folder's name plays
    // no part. -p writes the member's bytes to the output.
    ASSERT_EQ(bash("cd " + quoted(root + '/' + kNames[0]) + " && unzip -p pack.zip member.txt", &listed), 0);
    EXPECT_EQ(listed, kNames[0]);
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    EXPECT_EQ(findListing(root + '/' + kNames[1]), before);
    test::removeTree(dir.path());
}

// A viewer that opens by the text of the path is never handed a name that is no text: the
// user is told, no screen opens; the look-alike, whose name is text, opens.
TEST_F(LookAlikeNames, AViewerOpeningByTextIsRefusedANameThatIsNoText)
{
    QTemporaryDir dir(test::scratchTemplate());
    const QByteArray root = QFile::encodeName(dir.path());
    for (const QByteArray &name : kNames)
        writeBytes(root + '/' + name + ".png", name);
    // The registration below keeps a reference to this list. TearDown() empties the registry, so
    // no later test can reach the list after it has gone.
    QList<QByteArray> opened;
    // The viewer only notes the path it is asked to open and answers an empty screen, so `opened`
    // tells which of the two names got through.
    ViewerScreenRegistry::shared().registerViewer(
        {QStringLiteral("eu.brumvek.zembo.bytext"),
         [&opened](const ViewerRequest &request) -> std::optional<ViewerPresentation> {
             opened << request.pathBytes();
             return ViewerPresentation{new Screen, ViewerPresentation::Wrap::None, ViewerLook::None};
         },
         false, false});
    FileBrowserView browser(QRect(0, 0, 480, 700), nullptr);
    QSignalSpy presented(&browser, &FileBrowserView::viewerScreenPresented);
    for (const QByteArray &name : kNames)
        browser.viewFileAtURLWithViewer(URLOperations::fileURLWithPathBytes(root + '/' + name + ".png"),
                                        viewer("bytext"));
    // Checked without a wait: the refusal has to be shown during the call itself.
    ASSERT_EQ(m_alerts.presented().size(), 1);
    EXPECT_TRUE(m_alerts.presented().first().message.startsWith(QStringLiteral("bytext cannot open")))
        << m_alerts.presented().first().message.toStdString();
    ASSERT_TRUE(presented.size() == 1 || presented.wait(test::kGuardMs));
    EXPECT_EQ(presented.size(), 1);
    EXPECT_EQ(opened, QList<QByteArray>{root + '/' + kNames[1] + ".png"});
    test::removeTree(dir.path());
}

// The listing's thumbnails are read and matched by each record's bytes: a red picture and its
// blue look-alike each show their own colour.
TEST_F(LookAlikeNames, EachLookAlikePictureGetsItsOwnThumbnail)
{
    if (!test::requireTool(QStringLiteral("bash")) || !test::requireTool(QStringLiteral("ffmpeg")))
        return;
    QTemporaryDir dir(test::scratchTemplate());
    // The pictures lie one level below root, so that the search started from root has a folder to
    // go down into.
    const QByteArray root = QFile::encodeName(dir.path()), pictures = root + "/pictures";
    ASSERT_EQ(::mkdir(pictures.constData(), 0755), 0);
    const QByteArray colours[] = {"red", "blue"};
    for (int i = 0; i < 2; ++i)
        ffmpeg("color=c=" + colours[i] + ":s=16x16", "-frames:v 1", pictures + '/' + kNames[i] + ".png");
    // Saves the shared listing preferences when it is made and puts them back when it goes, also
    // after a failed ASSERT_. It has to stand before the line that changes them.
    struct Restored
    {
        std::function<ListingPreferences()> listing = StoreServices::shared().listingPreferences;
        ~Restored() { StoreServices::shared().listingPreferences = listing; }
    } restored;
    StoreServices::shared().listingPreferences = [] {
        ListingPreferences p;
        p.showThumbnails = true;
        // Far above what a plain picture of 16 by 16 pixels needs, so neither file is left out for
        // its size.
        p.maxImageSizeForThumbnailing = 100000;
        return p;
    };
    FileBrowserView browser(QRect(0, 0, 480, 700), nullptr);
    browser.show();
    browser.initializeWithURL(URLOperations::fileURLWithPathBytes(pictures + '/'));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return browser.fileHandler() && browser.fileHandler()->files().size() == 2; }, test::kGuardMs));
    // An empty listing would count as done, which is why the two files are awaited before this is
    // asked.
    const auto thumbnailed = [&] {
        for (const FileInfoPtr &entry : browser.fileHandler()->files())
            if (!entry->hasImage)
                return false;
        return true;
    };
    EXPECT_TRUE(QTest::qWaitFor(thumbnailed, test::kGuardMs));
    const auto expectOwnColours = [](const QList<FileInfoPtr> &entries) {
        ASSERT_EQ(entries.size(), 2);
        for (const FileInfoPtr &entry : entries) {
            const QByteArray name = URLOperations::lastPathComponentBytes(entry->fileURL);
            SCOPED_TRACE(name.toHex().toStdString());
            const QImage icon = entry->extras().fileIcon;
            ASSERT_FALSE(icon.isNull());
            // One pixel from the middle is enough, as each picture has a single colour. The limits
            // of 200 and 60 leave room for small shifts from scaling and from ffmpeg's colour
            // conversion.
            const QColor c = icon.pixelColor(icon.width() / 2, icon.height() / 2);
            if (name == kNames[0] + ".png")
                EXPECT_TRUE(c.red() > 200 && c.blue() < 60) << c.name().toStdString();
            else
                EXPECT_TRUE(c.blue() > 200 && c.red() < 60) << c.name().toStdString();
        }
    };
    expectOwnColours(browser.fileHandler()->files());
    // The results of a search through the folders below, made by the search itself.
    const QUrl above = URLOperations::fileURLWithPathBytes(root + '/');
    // A store of its own with no browser behind it, so the icons of its results cannot be those
    // already made for the listing above.
    FileHandlerLocal store(above);
    test::RecordingDelegate delegate;
    store.setDelegate(&delegate);
    store.loadDirectoryURL(above);
    // This call tells that the folder has been read; the search is started only after that.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return delegate.calls.contains("sortFilesAndUpdateTable"); }, test::kGuardMs));
    // "bad" is the part that both names share, so the search has to find the two pictures, and
    // "Hierarchy" takes it into the folders below.
    store.filterContentForSearchTextScope(QStringLiteral("bad"), QStringLiteral("Hierarchy"));
    // The worker hands its results to the main thread after it has ended: wait for them.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return store.currentSearchFinshed && !store.hasRunningWork() && store.filteredFiles().size() == 2;
        },
        test::kGuardMs));
    expectOwnColours(store.filteredFiles());
    test::removeTree(dir.path());
}
