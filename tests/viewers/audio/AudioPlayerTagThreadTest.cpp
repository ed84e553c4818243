// No song's tags are read on the main thread while the song list fills and is scrolled
// through: the program's calls to open(2) are watched, and the songs' files must be opened by
// the tag reader's thread, never by the main one (the player's own opening of the song it
// plays aside).
#include "PulseAudioServer.h"

#include "platform/prefs/Preferences.h"
#include "platform/ui/TableView.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "support/TestSupport.h"
#include "viewers/audio/AudioPlayerController.h"

#include <QFile>
#include <QMutex>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

using namespace zembo;

namespace {

struct OpenWatch
{
    QMutex mutex;
    QByteArray folder; // watched when not empty
    QSet<QByteArray> onMain;
    QSet<QByteArray> elsewhere;
};

OpenWatch &watch()
{
    static OpenWatch w;
    return w;
}

void noteOpen(const char *path)
{
    OpenWatch &w = watch();
    QMutexLocker lock(&w.mutex);
    if (w.folder.isEmpty() || !path || !QByteArray(path).startsWith(w.folder))
        return;
    (gettid() == getpid() ? w.onMain : w.elsewhere).insert(QByteArray(path));
}

// The mode argument an open call passes with these flags, or 0 where it passes none.
mode_t modeArgument(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

} // namespace

// Every open(2) and openat(2) of the program passes here on its way to the C library's (the
// watched folder's files are opened by absolute paths, so openat's folder does not matter).
extern "C" int openat(int dirFd, const char *path, int flags, ...)
{
    using OpenAtFunction = int (*)(int, const char *, int, ...);
    static const auto real = reinterpret_cast<OpenAtFunction>(dlsym(RTLD_NEXT, "openat"));
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    noteOpen(path);
    return real(dirFd, path, flags, mode);
}

extern "C" int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return openat(AT_FDCWD, path, flags, mode);
}

TEST(AudioPlayerTags, NoTagIsReadOnTheMainThreadWhileTheListFills)
{
    if (!test::PulseAudioServer::shared() || !test::requireTool("ffmpeg")) {
        // A peer missing in CI is a failure, never a quiet skip.
        if (test::inCI())
            FAIL() << "no sound server or ffmpeg";
        GTEST_SKIP() << "no sound server or ffmpeg";
    }
    Preferences::shared().setRepeatMode(QStringLiteral("Song"));
    QTemporaryDir dir{test::scratchTemplate()};
    const QString first = dir.filePath("00.mp3");
    ASSERT_EQ(test::runTool("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                       "sine=frequency=440:duration=20", "-metadata", "title=Tone",
                                       "-metadata", "artist=Sine", "-metadata", "album=Tests", first}),
              0);
    // More songs than the list shows at once.
    QStringList paths{first};
    for (int i = 1; i < 60; ++i) {
        paths << dir.filePath(QStringLiteral("%1.mp3").arg(i, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(QFile::copy(first, paths.last()));
    }
    {
        QMutexLocker lock(&watch().mutex);
        watch().folder = QFile::encodeName(dir.path() + "/");
    }

    AudioPlayerController::Environment environment;
    environment.desktopServices = false;
    auto player = std::make_unique<AudioPlayerController>(first, paths, environment);
    player->resize(320, 480);
    player->show();
    ASSERT_TRUE(test::waitFor([&] { return player->isPlaylistReady(); }, test::kGuardMs));
    player->toggleViews();
    TableView *list = player->songTableView();
    // Scrolled through while the rows fill, until every row has its tags.
    ASSERT_TRUE(test::waitFor(
        [&] {
            list->setContentOffset(list->contentOffset() >= list->contentHeight() - list->height()
                                       ? 0
                                       : list->contentOffset() + 40,
                                   false);
            for (const auto &entry : player->audioFiles())
                if (!player->hasTags(entry))
                    return false;
            return true;
        },
        20000, 10));
    // Every row shown and drawn once more, now that the tags are in.
    for (int row = 0; row < list->numberOfRowsInSection(0); ++row) {
        list->scrollToRowAtIndexPath({0, row}, TableView::ScrollMiddle, false);
        list->viewport()->repaint();
    }
    ASSERT_TRUE(test::queuedEventsHandled());
    player.reset();

    QMutexLocker lock(&watch().mutex);
    watch().folder.clear();
    QSet<QByteArray> others;
    for (const QString &path : paths.mid(1))
        others.insert(QFile::encodeName(path));
    const QSet<QByteArray> onMain = QSet<QByteArray>(watch().onMain).intersect(others);
    EXPECT_TRUE(onMain.isEmpty()) << "read on the main thread: "
                                  << QList<QByteArray>(onMain.begin(), onMain.end()).join(' ').constData();
    // The reader was there, on its own thread.
    EXPECT_EQ(QSet<QByteArray>(watch().elsewhere).intersect(others), others);
}
