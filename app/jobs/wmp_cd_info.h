// Track names of an audio CD looked up through the in-process media player.
#pragma once
#include <windows.h>

class WmpCdInfo {
public:
    WmpCdInfo();
    ~WmpCdInfo();
    WmpCdInfo(const WmpCdInfo&) = delete;
    WmpCdInfo& operator=(const WmpCdInfo&) = delete;

    // Low 16 bits: the track count (0 when nothing was read). On success *pppTitles and
    // *pppArtists are arrays of count + 1 strings (entry 0 empty) that the caller frees.
    DWORD GetCdInfo(wchar_t*** pppTitles, wchar_t*** pppArtists, int nDrive);
};
