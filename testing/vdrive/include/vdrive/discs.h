// Fixture discs: a disc of any family in a few lines.
//   Disc d = CdDisc::R().Data(TrackMode::Mode1, 1000, WriteStyle::TrackAtOnce).Open();
//   Disc e = DvdDisc::PlusR().Track(5000).Open();
#pragma once

#include "vdrive/disc.h"

namespace vdrive {

class CdDisc {
public:
    static CdDisc Rom();                              // pressed CD-ROM
    static CdDisc R(int32_t leadOut = 359849);        // CD-R, ATIP lead-out 79:59:74
    static CdDisc Rw(int32_t leadOut = 359849);
    static CdDisc Ddcd(uint16_t profile);             // DDCD-ROM/-R/-RW (20h-22h)

    CdDisc& Data(TrackMode mode, uint32_t blocks, WriteStyle style = WriteStyle::DiscAtOnce,
                 uint32_t pregap = 150);
    CdDisc& Audio(uint32_t blocks, uint32_t pregap = 150, WriteStyle style = WriteStyle::DiscAtOnce);
    CdDisc& Isrc(const std::string& isrc);      // of the last track added
    CdDisc& Mcn(const std::string& mcn);
    CdDisc& CdText(const std::vector<uint8_t>& packs);
    CdDisc& Label(const std::wstring& label, const std::wstring& fileSystem = L"CDFS");
    CdDisc& CloseSession();                     // the next track starts a new session

    Disc Open();    // appendable: the invisible track follows (a blank disc without tracks)
    Disc Closed();  // finalised

private:
    Disc d_;
    bool sessionClosed_ = false;
};

class DvdDisc {
public:
    static DvdDisc Rom(uint32_t blocks);
    static DvdDisc MinusR();
    static DvdDisc MinusRwSequential();
    static DvdDisc MinusRwRestricted(uint32_t recordedEnd = 0);
    static DvdDisc MinusRDl(bool layerJump);
    static DvdDisc PlusR();
    static DvdDisc PlusRDl();
    static DvdDisc PlusRw(bool formatted = true);
    static DvdDisc Ram(bool formatted = true);
    static DvdDisc HdDvdRom(uint32_t blocks);
    static DvdDisc HdDvdR();
    static DvdDisc HdDvdRDl();
    static DvdDisc HdDvdRam();

    DvdDisc& Track(uint32_t blocks, WriteStyle style = WriteStyle::Incremental);
    DvdDisc& CloseSession();
    DvdDisc& Label(const std::wstring& label, const std::wstring& fileSystem = L"UDF");
    uint32_t Capacity() const { return capacity_; }

    Disc Open();
    Disc Closed();

private:
    Disc d_;
    uint32_t capacity_ = 0;
    bool sessionClosed_ = false;
    bool sequential_ = true;
};

// CD-Text packs from (pack type, track, text) items: 12 text bytes a pack, with the CRC.
std::vector<uint8_t> MakeCdTextPacks(const std::vector<std::pair<uint8_t, std::vector<std::string>>>& items);

// Writes the disc's user data as an image of 2048-byte blocks at their own addresses (audio
// and unreadable blocks as zeros), so that outside tools can read its file systems.
bool DumpImage(const Disc& disc, const std::wstring& path, uint32_t firstLba = 0);
// The first block of each session that holds recorded tracks, as "0,16816".
std::string SessionStarts(const Disc& disc);
// The inverse: the image's 2048-byte blocks become the disc's user data from firstLba on (a short
// last block is padded with zeros). *blocks gets their count. False when the file cannot be read.
bool LoadImage(Disc& disc, const std::wstring& path, uint32_t firstLba = 0, uint32_t* blocks = nullptr);

}  // namespace vdrive
