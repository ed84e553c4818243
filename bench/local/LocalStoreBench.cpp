// The local store beside the tools a user would compare it with, in one run:
//
//   bench_local_store [--list N] [--search N] [--paste-files N] [--paste-mib N] [--rounds R]
//
//   listing  a folder of N entries (default 100,000) listed, sorted and grouped, against
//            `ls -f` (unsorted names) and `ls -l` (sorted, every entry stat'ed);
//   search   a whole-tree search by wildcard over N entries (default 200,000) against
//            `find DIR -iname PATTERN`;
//   search   (flat folders of 20,000 entries, a tenth of them matching);
//   paste    a copy of N files of 4 KiB (default 10,000), and one of a single file of M MiB
//            (default 1024), each against `cp -a`, with the processor time each used.
// R rounds (default 5) of ours and the reference take turns, each going first in every other
// round; the medians are printed with the median of the rounds' time ratios
// ours / reference, their lowest and highest, and the goal.
#include "local/FileHandlerLocal.h"
#include "platform/foundation/MemoryPasteboard.h"
#include "store/FileHandlerDelegate.h"
#include "store/StoreServices.h"
#include "support/Median.h"
#include "types/MimeTypes.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace zembo;
using bench::median;

namespace {

class WaitingDelegate : public FileHandlerDelegate
{
public:
    bool sorted = false;
    bool updated = false;
    void updateStatus(const QString &) override {}
    void updateBrowsersInBackground() override {}
    void updateBrowsers() override { updated = true; }
    void updateThumbnailForFile(const QImage &, const QString &) override {}
    void removeFile(const QUrl &) override {}
    void failedRemoveFile() override {}
    void sortFilesAndUpdateTable() override { sorted = true; }
    void reloadSearchTable() override {}
    void setSearchIconImage(const QImage &) override {}
    void deselectAllAndUpdateBrowser() override {}
    void deselectAll() override {}
    void cutPerformedInURLs(const QList<QUrl> &) override {}
    void updateFileAction(quint32) override {}
    void fileCreated() override {}
};

void spinUntil(const std::function<bool()> &done)
{
    // Woken by what the store posts, and by a timer for an end that posts nothing: no
    // polling that would take processor time from the work timed.
    QTimer tick;
    tick.start(2);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

double runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        std::exit(1);
    }
    return double(t.nsecsElapsed()) / 1e9;
}

void touch(const QString &path, qint64 size = 0)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror("open");
        std::exit(1);
    }
    if (size > 0) {
        static const QByteArray block(1 << 20, 'x');
        for (qint64 left = size; left > 0;) {
            const ssize_t n = ::write(fd, block.constData(), size_t(std::min<qint64>(left, block.size())));
            if (n <= 0)
                std::exit(1);
            left -= n;
        }
    }
    ::close(fd);
}

// Medians of rounds of ours and the reference run in turn, pair by pair, and the median of
// the pairs' time ratios (ours / reference) with the lowest and highest of them.
struct Medians
{
    double ours = 0, theirs = 0, ratio = 0, lowest = 0, highest = 0;
};

Medians alternate(int rounds, const std::function<double()> &ours, const std::function<double()> &theirs)
{
    std::vector<double> o, t, r;
    // Each goes first in every other round, so that neither always meets what the other
    // left behind (a disk still busy with its writing, freed memory).
    for (int i = 0; i < std::max(rounds, 1); ++i) {
        if (i % 2 == 0) {
            o.push_back(ours());
            t.push_back(theirs());
        } else {
            t.push_back(theirs());
            o.push_back(ours());
        }
        r.push_back(o.back() / t.back());
    }
    return {median(o), median(t), median(r), *std::min_element(r.begin(), r.end()),
            *std::max_element(r.begin(), r.end())};
}

// `goal` 0: none.
void report(const char *what, const Medians &m, const char *tool, double goal)
{
    std::printf("%-12s ours %8.3f s   %-14s %8.3f s   time ratio %5.2f (%.2f-%.2f) ", what, m.ours, tool,
                m.theirs, m.ratio, m.lowest, m.highest);
    if (goal > 0)
        std::printf("(goal <= %.1f)\n", goal);
    else
        std::printf("(no goal)\n");
}

void benchListing(const QString &scratch, int count, int rounds)
{
    const QString dir = scratch + "/listing";
    QDir().mkpath(dir);
    for (int i = 0; i < count; ++i)
        touch(dir + QStringLiteral("/file %1 of the listing.%2").arg(i).arg(i % 5 ? "txt" : "jpg"));
    for (int i = 0; i < count / 50; ++i)
        QDir().mkdir(dir + QStringLiteral("/folder %1").arg(i));
    const QUrl url = QUrl::fromLocalFile(dir + "/");
    const auto ours = [&] {
        WaitingDelegate delegate;
        FileHandlerLocal store(url);
        store.setDelegate(&delegate);
        QElapsedTimer t;
        t.start();
        store.loadDirectoryURL(url);
        spinUntil([&] { return delegate.sorted; });
        store.setupSectionsWithSearch(false);
        const double s = double(t.nsecsElapsed()) / 1e9;
        if (store.fileCount() != count + count / 50)
            std::exit(1);
        return s;
    };
    report("listing", alternate(rounds, ours, [&] { return runTool("ls", {"-f", dir}); }), "ls -f", 0);
    report("listing", alternate(rounds, ours, [&] { return runTool("ls", {"-l", dir}); }), "ls -l", 1.0);
}

// Flat folders of 20,000 entries each, one in ten a match (a folder of camera pictures
// among their sidecar files, many times over).
void benchSearch(const QString &scratch, int count, int rounds)
{
    const QString dir = scratch + "/search";
    const int perFolder = 20000;
    for (int i = 0; i < count; ++i) {
        const QString folder = dir + QStringLiteral("/folder%1").arg(i / perFolder);
        if (i % perFolder == 0)
            QDir().mkpath(folder);
        touch(folder + QStringLiteral("/item%1.%2").arg(i).arg(i % 10 ? "dat" : "JPG"));
    }
    ListingPreferences prefs;
    prefs.searchStringFormat = QStringLiteral("Wildcard");
    StoreServices::shared().listingPreferences = [prefs] { return prefs; };
    const QUrl url = QUrl::fromLocalFile(dir + "/");
    const auto ours = [&] {
        WaitingDelegate delegate;
        FileHandlerLocal store(url);
        store.setDelegate(&delegate);
        store.loadDirectoryURL(url);
        spinUntil([&] { return delegate.sorted; });
        QElapsedTimer t;
        t.start();
        store.filterContentForSearchTextScope(QStringLiteral("*.jpg"), QStringLiteral("Hierarchy"));
        spinUntil([&] { return store.currentSearchFinshed.load() && !store.hasRunningWork(); });
        QCoreApplication::processEvents();
        const double s = double(t.nsecsElapsed()) / 1e9;
        if (store.filteredFiles().size() != (count + 9) / 10) {
            std::fprintf(stderr, "search found %lld\n", qlonglong(store.filteredFiles().size()));
            std::exit(1);
        }
        return s;
    };
    report("search",
           alternate(rounds, ours,
                     [&] {
                         return runTool("find", {dir, "-iname", "*.jpg"});
                     }),
           "find -iname", 0.7);
    StoreServices::shared().listingPreferences = nullptr;
}

// Processor time (user and system) used so far by this process (`who` RUSAGE_SELF) or by its
// ended children (RUSAGE_CHILDREN).
double processorSeconds(int who)
{
    struct rusage usage;
    ::getrusage(who, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A paste of `files` files of `each` bytes (folders of 100) against `cp -a` of the same tree.
// The source is read once before timing, so both copy from the page cache; each copy lands
// in an emptied folder after a sync.
void benchPaste(const QString &scratch, const char *what, int files, qint64 each, int rounds, double goal)
{
    const QString base = scratch + "/" + what;
    const QString src = base + "/src/tree";
    for (int i = 0; i < files; ++i) {
        const QString folder = src + QStringLiteral("/f%1").arg(i / 100);
        if (i % 100 == 0)
            QDir().mkpath(folder);
        touch(folder + QStringLiteral("/part%1.bin").arg(i), each);
    }
    MemoryPasteboard pasteboard;
    Pasteboard::setGeneral(&pasteboard);
    const QString theirs = base + "/cp";
    const QString ours = base + "/ours";
    // Processor time of each round besides the wall time: on a busy machine it tells the
    // work done apart from the waiting.
    std::vector<double> oursProcessor, theirsProcessor;
    auto cp = [&] {
        QDir(theirs).removeRecursively();
        QDir().mkpath(theirs);
        ::sync();
        const double before = processorSeconds(RUSAGE_CHILDREN);
        const double s = runTool("cp", {"-a", src, theirs + "/"});
        theirsProcessor.push_back(processorSeconds(RUSAGE_CHILDREN) - before);
        return s;
    };
    cp();
    theirsProcessor.clear();
    const Medians m = alternate(
        rounds,
        [&] {
            QDir(ours).removeRecursively();
            QDir().mkpath(ours);
            ::sync();
            WaitingDelegate delegate;
            FileHandlerLocal store(QUrl::fromLocalFile(ours + "/"));
            store.setDelegate(&delegate);
            pasteboard.setURLs({QUrl::fromLocalFile(src)});
            store.setFileAction(FileHandler::CopyAction);
            QElapsedTimer t;
            t.start();
            const double before = processorSeconds(RUSAGE_SELF);
            store.processFilesWithTargetURL(QUrl::fromLocalFile(ours + "/"));
            spinUntil([&] { return delegate.updated && !store.hasRunningWork(); });
            const double s = double(t.nsecsElapsed()) / 1e9;
            oursProcessor.push_back(processorSeconds(RUSAGE_SELF) - before);
            if (QFileInfo(ours + QStringLiteral("/tree/f%1/part%2.bin").arg((files - 1) / 100).arg(files - 1))
                    .size() != each)
                std::exit(1);
            return s;
        },
        cp);
    report(what, m, "cp -a", goal);
    std::printf("%-12s ours %8.3f s   %-14s %8.3f s   processor time (medians)\n", what,
                median(oursProcessor), "cp -a", median(theirsProcessor));
    Pasteboard::setGeneral(nullptr);
    QDir(base).removeRecursively();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int list = 100000, search = 200000, pasteFiles = 10000, rounds = 5;
    qint64 pasteMiB = 1024;
    for (int i = 1; i + 1 < argc; i += 2) {
        const char *key = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (!std::strcmp(key, "--list"))
            list = int(value);
        else if (!std::strcmp(key, "--search"))
            search = int(value);
        else if (!std::strcmp(key, "--paste-files"))
            pasteFiles = int(value);
        else if (!std::strcmp(key, "--paste-mib"))
            pasteMiB = value;
        else if (!std::strcmp(key, "--rounds"))
            rounds = int(value);
    }
    // Listings type every entry: timed without the type table they would measure less work.
    if (!MimeTypes::sharedInstance()->mimeTypes()) {
        std::fprintf(stderr, "No type table: the themes folder is missing beside %s\n", argv[0]);
        return 1;
    }
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    benchListing(scratch.path(), list, rounds);
    benchSearch(scratch.path(), search, rounds);
    benchPaste(scratch.path(), "paste small", pasteFiles, 4096, rounds, 0.9);
    benchPaste(scratch.path(), "paste large", 1, pasteMiB << 20, rounds, 1.0);
    return 0;
}
