#pragma once

#include "media/tags/AudioFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <random>

namespace zembo {

// What the audio player plays: the songs in playing order (shuffled or not), the same songs in
// their first order, and the current song. Entries have identity: each is its own AudioFile,
// so two entries of one path are two songs and positions are found by entry, never by path.
// Widget-free; building it may read a playlist file and check paths, so it is built off the
// main thread.
class AudioPlaylist
{
public:
    using Entry = std::shared_ptr<AudioFile>;

    // Repeat modes and the words the preference keeps for them.
    enum RepeatMode : quint32 { Song = 0, PlayList = 1, PlayListRepeat = 2, SongRepeat = 3 };
    static RepeatMode repeatModeForWord(const QString &word);
    static QString wordForRepeatMode(RepeatMode mode);

    // Lower-case extensions the player takes into a list.
    static const QStringList &playableExtensions();
    static bool isPlayable(const QString &path);

    AudioPlaylist() = default;
    // The list for the chosen file and the paths listed beside it (the folder or the search
    // results; none when nullopt). A playlist file stands for the list it names, starting
    // with its first entry.
    static AudioPlaylist build(const QString &file, const std::optional<QStringList> &paths);
    // The same for paths given as the bytes the system sees (a name need not be UTF-8): each
    // entry is its file's bytes, its text only shown.
    static AudioPlaylist build(const QByteArray &file, const std::optional<QList<QByteArray>> &paths);
    // Text paths as the bytes the system sees.
    static std::optional<QList<QByteArray>> encodedPaths(const std::optional<QStringList> &paths);

    const QList<Entry> &audioFiles() const { return m_audioFiles; }
    const QList<Entry> &backupAudioFiles() const { return m_backupAudioFiles; }
    const Entry &audioFile() const { return m_audioFile; }
    // Whether a playlist file was opened whose entries hold no song the player takes (none
    // exists, or none has a playable extension): the screen says so.
    bool holdsNoPlayableEntry() const;
    void setAudioFile(const Entry &entry) { m_audioFile = entry; }
    // The position of entry in playing order, -1 when it is not there.
    int indexOf(const Entry &entry) const;
    bool shuffleMode() const { return m_shuffleMode; }
    // Switches the shuffled order on (a new permutation from generator) or off (the first
    // order back); the current song stays current.
    void setShuffleMode(bool on, std::mt19937 &generator);

    // A shuffled copy of list (Fisher–Yates).
    static QList<Entry> shuffleArray(const QList<Entry> &list, std::mt19937 &generator);

private:
    QList<Entry> m_audioFiles;
    QList<Entry> m_backupAudioFiles;
    Entry m_audioFile;
    bool m_shuffleMode = false;
    bool m_playlistFile = false;
};

} // namespace zembo
