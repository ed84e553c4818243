/*
 * Supplies the steps the cloud store benchmarks run around and inside their measurements. Each
 * timed store step clears a flag on the WaitingDelegate, starts the store's work and waits until
 * that flag is set, so the caller must already have made this delegate the store's own. Times come
 * back in milliseconds, with -1 for failure, so callers test for a negative value before
 * reporting.
 */
#include "CloudStoreBench.h"

#include "core/store/FileHandler.h"
#include "peers/FakeCloudPeer.h"
#include "platform/foundation/MemoryPasteboard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cstdio>
#include <optional>

#include <sys/resource.h>
#include <unistd.h>

namespace zembo {

CloudBenchOptions cloudBenchOptions(const QStringList &arguments)
{
    CloudBenchOptions options;
    // Starts past the program name and stops one short of the end, so i + 1 exists; an option
    // given last without a value keeps its default. Text that is no number becomes 0.
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--megabytes")
            options.megabytes = arguments[i + 1].toLongLong();
        else if (arguments[i] == "--session-megabytes")
            options.sessionMegabytes = arguments[i + 1].toLongLong();
        else if (arguments[i] == "--entries")
            options.entries = arguments[i + 1].toInt();
    }
    return options;
}

bool cloudBenchTools(const char *bench, std::initializer_list<const char *> tools, int &exitCode)
{
    for (const char *tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty() && !QFile::exists(tool)) {
            std::fprintf(stderr, "%s: %s is missing\n", bench, tool);
            // Outside CI a missing tool skips the benchmark with 0. When all tools are found,
            // exitCode is left as it was.
            exitCode = qgetenv("CI") == "true" ? 1 : 0;
            return false;
        }
    }
    return true;
}

// Linux gives ru_maxrss in KiB. It is a high-water mark that never falls, so the difference of two
// calls shows only growth beyond the earlier peak.
long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool makeRandomFile(const QString &path, qint64 megabytes)
{
    // The shift turns MiB into bytes: 256 becomes 268435456. The path stands in single quotes, so
    // it must not contain one.
    return test::runTool(
               "sh", {"-c", QString("head -c %1 /dev/urandom > '%2'").arg(megabytes << 20).arg(path)}) == 0;
}

bool signInThroughFake(
    test::FakeCloudPeer &fake, const QString &clientId, const QString &redirect,
    const QList<std::pair<QString, QString>> &extraQuery,
    const std::function<void(const QString &code, std::function<void(bool)> done)> &exchange)
{
    const QString code = fake.authorizationCode(clientId, redirect, extraQuery);
    if (code.isEmpty())
        return false;
    // Empty means no answer yet, unlike an answer of false; after 10 seconds without one the
    // result is false.
    std::optional<bool> linked;
    exchange(code, [&](bool ok) { linked = ok; });
    waitUntil([&] { return linked.has_value(); }, 10000);
    return linked.value_or(false);
}

double timedViewDownload(FileHandler &store, WaitingDelegate &delegate, const QUrl &url, const QString &cache,
                         qint64 size)
{
    store.setDownloadMode(FileHandler::ViewByMimeType);
    // The delegate is reused between runs; a flag left true would end the wait at once.
    delegate.viewed = false;
    QElapsedTimer timer;
    timer.start();
    store.loadURLIntoPath(url, cache);
    if (!waitUntil([&] { return delegate.viewed; }) || QFileInfo(cache).size() != size)
        return -1;
    return timer.nsecsElapsed() / 1e6;
}

double timedUpload(FileHandler &store, WaitingDelegate &delegate, MemoryPasteboard &pasteboard,
                   const QString &local, const QUrl &target, const QString &arrived)
{
    delegate.updated = false;
    pasteboard.setURLs({QUrl::fromLocalFile(local)}, false);
    store.setFileAction(FileHandler::CopyAction);
    QElapsedTimer timer;
    timer.start();
    store.processFilesWithTargetURL(target);
    if (!waitUntil([&] { return delegate.updated; }) || QFileInfo(arrived).size() != QFileInfo(local).size())
        return -1;
    return timer.nsecsElapsed() / 1e6;
}

double timeScript(const QString &script, const QList<std::pair<QString, QString>> &environment)
{
    QProcess sh;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Added to the inherited environment, so PATH still finds the script's tools.
    for (const auto &[key, value] : environment)
        env.insert(key, value);
    sh.setProcessEnvironment(env);
    sh.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    sh.start("sh", {"-c", script});
    if (!sh.waitForFinished(600000) || sh.exitCode() != 0) {
        std::fprintf(stderr, "script failed: %s\n", sh.readAllStandardError().constData());
        return -1;
    }
    return timer.nsecsElapsed() / 1e6;
}

int splitFile(const QString &path, qint64 size, const QString &folder)
{
    // Four-digit suffixes match the %04d names the session script builds. 256 MiB in 8 MiB pieces
    // gives 32. Start with a folder free of c* files, as those are counted too.
    if (test::runTool("split", {"-b", QString::number(size), "-d", "-a", "4", path, folder + "/c"}) != 0)
        return 0;
    return QDir(folder).entryList({"c*"}, QDir::Files).size();
}

QString secondName(const QString &path, const QString &name)
{
    const QString second = QFileInfo(path).absolutePath() + "/" + name;
    // link() fails if the name already exists.
    QFile::remove(second);
    return ::link(QFile::encodeName(path).constData(), QFile::encodeName(second).constData()) == 0
               ? second
               : QString();
}

bool reportUploadMemory(FileHandler &store, WaitingDelegate &delegate, MemoryPasteboard &pasteboard,
                        const QString &local, const QUrl &target, const QString &arrived)
{
    const long before = peakKiB();
    const double ms = timedUpload(store, delegate, pasteboard, local, target, arrived);
    if (ms < 0)
        return false;
    // The goal is only printed; exceeding it does not fail the run.
    std::printf("%-34s peak memory growth %ld KiB (goal below 65536) %.1f ms\n", "upload session",
                peakKiB() - before, ms);
    return true;
}

} // namespace zembo
