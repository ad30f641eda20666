/*
 * Builds virtual discs for tests, and moves their contents to and from image files. A factory sets
 * up the medium, chained calls add tracks and session breaks, and Open or Closed returns a
 * finished copy, so one builder can yield both forms. Closing a session only raises a flag: the
 * next track added takes the new session number and the gap, and clears the flag, while Open reads
 * it to place the invisible track. Tracks must therefore be added in disc order. The image
 * functions work in 2048-byte blocks and take the disc address that corresponds to file offset 0.
 */
#include "vdrive/discs.h"

#include "crc16_ccitt.h"

#include <windows.h>

#include <algorithm>

namespace vdrive {

namespace {

Track& AddTrack(Disc& d, bool newSession, TrackMode mode, uint32_t blocks, WriteStyle style, uint32_t pregap)
{
    Track t;
    t.mode = mode;
    t.style = style;
    t.control = mode == TrackMode::Audio ? 0 : 4;
    t.pregap = d.IsCd() ? pregap : 0;
    // CD data tracks written track-at-once get two run-out blocks. They count in size and
    // recorded, but ReadUser and DumpImage treat them as holding no user data.
    t.runOut = d.IsCd() && style == WriteStyle::TrackAtOnce && mode != TrackMode::Audio ? 2 : 0;
    t.size = blocks + t.runOut;
    t.recorded = t.size;
    t.fill = PatternFill;
    if (d.tracks.empty()) {
        t.number = 1;
        t.session = 1;
        // A first track with the usual 150-block pregap starts at block 0; a longer pregap pushes
        // it up by the difference.
        t.start = d.IsCd() ? int32_t(pregap) - 150 : 0;
    } else {
        const Track& p = d.tracks.back();
        t.number = uint16_t(p.number + 1);
        t.session = uint16_t(p.session + (newSession ? 1 : 0));
        if (d.IsCd())
            t.start = p.End() + (newSession ? (p.session == 1 ? 11400 : 6900) - 150 : 0) + int32_t(pregap);
        else
            t.start = p.End() + (newSession ? 16384 : 0);
    }
    d.tracks.push_back(t);
    return d.tracks.back();
}

}  // namespace

CdDisc CdDisc::Rom()
{
    CdDisc b;
    b.d_.profile = profile::kCdRom;
    return b;
}

CdDisc CdDisc::R(int32_t leadOut)
{
    CdDisc b;
    b.d_.profile = profile::kCdR;
    b.d_.hasAtip = true;
    b.d_.atipUru = true;  // general-purpose media, not the restricted consumer kind
    b.d_.atipLeadOut = leadOut;
    return b;
}

CdDisc CdDisc::Rw(int32_t leadOut)
{
    CdDisc b = R(leadOut);
    b.d_.profile = profile::kCdRw;
    b.d_.erasable = true;
    b.d_.atipSubType = 1;
    return b;
}

CdDisc CdDisc::Ddcd(uint16_t p)
{
    CdDisc b;
    b.d_.profile = p;
    b.d_.hasAtip = p != profile::kDdcdRom;
    b.d_.erasable = p == profile::kDdcdRw;
    return b;
}

CdDisc& CdDisc::Data(TrackMode mode, uint32_t blocks, WriteStyle style, uint32_t pregap)
{
    if (d_.profile == profile::kCdRom)
        style = WriteStyle::Pressed;
    AddTrack(d_, sessionClosed_, mode, blocks, style, pregap);
    sessionClosed_ = false;
    // Either Mode 2 kind changes the type of the whole disc, and tracks added later do not change
    // it back.
    if (mode == TrackMode::Mode2Xa || mode == TrackMode::Mode2)
        d_.discType = 0x20;
    return *this;
}

CdDisc& CdDisc::Audio(uint32_t blocks, uint32_t pregap, WriteStyle style)
{
    if (d_.profile == profile::kCdRom)
        style = WriteStyle::Pressed;
    AddTrack(d_, sessionClosed_, TrackMode::Audio, blocks, style, pregap);
    sessionClosed_ = false;
    return *this;
}

// Applies to the track added last, so call it right after that track; with no tracks yet the code
// is dropped.
CdDisc& CdDisc::Isrc(const std::string& isrc)
{
    if (!d_.tracks.empty())
        d_.tracks.back().isrc = isrc;
    return *this;
}

CdDisc& CdDisc::Mcn(const std::string& mcn)
{
    d_.mcn = mcn;
    return *this;
}

CdDisc& CdDisc::CdText(const std::vector<uint8_t>& packs)
{
    d_.cdText = packs;
    return *this;
}

CdDisc& CdDisc::Label(const std::wstring& label, const std::wstring& fs)
{
    d_.volumeLabel = label;
    d_.fileSystem = fs;
    return *this;
}

CdDisc& CdDisc::CloseSession()
{
    sessionClosed_ = true;
    return *this;
}

// Returns a copy of the disc with an invisible track at the end that stands for the space still
// writable. The builder itself is unchanged, so more tracks can be added afterwards.
Disc CdDisc::Open()
{
    Disc d = d_;
    Track t;
    t.invisible = true;
    t.mode = TrackMode::Mode1;
    t.style = WriteStyle::TrackAtOnce;
    if (d.tracks.empty()) {
        t.number = 1;
        t.session = 1;
        t.start = 0;
        d.discStatus = 0;
        d.lastSessionState = 0;
    } else {
        const Track& p = d.tracks.back();
        t.number = uint16_t(p.number + 1);
        t.session = uint16_t(p.session + (sessionClosed_ ? 1 : 0));
        // This lands where AddTrack would put the next track if given a 150-block pregap: after an
        // end at 1000 in session 1, 12400 if the session was closed and 1150 if not.
        t.start = p.End() + (sessionClosed_ ? (p.session == 1 ? 11400 : 6900) : 150);
        d.discStatus = 1;
        // After a closed session the invisible track sits alone in a new, empty session.
        // CompleteSessions subtracts that one and so still counts the closed session.
        d.lastSessionState = sessionClosed_ ? 0 : 1;
    }
    // Free space runs up to the ATIP lead-out and stops at 0 when the tracks already pass it. A
    // lead-out of 300000 and a start of 1150 leave 298850 blocks.
    t.freeBlocks = uint32_t(std::max<int32_t>(0, d.atipLeadOut - t.start));
    t.size = 0;
    d.tracks.push_back(t);
    return d;
}

Disc CdDisc::Closed()
{
    Disc d = d_;
    d.discStatus = 2;
    d.lastSessionState = 3;
    return d;
}

// Expands to several statements, so it must not be the unbraced body of an if. Sector numbers on
// the medium start at 0x030000, so a capacity of 2298496 ends at 0x26127F. adip is copied from
// physical here, which means a later change to one has to be repeated for the other where both
// should agree.
#define DVD_INIT(b, prof, book, cap, ltype)                     \
    b.d_.profile = prof;                                        \
    b.capacity_ = cap;                                          \
    b.d_.physical.bookType = book;                              \
    b.d_.physical.layerType = ltype;                            \
    b.d_.physical.endPsn = 0x030000 + (cap) - 1;                \
    b.d_.adip = b.d_.physical;                                  \
    b.d_.current = {cap, 1, 2048}

DvdDisc DvdDisc::Rom(uint32_t blocks)
{
    DvdDisc b;
    DVD_INIT(b, profile::kDvdRom, 0, blocks, 1);
    b.d_.current = {blocks, 2, 2048};
    b.sequential_ = false;
    b.Track(blocks, WriteStyle::Pressed);
    return b;
}

DvdDisc DvdDisc::MinusR()
{
    DvdDisc b;
    DVD_INIT(b, profile::kDvdMinusR, 2, 2298496u, 2);
    // The address is counted in units of 16 sectors and stored with its 24 bits inverted: (2298496
    // + 197200) / 16 is 0x02614D, which becomes 0xFD9EB2.
    b.d_.prerecordedLastAddress = 0xFFFFFF ^ ((2298496u + 197200u) / 16);
    b.d_.manufacturer = "VIRTDISC-R01";
    return b;
}

DvdDisc DvdDisc::MinusRwSequential()
{
    DvdDisc b = MinusR();
    b.d_.profile = profile::kDvdMinusRwSequential;
    b.d_.physical.bookType = b.d_.adip.bookType = 3;
    b.d_.physical.layerType = 4;
    b.d_.erasable = true;
    b.d_.formattable = {{2298496u, 0x10, 16}, {2298496u, 0x15, 16}};
    return b;
}

// A recordedEnd of 0 means fully recorded, not empty. It must not exceed 2298496, because the
// third format entry subtracts it as an unsigned number.
DvdDisc DvdDisc::MinusRwRestricted(uint32_t recordedEnd)
{
    DvdDisc b = MinusRwSequential();
    b.d_.profile = profile::kDvdMinusRwRestricted;
    // Keeps Open from adding an invisible track, as this medium is overwritten in place and not
    // appended to.
    b.sequential_ = false;
    b.d_.current = {2298496u, 2, 2048};
    b.d_.formattable = {{2298496u, 0x10, 16}, {2298496u, 0x11, 16}, {2298496u - recordedEnd, 0x13, 16}};
    // The qualifier is needed because inside DvdDisc the plain name Track means the builder
    // method.
    vdrive::Track t;
    t.mode = TrackMode::Dvd;
    t.style = WriteStyle::Incremental;
    t.control = 4;
    t.pregap = 0;
    t.size = 2298496u;
    t.recorded = recordedEnd ? recordedEnd : 2298496u;
    // With no fill function, reads return what is in the block store and zeros elsewhere.
    t.fill = nullptr;
    b.d_.tracks.push_back(t);
    return b;
}

DvdDisc DvdDisc::MinusRDl(bool layerJump)
{
    DvdDisc b;
    DVD_INIT(b, layerJump ? profile::kDvdMinusRDlJump : profile::kDvdMinusRDl, 2, 4171712u, 2);
    b.d_.physical.layers = b.d_.adip.layers = 2;
    b.d_.physical.partVersion = 3;
    b.d_.prerecordedLastAddress = 0xFFFFFF ^ ((4171712u + 197200u) / 16);
    b.d_.layer0Capacity = 2085856u;
    b.d_.manufacturer = "VIRTDISC-D01";
    return b;
}

DvdDisc DvdDisc::PlusR()
{
    DvdDisc b;
    DVD_INIT(b, profile::kDvdPlusR, 0x0A, 2295104u, 2);
    b.d_.manufacturer = "VIRTPLUS";
    return b;
}

DvdDisc DvdDisc::PlusRDl()
{
    DvdDisc b;
    const uint32_t perLayer = 2086912u;
    DVD_INIT(b, profile::kDvdPlusRDl, 0x0E, 2 * perLayer, 2);
    DvdPhysical& a = b.d_.adip;
    a.layers = 2;
    a.oppositeTrackPath = true;
    a.endPsnLayer0 = 0x030000 + perLayer - 1;
    // On an opposite track path, layer 1 numbering starts at the inverted last sector of layer 0.
    // Layer 0 ends at 0x22D7FF, its 24-bit inverse is 0xDD2800, and a further 2086911 sectors end
    // at 0xFCFFFF. This replaces the single-layer value from DVD_INIT, and the result is copied
    // back to physical.
    a.endPsn = ((~a.endPsnLayer0) & 0xFFFFFF) + perLayer - 1;
    b.d_.physical = a;
    b.d_.manufacturer = "VIRTPLDL";
    return b;
}

DvdDisc DvdDisc::PlusRw(bool formatted)
{
    DvdDisc b;
    DVD_INIT(b, profile::kDvdPlusRw, 0x09, 2295104u, 4);
    b.d_.erasable = true;
    b.sequential_ = false;
    b.d_.formattable = {{2295104u, 0x26, 0}};
    b.d_.current = {2295104u, uint8_t(formatted ? 2 : 1), 2048};
    b.d_.bgFormatStatus = formatted ? 3 : 0;
    // An unformatted disc gets no track, and it is this empty list that makes Open report it as
    // blank.
    if (formatted) {
        vdrive::Track t;
        t.mode = TrackMode::Dvd;
        t.style = WriteStyle::Incremental;
        t.size = t.recorded = 2295104u;
        b.d_.tracks.push_back(t);
    }
    return b;
}

DvdDisc DvdDisc::Ram(bool formatted)
{
    DvdDisc b;
    const uint32_t cap = 2236704u;
    DVD_INIT(b, profile::kDvdRam, 1, cap, 4);
    b.d_.physical.partVersion = 6;
    b.d_.erasable = true;
    b.d_.cartridge = false;
    b.sequential_ = false;
    b.d_.formattable = {{cap, 0x00, 2048}, {cap + 12288, 0x01, 2048}};
    b.d_.current = {cap, uint8_t(formatted ? 2 : 1), 2048};
    if (formatted) {
        vdrive::Track t;
        t.mode = TrackMode::Dvd;
        t.style = WriteStyle::Incremental;
        t.size = t.recorded = cap;
        b.d_.tracks.push_back(t);
    }
    return b;
}

DvdDisc DvdDisc::HdDvdRom(uint32_t blocks)
{
    DvdDisc b;
    DVD_INIT(b, profile::kHdDvdRom, 4, blocks, 1);
    b.d_.current = {blocks, 2, 2048};
    b.sequential_ = false;
    b.Track(blocks, WriteStyle::Pressed);
    return b;
}

DvdDisc DvdDisc::HdDvdR()
{
    DvdDisc b;
    DVD_INIT(b, profile::kHdDvdR, 6, 7307264u, 2);
    return b;
}

DvdDisc DvdDisc::HdDvdRDl()
{
    DvdDisc b;
    DVD_INIT(b, profile::kHdDvdRDl, 6, 14614528u, 2);
    b.d_.physical.layers = 2;
    return b;
}

DvdDisc DvdDisc::HdDvdRam()
{
    DvdDisc b;
    DVD_INIT(b, profile::kHdDvdRam, 5, 9803776u, 4);
    b.d_.erasable = true;
    b.sequential_ = false;
    b.d_.current = {9803776u, 2, 2048};
    vdrive::Track t;
    t.mode = TrackMode::Dvd;
    t.size = t.recorded = 9803776u;
    b.d_.tracks.push_back(t);
    return b;
}

DvdDisc& DvdDisc::Track(uint32_t blocks, WriteStyle style)
{
    vdrive::Track& t = AddTrack(d_, sessionClosed_, TrackMode::Dvd, blocks, style, 0);
    t.control = 4;
    sessionClosed_ = false;
    return *this;
}

DvdDisc& DvdDisc::CloseSession()
{
    sessionClosed_ = true;
    return *this;
}

DvdDisc& DvdDisc::Label(const std::wstring& label, const std::wstring& fs)
{
    d_.volumeLabel = label;
    d_.fileSystem = fs;
    return *this;
}

Disc DvdDisc::Open()
{
    Disc d = d_;
    if (!sequential_) {
        // Overwritable media have no invisible track; their state is what the fixture set.
        d.discStatus = d.tracks.empty() ? 0 : (d.profile == profile::kDvdRam ? 3 : 2);
        d.lastSessionState = d.tracks.empty() ? 0 : 3;
        return d;
    }
    vdrive::Track t;
    t.invisible = true;
    t.mode = TrackMode::Dvd;
    t.style = WriteStyle::Incremental;
    if (d.tracks.empty()) {
        t.number = 1;
        t.session = 1;
        t.start = 0;
        d.discStatus = 0;
        d.lastSessionState = 0;
    } else {
        const vdrive::Track& p = d.tracks.back();
        t.number = uint16_t(p.number + 1);
        t.session = uint16_t(p.session + (sessionClosed_ ? 1 : 0));
        // A new session leaves a gap of 16384 blocks, the same as in AddTrack; within an open
        // session writing goes on directly after the last track.
        t.start = p.End() + (sessionClosed_ ? 16384 : 0);
        d.discStatus = 1;
        d.lastSessionState = sessionClosed_ ? 0 : 1;
    }
    // Compare before subtracting, since the unsigned difference would wrap on an overfull disc.
    // With 2298496 blocks and a closed session ending at 1000, the track starts at 17384 and
    // 2281112 blocks are free.
    t.freeBlocks = capacity_ > uint32_t(t.start) ? capacity_ - uint32_t(t.start) : 0;
    d.tracks.push_back(t);
    if (d.current.type == 1 && !d.tracks.empty())
        d.current.blocks = capacity_;
    return d;
}

Disc DvdDisc::Closed()
{
    Disc d = d_;
    d.discStatus = 2;
    d.lastSessionState = 3;
    if (d.profile == profile::kDvdRam || d.profile == profile::kHdDvdRam)
        d.discStatus = 3;
    // A finished sequential disc reports its recorded length and no longer the capacity of the
    // blank medium: if the last readable block is 999, it reports 1000 blocks.
    if (sequential_ && d.current.type == 1)
        d.current = {d.LastReadableLba() + 1, 2, 2048};
    return d;
}

// Each item is a pack type with its strings, the first for track 0 and the next for track 1
// onwards. The strings are joined with a zero byte after each and cut into 12-byte pieces, so one
// pack can hold the end of one string and the start of another. An item without strings gives no
// packs.
std::vector<uint8_t> MakeCdTextPacks(const std::vector<std::pair<uint8_t, std::vector<std::string>>>& items)
{
    std::vector<uint8_t> out;
    uint8_t seq = 0;
    for (const auto& item : items) {
        std::string text;
        for (const std::string& s : item.second) {
            text += s;
            text += '\0';
        }
        uint8_t track = 0;
        size_t pos = 0, trackStart = 0;
        size_t chars = 0;
        while (pos < text.size()) {
            uint8_t pack[18] = {};
            pack[0] = item.first;
            pack[1] = track;
            // The sequence number runs on across items, while the track number restarts with each;
            // being one byte, it wraps after 256 packs.
            pack[2] = seq++;
            // Tells how many characters of the current string went into earlier packs, capped at
            // 15. A first string of 14 characters fills one pack, and the second pack starts with
            // this value at 12 and still names track 0.
            pack[3] = uint8_t(std::min<size_t>(pos - trackStart, 15));
            for (int i = 0; i < 12; ++i) {
                if (pos < text.size()) {
                    pack[4 + i] = uint8_t(text[pos]);
                    if (text[pos] == '\0') {
                        ++track;
                        trackStart = pos + 1;
                    }
                    ++pos;
                }
            }
            ++chars;
            // The checksum covers the 4 header bytes and 12 text bytes, and is stored inverted
            // with the high byte first.
            uint16_t crc = uint16_t(~Crc16Ccitt(pack, 16));
            pack[16] = uint8_t(crc >> 8);
            pack[17] = uint8_t(crc);
            out.insert(out.end(), pack, pack + 18);
        }
    }
    return out;
}

std::string SessionStarts(const Disc& disc)
{
    std::string starts;
    uint16_t session = 0;
    for (const Track& t : disc.tracks) {
        // Takes the first recorded track of each session, which relies on tracks being in session
        // order. Two sessions starting at 0 and 12400 give "0,12400".
        if (t.invisible || t.recorded == 0 || t.session == session) continue;
        session = t.session;
        starts += (starts.empty() ? "" : ",") + std::to_string(t.start);
    }
    return starts;
}

// Block firstLba goes to file offset 0, so with firstLba 16 block 18 lands at 4096. A blank disc
// gives an empty file and still succeeds. On a write error the partly written file stays behind.
bool DumpImage(const Disc& disc, const std::wstring& path, uint32_t firstLba)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    const uint32_t last = disc.LastReadableLba();
    std::vector<uint8_t> block(2048);
    std::vector<uint8_t> chunk;
    chunk.reserve(2048 * 256);
    uint64_t chunkAt = 0;  // file offset of the chunk's first byte
    // Unrecorded and zero blocks become holes: the file is only seeked over, so that a dump of
    // a whole DVD or HD DVD stays small on the host.
    auto flush = [&] {
        if (chunk.empty())
            return;
        LARGE_INTEGER at;
        at.QuadPart = LONGLONG(chunkAt);
        DWORD n = 0;
        if (!::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) ||
            !::WriteFile(h, chunk.data(), DWORD(chunk.size()), &n, nullptr) || n != chunk.size())
            ok = false;
        chunkAt += chunk.size();
        chunk.clear();
    };
    uint64_t size = 0;
    if (!disc.Blank() && last >= firstLba) {
        for (uint32_t lba = firstLba; lba <= last && ok; ++lba) {
            const Track* t = disc.TrackAt(int32_t(lba));
            // Only recorded blocks of data tracks are copied. Audio, Mode2, pregap and run-out
            // blocks become holes but keep their place, so later offsets do not shift.
            bool data = t && !t->invisible && t->mode != TrackMode::Audio &&
                        t->mode != TrackMode::Mode2 && int32_t(lba) >= t->start &&
                        lba < uint32_t(t->start) + t->recorded - t->runOut;
            // Without a fill function only stored blocks can hold anything but zeros, so skip the
            // read for the rest.
            if (data && !t->fill && !disc.blocks.Get(lba))
                data = false;
            if (data) {
                disc.ReadUser(lba, block.data(), 2048);
                data = std::any_of(block.begin(), block.end(), [](uint8_t b) { return b != 0; });
            }
            const uint64_t offset = uint64_t(lba - firstLba) * 2048;
            if (data) {
                if (chunk.empty())
                    chunkAt = offset;
                else if (chunkAt + chunk.size() != offset)
                    flush(), chunkAt = offset;
                chunk.insert(chunk.end(), block.begin(), block.end());
                if (chunk.size() >= 2048 * 256)
                    flush();
            }
        }
        flush();
        size = uint64_t(last - firstLba + 1) * 2048;
    }
    LARGE_INTEGER end;
    end.QuadPart = LONGLONG(size);
    // Holes at the end were not written, so the file length has to be set explicitly to cover
    // them.
    if (ok && (!::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)))
        ok = false;
    ::CloseHandle(h);
    return ok;
}

// Puts the image into the block store from firstLba on and leaves the track list alone. After a
// read error the blocks loaded so far stay in the store and are still counted in blocks; if the
// file cannot be opened, blocks is not set.
bool LoadImage(Disc& disc, const std::wstring& path, uint32_t firstLba, uint32_t* blocks)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    std::vector<uint8_t> chunk(2048 * 256);
    uint32_t lba = firstLba;
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(h, chunk.data(), DWORD(chunk.size()), &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        // Pad a partial last block with zeros, as the buffer may still hold bytes from the
        // previous read. With 3000 bytes read, bytes 3000 to 4095 are cleared and two blocks are
        // stored.
        std::fill(chunk.begin() + got, chunk.begin() + (got + 2047) / 2048 * 2048, uint8_t(0));
        for (DWORD at = 0; at < got; at += 2048)
            disc.blocks.Put(lba++, chunk.data() + at, 2048);
    }
    ::CloseHandle(h);
    if (blocks)
        *blocks = lba - firstLba;
    return ok;
}

}  // namespace vdrive
