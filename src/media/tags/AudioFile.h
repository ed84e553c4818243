#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>

namespace zembo {

// The tags of one audio file: title, artist, album, duration, composer, genre, track and
// disk number, and a cover image. Construction touches no file; the tags are read once, on
// the first question, chosen by the lower-case extension: "mp3" through TagLib, which is
// handed only files that begin with an ID3v2 tag or MPEG audio frames and reads the tags
// alone (the duration comes from the first frame; a tag of more than 64 MiB or 10,000 frames
// is read by our own ID3v2 reader instead, which keeps no frame), "m4a", "m4r", "aac" and "alac" through
// our own MPEG-4 atom walk; other extensions have no tags. No read scans the audio. Nothing
// here fails: an unreadable file has the file name as its title and no other tag.
//
// Not thread-safe: each thread makes its own reader.
class AudioFile
{
public:
    explicit AudioFile(const QString &path);
    // A path given as the bytes the system sees (a name need not be UTF-8); its text is shown.
    explicit AudioFile(const QByteArray &pathBytes);

    // The title tag, else the file name without its extension.
    QString title() const;
    // The artist tag, else the album-artist tag, else a null string.
    QString artist() const;
    QString album() const;
    QString composer() const;
    QString genre() const;
    // Numbers (or decimal strings); null when absent. Read them with toDouble().
    QVariant duration() const;
    QVariant trackNumber() const;
    QVariant diskNumber() const;
    // The MPEG-4 cover, else "folder.jpg" or "cover.jpg" beside the file, else (MP3) the
    // ID3v2 picture; a null image when there is none. Read anew on every call.
    QImage cover() const;

    QString filePath() const { return m_filePath; }
    void setFilePath(const QString &path) { m_filePath = path; }
    // The path as the system names the file: the bytes given, else filePath in UTF-8 (a name
    // that is not UTF-8 has no exact text form, so whoever found it by its bytes sets them).
    QByteArray pathBytes() const;
    void setPathBytes(const QByteArray &bytes) { m_pathBytes = bytes; }
    // The tags read, by key ("title", "album artist", "approximate duration in seconds",
    // ...); empty when none was found.
    QVariantMap fileInfoDict() const;
    void setFileInfoDict(const QVariantMap &tags);
    bool isDebugging() const { return m_debug; }
    void setDebug(bool debug) { m_debug = debug; }
    // Stops the tag read of an MP3 file between two frames once set (the caller's, alive
    // while the reader reads).
    void setStop(const std::atomic<bool> *stop) { m_stop = stop; }
    bool isMoovRead() const { return m_moovRead; }
    void setMoovRead(bool moovRead) { m_moovRead = moovRead; }

    // Reads the tags unless already done.
    void initFileInfo() const;
    // The tags of an MP3 file, under the same keys; empty on failure or when the file does
    // not begin like an MP3 file.
    // Paths are the bytes the system sees.
    // A read whose stop is set ends between two frames of the tag, with the tags read so far
    // and no duration.
    static QVariantMap id3TagsForPath(const QByteArray &path, const std::atomic<bool> *stop = nullptr);
    // The tags of an MPEG-4 file; empty when none was found. Also records where the cover is.
    QVariantMap mpeg4TagsForPath(const QByteArray &path) const;

private:
    QVariant value(const char *key) const;
    QString text(const char *key) const;
    QImage mpeg4Cover() const;

    QString m_filePath;
    QByteArray m_pathBytes;
    mutable QVariantMap m_fileInfoDict;
    mutable quint64 m_coverOffset = 0;
    mutable bool m_initialized = false;
    bool m_debug = false;
    mutable bool m_moovRead = false;
    const std::atomic<bool> *m_stop = nullptr;
};

} // namespace zembo
