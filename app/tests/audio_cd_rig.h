// The audio CD the ripping tests read from the reader on R: (two tracks with CD-Text: "First"
// by "Singer A", 4 s, and "Second" by "Singer B", 6 s), and the watch that sees J9's dialog
// through the rip of each track.
#pragma once
#include <windows.h>

#include "cdtext_packs.h"
#include "ripping_watch.h"
#include "vdrive/discs.h"

inline vdrive::Disc TwoTrackAudioCd()
{
    vdrive::CdDisc disc = vdrive::CdDisc::Rom();
    disc.Audio(300).Audio(450, 0);
    disc.CdText(CdTextPacks({{0x09, {{0x80, {"ALBUM", "First", "Second"}}, {0x81, {"BAND", "Singer A", "Singer B"}}}, 2}}));
    return disc.Closed();
}

// R:'s folder in the prefix (its root must parse as an item ID), then the watch, which announces
// R:'s arrival once a rip has released the drive.
inline void StartCdRipWatch(RipWatch& rip)
{
    ::CreateDirectoryW(L"T:\\cdrom-r", nullptr);
    rip.arrivalLetter = 'R';
    rip.Start();
}
