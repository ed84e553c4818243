// Song titles of files that only look like songs beside titles of real songs: a title read
// must cost what reading the tag costs, whatever the file holds after it.
// Rows: the title of a 64 MiB ".mp3" of zeros, and of random bytes, beside the title of a
// real 4 MiB MP3 made by ffmpeg (goal: within 2x); the title of a 9 MB ".m4a" holding a
// million tiny atoms beside ffprobe reading the same file.
// `--mebibytes N` sets the size of the zero and random files (the real MP3 is a sixteenth of
// it), `--rounds N` how often each title is read.
#include "media/tags/AudioFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zembo;

namespace {

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Median milliseconds of one title read (a fresh reader each round, as a listing row has).
double titleMilliseconds(const QString &path, int rounds, QString *title)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        *title = AudioFile(path).title();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void row(const char *what, double ours, const QString &ourTitle, const char *reference, double theirs)
{
    std::printf("%-40s %9.3f ms (\"%s\")  %s %9.3f ms  ratio %.2f\n", what, ours, qPrintable(ourTitle),
                reference, theirs, theirs > 0 ? ours / theirs : 0.0);
    std::fflush(stdout);
}

void compareTitles(const char *what, const QString &ours, const QString &reference, int rounds)
{
    QString ourTitle;
    QString referenceTitle;
    const double a = titleMilliseconds(ours, rounds, &ourTitle);
    const double b = titleMilliseconds(reference, rounds, &referenceTitle);
    row(what, a, ourTitle, "real file", b);
}

// Median milliseconds of ffprobe printing the title.
double ffprobeMilliseconds(const QString &ffprobe, const QString &path, int rounds)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!run(ffprobe, {"-v", "quiet", "-show_entries", "format_tags=title", "-of", "csv=p=0", path}))
            return 0;
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool writeFile(const QString &path, qint64 size, bool random)
{
    QFile out(path);
    QFile source("/dev/urandom");
    if (!out.open(QIODevice::WriteOnly) || (random && !source.open(QIODevice::ReadOnly)))
        return false;
    const QByteArray zeros(1 << 20, 0);
    for (qint64 done = 0; done < size; done += zeros.size()) {
        const QByteArray chunk = random ? source.read(zeros.size()) : zeros;
        if (out.write(chunk.left(int(std::min<qint64>(chunk.size(), size - done)))) < 0)
            return false;
    }
    return true;
}

QByteArray be32(quint32 value)
{
    QByteArray out(4, 0);
    qToBigEndian(value, out.data());
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 mebibytes = 64;
    int rounds = 20;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--mebibytes")
            mebibytes = std::max(1, args[i + 1].toInt());
        else if (args[i] == "--rounds")
            rounds = std::max(1, args[i + 1].toInt());
    }
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    const QString ffprobe = QStandardPaths::findExecutable("ffprobe");
    if (ffmpeg.isEmpty() || ffprobe.isEmpty()) {
        std::fprintf(stderr,
                     "bench_tags: ffmpeg and ffprobe are needed for the real files and as reference\n");
        return 1;
    }
    QTemporaryDir dir;
    const qint64 size = mebibytes << 20;
    // 128 kbit/s: 16 KiB a second.
    const int seconds = int(std::max<qint64>(1, size / 16 / 16384));
    const QString real = dir.filePath("real.mp3");
    std::printf("making a %d s MP3 and %lld MiB files...\n", seconds, static_cast<long long>(mebibytes));
    std::fflush(stdout);
    const QStringList tone = {"-v",
                              "error",
                              "-nostdin",
                              "-f",
                              "lavfi",
                              "-i",
                              QStringLiteral("sine=frequency=440:duration=%1").arg(seconds)};
    if (!run(ffmpeg, tone + QStringList{"-c:a", "libmp3lame", "-b:a", "128k", "-metadata", "title=Real", "-y",
                                        real}) ||
        !writeFile(dir.filePath("zeros.mp3"), size, false) ||
        !writeFile(dir.filePath("random.mp3"), size, true))
        return 1;

    // A million 9-byte atoms in front of a moov with a title item.
    const QByteArray data = be32(16 + 9) + "data" + be32(1) + be32(0) + "Crowded";
    const QByteArray nam = be32(8 + quint32(data.size())) + "\xA9nam" + data;
    const QByteArray ilst = be32(8 + quint32(nam.size())) + "ilst" + nam;
    const QByteArray meta = be32(12 + quint32(ilst.size())) + "meta" + be32(0) + ilst;
    const QByteArray udta = be32(8 + quint32(meta.size())) + "udta" + meta;
    QByteArray tiny;
    for (int i = 0; i < 1000000; ++i)
        tiny += be32(9) + "tiny" + char(i);
    const QByteArray moov = be32(8 + quint32(tiny.size() + udta.size())) + "moov" + tiny + udta;
    {
        QFile out(dir.filePath("crowded.m4a"));
        if (!out.open(QIODevice::WriteOnly) || out.write(be32(16) + "ftypM4A " + be32(0) + moov) < 0)
            return 1;
    }

    compareTitles("title of a .mp3 of zeros", dir.filePath("zeros.mp3"), real, rounds);
    compareTitles("title of a .mp3 of random bytes", dir.filePath("random.mp3"), real, rounds);
    const QString crowded = dir.filePath("crowded.m4a");
    QString title;
    const int fewer = std::max(1, rounds / 4);
    const double ours = titleMilliseconds(crowded, fewer, &title);
    row("title of a .m4a of a million tiny atoms", ours, title, "ffprobe",
        ffprobeMilliseconds(ffprobe, crowded, fewer));
    return 0;
}
