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
// like a song never reaches the player. Text: a UTF-8 byte-order mark is dropped; ".m3u8" is
// UTF-8, ".m3u" UTF-8 when valid, else Windows-1252. At most `maximumBytes` of the file and
// `maximumEntries` entries are read. Reads and checks the file system: call it off the main
// thread.
class M3UPlaylist
{
public:
    static constexpr qint64 maximumBytes = 16 * 1024 * 1024;
    static constexpr int maximumEntries = 100000;

    // Whether a path answers true for the kept entries.
    using FileCheck = std::function<bool(const QString &path)>;

    // Whether path names a playlist by its extension.
    static bool isPlaylistPath(const QString &path);

    // The existing entries of the playlist at path, in file order (duplicates stay); nothing
    // when there is no file there; an empty list when it cannot be read.
    static std::optional<QStringList> playlistFromPath(const QString &path);

    // The entries of playlist text bytes, relative ones taken from folder; forceUtf8 for
    // ".m3u8" files.
    static QStringList entries(const QByteArray &bytes, const QString &folder, bool forceUtf8,
                               const FileCheck &isRegularFile);

    // A regular file at path, links followed.
    static bool isRegularFile(const QString &path);

private:
    static QString decode(const QByteArray &bytes, bool forceUtf8);
    static std::optional<QString> entryPath(const QString &line, const QString &folder);
};

} // namespace zembo
