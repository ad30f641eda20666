// The disc in a virtual drive: sessions and tracks over a sparse block store. Reading commands
// answer from this model; recording commands change it.
#pragma once

#include "vdrive/bytes.h"
#include "vdrive/scsi.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vdrive {

namespace profile {
constexpr uint16_t kNone = 0x0000, kCdRom = 0x0008, kCdR = 0x0009, kCdRw = 0x000A,
                   kDvdRom = 0x0010, kDvdMinusR = 0x0011, kDvdRam = 0x0012,
                   kDvdMinusRwRestricted = 0x0013, kDvdMinusRwSequential = 0x0014,
                   kDvdMinusRDl = 0x0015, kDvdMinusRDlJump = 0x0016, kDvdPlusRw = 0x001A,
                   kDvdPlusR = 0x001B, kDdcdRom = 0x0020, kDdcdR = 0x0021, kDdcdRw = 0x0022,
                   kDvdPlusRDl = 0x002B, kHdDvdRom = 0x0050, kHdDvdR = 0x0051,
                   kHdDvdRam = 0x0052, kHdDvdRDl = 0x0058;
}

enum class Family : uint8_t { Cd, Ddcd, Dvd, HdDvd };
Family FamilyOf(uint16_t profile);

enum class TrackMode : uint8_t {
    Audio,    // 2352 bytes of samples
    Mode1,    // 2048 bytes of user data
    Mode2Xa,  // Mode 2 Form 1 with subheader, 2048 bytes of user data
    Mode2,    // Mode 2 formless, 2336 bytes
    Dvd,      // 2048-byte blocks of DVD and HD DVD media
};
uint32_t UserBytes(TrackMode mode);  // bytes a READ(10)-style block of the mode holds

// Sparse storage of user data by LBA. Blocks never written read as the owning track's fill
// pattern (fixture content) or as zeros. Written all-zero blocks are kept as runs of a marker,
// so that a mostly empty image of gigabytes costs a few entries.
class BlockStore {
public:
    void Put(uint32_t lba, const uint8_t* data, size_t size);
    const std::vector<uint8_t>* Get(uint32_t lba) const;
    void Erase(uint32_t first, uint32_t count);
    void Clear()
    {
        blocks_.clear();
        zeros_.clear();
    }
    size_t Count() const { return blocks_.size() + zeros_.size(); }  // entries held, not blocks

private:
    struct ZeroRun {
        uint64_t end;  // first block after the run
        size_t size;   // bytes of each block
    };
    void EraseZeros(uint64_t first, uint64_t end);

    std::map<uint32_t, std::vector<uint8_t>> blocks_;
    std::map<uint32_t, ZeroRun> zeros_;  // by first block
    std::map<size_t, std::vector<uint8_t>> zeroBlocks_;  // one block of zeros of each size
};

// Fills one block of user data for an LBA (fixture content).
using BlockFill = std::function<void(uint32_t lba, uint8_t* data, size_t size)>;
// The default fixture content: every byte derived from the LBA and its offset.
void PatternFill(uint32_t lba, uint8_t* data, size_t size);
uint8_t PatternByte(uint32_t lba, size_t offset);

enum class WriteStyle : uint8_t { Pressed, DiscAtOnce, TrackAtOnce, Incremental };

struct Track {
    uint16_t number = 1;
    uint16_t session = 1;
    TrackMode mode = TrackMode::Mode1;
    uint8_t control = 4;         // Q control nibble: 4 data, 0 audio (+ copy, pre-emphasis)
    WriteStyle style = WriteStyle::DiscAtOnce;
    int32_t start = 0;           // CD: index 1; others: first block
    uint32_t pregap = 150;       // CD index-0 blocks before start
    uint32_t size = 0;           // blocks from start up to the next track's pregap
    uint32_t runOut = 0;         // last blocks of size that are run-out (track at once: 2)
    uint32_t recorded = 0;       // blocks from start holding data (the rest is blank)
    bool invisible = false;      // the blank track after the last recorded one
    bool reserved = false;
    bool damaged = false;
    bool fixedPacket = false;
    uint32_t packetSize = 0;
    bool copy = false;
    std::string isrc;            // 12 characters, empty for none
    // Layer-jump recording (DVD-R DL).
    uint8_t layerJumpStatus = 0;  // 0 none, 1 unspecified, 2 manual
    uint32_t nextLayerJump = 0, lastLayerJump = 0;
    uint32_t readCompatibilityLba = 0;
    uint32_t freeBlocks = 0;     // for the invisible or an incomplete track
    BlockFill fill;              // fixture content of the recorded blocks

    int32_t End() const { return start + int32_t(size); }  // first block after the track
    bool Blank() const { return invisible || recorded == 0; }
    uint32_t Nwa() const { return uint32_t(start) + recorded; }
};

// DVD and HD DVD physical format information (READ DISC STRUCTURE format 00h, layer 0).
struct DvdPhysical {
    uint8_t bookType = 0;      // high nibble of byte 0
    uint8_t partVersion = 1;
    uint8_t discSize = 0;      // 0 = 120 mm
    uint8_t maxRate = 2;
    uint8_t layers = 1;
    bool oppositeTrackPath = false;
    uint8_t layerType = 1;     // bit 0 embossed, bit 1 recordable, bit 2 rewritable
    uint8_t density = 0x10;
    uint32_t startPsn = 0x030000;
    uint32_t endPsn = 0;
    uint32_t endPsnLayer0 = 0;
    bool bca = false;
};

// One descriptor of READ FORMAT CAPACITIES.
struct FormatDescriptor {
    uint32_t blocks = 0;
    uint8_t type = 0;      // formattable: format type (bits 7-2 of byte 4); current: descriptor type
    uint32_t parameter = 2048;
};

// A fault in one block's Q sub-channel and its READ CD, as a noisy or scratched disc gives them.
struct QFault {
    int adr = -1;         // another ADR (2, 3): the position fields are gone
    int track = -1;       // another track number
    int index = -1;       // another index
    bool badCrc = false;  // the CRC does not match
    SenseTriple sense;    // READ CD ends with this after sending the block (kNone: no error)
};

struct Disc {
    uint16_t profile = profile::kNone;
    bool erasable = false;
    uint8_t discStatus = 2;          // 0 empty, 1 incomplete, 2 complete, 3 other
    uint8_t lastSessionState = 3;    // 0 empty, 1 incomplete, 2 damaged, 3 complete
    uint8_t discType = 0x00;         // CD: 00h CD-DA/CD-ROM, 10h CD-I, 20h CD-ROM XA
    uint8_t bgFormatStatus = 0;      // DVD+RW background format
    uint32_t discId = 0;
    bool discIdValid = false;
    std::vector<Track> tracks;       // in order; on an open disc the invisible track is last
    std::string mcn;                 // 13 digits, empty for none
    std::vector<uint8_t> cdText;     // packs of 18 bytes with their CRC

    // CD-R/RW pre-groove.
    bool hasAtip = false;
    int32_t atipLeadIn = -11634;     // 97:26:66 as LBA
    int32_t atipLeadOut = 359849;    // 79:59:74 as LBA
    uint8_t atipWritingPower = 5, atipReferenceSpeed = 1, atipSubType = 0;
    bool atipUru = false;

    // DVD / HD DVD.
    DvdPhysical physical;
    DvdPhysical adip;                       // DVD+R/+RW: format 11h
    uint32_t prerecordedLastAddress = 0;   // DVD-R/RW: format 0Eh field 1 (24 bits)
    std::string manufacturer;               // DVD-R/RW: format 0Eh fields 3-5; +R: ADIP
    uint32_t layer0Capacity = 0;            // DVD-R DL: format 20h
    bool layer0CapacityFixed = false;
    uint8_t writeProtection = 0;            // format C0h byte 4: bit 0 SWPP, 1 PWP, 2 WDP...
    bool cartridge = false;
    uint32_t readCapacity = 0;              // READ CAPACITY's block count (0: from tracks)

    // READ FORMAT CAPACITIES.
    FormatDescriptor current{0, 3, 2048};   // type 1 unformatted, 2 formatted, 3 none
    std::vector<FormatDescriptor> formattable;

    // Per-sector answers (read errors of damaged or unwritten blocks).
    std::map<uint32_t, SenseTriple> badBlocks;
    SenseTriple runOutSense = sense::kUnrecoveredRead;
    std::map<int32_t, QFault> qFaults;

    // The mounted file system as GetVolumeInformationW reports it; empty: not recognised.
    std::wstring volumeLabel;
    std::wstring fileSystem;

    BlockStore blocks;

    Family family() const { return FamilyOf(profile); }
    bool IsCd() const { return family() == Family::Cd || family() == Family::Ddcd; }
    bool Blank() const { return discStatus == 0; }
    // Track lookup.
    const Track* TrackByNumber(uint32_t number) const;
    const Track* TrackAt(int32_t lba) const;  // the track whose pregap, data or run-out holds lba
    const Track* InvisibleTrack() const;
    uint16_t SessionCount() const;
    uint16_t FirstTrackOfSession(uint16_t session) const;
    uint16_t LastTrackOfSession(uint16_t session) const;
    // Sessions whose lead-out has been written.
    uint16_t CompleteSessions() const;
    int32_t SessionLeadOut(uint16_t session) const;
    // The last block a plain read reaches (READ CAPACITY).
    uint32_t LastReadableLba() const;
    // User data of one block (the store, else the track's fill, else zeros).
    void ReadUser(uint32_t lba, uint8_t* out, size_t size) const;
};

}  // namespace vdrive
