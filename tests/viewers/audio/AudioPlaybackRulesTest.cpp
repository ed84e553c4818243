/*
 * Checks with plain values the rules for moving between songs, ending a song, cycling the repeat
 * mode, labelling times and seeking. The rules are called directly, so no player or sound server
 * takes part, and the tests share no state. An empty optional stands for "no move".
 */
#include "viewers/audio/AudioPlaybackRules.h"

#include <gtest/gtest.h>

using namespace zembo;
using namespace zembo::AudioPlaybackRules;

TEST(AudioPlaybackRules, NextAndPrevious)
{
    struct Case
    {
        int current, count;
        Direction direction;
        AudioPlaylist::RepeatMode mode;
        std::optional<int> expected;
    };
    const auto P = Direction::Previous, N = Direction::Next;
    // Indexes count from 0. Next from 2 of 3 wraps to 0 only under PlayListRepeat; Previous at 0
    // never wraps, and a single song, no current song (-1) or an empty list gives no move.
    const Case cases[] = {
        {0, 3, N, AudioPlaylist::Song, 1},
        {2, 3, N, AudioPlaylist::PlayList, std::nullopt},
        {2, 3, N, AudioPlaylist::PlayListRepeat, 0},
        {0, 1, N, AudioPlaylist::PlayListRepeat, std::nullopt},
        {0, 3, P, AudioPlaylist::PlayListRepeat, std::nullopt},
        {2, 3, P, AudioPlaylist::Song, 1},
        {-1, 3, N, AudioPlaylist::PlayList, std::nullopt},
        {0, 0, N, AudioPlaylist::PlayListRepeat, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(movedIndex(c.current, c.count, c.direction, c.mode), c.expected)
            << c.current << " of " << c.count << " mode " << int(c.mode);
}

TEST(AudioPlaybackRules, EndOfASongPerModeAndOneRetry)
{
    EXPECT_EQ(songEnded(true, false, AudioPlaylist::Song), SongEnd::RewindAndPause);
    EXPECT_EQ(songEnded(true, false, AudioPlaylist::SongRepeat), SongEnd::RewindAndPlay);
    EXPECT_EQ(songEnded(true, false, AudioPlaylist::PlayList), SongEnd::Next);
    EXPECT_EQ(songEnded(true, false, AudioPlaylist::PlayListRepeat), SongEnd::NextOrSameAgain);
    // A failed end ignores SongRepeat: it gives Retry while the second argument is false, then
    // GiveUp.
    EXPECT_EQ(songEnded(false, false, AudioPlaylist::SongRepeat), SongEnd::Retry);
    EXPECT_EQ(songEnded(false, true, AudioPlaylist::SongRepeat), SongEnd::GiveUp);
}

TEST(AudioPlaybackRules, RepeatButtonCycle)
{
    AudioPlaylist::RepeatMode mode = AudioPlaylist::Song;
    QStringList words;
    for (int i = 0; i < 4; ++i) {
        mode = nextRepeatMode(mode);
        words << AudioPlaylist::wordForRepeatMode(mode);
    }
    EXPECT_EQ(words, (QStringList{"SongRepeat", "PlayListRepeat", "PlayList", "Song"}));
}

TEST(AudioPlaybackRules, SeekLabels)
{
    // Minutes do not carry into hours: 3725 s is 62 * 60 + 5.
    EXPECT_EQ(stringForInterval(3725), "62:05");
    EXPECT_EQ(stringForInterval(59.6), "01:00");
    EXPECT_EQ(stringForInterval(0.4), "00:00");
    EXPECT_EQ(remainderText(59.6, 0), "-01:00");
    EXPECT_EQ(remainderText(59.6, 59.6), "-00:00");
    // A position past the duration drops the minus sign.
    EXPECT_EQ(remainderText(59.6, 60), "0:00");
}

TEST(AudioPlaybackRules, HeldButtonsSeekWithinTheSong)
{
    EXPECT_EQ(seekStep(10, 60, Direction::Next), 12.0);
    // A step is 2 s, and one that would pass the end (59 + 2 > 60) or land on 0 (2 - 2) is
    // refused.
    EXPECT_EQ(seekStep(59, 60, Direction::Next), std::nullopt);
    EXPECT_EQ(seekStep(3, 60, Direction::Previous), 1.0);
    EXPECT_EQ(seekStep(2, 60, Direction::Previous), std::nullopt);
}
