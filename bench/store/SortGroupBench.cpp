// Sorting and grouping a large listing, beside GNU sort on the same names.
//
//   bench_store_sort [--count N] [--rounds R]
//
// Builds N listing records (default 100,000) with mixed names, numbers, extensions, sizes
// and dates, then times the browser's refresh work: the stable sort with compareFileInfos
// and the grouping into sections, for name, size and date order. The same names are
// written to a file and sorted with `sort -f -V` (case-folded, version order) as the
// reference; the best of R rounds of each is printed with the ratio.
#include "store/FileHandler.h"
#include "store/StoreServices.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace zembo;

namespace {

QList<FileInfoPtr> makeRecords(int count)
{
    static const char *words[] = {"report",  "Photo", "IMG_",       "backup", "Notes", "track",
                                  "invoice", "draft", "\u00e4rger", "Zebra",  "data",  "log"};
    static const char *exts[] = {"txt", "jpg", "PNG", "tar.gz", "pdf", "", "mp3", "log"};
    QRandomGenerator rng(20240601);
    const QDateTime base(QDate(2020, 1, 1), QTime(0, 0), QTimeZone::utc());
    QList<FileInfoPtr> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto info = std::make_shared<fileInfo>();
        const char *ext = exts[rng.bounded(int(std::size(exts)))];
        info->fileName = QString::fromUtf8(words[rng.bounded(int(std::size(words)))]) +
                         QString::number(rng.bounded(100000)) +
                         (rng.bounded(3) == 0 ? "-v" + QString::number(rng.bounded(20)) : "") +
                         (*ext ? QStringLiteral(".") + QString::fromLatin1(ext) : QString());
        info->displayName = info->fileName;
        info->isFolder = rng.bounded(20) == 0;
        info->fileSize = info->isFolder ? 0 : rng.generate64() % 5'000'000'000ULL;
        if (!info->isFolder)
            info->modificationDate = base.addSecs(qint64(rng.bounded(150'000'000)));
        info->fileURL = QUrl::fromLocalFile("/bench/" + info->fileName);
        records.append(info);
    }
    return records;
}

double timeOurs(const QList<FileInfoPtr> &records, int criteria, int rounds)
{
    ListingPreferences prefs;
    prefs.sortCriteria = criteria;
    StoreServices::shared().listingPreferences = [prefs] { return prefs; };
    double best = 1e18;
    for (int r = 0; r < rounds; ++r) {
        FileHandler store(QUrl("file:///bench/"));
        store.setFiles(records);
        QElapsedTimer t;
        t.start();
        store.setupSectionsWithSearch(false);
        best = std::min(best, t.nsecsElapsed() / 1e6);
        if (store.sectionCount() == 0)
            std::fprintf(stderr, "no sections made\n");
    }
    return best;
}

double timeGnuSort(const QString &namesFile, int rounds, bool *ok)
{
    double best = 1e18;
    *ok = true;
    for (int r = 0; r < rounds; ++r) {
        QProcess sort;
        sort.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        sort.start("sort", {"-f", "-V", namesFile});
        if (!sort.waitForFinished(600000) || sort.exitCode() != 0) {
            *ok = false;
            return 0;
        }
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int count = 100000;
    int rounds = 5;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--count")
            count = args[i + 1].toInt();
        else if (args[i] == "--rounds")
            rounds = args[i + 1].toInt();
    }
    const bool inCI = qgetenv("CI") == "true";
    if (QStandardPaths::findExecutable("sort").isEmpty()) {
        std::fprintf(stderr, "bench_store_sort: GNU sort is missing\n");
        return inCI ? 1 : 0;
    }

    const QList<FileInfoPtr> records = makeRecords(count);
    QTemporaryDir dir;
    const QString namesFile = dir.filePath("names.txt");
    {
        QFile f(namesFile);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        for (const auto &r : records)
            f.write(r->fileName.toUtf8() + '\n');
    }

    bool ok = false;
    const double gnu = timeGnuSort(namesFile, rounds, &ok);
    if (!ok) {
        std::fprintf(stderr, "bench_store_sort: sort -f -V failed\n");
        return 1;
    }
    std::printf("sort and group %d records (best of %d rounds)\n", count, rounds);
    std::printf("  GNU sort -f -V on the names:  %9.2f ms\n", gnu);
    for (const auto &[criteria, label] :
         {std::pair{0, "by name"}, std::pair{2, "by size"}, std::pair{3, "by date"}}) {
        const double ours = timeOurs(records, criteria, rounds);
        std::printf("  zembo sort + sections %-8s %9.2f ms   ratio to GNU sort %.2f\n", label, ours,
                    ours / gnu);
    }
    return 0;
}
