// AudioFile on real files: MP3 through the audio-file information reader, MPEG-4 through
// our own walk, both cross-checked with ffprobe; title fallbacks, cover fallbacks, laziness.
#include "media/tags/AudioFile.h"
#include "TagFixtures.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <sys/resource.h>
#include <sys/stat.h>

using zembo::AudioFile;
using namespace zembo::test;

namespace {

const QStringList kMp3 = {"-c:a", "libmp3lame", "-b:a", "64k"};
const QStringList kAac = {"-c:a", "aac", "-b:a", "48k"};

// Tags ffmpeg writes into an .m4a; AtomicParsley then adds cover, tempo, compilation, genre
// number and disk and moves moov in front of the media data.
QString makeTaggedM4a(const QString &folder, const QString &name, const QString &cover)
{
    const QString path = makeTone(
        folder, name, 2.5,
        kAac + QStringList{"-metadata", "title=M4 T\u00eftle", "-metadata", "artist=M4 Artist", "-metadata",
                           "album=M4 Album", "-metadata", "track=3/12", "-metadata", "composer=Writer"});
    if (path.isEmpty() || cover.isEmpty())
        return path;
    QByteArray err;
    if (runTool("AtomicParsley",
                {path, "--artwork", cover, "--bpm", "120", "--compilation", "true", "--genre", "Rock",
                 "--disk", "2/3", "--overWrite"},
                nullptr, {}, &err) != 0)
        ADD_FAILURE() << "AtomicParsley failed: " << err.toStdString();
    return path;
}

QRgb centre(const QImage &image)
{
    return image.isNull() ? 0 : image.pixel(image.width() / 2, image.height() / 2);
}

bool isReddish(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 80 && qBlue(c) < 80;
}
bool isBluish(QRgb c)
{
    return qBlue(c) > 200 && qRed(c) < 80 && qGreen(c) < 80;
}
bool isGreenish(QRgb c)
{
    return qGreen(c) > 90 && qRed(c) < 80 && qBlue(c) < 80;
}

} // namespace

TEST(AudioFile, Mp3TagsAgreeWithFfprobe)
{
    if (!requireTools({"ffmpeg", "ffprobe", "id3v2", "/usr/bin/python3"}))
        return;
    QTemporaryDir dir;
    const QString cover = makeImage(dir.path(), "pic.jpg", "red");
    const QString tone = makeTone(dir.path(), "tone.mp3", 3.2, kMp3);
    ASSERT_FALSE(tone.isEmpty());
    const QString mutagen = dir.filePath("mutagen.mp3");
    ASSERT_TRUE(QFile::copy(tone, mutagen));
    ASSERT_TRUE(writeMutagenTag(mutagen, 4, false, cover));
    const QString id3lib = dir.filePath("id3lib.mp3");
    ASSERT_TRUE(QFile::copy(tone, id3lib));
    ASSERT_EQ(runTool("id3v2", {"-2", "-t", "Lib Song", "-a", "Lib Artist", "-A", "Lib Album", "-g", "17",
                                "-T", "5/6", id3lib}),
              0);
    const QString ffmpeg =
        makeTone(dir.path(), "ffmpeg.mp3", 1.5,
                 kMp3 + QStringList{"-id3v2_version", "3", "-metadata", "title=F\u00fc", "-metadata",
                                    "album_artist=Only Album Artist", "-metadata", "album=FA"});

    for (const QString &path : {mutagen, id3lib, ffmpeg}) {
        SCOPED_TRACE(path.toStdString());
        const ProbeResult probed = probe(path);
        ASSERT_FALSE(probed.title.isEmpty());
        AudioFile file(path);
        EXPECT_EQ(file.title(), probed.title);
        EXPECT_EQ(file.album(), probed.album);
        if (!probed.artist.isEmpty()) {
            EXPECT_EQ(file.artist(), probed.artist);
        }
        if (!probed.genre.isEmpty()) {
            EXPECT_EQ(file.genre(), probed.genre);
        }
        if (!probed.track.isEmpty()) {
            EXPECT_EQ(file.trackNumber().toInt(), probed.track.section('/', 0, 0).toInt());
        }
        EXPECT_NEAR(file.duration().toDouble(), probed.duration, 0.06);
    }
    // Only an album-artist frame (TPE2): the artist falls back to it.
    EXPECT_EQ(AudioFile(ffmpeg).artist(), "Only Album Artist");
    EXPECT_EQ(AudioFile(mutagen).diskNumber().toInt(), 2);
}

TEST(AudioFile, Mpeg4TagsAgreeWithFfprobe)
{
    if (!requireTools({"ffmpeg", "ffprobe", "AtomicParsley"}))
        return;
    QTemporaryDir dir;
    const QString cover = makeImage(dir.path(), "pic.jpg", "red");
    const QString plain = makeTaggedM4a(dir.path(), "plain.m4a", {});  // moov after mdat
    const QString rich = makeTaggedM4a(dir.path(), "rich.m4a", cover); // moov first, covr, gnre
    // A video track with a huge time scale makes ffmpeg write a version 1 media header.
    const QString v1 = dir.filePath("v1.m4a");
    ASSERT_EQ(runTool("ffmpeg", {"-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                 "color=c=red:s=16x16:d=3:r=5", "-c:v", "mpeg4", "-video_track_timescale",
                                 "2000000000", "-metadata", "title=Long Scale", "-f", "mp4", "-y", v1}),
              0);
    ASSERT_TRUE(QFile::link(rich, dir.filePath("link.M4A")));
    ASSERT_TRUE(QFile::copy(plain, dir.filePath("tone.m4r")));

    for (const char *name : {"plain.m4a", "rich.m4a", "v1.m4a", "link.M4A", "tone.m4r"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(name);
        const ProbeResult probed = probe(path);
        ASSERT_FALSE(probed.title.isEmpty());
        AudioFile file(path);
        EXPECT_EQ(file.title(), probed.title);
        EXPECT_EQ(file.artist(), probed.artist.isEmpty() ? QString() : probed.artist);
        EXPECT_EQ(file.album(), probed.album.isEmpty() ? QString() : probed.album);
        EXPECT_EQ(file.duration().toLongLong(), qint64(std::floor(probed.duration + 1e-6)));
    }
    AudioFile richFile(rich);
    EXPECT_EQ(richFile.trackNumber().toInt(), 3);
    EXPECT_EQ(richFile.diskNumber().toInt(), 2);
    EXPECT_EQ(richFile.genre(), "Rock");
    EXPECT_EQ(richFile.composer(), "Writer");
    const QVariantMap tags = richFile.fileInfoDict();
    EXPECT_EQ(tags.value("tempo").toInt(), 120);
    EXPECT_EQ(tags.value("compilation").toInt(), 1);
    EXPECT_EQ(tags.value("album artist").toString(), "M4 Artist"); // "©ART" fills the album-artist key
    EXPECT_FALSE(tags.contains("artist"));
    EXPECT_TRUE(isReddish(centre(richFile.cover())));
}

// A real moov behind a media-data atom of more than 4 GiB (64-bit size, sparse file), and
// behind a to-the-end atom in front of it.
TEST(AudioFile, Mpeg4TagsAfterHugeMediaData)
{
    if (!requireTools({"ffmpeg", "AtomicParsley"}))
        return;
    QTemporaryDir dir;
    const QString source = makeTaggedM4a(dir.path(), "src.m4a", makeImage(dir.path(), "pic.jpg", "red"));
    const QByteArray bytes = readFile(source);
    // Find the top-level moov of the real file.
    qsizetype at = 0;
    QByteArray moov;
    while (at + 8 <= bytes.size()) {
        const quint32 size = qFromBigEndian<quint32>(bytes.constData() + at);
        if (bytes.mid(at + 4, 4) == "moov")
            moov = bytes.mid(at, size);
        if (size < 8)
            break;
        at += size;
    }
    ASSERT_FALSE(moov.isEmpty());

    const QString huge = dir.filePath("huge.m4a");
    {
        QFile out(huge);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        const quint64 mdatSize = (quint64(5) << 30) + 16;
        QByteArray header = bytes.left(qFromBigEndian<quint32>(bytes.constData())); // ftyp
        header += QByteArray::fromHex("00000001") + "mdat";
        for (int i = 7; i >= 0; --i)
            header += char((mdatSize >> (8 * i)) & 0xFF);
        out.write(header);
        ASSERT_TRUE(out.seek(header.size() - 16 + qint64(mdatSize))); // sparse: nothing written in between
        out.write(moov);
    }
    AudioFile file(huge);
    EXPECT_EQ(file.title(), "M4 T\u00eftle");
    EXPECT_EQ(file.duration().toInt(), 2);
    EXPECT_TRUE(isReddish(centre(file.cover())));
}

TEST(AudioFile, TitleFallsBackToFileName)
{
    if (!requireTools({"ffmpeg"}))
        return;
    QTemporaryDir dir;
    const QString untagged = makeTone(dir.path(), "My.Song.mp3", 0.5,
                                      kMp3 + QStringList{"-write_xing", "0", "-id3v2_version", "0"});
    const QString flac = makeTone(dir.path(), "tagged.flac", 0.5, {"-metadata", "title=Not Read"});
    ASSERT_FALSE(untagged.isEmpty());
    ASSERT_FALSE(flac.isEmpty());
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.mp3"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe.m4a")).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe.mp3")).constData(), 0600), 0);
    writeFile(dir.filePath("garbage.m4a"), QByteArray(100, 'x'));
    writeFile(dir.filePath("garbage.mp3"), QByteArray(100, '\xFF'));

    const std::pair<QString, QString> cases[] = {
        {"My.Song.mp3", "My.Song"}, {"tagged.flac", "tagged"},  {"gone.m4a", "gone"},
        {"folder.mp3", "folder"},   {"pipe.m4a", "pipe"},       {"pipe.mp3", "pipe"},
        {"garbage.m4a", "garbage"}, {"garbage.mp3", "garbage"}, {".hidden", ".hidden"},
    };
    for (const auto &[name, title] : cases) {
        AudioFile file(dir.filePath(name));
        EXPECT_EQ(file.title(), title) << name.toStdString();
        EXPECT_TRUE(file.artist().isNull()) << name.toStdString();
        EXPECT_TRUE(file.album().isNull()) << name.toStdString();
        EXPECT_TRUE(file.cover().isNull()) << name.toStdString();
    }
}

TEST(AudioFile, ReadsLazilyAndOnce)
{
    if (!requireTools({"ffmpeg", "AtomicParsley"}))
        return;
    QTemporaryDir dir;
    const QString made = makeTaggedM4a(dir.path(), "made.m4a", {});
    const QString path = dir.filePath("later.m4a");
    AudioFile file(path); // nothing there yet: construction reads nothing
    ASSERT_TRUE(QFile::rename(made, path));
    EXPECT_EQ(file.title(), "M4 T\u00eftle");
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(file.album(), "M4 Album"); // read once, kept
}

TEST(AudioFile, CoverFallbacks)
{
    if (!requireTools({"ffmpeg", "AtomicParsley", "/usr/bin/python3"}))
        return;
    QTemporaryDir dir;
    const QString red = makeImage(dir.path(), "red.jpg", "red");
    const QString blue = makeImage(dir.path(), "blue.jpg", "blue");
    const QString green = makeImage(dir.path(), "green.jpg", "green");

    struct Case
    {
        const char *what;
        QString audio;       // file name in its own folder
        bool embedded;       // red picture inside the file
        const char *besides; // picture files in the folder: "folder", "cover", "both", "broken"
        bool (*expect)(QRgb);
    } cases[] = {
        {"MP3 picture alone", "a.mp3", true, "", isReddish},
        {"folder.jpg before the MP3 picture", "a.mp3", true, "folder", isBluish},
        {"cover.jpg when there is no folder.jpg", "a.mp3", false, "cover", isGreenish},
        {"folder.jpg before cover.jpg", "a.mp3", false, "both", isBluish},
        {"an unreadable folder.jpg is passed over", "a.mp3", true, "broken", isReddish},
        {"MPEG-4 cover before folder.jpg", "a.m4a", true, "folder", isReddish},
        {"nothing", "a.mp3", false, "", nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = dir.filePath(QString::number(n++));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = QDir(folder).filePath(c.audio);
        if (c.audio.endsWith(".mp3")) {
            ASSERT_FALSE(makeTone(folder, c.audio, 0.3, kMp3).isEmpty());
            if (c.embedded) {
                ASSERT_TRUE(writeMutagenTag(path, 3, true, red));
            }
        } else {
            ASSERT_FALSE(makeTaggedM4a(folder, c.audio, red).isEmpty());
        }
        const QString besides = c.besides;
        if (besides == "folder" || besides == "both") {
            ASSERT_TRUE(QFile::copy(blue, QDir(folder).filePath("folder.jpg")));
        }
        if (besides == "cover" || besides == "both") {
            ASSERT_TRUE(QFile::copy(green, QDir(folder).filePath("cover.jpg")));
        }
        if (besides == "broken")
            writeFile(QDir(folder).filePath("folder.jpg"), "not a picture");
        const QImage image = AudioFile(path).cover();
        if (c.expect) {
            EXPECT_TRUE(c.expect(centre(image))) << std::hex << centre(image);
        } else {
            EXPECT_TRUE(image.isNull());
        }
    }
}

namespace {

// A file of the given head followed by zeros up to size bytes (sparse where the file system
// allows), as `truncate -s` leaves it.
void writeHeadThenZeros(const QString &path, const QByteArray &head, qint64 size)
{
    writeFile(path, head);
    ASSERT_EQ(runTool("truncate", {"-s", QString::number(size), path}), 0);
}

QByteArray synchsafeBytes(quint32 value)
{
    const char bytes[] = {char((value >> 21) & 0x7F), char((value >> 14) & 0x7F), char((value >> 7) & 0x7F),
                          char(value & 0x7F)};
    return QByteArray(bytes, 4);
}

QByteArray plainBytes(quint32 value)
{
    const char bytes[] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

// The bytes this thread has read through system calls so far (the kernel's count, cached
// pages included): what a reader really looked at, however fast or slow the machine.
qint64 bytesReadByThisThread()
{
    QFile io(QStringLiteral("/proc/thread-self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// A 2.3 frame holding Latin-1 text.
QByteArray textFrame(const char *id, const QByteArray &text)
{
    return QByteArray(id) + plainBytes(quint32(text.size() + 1)) + QByteArray(2, 0) + QByteArray(1, 0) + text;
}

} // namespace

// Files named ".mp3" that are not MP3 files, 64 MiB each: TagLib used to look through all of
// them for a frame (9 s for the zeros). Each now answers from its first bytes: the title is
// the tag's or the file name, and the kernel counts no more than a sliver of the file read.
// The benchmark shows the speed.
TEST(AudioFile, Mp3TitleNeverScansTheAudio)
{
    QTemporaryDir dir;
    const qint64 size = qint64(64) << 20;
    const QByteArray id3 = QByteArray("ID3\x03\x00\x00", 6) + synchsafeBytes(30) + textFrame("TIT2", "hi") +
                           QByteArray(30 - 13, 0);
    const QByteArray frame = QByteArray::fromHex("fffb9064"); // 128 kbit/s, 44.1 kHz: 417 bytes
    writeHeadThenZeros(dir.filePath("zeros.mp3"), {}, size);
    writeHeadThenZeros(dir.filePath("tagged.mp3"), id3, size);
    writeHeadThenZeros(dir.filePath("stray sync.mp3"), frame, size);
    writeHeadThenZeros(dir.filePath("two frames.mp3"), frame + QByteArray(413, 0) + frame, size);
    {
        QFile random("/dev/urandom");
        QFile out(dir.filePath("random.mp3"));
        ASSERT_TRUE(random.open(QIODevice::ReadOnly));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        for (qint64 done = 0; done < size; done += 1 << 20)
            ASSERT_EQ(out.write(random.read(1 << 20)), 1 << 20);
    }
    const std::pair<const char *, const char *> cases[] = {
        {"zeros.mp3", "zeros"},           {"random.mp3", "random"},         {"tagged.mp3", "hi"},
        {"stray sync.mp3", "stray sync"}, {"two frames.mp3", "two frames"},
    };
    for (const auto &[name, title] : cases) {
        SCOPED_TRACE(name);
        const qint64 before = bytesReadByThisThread();
        ASSERT_GE(before, 0);
        AudioFile file(dir.filePath(name));
        EXPECT_EQ(file.title(), title);
        EXPECT_TRUE(file.artist().isNull());
        EXPECT_LT(bytesReadByThisThread() - before, size / 16);
    }
}

// What stays of the MP3 reading without the audio scan: titles of files made by ffmpeg and
// id3v2 (an ID3v2 tag, or only an ID3v1 tag at the end of frames) and the duration from the
// first frame (its Xing header, or its bitrate), as ffprobe reads them.
TEST(AudioFile, Mp3TagsAndDurationFromTagAndFirstFrame)
{
    if (!requireTools({"ffmpeg", "ffprobe", "id3v2"}))
        return;
    QTemporaryDir dir;
    const QString cbr = makeTone(dir.path(), "cbr.mp3", 2.7,
                                 kMp3 + QStringList{"-write_xing", "0", "-metadata", "title=Constant"});
    const QString vbr =
        makeTone(dir.path(), "vbr.mp3", 4.1,
                 {"-c:a", "libmp3lame", "-q:a", "4", "-id3v2_version", "4", "-metadata", "title=Variable"});
    const QString v1 =
        makeTone(dir.path(), "v1.mp3", 1.3, kMp3 + QStringList{"-write_xing", "0", "-id3v2_version", "0"});
    // Frames of MPEG 2 (mono, its Xing header nearer the start) and MPEG 2.5, and of layer II.
    const QString mono = makeTone(
        dir.path(), "mono.mp3", 2.2,
        {"-c:a", "libmp3lame", "-b:a", "32k", "-ar", "22050", "-ac", "1", "-metadata", "title=Mono"});
    const QString low =
        makeTone(dir.path(), "low.mp3", 3.3,
                 {"-c:a", "libmp3lame", "-b:a", "16k", "-ar", "8000", "-metadata", "title=Low"});
    const QString layer2 =
        makeTone(dir.path(), "layer2.mp3", 1.9, {"-c:a", "mp2", "-b:a", "128k", "-f", "mp2"});
    ASSERT_FALSE(cbr.isEmpty());
    ASSERT_FALSE(vbr.isEmpty());
    ASSERT_FALSE(v1.isEmpty());
    ASSERT_FALSE(mono.isEmpty());
    ASSERT_FALSE(low.isEmpty());
    ASSERT_FALSE(layer2.isEmpty());
    ASSERT_EQ(runTool("id3v2", {"-1", "-t", "Old Tag", "-a", "Old Artist", v1}), 0);
    ASSERT_EQ(runTool("id3v2", {"-2", "-t", "Layer Two", layer2}), 0);
    for (const QString &path : {cbr, vbr, v1, mono, low, layer2}) {
        SCOPED_TRACE(path.toStdString());
        const ProbeResult probed = probe(path);
        ASSERT_FALSE(probed.title.isEmpty());
        AudioFile file(path);
        EXPECT_EQ(file.title(), probed.title);
        EXPECT_EQ(file.artist(), probed.artist.isEmpty() ? QString() : probed.artist);
        EXPECT_NEAR(file.duration().toDouble(), probed.duration, 0.06);
    }
}

// A tag that is one picture of 200 MiB (a sparse file) between a title and an artist frame:
// the cover read passes over the picture unread (it used to hold it three times over, near
// 800 MB), and the title read finds the frames on both sides of it.
TEST(AudioFile, HugeId3PictureIsPassedOverUnread)
{
    QTemporaryDir dir;
    const quint32 pictureSize = quint32(200) << 20;
    const QByteArray apicStart = QByteArray(1, 0) + "image/jpeg" + QByteArray(1, 0) + char(3) +
                                 QByteArray(1, 0) + QByteArray::fromHex("ffd8ffe0");
    const QByteArray title = textFrame("TIT2", "Big");
    const QByteArray artist = textFrame("TPE1", "After");
    const quint32 tagSize = quint32(title.size()) + 10 + pictureSize + quint32(artist.size()) + 64;
    const QString path = dir.filePath("big.mp3");
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray("ID3\x03\x00\x00", 6) + synchsafeBytes(tagSize) + title + "APIC" +
                  plainBytes(pictureSize) + QByteArray(2, 0) + apicStart);
        ASSERT_TRUE(out.seek(10 + title.size() + 10 + pictureSize)); // the picture's rest is a hole
        out.write(artist);
        ASSERT_TRUE(out.resize(10 + qint64(tagSize) + 4096));
    }
    struct rusage before
    {
    };
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &before), 0);
    const qint64 readBefore = bytesReadByThisThread();
    ASSERT_GE(readBefore, 0);
    AudioFile file(path);
    EXPECT_TRUE(file.cover().isNull());
    EXPECT_EQ(file.title(), "Big");
    EXPECT_EQ(file.artist(), "After");
    EXPECT_LT(bytesReadByThisThread() - readBefore, qint64(pictureSize) / 16) << "bytes read";
    struct rusage after
    {
    };
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &after), 0);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32L << 10) << "peak kilobytes grew";
}

// Tags of very many small frames, read in a process whose address space is bounded at
// 512 MiB: TagLib, which keeps an object of some hundred bytes per frame (embedded frames
// included), took 2.6 GB for the first and 828 MB for the second, so tags of more frames than
// it is handed are read by our own reader, frame after frame, which keeps none of them. An
// ordinary tag still goes to TagLib (the composer comes from it alone).
TEST(AudioFile, TagsOfVeryManyFramesAreReadInBoundedMemory)
{
    QTemporaryDir dir;
    const QByteArray first = textFrame("TIT2", "Many") + textFrame("TCOM", "Writer");
    const QByteArray last = textFrame("TPE1", "Last");
    const QByteArray tiny = QByteArray("PRIV") + plainBytes(1) + QByteArray(2, 0) + "x"; // 11 bytes
    const QByteArray small =
        QByteArray("PRIV") + plainBytes(11) + QByteArray(2, 0) + QByteArray("owner\0bytes", 11);
    // A chapter of the whole book whose body is embedded title frames of 12 bytes each.
    const QByteArray embedded = QByteArray("TIT2") + plainBytes(2) + QByteArray(2, 0) + QByteArray("\0c", 2);
    const QByteArray chapterBody = QByteArray("c1\0", 3) + QByteArray(16, '\xff') + embedded.repeated(500000);
    const QByteArray chapter =
        "CHAP" + synchsafeBytes(quint32(chapterBody.size())) + QByteArray(2, 0) + chapterBody;
    struct Case
    {
        const char *name;
        char version;
        QByteArray frames;
        const char *composer;
    };
    const Case cases[] = {
        {"64 MiB of 11-byte frames", 3, first + tiny.repeated(((64 << 20) - 100) / 11) + last, ""},
        {"1,000,000 frames in 21 MB", 3, first + small.repeated(1000000) + last, ""},
        {"500,000 frames in a chapter", 4, first + chapter + last, ""},
        {"an ordinary tag", 3, first + small.repeated(20) + last, "Writer"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const QString path = dir.filePath("many.mp3");
        writeFile(path, QByteArray("ID3") + k.version + QByteArray(2, 0) +
                            synchsafeBytes(quint32(k.frames.size())) + k.frames +
                            QByteArray::fromHex("fffb9064") + QByteArray(413, 0));
        QProcess child;
        child.setProgram(ZEMBO_BUILD_DIR "/tests/media/tags/tag_read_child");
        child.setArguments({path});
        child.setChildProcessModifier([] {
            const rlimit limit{rlim_t(512) << 20, rlim_t(512) << 20};
            ::setrlimit(RLIMIT_AS, &limit);
        });
        child.start();
        ASSERT_TRUE(child.waitForFinished(60 * 60 * 1000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << child.readAllStandardError().toStdString();
        ASSERT_EQ(child.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.startsWith(QString("title Many\nartist Last\ncomposer %1\npeak ").arg(k.composer)))
            << out.toStdString();
        EXPECT_LT(out.section("peak ", 1).trimmed().toLongLong(), 64 << 10) << out.toStdString();
    }
}
