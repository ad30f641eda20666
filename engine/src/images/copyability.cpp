/*
 * Decides whether a source disc can be copied to a target and which writer does it. SourceKind
 * reduces a disc model to a kind from 1 to 22, or 0 if it has none. Copyability looks that kind up
 * in a fixed table by target profile and write mode, and WriterFamily maps kind, target and mode
 * to the family whose writer runs. The table and WriterFamily are separate rules, so a change to
 * one kind or target usually has to be made in both. Nothing here touches a drive or keeps state.
 */
#include "images/copyability.h"

#include "drive/media_profiles.h"
#include "images/disc_image.h"
#include "orvantix.h"

namespace orv {
namespace {

// Target profiles in column order.
const uint16_t kTargets[12] = {0x09, 0x0A, 0x11, 0x13, 0x14, 0x15, 0x16, 0x1A, 0x1B, 0x2B, 0x51, 0x58};

// One row per source kind 1-22: three digits (write modes 1, 2, 3) per target column.
const char* const kTable[22] = {
    /*  1 */ "111" "111" "111" "411" "411" "001" "000" "100" "111" "111" "000" "000",
    /*  2 */ "111" "111" "000" "400" "400" "000" "000" "400" "000" "000" "000" "000",
    /*  3 */ "111" "111" "000" "000" "000" "000" "000" "000" "000" "000" "000" "000",
    /*  4 */ "111" "111" "000" "000" "000" "000" "000" "000" "000" "000" "000" "000",
    /*  5 */ "111" "111" "000" "000" "000" "000" "000" "000" "000" "000" "000" "000",
    /*  6 */ "111" "111" "000" "000" "000" "000" "000" "000" "000" "000" "000" "000",
    /*  7 */ "222" "222" "111" "411" "411" "001" "000" "100" "111" "111" "000" "000",
    /*  8 */ "000" "000" "111" "111" "111" "000" "000" "400" "000" "000" "000" "000",
    /*  9 */ "222" "222" "111" "111" "111" "001" "000" "100" "111" "111" "000" "000",
    /* 10 */ "222" "222" "111" "411" "411" "001" "000" "100" "111" "111" "000" "000",
    /* 11 */ "000" "000" "000" "400" "400" "000" "000" "400" "111" "111" "000" "000",
    /* 12 */ "222" "222" "111" "411" "411" "001" "000" "100" "111" "111" "000" "000",
    /* 13 */ "222" "222" "222" "222" "222" "001" "000" "200" "222" "111" "000" "000",
    /* 14 */ "000" "000" "000" "600" "600" "000" "000" "600" "222" "111" "000" "000",
    /* 15 */ "222" "222" "222" "222" "222" "001" "000" "200" "222" "111" "000" "000",
    /* 16 */ "222" "222" "222" "222" "222" "001" "000" "200" "222" "111" "000" "000",
    /* 17 */ "000" "000" "000" "000" "000" "110" "110" "000" "000" "000" "000" "000",
    /* 18 */ "000" "000" "000" "000" "000" "000" "000" "000" "000" "000" "111" "000",
    /* 19 */ "000" "000" "000" "000" "000" "000" "000" "000" "000" "000" "111" "000",
    /* 20 */ "000" "000" "000" "000" "000" "000" "000" "000" "000" "000" "000" "111",
    /* 21 */ "000" "000" "000" "000" "000" "000" "000" "000" "000" "000" "000" "111",
    /* 22 */ "000" "000" "000" "000" "000" "000" "000" "000" "000" "000" "222" "000",
};

// Counts records, not sessions: two tracks in one session already make the "more" kind.
uint32_t OneOrMore(const DiscModel& m, uint32_t one, uint32_t more)
{
    return m.first.size() > 1 ? more : one;
}

}  // namespace

uint32_t SourceKind(const DiscModel& m)
{
    if (m.first.empty()) return 0;
    switch (m.header.profile) {
    case 0x08: case 0x09: case 0x0A: {
        // Mixed track types must be caught before the switch below, which looks at the first track
        // alone. One audio track after a data track is enough to give kind 6.
        for (const ImageTrackRecord& t : m.first)
            if (t.type != m.first[0].type) return 6;
        switch (m.first[0].type) {
        case ORV_TRACK_MODE1: return OneOrMore(m, 1, 2);
        case ORV_TRACK_MODE2: return OneOrMore(m, 3, 4);
        case ORV_TRACK_AUDIO: return 5;
        default: return 0;
        }
    }
    case 0x10: return 16;
    case 0x11: case 0x14: return OneOrMore(m, 7, 8);
    case 0x12: case 0x13: return 9;
    case 0x15: return 15;
    case 0x16: return 17;
    case 0x1A: return 12;
    case 0x1B: return OneOrMore(m, 10, 11);
    case 0x2B: return OneOrMore(m, 13, 14);
    case 0x50: return 22;
    case 0x51: return OneOrMore(m, 18, 19);
    case 0x58: return OneOrMore(m, 20, 21);
    default: return 0;
    }
}

// Each row is one string of 36 digits, three per target. Kind 7 on target 0x13 (column 3) in mode
// 1 reads index 3 * 3 + 0 = 9, which is '4'; mode 2 reads index 10, which is '1'. A 0 means not
// copyable, and the range check keeps both indexes inside the table.
uint32_t Copyability(uint32_t kind, uint16_t targetProfile, uint32_t writeMode)
{
    if (kind < 1 || kind > 22 || writeMode < 1 || writeMode > 3) return 0;
    for (int column = 0; column < 12; ++column)
        if (kTargets[column] == targetProfile)
            return static_cast<uint32_t>(kTable[kind - 1][column * 3 + writeMode - 1] - '0');
    return 0;
}

// For targets 0x13 and 0x14 the mode can change the family: kind 7 goes to 0x13 in mode 1 and to
// 0x11 in modes 2 and 3. Kind 8 stays with 0x11 in every mode, while kinds 2 and 11 have a writer
// in mode 1 only.
uint16_t WriterFamily(const DiscModel& model, uint16_t target, uint32_t writeMode)
{
    const uint32_t k = SourceKind(model);
    switch (target) {
    case 0x09: case 0x0A: return 0x09;
    case 0x11: return 0x11;
    case 0x13: case 0x14:
        if (k == 8) return 0x11;
        if (k == 2 || k == 11) return writeMode == 1 ? 0x13 : kNoWriterFamily;
        if (k == 1 || k == 7 || k == 9 || k == 10 || (k >= 12 && k <= 16))
            return writeMode == 1 ? 0x13 : 0x11;
        return kNoWriterFamily;
    // The write mode alone picks between these two families, which share their branches in
    // WriteSessions.
    case 0x15: return writeMode == 3 ? 0x15 : 0x16;
    case 0x1A: case 0x1B: case 0x2B: return target;
    case 0x51: return (k == 18 || k == 19 || k == 22) ? 0x51 : kNoWriterFamily;
    case 0x58: return (k >= 20 && k <= 22) ? 0x58 : kNoWriterFamily;
    default: return kNoWriterFamily;
    }
}

}  // namespace orv

using namespace orv;

unsigned long ORV_CALL CPY_GetCopyableStatusFileToDrive(HDISKIMAGE handle, unsigned long mediaBit,
                                                        unsigned long writeMode)
{
    DiskImage* image = LookupDiskImage(handle);
    if (!image) return ORV_ERR_INVALID_HANDLE;
    // Returns the table digit as it stands. The values 4 and 6 are not folded into 3 here, as
    // DispatchDiscCopy does for its writers.
    return Copyability(SourceKind(*image->model), MediaBitToProfile(mediaBit), writeMode);
}
