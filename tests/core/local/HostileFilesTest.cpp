// Files planted in the user's folders that a listing reads must never block its worker.
#include "local/FileHandlerLocal.h"
#include "support/Guard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using zembo::FileHandlerLocal;

// An application's Info.plist that is a FIFO (or a link to one) used to block the listing
// of the applications folder for ever; the folder's own name is shown instead.
TEST(HostileFiles, FifoInfoPlistNeverBlocksTheListing)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(dir.filePath("Direct/Direct.app")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("Direct/Direct.app/Info.plist")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(dir.filePath("Linked/Linked.app")));
    ASSERT_TRUE(QFile::link(fifo, dir.filePath("Linked/Linked.app/Info.plist")));
    for (const char *app : {"Direct", "Linked"}) {
        SCOPED_TRACE(app);
        const QString path = dir.filePath(app);
        auto job =
            std::async(std::launch::async, [path] { return FileHandlerLocal::appDisplayNameAtPath(path); });
        const bool done =
            job.wait_for(std::chrono::milliseconds(zembo::test::kGuardMs)) == std::future_status::ready;
        EXPECT_TRUE(done);
        if (!done) {
            // Let the blocked worker go: open every FIFO's other end once.
            for (const QString &f : {fifo, dir.filePath("Direct/Direct.app/Info.plist")}) {
                const int writer = ::open(QFile::encodeName(f).constData(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0)
                    ::close(writer);
            }
            job.wait();
        }
        EXPECT_EQ(job.get(), QString::fromLatin1(app));
    }
}
