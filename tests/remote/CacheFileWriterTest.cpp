// The cache writer against whatever a user put where a download's work file goes: only a
// regular file of its own, with a single link, is gone on with; anything else is replaced,
// and nothing outside the cache is read, written or removed.
#include "remote/CacheFileWriter.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {
namespace {

// The ASSERTs return from this helper alone, so the caller goes on after a failure. Truncating
// matters because the same outside file is written anew for each case.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file that cannot be opened reads as a marker, so it is never mistaken for an empty file.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(CacheFileWriter, AWorkFileIsGoneOnWithOnlyWhenItIsTheCachesOwn)
{
    QTemporaryDir scratch;
    const QString root = scratch.filePath("cache");
    const QString outside = scratch.filePath("outside");
    const QString path = root + "/host/folder/file.bin";
    // The work file lies in the target's own folder, which has to exist before a case can plant
    // anything there.
    const QString work = root + "/host/folder/.file.bin.zembo-10-5.partial";
    struct Case
    {
        const char *what;
        std::function<void()> plant;
        // keepUpTo is the greatest length that may be resumed; kept is what openToResume has to
        // answer, with 0 for a fresh start.
        qint64 keepUpTo;
        qint64 kept;
    };
    const auto link = [&](const QString &target) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(work).constData()), 0);
    };
    // Three bytes under a limit of 10 are kept and end as "abcxyz"; under a limit of 2 they are
    // dropped and the result is "xyz".
    const Case cases[] = {
        {"nothing there", [] {}, 10, 0},
        {"an empty file", [&] { writeBytes(work, ""); }, 10, 0},
        {"three bytes to go on with", [&] { writeBytes(work, "abc"); }, 10, 3},
        {"more bytes than the file may have", [&] { writeBytes(work, "abc"); }, 2, 0},
        {"a link to a file outside", [&] { link(outside); }, 10, 0},
        {"a hard link to a file outside",
         [&] {
             // This raises the outside file's link count to 2, which is how a regular file of
             // somebody else's can be told apart.
             ASSERT_EQ(::link(QFile::encodeName(outside).constData(), QFile::encodeName(work).constData()),
                       0);
         },
         10, 0},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(work).constData(), 0600), 0); }, 10, 0},
        {"an empty folder", [&] { ASSERT_TRUE(QDir().mkdir(work)); }, 10, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the planted object and the committed file of the previous case, so each case
        // meets just what it plants.
        QDir(root).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(root + "/host/folder"));
        writeBytes(outside, "outside bytes");
        c.plant();
        CacheFileWriter writer;
        ASSERT_EQ(writer.openToResume(path, root, work, c.keepUpTo), c.kept);
        ASSERT_TRUE(writer.append("xyz"));
        // The length given is that of the whole file, not of the appended bytes: 6 after resuming
        // "abc", otherwise 3.
        ASSERT_TRUE(writer.commit(c.kept + 3));
        EXPECT_EQ(readBytes(path), (c.kept ? QByteArray("abc") : QByteArray()) + "xyz");
        EXPECT_FALSE(QFileInfo::exists(work));
        EXPECT_EQ(readBytes(outside), "outside bytes");
        // A count of 1 shows that the hard link planted under the work name is gone and that the
        // committed file is not the outside one.
        struct stat status;
        ASSERT_EQ(::lstat(QFile::encodeName(outside).constData(), &status), 0);
        EXPECT_EQ(status.st_nlink, 1u);
    }

    // A folder of the cache replaced by a link: nothing is opened, nothing made there.
    QDir(root).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(root));
    const QString elsewhere = scratch.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere + "/folder"));
    ASSERT_EQ(
        ::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(root + "/host").constData()),
        0);
    CacheFileWriter writer;
    // -1 is a refusal, distinct from 0, which means opened with nothing kept.
    EXPECT_EQ(writer.openToResume(path, root, work, 10), -1);
    EXPECT_TRUE(QDir(elsewhere + "/folder")
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());
}

} // namespace
} // namespace zembo
