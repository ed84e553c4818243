// The property-list document on a binary list made by Python's plistlib (records of strings,
// numbers, dates and data): opening (read and parse) and saving (serialise and write
// through the safe writer, backup included) beside `plistutil -i F -o G -f bin`, with peak
// memory beside plistutil's. Given a binary list, plistutil copies its bytes without reading
// them, so the bench also times libplist's own reader on the same bytes, and its writer on a
// shorter list (its time grows with the square of the objects). Times are medians of five
// runs, plistutil's including the start of the process. Then the editor's
// screen on the same file until its first rows are painted; then the same tree as XML, read
// by us beside plistlib's load, and the XML reader on twice the elements (the ratio should
// stay near 2); last the editor's screen on a list whose root dictionary holds one key per
// record, until its first rows are painted (goal under 0.5 s).
// Full run: 400,000 records (about 50 MB). `--records N` for smaller runs.
#include "platform/foundation/PlistCodec.h"
#include "platform/ui/NavigationController.h"
#include "support/Median.h"
#include "viewers/plist/PropertyListDocument.h"
#include "viewers/plist/PropertyListViewController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include <plist/plist.h>

#include <sys/resource.h>

using namespace zembo;
using bench::median;

namespace {

struct ToolRun
{
    double ms = -1;
    double peakMiB = -1;
};

constexpr int kRuns = 5;

// Runs a program kRuns times under /usr/bin/time: the median wall time and the largest peak
// resident memory.
ToolRun runTimed(const QString &program, const QStringList &args, const QString &scratch)
{
    const QString report = scratch + "/time.txt";
    std::vector<double> times;
    double peakMiB = -1;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        QProcess p;
        p.start("/usr/bin/time", QStringList{"-f", "%M", "-o", report, program} + args);
        if (!p.waitForFinished(-1) || p.exitCode() != 0) {
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                         p.readAllStandardError().constData());
            return {};
        }
        times.push_back(timer.nsecsElapsed() / 1e6);
        QFile f(report);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        peakMiB = std::max(peakMiB, f.readAll().trimmed().toDouble() / 1024);
    }
    return {median(times), peakMiB};
}

struct LibplistRun
{
    double readMs = -1;
    double writeMs = -1;
};

// libplist's reader on binary bytes and, when asked, its writer on the tree it read.
LibplistRun libplistRun(const QByteArray &bytes, bool write)
{
    LibplistRun run;
    QElapsedTimer timer;
    timer.start();
    plist_t root = nullptr;
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root)
        return run;
    run.readMs = timer.nsecsElapsed() / 1e6;
    if (write) {
        timer.restart();
        char *out = nullptr;
        uint32_t length = 0;
        plist_to_bin(root, &out, &length);
        run.writeMs = out ? timer.nsecsElapsed() / 1e6 : -1;
        plist_to_bin_free(out);
    }
    plist_free(root);
    return run;
}

double peakRSSMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const char kMaker[] =
    "import datetime,plistlib,sys\n"
    "n=int(sys.argv[1])\n"
    "t=datetime.datetime(2020,1,1)\n"
    "rows=[{'name':'record %08d'%i,'number':i,'ratio':i/7,'when':t+datetime.timedelta("
    "seconds=i),'on':i%2==0,'blob':bytes((i+k)%256 for k in range(64))} for i in range(n)]\n"
    "plistlib.dump({'records':rows},open(sys.argv[2],'wb'),fmt=plistlib.FMT_BINARY)\n"
    "plistlib.dump({'records':rows[:int(sys.argv[7])]},open(sys.argv[8],'wb'),fmt=plistlib.FMT_BINARY)\n"
    "plistlib.dump({'records':rows},open(sys.argv[3],'wb'),fmt=plistlib.FMT_XML)\n"
    "plistlib.dump(list(range(2*n)),open(sys.argv[4],'wb'),fmt=plistlib.FMT_XML)\n"
    "plistlib.dump(list(range(n)),open(sys.argv[5],'wb'),fmt=plistlib.FMT_XML)\n"
    "plistlib.dump({'key %08d'%(i*7919%n):i for i in range(n)},open(sys.argv[6],'wb'),"
    "fmt=plistlib.FMT_BINARY)\n";

const char kLoader[] = "import plistlib,sys,time\n"
                       "s=time.perf_counter()\n"
                       "plistlib.load(open(sys.argv[1],'rb'))\n"
                       "print((time.perf_counter()-s)*1000)\n";

// The editor's root screen on a file, from its creation until its first rows are painted
// (the file is read on a worker; the painting is forced once it is read).
double firstRowsPainted(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    auto *root = PropertyListViewController::initWithPListPath(path, nullptr);
    bool loaded = false;
    QObject::connect(root, &PropertyListViewController::loaded, [&] { loaded = true; });
    NavigationController navigation(root);
    navigation.resize(768, 1024);
    navigation.show();
    while (!loaded) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    navigation.grab();
    const double ms = timer.nsecsElapsed() / 1e6;
    if (root->tableView()->numberOfRowsInSection(0) == 0) {
        std::fprintf(stderr, "the screen shows no rows\n");
        return -1;
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    long records = 400000;
    for (int i = 1; i + 1 < argc; ++i)
        if (QString(argv[i]) == "--records")
            records = QString(argv[i + 1]).toLong();
    QTemporaryDir dir;
    const QString binary = dir.filePath("records.plist"), xml = dir.filePath("records.xml");
    const QString twice = dir.filePath("twice.xml"), once = dir.filePath("once.xml");
    const QString keyed = dir.filePath("keyed.plist"), shorter = dir.filePath("shorter.plist");
    // libplist's writer takes about a second on 25,000 records here.
    const long shorterRecords = std::min(records, 25000L);
    QProcess maker;
    maker.start("/usr/bin/python3", {"-c", kMaker, QString::number(records), binary, xml, twice, once, keyed,
                                     QString::number(shorterRecords), shorter});
    if (!maker.waitForFinished(-1) || maker.exitCode() != 0) {
        std::fprintf(stderr, "plistlib could not make the lists: %s\n",
                     maker.readAllStandardError().constData());
        return 1;
    }
    std::printf("property list: %ld records, binary %.1f MB, XML %.1f MB\n", records,
                QFileInfo(binary).size() / 1e6, QFileInfo(xml).size() / 1e6);

    const ToolRun tool =
        runTimed("plistutil", {"-i", binary, "-o", dir.filePath("tool.plist"), "-f", "bin"}, dir.path());

    // The first open gives the open's peak memory, the first save that of the whole (a user
    // opens and saves once; later runs would count memory the heap kept from earlier ones).
    std::optional<PropertyListDocument> document;
    const auto open = [&] {
        document.reset();
        QElapsedTimer timer;
        timer.start();
        document.emplace(binary);
        document->adopt(PropertyListDocument::read(binary));
        return document->isLoaded() ? timer.nsecsElapsed() / 1e6 : -1.0;
    };
    const auto opened = [](double ms) {
        if (ms < 0)
            std::fprintf(stderr, "the document did not open\n");
        return ms >= 0;
    };
    std::vector<double> openTimes{open()};
    const double openPeak = peakRSSMiB();
    if (!opened(openTimes.back()))
        return 1;
    // A change, so that the save writes a new tree rather than the bytes it read.
    document->insertValue({}, QStringLiteral("edited"), PlistValue(true));
    std::vector<double> saveTimes, serializeTimes;
    double ourPeak = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        QString error;
        const QByteArray bytes = document->serialize(&error);
        serializeTimes.push_back(timer.nsecsElapsed() / 1e6);
        const PropertyListDocument::SaveResult saved =
            PropertyListDocument::write(document->identity(), bytes);
        saveTimes.push_back(timer.nsecsElapsed() / 1e6);
        SafeFileWriter::Identity noted;
        if (bytes.isEmpty() || saved.result != SafeFileWriter::Result::Saved ||
            !SafeFileWriter::noteFile(document->identity().resolvedPath, &noted)) {
            std::fprintf(stderr, "the save failed: %s %s\n", qPrintable(error), qPrintable(saved.error));
            return 1;
        }
        // The editor notes the new file after each save, for the next one.
        document->setIdentity(noted);
        if (run == 0)
            ourPeak = peakRSSMiB();
    }
    while (openTimes.size() < size_t(kRuns)) {
        openTimes.push_back(open());
        if (!opened(openTimes.back()))
            return 1;
    }
    document.reset();
    const double openMs = median(openTimes), saveMs = median(saveTimes), serializeMs = median(serializeTimes);
    std::printf(
        "  open %.0f ms (peak %.0f MiB), save %.0f ms (serialise %.0f ms), peak %.0f MiB; plistutil -f bin "
        "%.0f ms, peak %.0f MiB\n",
        openMs, openPeak, saveMs, serializeMs, ourPeak, tool.ms, tool.peakMiB);
    if (tool.ms > 0) {
        std::printf(
            "  ratios: open %.2f, save %.2f, open+save %.2f (goals 2, 2), peak memory %.2f (goal 3)\n",
            openMs / tool.ms, saveMs / tool.ms, (openMs + saveMs) / tool.ms, ourPeak / tool.peakMiB);
    }

    // libplist reading the same bytes, and writing a shorter list's tree, beside our codec.
    const QByteArray full = readAll(binary), part = readAll(shorter);
    const LibplistRun theirRead = libplistRun(full, false), theirShorter = libplistRun(part, true);
    QElapsedTimer timer;
    timer.start();
    QString error;
    const std::optional<PlistValue> shorterTree = PlistCodec::fromBinary(part, &error);
    timer.restart();
    const QByteArray ourShorter = shorterTree ? PlistCodec::toBinary(*shorterTree, &error) : QByteArray();
    const double ourShorterMs = timer.nsecsElapsed() / 1e6;
    if (theirRead.readMs < 0 || theirShorter.writeMs < 0 || ourShorter.isEmpty()) {
        std::fprintf(stderr, "libplist or our codec failed on the lists: %s\n", qPrintable(error));
        return 1;
    }
    std::printf(
        "  libplist reads the list in %.0f ms (open ratio %.2f); writes %ld records in %.0f ms, we in %.0f "
        "ms (ratio %.3f)\n",
        theirRead.readMs, openMs / theirRead.readMs, shorterRecords, theirShorter.writeMs, ourShorterMs,
        ourShorterMs / theirShorter.writeMs);

    const double screenMs = firstRowsPainted(binary);
    std::printf("  editor screen on the list: first rows painted after %.0f ms (plistutil ratio %.2f)\n",
                screenMs, screenMs / tool.ms);

    // The same tree as XML: our reader beside plistlib's load.
    const auto readXml = [&](const QString &path) {
        const QByteArray text = readAll(path);
        QElapsedTimer t;
        t.start();
        const std::optional<PlistValue> value = PlistCodec::fromXml(text, &error);
        return value ? t.nsecsElapsed() / 1e6 : -1.0;
    };
    const auto plistlibLoad = [&](const QString &path) {
        QProcess p;
        p.start("/usr/bin/python3", {"-c", kLoader, path});
        p.waitForFinished(-1);
        return p.exitCode() == 0 ? p.readAllStandardOutput().trimmed().toDouble() : -1.0;
    };
    const double ourXml = readXml(xml), theirXml = plistlibLoad(xml);
    std::printf("  XML read %.0f ms; plistlib load %.0f ms; ratio %.2f (goal 1)\n", ourXml, theirXml,
                ourXml / theirXml);
    const double onceMs = readXml(once), twiceMs = readXml(twice);
    const double onceTheirs = plistlibLoad(once);
    std::printf(
        "  XML array of %ld: %.0f ms (plistlib %.0f ms, ratio %.2f, goal 2); twice the elements: %.0f ms, "
        "growth %.2f (goal at most 2.5)\n",
        records, onceMs, onceTheirs, onceMs / onceTheirs, twiceMs, twiceMs / onceMs);

    const double keyedMs = firstRowsPainted(keyed);
    std::printf("  root level of %ld keys: first rows painted after %.0f ms (goal under 500 ms)\n", records,
                keyedMs);
    return ourXml < 0 || onceMs < 0 || twiceMs < 0 || screenMs < 0 || keyedMs < 0 ? 1 : 0;
}
