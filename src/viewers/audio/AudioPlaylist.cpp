/*
 * Builds the list of songs to play and keeps its order. build turns a playlist file, a list of
 * paths or a single file into entries and picks the current one, m_audioFile, which is null or one
 * of the objects in m_audioFiles. m_backupAudioFiles remembers the built order, so setShuffleMode
 * can restore it.
 */
#include "AudioPlaylist.h"

#include "M3UPlaylist.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

namespace zembo {

namespace {

// A word's position is cast to and from RepeatMode, so the order here must match the enum's
// values.
const QStringList &repeatWords()
{
    static const QStringList words = {QStringLiteral("Song"), QStringLiteral("PlayList"),
                                      QStringLiteral("PlayListRepeat"), QStringLiteral("SongRepeat")};
    return words;
}

} // namespace

AudioPlaylist::RepeatMode AudioPlaylist::repeatModeForWord(const QString &word)
{
    const qsizetype i = repeatWords().indexOf(word);
    // An unknown word falls back to Song; in the other direction, a mode outside the list gives
    // the first word.
    return i < 0 ? Song : RepeatMode(i);
}

QString AudioPlaylist::wordForRepeatMode(RepeatMode mode)
{
    return repeatWords().value(int(mode), repeatWords().first());
}

const QStringList &AudioPlaylist::playableExtensions()
{
    // What the desktop's GStreamer plays beyond the classic set: FLAC, Ogg and Opus.
    static const QStringList extensions = {
        QStringLiteral("aac"),  QStringLiteral("aiff"), QStringLiteral("aif"), QStringLiteral("aifc"),
        QStringLiteral("amr"),  QStringLiteral("alac"), QStringLiteral("caf"), QStringLiteral("m4a"),
        QStringLiteral("m4r"),  QStringLiteral("mp2"),  QStringLiteral("mp3"), QStringLiteral("mpga"),
        QStringLiteral("pcm"),  QStringLiteral("snd"),  QStringLiteral("wav"), QStringLiteral("wma"),
        QStringLiteral("flac"), QStringLiteral("ogg"),  QStringLiteral("oga"), QStringLiteral("opus")};
    return extensions;
}

bool AudioPlaylist::isPlayable(const QString &path)
{
    // Judges by the name alone, without opening the file: "Song.MP3" has the suffix "mp3" and
    // passes.
    return playableExtensions().contains(QFileInfo(path).suffix().toLower());
}

AudioPlaylist AudioPlaylist::build(const QString &file, const std::optional<QStringList> &paths)
{
    return build(QFile::encodeName(file), encodedPaths(paths));
}

std::optional<QList<QByteArray>> AudioPlaylist::encodedPaths(const std::optional<QStringList> &paths)
{
    // No list stays distinct from an empty one here, though build treats both as a request for the
    // single file.
    if (!paths)
        return std::nullopt;
    QList<QByteArray> bytes;
    bytes.reserve(paths->size());
    for (const QString &path : *paths)
        bytes << QFile::encodeName(path);
    return bytes;
}

AudioPlaylist AudioPlaylist::build(const QByteArray &file, const std::optional<QList<QByteArray>> &paths)
{
    // An entry names its file by the bytes; its text (which may read U+FFFD) is for showing.
    auto entryFor = [](const QByteArray &bytes) { return std::make_shared<AudioFile>(bytes); };
    AudioPlaylist playlist;
    if (M3UPlaylist::isPlaylistPath(QFile::decodeName(file))) {
        if (std::optional<QList<QByteArray>> named = M3UPlaylist::playlistFromPath(file)) {
            playlist.m_playlistFile = true;
            // A playlist that names nothing falls through to the code below, with m_playlistFile
            // already set.
            if (!named->isEmpty()) {
                // The list the playlist names, starting with its first entry.
                const QByteArray &first = named->first();
                for (const QByteArray &bytes : std::as_const(*named)) {
                    if (!isPlayable(QFile::decodeName(bytes)))
                        continue;
                    auto entry = entryFor(bytes);
                    playlist.m_audioFiles << entry;
                    if (bytes == first)
                        playlist.m_audioFile = entry;
                }
                // If the playlist's first entry is not playable there is no current song, and the
                // whole list is dropped even when later entries could play.
                if (!playlist.m_audioFile)
                    playlist.m_audioFiles.clear();
                playlist.m_backupAudioFiles = playlist.m_audioFiles;
                return playlist;
            }
        }
    }
    // For a playlist file the caller's paths are ignored. The empty list leads to the last branch,
    // where the playlist itself becomes the single entry.
    std::optional<QList<QByteArray>> list =
        playlist.m_playlistFile ? std::optional<QList<QByteArray>>(QList<QByteArray>()) : paths;
    if (list && !list->isEmpty()) {
        for (const QByteArray &path : std::as_const(*list)) {
            if (!isPlayable(QFile::decodeName(path)))
                continue;
            auto entry = entryFor(path);
            playlist.m_audioFiles << entry;
            if (path == file)
                playlist.m_audioFile = entry;
        }
        // The same rule as above: when the requested file is not among the playable paths, the
        // result is empty.
        if (!playlist.m_audioFile)
            playlist.m_audioFiles.clear();
    } else {
        playlist.m_audioFile = entryFor(file);
        playlist.m_audioFiles = {playlist.m_audioFile};
    }
    playlist.m_backupAudioFiles = playlist.m_audioFiles;
    return playlist;
}

bool AudioPlaylist::holdsNoPlayableEntry() const
{
    // True for a playlist file with no current entry, or whose current entry is the playlist
    // itself, as its suffix is not a playable one.
    return m_playlistFile && !(m_audioFile && isPlayable(m_audioFile->filePath()));
}

int AudioPlaylist::indexOf(const Entry &entry) const
{
    // Entries are compared as shared pointers, so two entries for the same path have different
    // positions. A null entry gives -1.
    return entry ? int(m_audioFiles.indexOf(entry)) : -1;
}

void AudioPlaylist::setShuffleMode(bool on, std::mt19937 &generator)
{
    m_shuffleMode = on;
    // Switching on shuffles the present order; switching off returns to the built one. The current
    // entry stays the same, but its index may change.
    m_audioFiles = on ? shuffleArray(m_audioFiles, generator) : m_backupAudioFiles;
}

QList<AudioPlaylist::Entry> AudioPlaylist::shuffleArray(const QList<Entry> &list, std::mt19937 &generator)
{
    QList<Entry> shuffled = list;
    // A Fisher-Yates shuffle from the end. With three entries, the last swaps with one of 0 to 2,
    // then the middle with 0 or 1, giving 3 x 2 = 6 equally likely orders. An empty list starts at
    // -1 and skips the loop.
    for (qsizetype i = shuffled.size() - 1; i > 0; --i) {
        std::uniform_int_distribution<qsizetype> pick(0, i);
        std::swap(shuffled[i], shuffled[pick(generator)]);
    }
    return shuffled;
}

} // namespace zembo
