#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zembo {

// The reader of M3U playlists (".m3u" and ".m3u8" in any case). Lines are split at LF and at
// CR; empty lines and lines starting with "#" are passed over; "file://" lines are decoded to
// paths, other URLs are skipped (nothing is fetched); an absolute path stands as it is, any
// other line is relative to the playlist's folder (leading out of it is ordinary M3U). Only
// entries naming a regular file (links followed) are kept, so a folder, FIFO or device named
// like a song never reaches the player.
//
// Names on disk are bytes, and entries are resolved as bytes: a line names the file whose
// name is its bytes. Where no such file exists and the line is no UTF-8 (a ".m3u" written in
// Windows-1252), the file named by its UTF-8 spelling is taken. A byte-order mark is dropped;
// a playlist in UTF-16 (with its mark) is read as text and its names taken in UTF-8. At most
// `maximumBytes` of the file and `maximumEntries` entries are read. Reads and checks the file
// system: call it off the main thread.
class M3UPlaylist
{
public:
    static constexpr qint64 maximumBytes = 16 * 1024 * 1024;
    static constexpr int maximumEntries = 100000;

    // Whether a path (given as bytes) answers true for the kept entries.
    using FileCheck = std::function<bool(const QByteArray &path)>;

    // Whether path names a playlist by its extension.
    static bool isPlaylistPath(const QString &path);

    // The existing entries of the playlist at path as path bytes, in file order (duplicates
    // stay); nothing when there is no file there; an empty list when it cannot be read.
    static std::optional<QList<QByteArray>> playlistFromPath(const QString &path);
    // The same for a path given as the bytes the system sees (a name need not be UTF-8).
    static std::optional<QList<QByteArray>> playlistFromPath(const QByteArray &path);

    // The entries of playlist bytes, relative ones taken from folder (bytes); forceUtf8 for
    // ".m3u8" files (no Windows-1252 spelling is tried).
    static QList<QByteArray> entries(const QByteArray &bytes, const QByteArray &folder, bool forceUtf8,
                                     const FileCheck &isRegularFile);

    // A regular file at path, links followed.
    static bool isRegularFile(const QByteArray &path);

private:
    // The playlist's bytes without a byte-order mark; UTF-16 text re-encoded as UTF-8.
    static QByteArray text(const QByteArray &bytes);
    // The path a line names (file URLs decoded), or nothing for other URLs and NUL.
    static std::optional<QByteArray> entryPath(const QByteArray &line, const QByteArray &folder);
};

} // namespace zembo
