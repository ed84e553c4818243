// No file of any kind holds a screen: every viewer and reader is given a FIFO, a link to
// /dev/zero and to /dev/urandom, a socket, a folder, a file it may not read and a file cut to
// nothing while it is open, each under a name of the reader's own type. Each ends within a
// second with its error while a 10 ms timer on the main thread keeps firing, and afterwards
// nothing of it is left running.
#include "LocalStoreFixture.h"

#include "BLController.h"
#include "HexEditorController.h"
#include "app/archives/CompressedFileController.h"
#include "core/archive/ArchiveReader.h"
#include "core/helpers/PhotoLibrary.h"
#include "core/local/FileChecksum.h"
#include "core/local/LocalWorkers.h"
#include "core/types/ViewerHost.h"
#include "core/types/ViewerScreenRegistry.h"
#include "core/ui/QPProgressHUD.h"
#include "media/tags/AudioFile.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "support/ScratchUser.h"
#include "viewers/audio/AudioPlayerController.h"
#include "viewers/image/ImageViewController.h"
#include "viewers/pages/ImageScrollView.h"
#include "viewers/pages/ImageSource.h"
#include "viewers/pdf/PDFViewController.h"
#include "viewers/plist/PropertyListViewController.h"
#include "viewers/plist/PropertyListViewControllerDelegate.h"
#include "viewers/sqlite/SQLiteViewerRegistration.h"
#include "viewers/text/TextViewController.h"
#include "viewers/text/TouchTextView.h"
#include "viewers/video/VideoPlayerScreen.h"

#include <QAudioOutput>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMediaPlayer>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QVideoWidget>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace zembo;
using namespace zembo::test;

namespace {

// How long the main thread may go without running its timer before it counts as having stood
// still in a reader's work: an honest run gives the timer its turn within milliseconds, a read
// of a FIFO or a device on the main thread holds it for ever or for as long as the read goes.
constexpr int kStandstillMs = 30000;

enum class Kind { Fifo, Zero, Urandom, Socket, Folder, Unreadable, Truncated };

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::Fifo:
        return "FIFO";
    case Kind::Zero:
        return "link to /dev/zero";
    case Kind::Urandom:
        return "link to /dev/urandom";
    case Kind::Socket:
        return "socket";
    case Kind::Folder:
        return "folder";
    case Kind::Unreadable:
        return "file without read permission";
    case Kind::Truncated:
        return "file truncated while open";
    }
    return "";
}

class NullHost : public ViewerHost
{
public:
    void fileUpdated(const QString &) override {}
    void filesDeleted() override {}
    void directoryUpdated() override {}
    void filesExtracted() override {}
    QPProgressHUD *viewerOverlay() override { return nullptr; }
    void goToDirectoryURLAnimated(const QUrl &, bool) override {}
    void deselectViewedRow(bool) override {}
    void movieStateChangedAction(int) override {}
    void movieFinishedAction(const QString &) override {}
};

class NullPlistDelegate : public PropertyListViewControllerDelegate
{
};

// How a reader stands: still at work, or ended (with its error, or having read something).
struct Outcome
{
    bool ended = false;
    bool refused = false;
};
using Probe = std::function<Outcome()>;

// Work done on a thread of the test's own (as the program does it on a worker); the probe
// reads its answer. The thread is left alone when it never ends, so a fault fails the row
// instead of hanging the program.
Probe inBackground(std::function<bool()> refusedWork)
{
    auto state = std::make_shared<std::atomic<int>>(-1);
    std::thread([state, refusedWork] { *state = refusedWork() ? 1 : 0; }).detach();
    return [state] {
        const int value = *state;
        return Outcome{value >= 0, value == 1};
    };
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

void writePicture(const QString &path)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(path, "JPEG")) << path.toStdString();
}

void writePdf(const QString &path)
{
    QPdfWriter writer(path);
    QPainter painter(&writer);
    painter.drawText(100, 100, QStringLiteral("page"));
}

// An ID3v2.3 tag with a title, then an MPEG frame header.
QByteArray taggedSong()
{
    const QByteArray text = QByteArray(1, '\0') + "Song";
    QByteArray frame = "TIT2" + QByteArray(3, '\0') + char(text.size()) + QByteArray(2, '\0') + text;
    QByteArray tag = "ID3" + QByteArray("\x03\x00\x00", 3) + QByteArray(3, '\0') + char(frame.size());
    return tag + frame + QByteArray("\xFF\xFB\x90\x00", 4) + QByteArray(413, '\0');
}

class SpecialFiles : public LocalStoreFixture
{
protected:
    void SetUp() override
    {
        LocalStoreFixture::SetUp();
        SQLiteViewerRegistration::registerSQLiteViewer();
        // The rows' folder lets the scratch account in; only the unreadable file keeps it out.
        ASSERT_TRUE(m_rows.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(m_rows.path()).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(m_home->path()).constData(), 0755), 0);
        writePicture(m_rows.filePath(QStringLiteral("a.jpg")));
        // The camera picture whose sidecar the tree search with thumbnails is given.
        ASSERT_TRUE(QDir().mkpath(StandardFolders::imagesPath() + QStringLiteral("/DCIM")));
        writePicture(StandardFolders::imagesPath() + QStringLiteral("/DCIM/x.jpg"));
        // The media framework sets itself up on the main thread when first used; that is
        // done here, apart from the rows.
        {
            QMediaPlayer player;
            QAudioOutput output;
            QVideoWidget video;
            player.setAudioOutput(&output);
            player.setVideoOutput(&video);
        }
        startTicker();
    }

    void TearDown() override
    {
        m_ticker.stop();
        LocalStoreFixture::TearDown();
    }

    void startTicker()
    {
        m_sinceTick.start();
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            ++m_ticks;
            m_longestGap = std::max(m_longestGap, m_sinceTick.restart());
        });
        m_ticker.start(10);
    }

    // The row's object of the given kind at path (a valid file made by makeValid first for
    // the kinds that need one); the socket stays bound while the row runs.
    void makeKind(Kind kind, const QString &path, const std::function<void(const QString &)> &makeValid)
    {
        QDir().mkpath(QFileInfo(path).path());
        const QByteArray name = QFile::encodeName(path);
        switch (kind) {
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(name.constData(), 0644), 0);
            break;
        case Kind::Zero:
            ASSERT_EQ(::symlink("/dev/zero", name.constData()), 0);
            break;
        case Kind::Urandom:
            ASSERT_EQ(::symlink("/dev/urandom", name.constData()), 0);
            break;
        case Kind::Socket: {
            m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(m_socket, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(size_t(name.size()), sizeof address.sun_path);
            std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
            ASSERT_EQ(::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            ASSERT_EQ(::listen(m_socket, 1), 0);
            break;
        }
        case Kind::Folder:
            ASSERT_TRUE(QDir().mkpath(path));
            break;
        case Kind::Unreadable:
            makeValid(path);
            ASSERT_EQ(::chmod(name.constData(), 0), 0);
            break;
        case Kind::Truncated:
            makeValid(path);
            break;
        }
    }

    void removeKind(const QString &path)
    {
        if (m_socket >= 0)
            ::close(std::exchange(m_socket, -1));
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }

    bool alertSaying(const QString &text) const
    {
        for (const AlertRequest &request : alerts->presented())
            if (request.message.contains(text) || request.title.contains(text))
                return true;
        return false;
    }

    QTemporaryDir m_rows{QDir::tempPath() + QStringLiteral("/zembo-special-XXXXXX")};
    NullHost m_host;
    NullPlistDelegate m_plistDelegate;
    QTimer m_ticker;
    int m_ticks = 0;
    QElapsedTimer m_sinceTick;
    qint64 m_longestGap = 0;
    int m_socket = -1;
};

// Acts as the scratch account for the whole process (every thread) while it lives.
class ActingAs
{
public:
    explicit ActingAs(const ScratchUser *account) : m_on(account != nullptr)
    {
        if (m_on) {
            EXPECT_EQ(::setegid(account->gid), 0);
            EXPECT_EQ(::seteuid(account->uid), 0);
        }
    }
    ~ActingAs()
    {
        if (m_on) {
            EXPECT_EQ(::seteuid(0), 0);
            EXPECT_EQ(::setegid(0), 0);
        }
    }

private:
    bool m_on;
};

// A reader: where its file goes, how a readable one is made, and how it is started; the
// start answers a probe and keeps whatever it opened in `keep` until the row ends.
struct Reader
{
    const char *name;
    std::function<QString(const QString &rowFolder)> place;
    std::function<void(const QString &)> makeValid;
    std::function<Probe(const QString &path, std::shared_ptr<void> &keep)> start;
};

std::function<QString(const QString &)> named(const char *fileName)
{
    return [fileName](const QString &folder) { return folder + u'/' + QLatin1String(fileName); };
}

} // namespace

TEST_F(SpecialFiles, NoFileOfAnyKindHoldsAScreen)
{
    const QString images = StandardFolders::imagesPath();
    auto searchStore = [this](const QString &folder, const QString &text) {
        auto store = std::make_shared<FileHandlerLocal>(QUrl::fromLocalFile(folder + u'/'));
        store->setDelegate(&delegate);
        store->loadDirectoryURL(QUrl::fromLocalFile(folder + u'/'));
        EXPECT_TRUE(waitFor([this] { return delegate.calls.contains("sortFilesAndUpdateTable"); }));
        store->filterContentForSearchTextScope(text, QStringLiteral("Hierarchy"));
        return store;
    };
    const std::vector<Reader> readers = {
        {"text viewer", named("x.txt"), [](const QString &p) { writeBytes(p, "some text\n"); },
         [this](const QString &path, std::shared_ptr<void> &keep) -> Probe {
             auto screen = std::make_shared<TextViewController>(path, &m_host);
             screen->show();
             auto spy = std::make_shared<QSignalSpy>(screen.get(), &TextViewController::loaded);
             keep = screen;
             return [this, screen, spy] {
                 const bool ended = spy->count() > 0;
                 return Outcome{ended, ended && alertSaying("cannot be opened") && !screen->isLoaded() &&
                                           screen->editableTextView()->toPlainText().isEmpty()};
             };
         }},
        {"text viewer of a property list", named("x.plist"),
         [](const QString &p) { writeBytes(p, "<plist><dict/></plist>\n"); },
         [this](const QString &path, std::shared_ptr<void> &keep) -> Probe {
             std::shared_ptr<TextViewController> screen(TextViewController::initWithPListPath(path, &m_host));
             screen->show();
             auto spy = std::make_shared<QSignalSpy>(screen.get(), &TextViewController::loaded);
             keep = screen;
             return [this, screen, spy] {
                 const bool ended = spy->count() > 0;
                 return Outcome{ended, ended && alertSaying("cannot be opened") && !screen->isLoaded()};
             };
         }},
        {"property-list editor", named("x.plist"),
         [](const QString &p) { writeBytes(p, "<plist><dict/></plist>\n"); },
         [this](const QString &path, std::shared_ptr<void> &keep) -> Probe {
             std::shared_ptr<PropertyListViewController> screen(
                 PropertyListViewController::initWithPListPath(path, &m_plistDelegate));
             screen->show();
             auto spy = std::make_shared<QSignalSpy>(screen.get(), &PropertyListViewController::loaded);
             keep = screen;
             return [screen, spy] {
                 const bool ended = spy->count() > 0;
                 return Outcome{ended, ended && !screen->document().isLoaded()};
             };
         }},
        {"image viewer", named("x.jpg"), writePicture,
         [](const QString &path, std::shared_ptr<void> &keep) -> Probe {
             auto screen = std::make_shared<ImageViewController>(path, QStringList{path});
             screen->resize(400, 300);
             screen->show();
             keep = screen;
             return [screen] {
                 ImageScrollView *page = screen->currentImageView();
                 if (!page)
                     return Outcome{};
                 // Drawing what the header promised reads the file again.
                 const bool drawn = page->image() && !page->image()->levelForScale(1).image.isNull();
                 return Outcome{true, !page->hasImage() || !drawn};
             };
         }},
        {"image viewer paging", named("x.jpg"), writePicture,
         [this](const QString &path, std::shared_ptr<void> &keep) -> Probe {
             const QString first = m_rows.filePath(QStringLiteral("a.jpg"));
             auto screen = std::make_shared<ImageViewController>(first, QStringList{first, path});
             screen->resize(400, 300);
             screen->show();
             screen->nextImage();
             keep = screen;
             return [screen, path] {
                 ImageScrollView *page = screen->currentImageView();
                 if (!page || page->imageFilePath() != path)
                     return Outcome{};
                 const bool drawn = page->image() && !page->image()->levelForScale(1).image.isNull();
                 return Outcome{true, !page->hasImage() || !drawn};
             };
         }},
        {"PDF viewer", named("x.pdf"), writePdf,
         [](const QString &path, std::shared_ptr<void> &keep) -> Probe {
             auto screen = std::make_shared<PDFViewController>(path);
             screen->resize(400, 300);
             screen->show();
             keep = screen;
             return [screen] {
                 const QPProgressHUD *overlay = screen->findChild<QPProgressHUD *>();
                 const bool ended = screen->isLoaded() && !(overlay && overlay->isVisible());
                 return Outcome{ended, ended && screen->pageCount() == 0};
             };
         }},
        {"SQLite browser", named("x.db"),
         [](const QString &p) {
             ASSERT_EQ(runTool("sqlite3", {p, "CREATE TABLE t(a); INSERT INTO t VALUES(1);"}), 0);
         },
         [this](const QString &path, std::shared_ptr<void> &keep) -> Probe {
             const ViewerRegistration *registration =
                 ViewerScreenRegistry::shared().registrationForViewerID("eu.brumvek.zembo.sqlite3editor");
             std::optional<ViewerPresentation> shown = registration->factory({.path = path, .host = &m_host});
             if (shown)
                 keep = std::shared_ptr<Screen>(shown->screen);
             const bool refused = !shown && alertSaying(path);
             return [refused] { return Outcome{true, refused}; };
         }},
        {"hex editor", named("x.bin"), [](const QString &p) { writeBytes(p, QByteArray(5000, 'h')); },
         [this](const QString &path, std::shared_ptr<void> &keep) -> Probe {
             std::shared_ptr<byteloom::HexEditorController> screen(
                 byteloom::HexEditorController::create(path));
             keep = screen;
             const bool refused = !screen && alertSaying(path);
             return [screen, refused] {
                 // Bytes asked of a file cut meanwhile are read without harm (nothing, or what
                 // the editor kept).
                 if (screen)
                     screen->fileController()->dataForRange(byteloom::BLRange{0, 4096});
                 return Outcome{true, refused};
             };
         }},
        {"video player", named("x.mp4"), [](const QString &p) { writeBytes(p, "not a movie"); },
         [this](const QString &path, std::shared_ptr<void> &keep) -> Probe {
             auto screen = std::make_shared<VideoPlayerScreen>(path, &m_host);
             auto spy = std::make_shared<QSignalSpy>(screen.get(), &VideoPlayerScreen::finished);
             screen->show();
             keep = screen;
             return [spy] {
                 const bool ended = spy->count() > 0;
                 return Outcome{ended, ended && spy->first().first().toString().contains("cannot be opened")};
             };
         }},
        {"audio player", named("x.mp3"), [](const QString &p) { writeBytes(p, taggedSong()); },
         [](const QString &path, std::shared_ptr<void> &keep) -> Probe {
             AudioPlayerController::Environment environment;
             environment.desktopServices = false;
             auto screen = std::make_shared<AudioPlayerController>(path, std::nullopt, environment);
             screen->resize(320, 480);
             screen->show();
             keep = screen;
             return [screen] {
                 const bool ended = screen->isPlaylistReady();
                 return Outcome{ended, ended && !screen->hasPlayer() && !screen->playItem()->isEnabled()};
             };
         }},
        {"audio tags", named("x.mp3"), [](const QString &p) { writeBytes(p, taggedSong()); },
         [](const QString &path, std::shared_ptr<void> &) {
             return inBackground([path] {
                 AudioFile song(path);
                 song.initFileInfo();
                 return song.title().isEmpty() || song.title() == QFileInfo(path).completeBaseName();
             });
         }},
        {"archive browser", named("x.zip"),
         [](const QString &p) { writeBytes(p, "PK\x05\x06" + QByteArray(18, '\0')); },
         [this](const QString &path, std::shared_ptr<void> &keep) -> Probe {
             auto screen = std::make_shared<CompressedFileController>(path);
             auto spy = std::make_shared<QSignalSpy>(screen.get(), &CompressedFileController::workFinished);
             screen->show();
             screen->viewDidAppear(false);
             keep = screen;
             return [this, spy] {
                 const bool ended = spy->count() > 0 || !alerts->presented().isEmpty();
                 return Outcome{ended, ended && alertSaying("The ZIP file is not valid.")};
             };
         }},
        {"archive reader", named("x.zip"),
         [](const QString &p) { writeBytes(p, "PK\x05\x06" + QByteArray(18, '\0')); },
         [](const QString &path, std::shared_ptr<void> &) {
             return inBackground([path] {
                 ArchiveReader reader(path, std::nullopt);
                 return !reader.open() || !reader.nextEntry();
             });
         }},
        {"thumbnail", named("x.jpg"), writePicture,
         [](const QString &path, std::shared_ptr<void> &) {
             return inBackground(
                 [path] { return FileHandlerLocal::thumbnailForPath(path, 1 << 20).isNull(); });
         }},
        {"MD5", named("x.bin"), [](const QString &p) { writeBytes(p, "checked"); },
         [](const QString &path, std::shared_ptr<void> &) {
             return inBackground(
                 [path] { return !FileChecksum::fileMD5(QFile::encodeName(path)).has_value(); });
         }},
        {"tree search with thumbnails",
         [images](const QString &) { return images + QStringLiteral("/DCIM/.MISC/x.THM"); }, writePicture,
         [this, images, searchStore](const QString &, std::shared_ptr<void> &keep) -> Probe {
             prefs().showThumbnails = true;
             prefs().maxImageSizeForThumbnailing = 1 << 20;
             prefs().searchStringFormat = "Wildcard";
             auto store = searchStore(images, QStringLiteral("*.jpg"));
             keep = store;
             return [store] {
                 // Ended with the picture among the results, which keeps a thumbnail of its
                 // own when its sidecar cannot be read.
                 const bool ended = store->currentSearchFinshed && !store->hasRunningWork() &&
                                    store->filteredFiles().size() == 1;
                 return Outcome{ended, ended && !store->filteredFiles().first()->extras().fileIcon.isNull()};
             };
         }},
        {"search by song title", named("x.mp3"), [](const QString &p) { writeBytes(p, taggedSong()); },
         [this, searchStore](const QString &path, std::shared_ptr<void> &keep) -> Probe {
             prefs().showSongTitles = true;
             prefs().searchStringFormat = "Wildcard";
             auto store = searchStore(QFileInfo(path).path(), QStringLiteral("Song"));
             keep = store;
             return [store] {
                 const bool ended = store->currentSearchFinshed && !store->hasRunningWork();
                 return Outcome{ended, ended && store->filteredFiles().isEmpty()};
             };
         }},
        // Last: the copies it makes land among the pictures the search above walks.
        {"copy to the photo library", named("x.jpg"), writePicture,
         [](const QString &path, std::shared_ptr<void> &) {
             return inBackground([path] {
                 QString error;
                 return PhotoLibrary::addFileToLibrary(QFile::encodeName(path), &error).isEmpty() &&
                        !error.isEmpty();
             });
         }},
    };

    const ScratchUser *account = ScratchUser::shared();
    for (const Reader &reader : readers) {
        for (Kind kind : {Kind::Fifo, Kind::Zero, Kind::Urandom, Kind::Socket, Kind::Folder, Kind::Unreadable,
                          Kind::Truncated}) {
            SCOPED_TRACE(std::string(reader.name) + ", " + kindName(kind));
            if (kind == Kind::Unreadable && !account)
                continue;
            const QString path = reader.place(m_rows.path());
            makeKind(kind, path, reader.makeValid);
            if (HasFatalFailure())
                return;
            resetAlerts();
            delegate.calls.clear();
            std::shared_ptr<void> keep;
            {
                std::optional<ActingAs> acting;
                if (kind == Kind::Unreadable)
                    acting.emplace(account);
                m_sinceTick.restart();
                m_longestGap = 0;
                const Probe probe = reader.start(path, keep);
                if (kind == Kind::Truncated) {
                    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 0), 0);
                }
                Outcome outcome;
                // A reader waiting on a FIFO or reading a device never ends: the wait's guard
                // tells it from a slow refusal.
                EXPECT_TRUE(waitFor([&] { return (outcome = probe()).ended; }, kGuardMs));
                // A file cut while open may have been read whole before the cut.
                if (kind != Kind::Truncated) {
                    EXPECT_TRUE(outcome.refused);
                }
                // The positive witness: the main thread's timer fires on after the reader ended.
                const int ticks = m_ticks;
                EXPECT_TRUE(waitFor([&] { return m_ticks >= ticks + 2; }, kGuardMs));
            }
            // Closing the screen and quitting wait on nothing of it.
            keep.reset();
            EXPECT_TRUE(backgroundPool().waitForDone(kGuardMs));
            // What the closed screen left for the event loop runs without holding it, and the
            // main thread never stood still in a reader's work.
            const int ticks = m_ticks;
            EXPECT_TRUE(waitFor([&] { return m_ticks >= ticks + 3; }, kGuardMs));
            EXPECT_LT(m_longestGap, kStandstillMs) << "the main thread stood still";
            removeKind(path);
        }
    }
}

// A binary list whose text holds a control character has no XML form: the text viewer says
// so instead of showing an empty, editable text; the property-list editor shows the list.
TEST_F(SpecialFiles, BinaryPropertyListWithAControlCharacter)
{
    if (!requireTool(QStringLiteral("/usr/bin/python3")))
        return;
    const QString path = m_rows.filePath(QStringLiteral("control.plist"));
    ASSERT_EQ(runTool(QStringLiteral("/usr/bin/python3"),
                      {"-c",
                       "import plistlib,sys; open(sys.argv[1],'wb').write(plistlib.dumps("
                       "{'name':'bell\\x07here'}, fmt=plistlib.FMT_BINARY))",
                       path}),
              0);
    std::unique_ptr<TextViewController> text(TextViewController::initWithPListPath(path, &m_host));
    QSignalSpy textLoaded(text.get(), &TextViewController::loaded);
    text->show();
    ASSERT_TRUE(waitFor([&] { return textLoaded.count() > 0; }));
    EXPECT_TRUE(alertSaying(QStringLiteral("Property list ") + path + QStringLiteral(" invalid:")));
    EXPECT_FALSE(text->isLoaded());
    EXPECT_TRUE(text->editableTextView()->toPlainText().isEmpty());
    EXPECT_FALSE(text->isEditing());

    std::unique_ptr<PropertyListViewController> editor(
        PropertyListViewController::initWithPListPath(path, &m_plistDelegate));
    QSignalSpy editorLoaded(editor.get(), &PropertyListViewController::loaded);
    editor->show();
    ASSERT_TRUE(waitFor([&] { return editorLoaded.count() > 0; }));
    ASSERT_TRUE(editor->document().isLoaded());
    EXPECT_EQ(editor->document().propertyList().value(QStringLiteral("name")).toString(),
              QStringLiteral("bell\x07here"));
}
