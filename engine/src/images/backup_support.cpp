// CPY_GetBackupSupportMedia: an appendable CD can be backed up only while every session holds
// one track.
#include <cstring>

#include "drive/media_info.h"
#include "drive/media_profiles.h"
#include "drive/mmc.h"
#include "orvantix.h"

using namespace orv;

// Filters out the media the rule does not concern, answering ORV_OK for non-CD profiles and for
// CDs that are not appendable, then walks the tracks and compares each track's number with its
// session's.
unsigned long ORV_CALL CPY_GetBackupSupportMedia(HDRIVE drive)
{
    if (!drive || drive == ORV_INVALID_HANDLE_VALUE) return ORV_ERR_INVALID_HANDLE;
    if (!IsCdProfile(MmcGetCurrentProfile(drive))) return ORV_OK;
    _MEDIAINFORMATION info;
    std::memset(&info, 0, sizeof info);
    const unsigned long rc = GetCdMediaInformation(drive, &info);
    if (rc != ORV_OK) return rc;
    if (info.DiscState != ORV_DISC_APPENDABLE) return ORV_OK;

    uint8_t disc[34] = {};
    uint32_t lastTrack = 0;
    if (MmcReadDiscInformation(drive, disc) == ORV_OK) lastTrack = uint32_t(disc[11]) << 8 | disc[6];
    for (uint32_t track = 1; track <= lastTrack; ++track) {
        uint8_t data[48] = {};
        const unsigned long r = MmcReadTrackInformation(drive, 1, track, data);
        if (r != ORV_OK) return r;
        // Both count from 1, so they agree throughout only with one track per session: 1/1, 2/2. A
        // second track in session 1 gives 2/1 and is refused.
        const uint16_t number = uint16_t(data[32] << 8 | data[2]);
        const uint16_t session = uint16_t(data[33] << 8 | data[3]);
        if (number != session) return ORV_ERR_MEDIA_UNSUPPORTED;
    }
    return ORV_OK;
}
