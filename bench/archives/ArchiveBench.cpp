// The archive engine and the command runner beside the tools a user would compare them with:
//
//   bench_archives [--members N] [--extract-files N] [--extract-mib N] [--exec-mib N] [--rounds R]
//                  [--only list|extract|console]
//
//   list zip     listing a zip of N members (default 100,000) against `unzip -l` (goal: ratio
//                ≤ 1.5) and `7z l`;
//   browse zip   the same zip opened in the archive browser (its test, listing and tree);
//   list tar.gz  the same members as a tar.gz against `tar -tzf` (goal: ratio ≤ 1.2), and
//                browsed;
//   extract      extracting N deflated files (default 1,000) of M MiB in all (default 1024) from
//                a zip against `unzip -o -q`, and from a tar against `tar -xf`, private folder
//                and merge included (goal: ratio ≤ 1.2);
//   console      a command printing N MiB (default 50) through the command runner against the
//                same command into /dev/null (goal: ratio ≤ 2, the console at its cap);
//   runner only  the same output read by the process runner and dropped, for comparison.
// The best of R rounds (default 5) of each is printed with the ratio ours / reference (the
// extractions: the median of R pairs taking turns with a sync before each run, the members real
// data from the system's own files); --only runs one group.
#include "app/archives/CompressedFileController.h"
#include "app/execution/ExecutionController.h"
#include "core/archive/ZipUtilities.h"
#include "platform/foundation/LocalTimeZone.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include "support/Median.h"

#include <QTemporaryDir>
#include <functional>
#include <utility>
#include <vector>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace zembo;
using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    std::exit(1);
}

double timed(const std::function<void()> &work)
{
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) / 1e9;
}

void runOrFail(const QString &program, const QStringList &args, const QString &workingDirectory = {})
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        fail(program + QStringLiteral(" failed"));
}

double best(int rounds, const std::function<double()> &run)
{
    double result = 1e18;
    for (int r = 0; r < rounds; ++r)
        result = std::min(result, run());
    return result;
}

void report(const char *what, double ours, const char *tool, double theirs)
{
    std::printf("%-13s ours %8.3f s   %-22s %8.3f s   ratio %5.2f\n", what, ours, tool, theirs,
                ours / theirs);
    std::fflush(stdout);
}

bool hasTool(const char *tool)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty();
}

// Archives made by Python's zipfile and tarfile: MEMBERS small files in 100 folders, and
// FILES deflatable files of MIB MiB in all.
const char *const kMaker = R"(
import io, os, sys, tarfile, zipfile
kind, path, count, total = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
# The extracted files hold real data: the bytes of the system's own files (programs,
# libraries, texts, pictures) in a fixed order, each member the next stretch of them.
def pool_files():
    for root in ('/usr/share', '/usr/lib', '/usr/bin'):
        for folder, dirs, names in os.walk(root):
            dirs.sort()
            for name in sorted(names):
                p = os.path.join(folder, name)
                if os.path.isfile(p) and not os.path.islink(p):
                    yield p
pool = pool_files()
def real_bytes(size):
    global pool
    out = bytearray()
    while len(out) < size:
        try:
            p = next(pool)
        except StopIteration:
            pool = pool_files()
            continue
        try:
            with open(p, 'rb') as f:
                out += f.read(size - len(out))
        except OSError:
            pass
    return bytes(out)
def contents(i, size):
    return real_bytes(size)
def members():
    for i in range(count):
        if total:
            yield 'data/file%05d.bin' % i, contents(i, total // count)
        else:
            yield 'dir%03d/member%06d.txt' % (i % 100, i), b'x' * (i % 50)
if kind == 'zip':
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for name, data in members():
            z.writestr(name, data)
else:
    mode = 'w:gz' if kind == 'tar.gz' else 'w'
    options = {'compresslevel': 1} if kind == 'tar.gz' else {}
    with tarfile.open(path, mode, **options) as t:
        for name, data in members():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o644
            t.addfile(info, io.BytesIO(data))
)";

void makeArchive(const char *kind, const QString &path, int count, qint64 totalBytes)
{
    runOrFail(QStringLiteral("python3"),
              {QStringLiteral("-c"), QString::fromLatin1(kMaker), QString::fromLatin1(kind), path,
               QString::number(count), QString::number(totalBytes)});
}

void benchListing(const QString &scratch, int members, int rounds)
{
    const QString zip = scratch + QStringLiteral("/members.zip");
    const QString tgz = scratch + QStringLiteral("/members.tar.gz");
    makeArchive("zip", zip, members, 0);
    makeArchive("tar.gz", tgz, members, 0);
    const auto listing = [](const QString &archive, int expected) {
        return timed([&] {
            const auto entries = ZipUtilities::contentsOfCompressedFileWithPassword(archive, std::nullopt);
            if (!entries || int(entries->size()) != expected)
                fail(QStringLiteral("listing ") + archive + QStringLiteral(" failed"));
        });
    };
    // What opening the archive in the archive browser takes: its test, its listing and the
    // top level of the tree shown.
    const auto browsing = [](const QString &archive, int expected) {
        CompressedFileController controller(archive);
        controller.resize(480, 640);
        controller.show();
        QEventLoop loop;
        QObject::connect(&controller, &CompressedFileController::workFinished, &loop, &QEventLoop::quit);
        return timed([&] {
            controller.updateTableContents();
            loop.exec();
            if (int(controller.files().size()) != expected)
                fail(QStringLiteral("browsing ") + archive + QStringLiteral(" failed"));
        });
    };
    const double oursZip = best(rounds, [&] { return listing(zip, members); });
    const double unzipL = best(rounds, [&] {
        return timed([&] { runOrFail(QStringLiteral("unzip"), {QStringLiteral("-l"), zip}); });
    });
    report("list zip", oursZip, "unzip -l", unzipL);
    report("browse zip", best(rounds, [&] { return browsing(zip, members); }), "unzip -l", unzipL);
    if (hasTool("7z")) {
        const double sevenL = best(rounds, [&] {
            return timed([&] { runOrFail(QStringLiteral("7z"), {QStringLiteral("l"), zip}); });
        });
        report("list zip", oursZip, "7z l", sevenL);
    }
    const double oursTar = best(rounds, [&] { return listing(tgz, members); });
    const double tarT = best(rounds, [&] {
        return timed([&] { runOrFail(QStringLiteral("tar"), {QStringLiteral("-tzf"), tgz}); });
    });
    report("list tar.gz", oursTar, "tar -tzf", tarT);
    report("browse tar.gz", best(rounds, [&] { return browsing(tgz, members); }), "tar -tzf", tarT);
}

void benchExtraction(const QString &scratch, int files, qint64 mib, int rounds)
{
    const QString zip = scratch + QStringLiteral("/data.zip");
    const QString tar = scratch + QStringLiteral("/data.tar");
    makeArchive("zip", zip, files, mib << 20);
    makeArchive("tar", tar, files, mib << 20);
    const QString out = scratch + QStringLiteral("/out");
    const auto fresh = [&] {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
    };
    const auto ours = [&](const QString &archive) {
        fresh();
        return timed([&] {
            ArchiveExtractor::Request request;
            request.archivePath = archive;
            request.destination = out;
            if (ZipUtilities::extractFilesFromCompressedFileWithPassword(request).status !=
                ArchiveExtractor::Status::Done)
                fail(QStringLiteral("extracting ") + archive + QStringLiteral(" failed"));
        });
    };
    // Pairs taking turns, the order flipped every pair, everything written out (sync) before
    // each run; medians.
    const auto alternating = [&](const std::function<double()> &a, const std::function<double()> &b) {
        std::vector<double> first, second;
        for (int r = 0; r < std::max(rounds, 1); ++r) {
            for (int side = 0; side < 2; ++side) {
                runOrFail(QStringLiteral("sync"), {});
                const bool aNow = (side == 0) == (r % 2 == 0);
                (aNow ? first : second).push_back((aNow ? a : b)());
            }
        }
        return std::pair{bench::median(first), bench::median(second)};
    };
    const auto [oursZip, unzip] =
        alternating([&] { return ours(zip); },
                    [&] {
                        fresh();
                        return timed([&] {
                            runOrFail(QStringLiteral("unzip"), {QStringLiteral("-o"), QStringLiteral("-q"),
                                                                zip, QStringLiteral("-d"), out});
                        });
                    });
    report("extract zip", oursZip, "unzip -o -q", unzip);
    const auto [oursTar, tarX] = alternating(
        [&] { return ours(tar); },
        [&] {
            fresh();
            return timed([&] {
                runOrFail(QStringLiteral("tar"), {QStringLiteral("-xf"), tar, QStringLiteral("-C"), out});
            });
        });
    report("extract tar", oursTar, "tar -xf", tarX);
    QDir(out).removeRecursively();
    QFile::remove(zip);
    QFile::remove(tar);
}

void benchConsole(qint64 mib, int rounds)
{
    const QString command =
        QStringLiteral("yes 'console line of output 0123456789' | head -c %1").arg(mib << 20);
    const double ours = best(rounds, [&] {
        ProcessRunner::Options options;
        options.arguments = {QStringLiteral("/bin/sh"), QStringLiteral("-c"), command};
        ExecutionController controller(options);
        controller.resize(480, 640);
        controller.show();
        QEventLoop loop;
        QObject::connect(&controller, &ExecutionController::finished, &loop, &QEventLoop::quit);
        const double seconds = timed([&] {
            controller.executeCommand();
            loop.exec();
        });
        // Checked after the clock stops: reading the whole console back is no part of the run.
        if (controller.resultCode() != 0 ||
            controller.consoleText().size() > ExecutionController::kConsoleLimit + 1000)
            fail(QStringLiteral("the command runner failed"));
        return seconds;
    });
    const double reference = best(rounds, [&] {
        return timed([&] { runOrFail(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}); });
    });
    report("console", ours, "same into /dev/null", reference);
    // The floor under the console: the same output read through the process runner and
    // thrown away.
    const double runner = best(rounds, [&] {
        ProcessRunner::Options options;
        options.arguments = {QStringLiteral("/bin/sh"), QStringLiteral("-c"), command};
        ProcessRunner process(options);
        qint64 bytes = 0;
        QObject::connect(&process, &ProcessRunner::output,
                         [&bytes](const QByteArray &b) { bytes += b.size(); });
        QEventLoop loop;
        QObject::connect(&process, &ProcessRunner::finished, &loop, &QEventLoop::quit);
        const double seconds = timed([&] {
            process.start();
            loop.exec();
        });
        if (bytes != mib << 20)
            fail(QStringLiteral("the process runner failed"));
        return seconds;
    });
    report("runner only", runner, "same into /dev/null", reference);
}

} // namespace

int main(int argc, char **argv)
{
    // As the program does.
    LocalTimeZone::readOnce();
    QApplication app(argc, argv);
    int members = 100000, files = 1000, rounds = 5;
    qint64 extractMib = 1024, execMib = 50;
    QString only;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const qint64 value = args[i + 1].toLongLong();
        if (args[i] == u"--only" && QStringList{u"list"_s, u"extract"_s, u"console"_s}.contains(args[i + 1]))
            only = args[i + 1];
        else if (args[i] == u"--members")
            members = int(value);
        else if (args[i] == u"--extract-files")
            files = int(value);
        else if (args[i] == u"--extract-mib")
            extractMib = value;
        else if (args[i] == u"--exec-mib")
            execMib = value;
        else if (args[i] == u"--rounds")
            rounds = int(value);
        else
            fail(QStringLiteral("unknown option ") + args[i]);
    }
    for (const char *tool : {"python3", "unzip", "tar"})
        if (!hasTool(tool))
            fail(QStringLiteral("missing tool: ") + QString::fromLatin1(tool));
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/bench-archives-XXXXXX"));
    if (!scratch.isValid())
        fail(QStringLiteral("no scratch folder"));
    const auto wanted = [&only](const char *group) { return only.isEmpty() || only == QLatin1String(group); };
    if (wanted("list"))
        benchListing(scratch.path(), members, rounds);
    if (wanted("extract"))
        benchExtraction(scratch.path(), files, extractMib, rounds);
    if (wanted("console"))
        benchConsole(execMib, rounds);
    return 0;
}
