#pragma once

#include <QString>
#include <QStringList>

// Tagged audio files made at test time by real tools, and what ffprobe reads from them.
namespace zembo::test {

// True when every tool is present (a missing one fails in CI, skips elsewhere).
bool requireTools(const QStringList &tools);

// A sine tone of the given length encoded by ffmpeg with extra output arguments
// (codec, metadata, container); returns the path, or an empty string with a test failure.
QString makeTone(const QString &folder, const QString &name, double seconds,
                 const QStringList &outputArguments = {});

// A small one-colour JPEG made by ffmpeg ("red", "blue", ...).
QString makeImage(const QString &folder, const QString &name, const QString &colour);

// Runs the ID3 fixture script (mutagen): writes an ID3v2.<version> tag with text frames in
// several encodings, TCON "(17)", TRCK "7/10", TPOS "2/3" and an APIC of the given picture
// with a UTF-16 description; with unsynchronise the whole tag is unsynchronised.
bool writeMutagenTag(const QString &mp3, int version, bool unsynchronise, const QString &picture);

// What ffprobe reads: format tags (lower-case keys) and the duration in seconds.
struct ProbeResult
{
    QString title;
    QString artist;
    QString album;
    QString genre;
    QString track;
    double duration = -1;
};
ProbeResult probe(const QString &path);

// The attached picture as ffmpeg extracts it (stream copy), or empty.
QByteArray extractPicture(const QString &path, const QString &folder);

QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);

} // namespace zembo::test
