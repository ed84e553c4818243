// The attributes screen's background work beside the tools a user would compare it with:
//
//   bench_attributes [--md5-mib N] [--walk N] [--rounds R]
//
//   md5   the checksum of a file of N MiB (default 1024) against `md5sum` (goal: ratio ≤ 1.2);
//   walk  the size and count of a tree of N entries (default 200,000) against
//         `find DIR -type f -printf '%s\n'` (goal: ratio ≤ 1.5).
// The best of R rounds (default 3) of each is printed with the ratio ours / reference.
#include "local/FileChecksum.h"
#include "local/FolderSizeWalk.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

using namespace zembo;

namespace {

// Runs a tool to its end and returns the wall time in seconds. The clock starts before the process
// does, so the tool's start-up counts against it, while ours runs inside this process and has
// none.
double runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    // Discarding the output at the null device keeps the cost of piping it back here out of the
    // tool's time.
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    // -1 waits without a time limit, as a large run may outlast the default of 30 s. A program
    // that can't be started also ends up here.
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        std::exit(1);
    }
    return double(t.nsecsElapsed()) / 1e9;
}

// Keeps the lowest time, the round least disturbed by other load. With rounds at 0 or below
// nothing runs and 1e18 comes back.
double best(int rounds, const std::function<double()> &run)
{
    double result = 1e18;
    for (int r = 0; r < rounds; ++r)
        result = std::min(result, run());
    return result;
}

void report(const char *what, double ours, const char *tool, double theirs)
{
    // A ratio below 1 means ours was faster: 1.2 s against 1.0 s prints 1.20.
    std::printf("%-6s ours %8.3f s   %-24s %8.3f s   ratio %5.2f\n", what, ours, tool, theirs, ours / theirs);
}

void benchChecksum(const QString &scratch, qint64 mib, int rounds)
{
    const QString file = scratch + "/big";
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        std::exit(1);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char((i * 2654435761u) >> 11);
    for (qint64 i = 0; i < mib; ++i) {
        // Changes one byte per MiB so that neighbouring blocks differ; the value repeats after 256
        // blocks.
        block[0] = char(i);
        if (::write(fd, block.constData(), size_t(block.size())) != block.size())
            std::exit(1);
    }
    ::close(fd);
    const QByteArray path = QFile::encodeName(file);
    const double ours = best(rounds, [&] {
        QElapsedTimer t;
        t.start();
        if (!FileChecksum::fileMD5(path))
            std::exit(1);
        return double(t.nsecsElapsed()) / 1e9;
    });
    const double theirs = best(rounds, [&] { return runTool(QStringLiteral("md5sum"), {file}); });
    report("md5", ours, "md5sum", theirs);
    // Gives the space back (1 GiB by default) before the next benchmark fills the same scratch
    // folder.
    QFile::remove(file);
}

void benchWalk(const QString &scratch, int entries, int rounds)
{
    const QString root = scratch + "/tree";
    // 100 entries per folder, folders two levels deep, a tenth of the entries links.
    int made = 0;
    // d numbers the leaf folders, 20 to a parent: d = 45 gives d2/e5. The default 200,000 entries
    // make 2,000 leaves under d0 to d99; the last leaf may be partly filled.
    for (int d = 0; made < entries; ++d) {
        const QString folder = root + QStringLiteral("/d%1/e%2").arg(d / 20).arg(d % 20);
        QDir().mkpath(folder);
        for (int i = 0; i < 100 && made < entries; ++i, ++made) {
            const QByteArray name = QFile::encodeName(folder + QStringLiteral("/f%1").arg(i));
            // Entries 9, 19, … 99 link to f0 of their own folder, made first at i = 0, so no link
            // dangles. find's -type f leaves them out.
            if (i % 10 == 9) {
                if (::symlink("f0", name.constData()) != 0)
                    std::exit(1);
                continue;
            }
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::write(fd, name.constData(), size_t(i)) != i)
                std::exit(1);
            ::close(fd);
        }
    }
    const QByteArray path = QFile::encodeName(root);
    const double ours = best(rounds, [&] {
        QElapsedTimer t;
        t.start();
        FolderSizeWalk::Totals totals;
        // Totals start fresh each round, and a walk that counts no files ends the run instead of
        // giving a flattering time.
        if (!FolderSizeWalk::walk(path, totals, nullptr) || totals.fileCount == 0)
            std::exit(1);
        return double(t.nsecsElapsed()) / 1e9;
    });
    const double theirs = best(rounds, [&] {
        // No shell is involved: find gets the backslash and n as two characters and turns them
        // into a line break itself.
        return runTool(QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f"),
                                                QStringLiteral("-printf"), QStringLiteral("%s\\n")});
    });
    report("walk", ours, "find -type f -printf", theirs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 mib = 1024;
    int walk = 200000, rounds = 3;
    // Arguments are read in pairs: an unknown key is skipped with its value, and a last key
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const char *key = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (!std::strcmp(key, "--md5-mib"))
            mib = value;
        else if (!std::strcmp(key, "--walk"))
            walk = int(value);
        else if (!std::strcmp(key, "--rounds"))
            rounds = int(value);
    }
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    benchChecksum(scratch.path(), mib, rounds);
    benchWalk(scratch.path(), walk, rounds);
    return 0;
}
