/*
 * Answers what the player should do next from the values passed in, keeping no state, so the
 * caller has to carry the answer out. An empty optional means there is nowhere to move or seek to.
 */
#include "AudioPlaybackRules.h"

#include <cmath>

namespace zembo::AudioPlaybackRules {

std::optional<int> movedIndex(int current, int count, Direction direction, AudioPlaylist::RepeatMode mode)
{
    // Also catches an empty list and the -1 of a song that was not found.
    if (current < 0 || current >= count)
        return std::nullopt;
    if (direction == Direction::Previous)
        return current >= 1 ? std::optional<int>(current - 1) : std::nullopt;
    if (current < count - 1)
        return current + 1;
    if (mode == AudioPlaylist::PlayListRepeat && count > 1)
        return 0;
    return std::nullopt;
}

SongEnd songEnded(bool successfully, bool alreadyRetried, AudioPlaylist::RepeatMode mode)
{
    // Failure is judged before the repeat mode, so a song gets one retry in every mode.
    if (!successfully)
        return alreadyRetried ? SongEnd::GiveUp : SongEnd::Retry;
    switch (mode) {
    case AudioPlaylist::Song:
        return SongEnd::RewindAndPause;
    case AudioPlaylist::SongRepeat:
        return SongEnd::RewindAndPlay;
    case AudioPlaylist::PlayList:
        return SongEnd::Next;
    case AudioPlaylist::PlayListRepeat:
        return SongEnd::NextOrSameAgain;
    }
    return SongEnd::RewindAndPause;
}

AudioPlaylist::RepeatMode nextRepeatMode(AudioPlaylist::RepeatMode mode)
{
    switch (mode) {
    case AudioPlaylist::Song:
        return AudioPlaylist::SongRepeat;
    case AudioPlaylist::SongRepeat:
        return AudioPlaylist::PlayListRepeat;
    case AudioPlaylist::PlayListRepeat:
        return AudioPlaylist::PlayList;
    case AudioPlaylist::PlayList:
        return AudioPlaylist::Song;
    }
    return AudioPlaylist::Song;
}

QString stringForInterval(double seconds)
{
    // Rounding comes before the split, so 59.6 reads "01:00" and not "00:60". Minutes are not
    // folded into hours: 3725 reads "62:05". NaN and infinity count as zero.
    const long long s = std::llround(std::isfinite(seconds) ? seconds : 0.0);
    return QString::asprintf("%02lld:%02lld", s / 60, s % 60);
}

QString remainderText(double duration, double position)
{
    const double left = duration - position;
    // Exactly zero left still takes the first branch and reads "-00:00".
    return left >= 0 ? QStringLiteral("-") + stringForInterval(left) : QStringLiteral("0:00");
}

std::optional<double> seekStep(double position, double duration, Direction direction)
{
    const double moved =
        direction == Direction::Previous ? position - seekStepSeconds : position + seekStepSeconds;
    // Both ends are excluded: back from 2.5 gives 0.5, but back from 2.0 gives nothing.
    if (direction == Direction::Previous ? moved > 0 : moved < duration)
        return moved;
    return std::nullopt;
}

} // namespace zembo::AudioPlaybackRules
