/*
 * Makes tagged audio and images with ffmpeg and a Python script, and reads them back with ffprobe
 * and ffmpeg. The functions share no state: they pass file paths, and the files in the caller's
 * folder carry the data from one step to the next. When a tool ends with a non-zero code, its
 * error output goes into a non-fatal test failure and the caller gets an empty path, false or a
 * default result. The test runs on after that, so callers have to check what they got.
 */
#include "TagFixtures.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace zembo::test {

bool requireTools(const QStringList &tools)
{
    bool all = true;
    // The call stands left of &&, so each tool is checked and reported even after an earlier one
    // was missing.
    for (const QString &tool : tools)
        all = requireTool(tool) && all;
    return all;
}

QString makeTone(const QString &folder, const QString &name, double seconds,
                 const QStringList &outputArguments)
{
    const QString path = QDir(folder).filePath(name);
    QStringList args = {"-v",
                        "error",
                        "-nostdin",
                        "-f",
                        "lavfi",
                        "-i",
                        QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds)};
    // ffmpeg applies options to the next file named, so the caller's arguments must stand after
    // the input and before the output path.
    args << outputArguments << "-y" << path;
    QByteArray err;
    const int rc = runTool("ffmpeg", args, nullptr, {}, &err);
    if (rc != 0) {
        ADD_FAILURE() << "ffmpeg failed for " << name.toStdString() << ": " << err.toStdString();
        return {};
    }
    return path;
}

QString makeImage(const QString &folder, const QString &name, const QString &colour)
{
    const QString path = QDir(folder).filePath(name);
    QByteArray err;
    const int rc = runTool("ffmpeg",
                           {"-v", "error", "-nostdin", "-f", "lavfi", "-i",
                            QStringLiteral("color=c=%1:s=32x32").arg(colour), "-frames:v", "1", "-y", path},
                           nullptr, {}, &err);
    if (rc != 0) {
        ADD_FAILURE() << "ffmpeg image failed: " << err.toStdString();
        return {};
    }
    return path;
}

bool writeMutagenTag(const QString &mp3, int version, bool unsynchronise, const QString &picture)
{
    const QString script = QStringLiteral(ZEMBO_SOURCE_DIR "/tests/media/tags/id3fixture.py");
    QByteArray err;
    const int rc = runTool("/usr/bin/python3",
                           {script, mp3, QString::number(version), unsynchronise ? "1" : "0", picture},
                           nullptr, {}, &err);
    if (rc != 0)
        ADD_FAILURE() << "id3fixture.py failed: " << err.toStdString();
    return rc == 0;
}

ProbeResult probe(const QString &path)
{
    QByteArray out;
    QByteArray err;
    const int rc = runTool(
        "ffprobe", {"-v", "error", "-show_entries", "format=duration:format_tags", "-of", "json", path}, &out,
        {}, &err);
    ProbeResult result;
    if (rc != 0) {
        ADD_FAILURE() << "ffprobe failed: " << err.toStdString();
        return result;
    }
    const QJsonObject format = QJsonDocument::fromJson(out).object().value("format").toObject();
    result.duration = format.value("duration").toString().toDouble();
    const QJsonObject tags = format.value("tags").toObject();
    // Containers differ in the case of their keys, so "TITLE" and "title" both land under "title";
    // if a file has both, the later one replaces the earlier.
    QVariantMap lower;
    for (auto it = tags.begin(); it != tags.end(); ++it)
        lower.insert(it.key().toLower(), it.value().toString());
    result.title = lower.value("title").toString();
    result.artist = lower.value("artist").toString();
    result.album = lower.value("album").toString();
    result.genre = lower.value("genre").toString();
    result.track = lower.value("track").toString();
    return result;
}

QByteArray extractPicture(const QString &path, const QString &folder)
{
    // "a.mp3" becomes "a.mp3.picture.jpg", and a second extraction for the same file name
    // overwrites it.
    const QString out = QDir(folder).filePath(QFileInfo(path).fileName() + ".picture.jpg");
    QByteArray err;
    const int rc = runTool("ffmpeg",
                           {"-v", "error", "-nostdin", "-i", path, "-an", "-c:v", "copy", "-frames:v", "1",
                            "-f", "image2", "-y", out},
                           nullptr, {}, &err);
    if (rc != 0) {
        ADD_FAILURE() << "ffmpeg picture extraction failed: " << err.toStdString();
        return {};
    }
    return readFile(out);
}

// An empty result means either an empty file or one that could not be opened.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A failed ASSERT leaves only this function, so the calling test continues unless it checks
    // for a fatal failure.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace zembo::test
