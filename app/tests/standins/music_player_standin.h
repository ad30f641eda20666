// Test-only stand-in of the preview player and of the document's track query: the play state
// moves as the player would move it, nothing is heard, every call is logged, and the test
// queues the graph's events and answers the mixer and the track query.
#pragma once
#include "jobs/music_player.h"

#include <deque>
#include <string>
#include <vector>

struct MusicPlayerRecord {
    std::vector<std::string> calls;  // "Play", "Stop", "Pause", "Resume", "ToggleMute", ...
    std::deque<long> events;         // graph events GetEvent hands out, in order
    int freedEvents = 0;
    int muteAnswer = 0;              // the mixer's master mute
    int getMuteCalls = 0;
    std::string Joined() const;
};

MusicPlayerRecord& StandInPlayer();
