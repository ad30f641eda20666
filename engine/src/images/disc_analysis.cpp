/*
 * Queries a drive about its disc and builds a DiscModel from the answers: header flags, CD-Text
 * packs, two parallel track lists and finally the file offsets. The order of the steps in
 * AnalyseDisc matters, since the later corrections work on the finished lists and
 * AssignImageOffsets needs the final lengths. An optional query that fails leaves its part of the
 * model at the default, while a blank disc or an empty track list ends the analysis. The
 * copyable-status call builds such a model just long enough to classify the disc.
 */
#include "images/disc_analysis.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/byte_order.h"
#include "drive/media_profiles.h"
#include "drive/mmc.h"
#include "images/copyability.h"
#include "orvantix.h"

namespace orv {
namespace {

// The values are MMC profile numbers, such as 0x09 for CD-R and 0x1B for DVD+R. ROM profiles are
// absent, so a disc reported under one of them does not get the appendable flag.
bool RecordableProfile(uint16_t p)
{
    switch (p) {
    case 0x09: case 0x0A: case 0x11: case 0x13: case 0x14: case 0x15: case 0x16:
    case 0x1A: case 0x1B: case 0x2B: case 0x51: case 0x58:
        return true;
    default:
        return false;
    }
}

ImageTrackRecord RecordOf(const _TRACKINFORMATION& info)
{
    ImageTrackRecord t;
    t.start = info.Start;
    t.length = info.Length;
    t.type = info.Type;
    // Audio and Mode 2 are kept as whole 2352-byte sectors, other types as 2048 bytes of user
    // data. SectorPairValid in disc_model.cpp holds an opened image to the same pairing.
    t.sectorSize = (info.Type == ORV_TRACK_AUDIO || info.Type == ORV_TRACK_MODE2) ? 2352 : 2048;
    t.number = info.TrackNumber;
    t.session = info.SessionNumber;
    t.layerJumpStatus = info.LayerJumpStatus;
    t.lastLayerJumpAddress = info.LastLayerJumpAddress;
    t.layer1Address = info.Layer1Address;
    t.recordedSize = info.RecordedSize;
    return t;
}

// Asks twice: first for the 4-byte header to learn the length, then for the whole answer. Any
// failure returns without touching the model, so the disc simply counts as having no CD-Text.
void ReadCdText(HDRIVE drive, DiscModel* m)
{
    uint8_t head[4] = {};
    if (MmcReadTocPmaAtip(drive, 0, 5, 0, head, sizeof head) != ORV_OK) return;
    const uint32_t length = GetBe16(head);
    // The length field does not count its own two bytes but does count the two bytes after it. A
    // length of 38 therefore means a 40-byte answer holding 36 bytes of packs, while one below 21
    // leaves at most 18 and is ignored.
    if (length < 21) return;
    // The drive's length is capped by what one allocation length can ask for, and only what
    // it sent is kept.
    const uint32_t ask = length + 2 > 0xFFFF ? 0xFFFF : length + 2;
    std::vector<uint8_t> data(ask);
    uint32_t returned = 0;
    if (MmcReadTocPmaAtip(drive, 0, 5, 0, data.data(), static_cast<uint16_t>(ask), &returned) != ORV_OK)
        return;
    if (returned > ask) returned = ask;
    if (returned <= 4) return;
    // Three limits apply in turn: what the header announced, what arrived behind the 4-byte
    // header, and the largest block that ImageModelConsistent accepts.
    uint32_t size = length - 2;
    if (size > returned - 4) size = returned - 4;
    if (size > kMaxCdTextBytes) size = kMaxCdTextBytes;
    m->cdTextPacks.assign(data.begin() + 4, data.begin() + 4 + size);
    m->cdText.present = true;
    m->cdText.size = size;
    // Flag and section are set together, because a reader of the image expects a CDTEXT section
    // exactly when the flag is set.
    m->header.flags |= kImageCdText;
}

}  // namespace

uint32_t AnalyseDisc(HDRIVE drive, DiscModel** out)
{
    *out = nullptr;
    // Track 0 with no record asks for the number of tracks alone.
    const unsigned short count = DRV_GetTrackInformation(drive, 0, nullptr, FALSE);
    const uint16_t profile = MmcGetCurrentProfile(drive);
    if (count == 0 || profile == 0) return ORV_ERR_MEDIA_UNSUPPORTED;
    std::unique_ptr<DiscModel> model(new (std::nothrow) DiscModel);
    if (!model) return ORV_ERR_OUT_OF_MEMORY;
    DiscModel& m = *model;
    m.header.profile = profile;
    m.header.dataOffset = kImageRecordsStart;

    _MEDIAINFORMATION media;
    std::memset(&media, 0, sizeof media);
    const unsigned long rc = DRV_GetMediaInformation(drive, &media);
    if (rc != ORV_OK) return rc;
    if (media.DiscState == ORV_DISC_BLANK) return ORV_ERR_SOURCE_BLANK;

    try {
        if (RecordableProfile(profile) && media.DiscState == ORV_DISC_APPENDABLE) m.header.flags |= kImageAppendable;
        uint8_t disc[34] = {};
        // Bits 2 and 3 of byte 2 give the state of the last session; the value 1 means that it is
        // incomplete.
        if (MmcReadDiscInformation(drive, disc) == ORV_OK && ((disc[2] >> 2) & 3) == 1)
            m.header.flags |= kImageIncompleteSession;
        if (profile == 0x2B) {
            const uint32_t layer = MmcGetDvdPlusRDlLayerValue(drive, media.DiscState);
            if (layer == 4) m.header.flags |= kImageCloseMethod4;
            else if (layer == 2) m.header.flags |= kImageCloseMethod2;
        }
        if (IsCdProfile(profile)) ReadCdText(drive, &m);

        // Both records of a track or neither, so that the two lists always match.
        for (unsigned short n = 1; n <= count; ++n) {
            _TRACKINFORMATION plain, exact;
            std::memset(&plain, 0, sizeof plain);
            std::memset(&exact, 0, sizeof exact);
            if (!DRV_GetTrackInformation(drive, n, &plain, FALSE)) continue;
            if (!DRV_GetTrackInformation(drive, n, &exact, TRUE)) continue;
            m.first.push_back(RecordOf(plain));
            ImageTrackRecord e = RecordOf(exact);
            // The second list is stored without these fields, as EncodeTrackRecord writes them for
            // full records alone. Clearing them keeps the model equal to what its file would hold.
            e.layerJumpStatus = 0;
            e.lastLayerJumpAddress = e.layer1Address = e.recordedSize = 0;
            m.second.push_back(e);
        }
        if (m.first.empty()) return ORV_ERR_MEDIA_UNSUPPORTED;

        // The last track ends at its last recorded address, when that lies inside it.
        ImageTrackRecord& last = m.first.back();
        uint8_t info[48] = {};
        // Bit 1 of byte 7 says that the last recorded address is valid. Layer-jump tracks are left
        // out, since their blocks do not lie in one continuous run.
        if (MmcReadTrackInformation(drive, 1, last.number, info) == ORV_OK && (info[7] & 0x02) &&
            last.layerJumpStatus == 0) {
            const uint32_t trackSize = GetLe32(info + 24);
            const uint32_t lra = GetLe32(info + 28);
            // The sum is taken in 64 bits so that it cannot wrap. A track at 1000 with size 5000
            // and last recorded address 3499 gets length 2500; an address of 6000 would lie
            // outside and change nothing.
            if (last.start <= lra && uint64_t(lra) < uint64_t(last.start) + trackSize) {
                last.length = lra - last.start + 1;
                // The exact length must not exceed the plain one, so both lists take the shortened
                // value.
                m.second.back().length = last.length;
            }
        }

        uint8_t structure[4 + 2048] = {};
        uint32_t returned = 0;
        // Byte 2 of the structure, behind the 4-byte header, is the last one used below, so 7
        // bytes are enough.
        const bool haveStructure = MmcReadDiscStructure(drive, 0, structure, sizeof structure, &returned) == ORV_OK &&
                                   returned >= 4 + 3;
        const uint8_t bookType = haveStructure ? uint8_t(structure[4] >> 4) : 0;
        if (IsDashFamilyMedium(profile, bookType)) {
            if (m.first.size() > 1) {
                for (size_t i = 0; i < m.first.size(); ++i) {
                    uint8_t t[48] = {};
                    if (MmcReadTrackInformation(drive, 1, m.first[i].number, t) != ORV_OK) continue;
                    if (m.first[i].layerJumpStatus == 0) {
                        m.first[i].trackSize = m.second[i].trackSize = GetLe32(t + 24);
                    }
                    // Bits 6 and 7 of byte 6 mark a blank or a reserved track, and the field at 16
                    // holds the free blocks. Either one marks the track as not fully recorded.
                    if (t[6] > 63 || GetLe32(t + 16) > 0) m.first[i].flags |= 1;
                }
            }
            // Profile 0x10 is DVD-ROM, under which a drive may also present a recorded disc. The
            // book type, the layer count and the number of tracks then choose the recordable
            // profile: a DVD-R book with two layers gives 0x15 for one track and 0x16 for more.
            if (profile == 0x10) {
                const bool twoLayers = haveStructure && ((structure[4 + 2] >> 5) & 3) != 0;
                const bool one = m.first.size() == 1;
                if (media.BookTypes & ORV_BOOK_DVD_R)
                    m.header.profile = !twoLayers ? 0x11 : (one ? 0x15 : 0x16);
                else if (media.BookTypes & ORV_BOOK_DVD_RW)
                    m.header.profile = one ? 0x13 : 0x14;
            }
        }
        if (!AssignImageOffsets(&m)) return ORV_ERR_OUT_OF_MEMORY;
    } catch (const std::bad_alloc&) {
        return ORV_ERR_OUT_OF_MEMORY;
    }
    *out = model.release();
    return ORV_OK;
}

}  // namespace orv

using namespace orv;

unsigned long ORV_CALL CPY_GetCopyableStatusDriveToDrive(HDRIVE drive, unsigned long mediaBit,
                                                         unsigned long writeMode)
{
    if (!drive || drive == ORV_INVALID_HANDLE_VALUE) return ORV_ERR_INVALID_HANDLE;
    DiscModel* model = nullptr;
    // A disc that cannot be analysed is answered with 0, the same value as one that is not
    // copyable.
    if (AnalyseDisc(drive, &model) != ORV_OK) return 0;
    const uint32_t value = Copyability(SourceKind(*model), MediaBitToProfile(mediaBit), writeMode);
    FreeDiscModel(model);
    return value;
}
