// Sorting and grouping a large listing, beside GNU sort on the same names.
//
//   bench_store_sort [--count N] [--rounds R]
//
// Builds N listing records (default 100,000) with mixed names, numbers, extensions, sizes
// and dates (in UTC, as the local listing makes them), then times the browser's refresh work:
// the stable sort with compareFileInfos and the grouping into sections, for name, size and
// date order. The same records (name, size, date) are written to a file and sorted by `sort`
// on the same key (`-f -V` for names: case-folded, version order; `-n` for size and date) as
// the reference. R rounds (default 5) take turns; the medians are printed with the ratio to
// sort's whole run and to its run less its start-up.
#include "store/FileHandler.h"
#include "store/StoreServices.h"
#include "support/Median.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <vector>

using namespace zembo;
using bench::median;

namespace {

QList<FileInfoPtr> makeRecords(int count)
{
    static const char *words[] = {"report",  "Photo", "IMG_",       "backup", "Notes", "track",
                                  "invoice", "draft", "\u00e4rger", "Zebra",  "data",  "log"};
    static const char *exts[] = {"txt", "jpg", "PNG", "tar.gz", "pdf", "", "mp3", "log"};
    QRandomGenerator rng(20240601);
    // Dates as the local listing makes them: seconds since the epoch in UTC.
    const qint64 base = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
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
            info->modificationDate = QDateTime::fromSecsSinceEpoch(base + rng.bounded(150'000'000), Qt::UTC);
        info->fileURL = QUrl::fromLocalFile("/bench/" + info->fileName);
        records.append(info);
    }
    return records;
}

// Milliseconds of one sort and grouping of the records.
double timeOurs(const QList<FileInfoPtr> &records, int criteria)
{
    ListingPreferences prefs;
    prefs.sortCriteria = criteria;
    StoreServices::shared().listingPreferences = [prefs] { return prefs; };
    FileHandler store(QUrl("file:///bench/"));
    store.setFiles(records);
    QElapsedTimer t;
    t.start();
    store.setupSectionsWithSearch(false);
    const double ms = t.nsecsElapsed() / 1e6;
    if (store.sectionCount() == 0)
        std::fprintf(stderr, "no sections made\n");
    return ms;
}

// Milliseconds of one `sort` run over the file with the arguments; -1 when it failed.
double timeGnuSort(const QStringList &arguments, const QString &file)
{
    QProcess sort;
    sort.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    sort.start("sort", arguments + QStringList{file});
    if (!sort.waitForFinished(600000) || sort.exitCode() != 0)
        return -1;
    return t.nsecsElapsed() / 1e6;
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
    // The same records for sort, a line each: name, size, seconds since the epoch.
    const QString recordsFile = dir.filePath("records.tsv"), emptyFile = dir.filePath("empty.tsv");
    {
        QFile f(recordsFile), empty(emptyFile);
        if (!f.open(QIODevice::WriteOnly) || !empty.open(QIODevice::WriteOnly))
            return 1;
        for (const auto &r : records)
            f.write(r->fileName.toUtf8() + '\t' + QByteArray::number(r->fileSize) + '\t' +
                    QByteArray::number(r->modificationDate.isValid() ? r->modificationDate.toSecsSinceEpoch()
                                                                     : 0) +
                    '\n');
    }
    std::printf(
        "sort and group %d records, sort given the same records (medians of %d rounds taking turns)\n", count,
        rounds);
    std::printf("  'start-up' subtracts sort's own run over an empty file from its times\n");
    bool ok = true;
    for (const auto &[criteria, label, keys] :
         {std::tuple{0, "by name", QStringList{"-t", "\t", "-k1,1", "-f", "-V"}},
          std::tuple{2, "by size", QStringList{"-t", "\t", "-k2,2n"}},
          std::tuple{3, "by date", QStringList{"-t", "\t", "-k3,3n"}}}) {
        std::vector<double> ours, theirs, startUp, ratios, ratiosWithout;
        for (int r = 0; r < std::max(rounds, 1); ++r) {
            ours.push_back(timeOurs(records, criteria));
            theirs.push_back(timeGnuSort(keys, recordsFile));
            startUp.push_back(timeGnuSort(keys, emptyFile));
            ok = ok && theirs.back() > 0 && startUp.back() > 0;
            ratios.push_back(ours.back() / theirs.back());
            ratiosWithout.push_back(ours.back() / std::max(theirs.back() - startUp.back(), 1e-3));
        }
        std::printf(
            "  %-8s zembo %9.2f ms   sort %9.2f ms (%8.2f ms without start-up)   time ratio %.2f (%.2f) "
            "(goal <= 1.0)\n",
            label, median(ours), median(theirs), median(theirs) - median(startUp), median(ratios),
            median(ratiosWithout));
    }
    StoreServices::shared().listingPreferences = nullptr;
    if (!ok) {
        std::fprintf(stderr, "bench_store_sort: a sort run failed\n");
        return 1;
    }
    return 0;
}
