#pragma once

#include "AudioPlaylist.h"

#include <QString>

#include <optional>

namespace zembo {

// The audio player's widget-free rules: where next and previous lead, what the end of a song
// does under each repeat mode, the repeat button's cycle and the seek labels' texts.
namespace AudioPlaybackRules {

enum class Direction { Previous, Next };

// The position the song moves to from current (in a list of count songs), or nothing: no wrap
// backwards; forwards from the last song only in PlayListRepeat with more than one song.
std::optional<int> movedIndex(int current, int count, Direction direction, AudioPlaylist::RepeatMode mode);

// What the end of a song does.
enum class SongEnd {
    Retry,           // decoding failed for the first time: play the song again
    GiveUp,          // decoding failed again: show the play button
    RewindAndPause,  // Song: back to the start, paused, play button shown
    RewindAndPlay,   // SongRepeat: back to the start, playing
    Next,            // PlayList: the next song when there is one, else the play button
    NextOrSameAgain, // PlayListRepeat: the next song, wrapping, or the same one again
};
SongEnd songEnded(bool successfully, bool alreadyRetried, AudioPlaylist::RepeatMode mode);

// The repeat button's cycle: Song → SongRepeat → PlayListRepeat → PlayList → Song.
AudioPlaylist::RepeatMode nextRepeatMode(AudioPlaylist::RepeatMode mode);

// "%02d:%02d" of the time to the nearest whole second, as minutes and seconds.
QString stringForInterval(double seconds);
// The remainder label: "-" and the time left, or "0:00" once the position passes the end.
QString remainderText(double duration, double position);

// The previous button's tap: back to the previous song before 5 s of play, else a restart.
constexpr double restartAfterSeconds = 5.0;
// A held button seeks this far every seekStepMs after holdBeforeSeekMs.
constexpr double seekStepSeconds = 2.0;
constexpr int seekStepMs = 100;
constexpr int holdBeforeSeekMs = 1000;
// One seek step while a button is held: the new time, or nothing when it would leave the song.
std::optional<double> seekStep(double position, double duration, Direction direction);

} // namespace AudioPlaybackRules

} // namespace zembo
