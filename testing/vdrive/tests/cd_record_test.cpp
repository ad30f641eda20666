// CD recording by raw commands: track at once with sessions, session at once with a cue
// sheet and CD-Text in the lead-in, and what a drive refuses on the way.
#include "recording_helpers.h"

#include "crc16_ccitt.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace vdrive {
namespace {

using namespace testing_support;

uint32_t At(const std::vector<uint8_t>& v, size_t i) { return v.size() >= i + 4 ? Get32BE(&v[i]) : 0xDEADBEEF; }

TEST(CdTrackAtOnce, TwoTracksSessionCloseAndSecondSession)
{
    Recorder r(DriveConfig::CdRw(), CdDisc::R().Open());
    ASSERT_EQ(SenseText(r.Page(0x41, 0xC4, 0x08)), "GOOD");
    EXPECT_EQ(At(r.TrackInfo(0xFF), 12), 0u);  // NWA of the blank disc
    ASSERT_EQ(r.WriteChunked(0, 300), "GOOD");
    EXPECT_EQ(SenseText(r.Write(0, 1)), "5/21/02");  // behind the NWA
    std::vector<uint8_t> open = r.TrackInfo(0xFF);   // the track being written
    EXPECT_EQ(open[2], 1);
    EXPECT_EQ(open[7] & 1, 1);
    EXPECT_EQ(At(open, 12), 300u);
    ASSERT_EQ(SenseText(r.Sync()), "GOOD");
    // Two run-out blocks, then the next track's 150-block pregap.
    std::vector<uint8_t> ti = r.TrackInfo(0xFF);
    EXPECT_EQ(ti[2], 2);
    EXPECT_EQ(At(ti, 8), 452u);
    EXPECT_EQ(At(ti, 12), 452u);
    EXPECT_EQ(SenseText(r.Write(302, 1)), "5/21/02");
    ASSERT_EQ(r.WriteChunked(452, 200), "GOOD");
    ASSERT_EQ(SenseText(r.Sync(true)), "GOOD");
    r.WaitReady("2/04/08");
    ASSERT_EQ(SenseText(r.Close(2, 0, true)), "GOOD");
    ScsiReply busy;
    r.DiscInfo(&busy);
    EXPECT_EQ(SenseText(busy), "2/04/07");
    EXPECT_TRUE(Increasing(r.WaitReady("2/04/07")));

    std::vector<uint8_t> di = r.DiscInfo();
    EXPECT_EQ(di[2], 0x01);  // appendable, next session empty
    EXPECT_EQ(di[4], 2);
    // The second session's program area: lead-out 654 + 11400.
    ti = r.TrackInfo(0xFF);
    EXPECT_EQ(ti[2], 3);
    EXPECT_EQ(ti[3], 2);
    EXPECT_EQ(At(ti, 8), 12054u);
    EXPECT_EQ(At(ti, 12), 12054u);
    // Its lead-in starts 4650 blocks before: 12054 - 4650 = 7404 = 01:40:54 in MSF.
    EXPECT_EQ(Hex(&di[16], 4), "00 01 28 36");

    std::vector<uint8_t> toc = In(r.drive, {0x43, 0, 0, 0, 0, 0, 0, 0, 100, 0}, 100);
    EXPECT_EQ(Hex(toc.data(), toc.size()),
              "00 1A 01 02 00 14 01 00 00 00 00 00 00 14 02 00 00 00 01 C4 00 14 AA 00 00 00 02 8E");
    EXPECT_EQ(r.Read(5, 1), BlockData(5, 2048));
    EXPECT_EQ(r.Read(651, 1), BlockData(651, 2048));
    ScsiReply rep;
    r.Read(300, 1, &rep);
    EXPECT_EQ(SenseText(rep), "3/11/05");  // run-out

    // Q of the second track: track 02, index 01, relative 00:00:08 at 460.
    std::vector<uint8_t> cd = In(r.drive, {0xBE, 0, 0, 0, 0x01, 0xCC, 0, 0, 1, 0x10, 2, 0}, 2064);
    ASSERT_EQ(cd.size(), 2064u);
    EXPECT_EQ(Hex(&cd[2048], 6), "41 02 01 00 00 08");

    // Second session, and the page now closes the disc with it.
    ASSERT_EQ(SenseText(r.Page(0x41, 0x04, 0x08)), "GOOD");
    ASSERT_EQ(r.WriteChunked(12054, 300), "GOOD");
    ASSERT_EQ(SenseText(r.Sync()), "GOOD");
    ASSERT_EQ(SenseText(r.Close(2)), "GOOD");
    di = r.DiscInfo();
    EXPECT_EQ(di[2], 0x0E);  // complete disc, complete last session
    EXPECT_EQ(di[4], 2);
    std::vector<uint8_t> s1 = In(r.drive, {0x43, 0, 1, 0, 0, 0, 0, 0, 12, 0}, 12);
    EXPECT_EQ(Hex(s1.data(), s1.size()), "00 0A 01 02 00 14 03 00 00 00 2F 16");
    EXPECT_EQ(SenseText(r.Write(12356, 1)), "5/21/02");  // closed disc
    EXPECT_EQ(SenseText(r.Close(2)), "5/2C/00");
    EXPECT_EQ(r.Read(12054 + 299, 1), BlockData(12054 + 299, 2048));
    EXPECT_TRUE(r.drive.Violations().empty());
}

TEST(CdTrackAtOnce, DataBlockTypesReadBackAsUserData)
{
    struct Row {
        const char* name;
        uint8_t blockType;
        uint32_t bytes, userAt;
        uint8_t dataMode, discType;
    };
    const Row rows[] = {
        {"Mode 1, 2048", 0x08, 2048, 0, 1, 0x00},
        {"Mode 2 Form 1, 2048", 0x0A, 2048, 0, 2, 0x20},
        {"Mode 2 Form 1 with sub-header, 2056", 0x0B, 2056, 8, 2, 0x20},
        {"Mode 2 with sub-header, 2332", 0x0D, 2332, 8, 2, 0x20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Recorder r(DriveConfig::CdRw(), CdDisc::Rw().Open());
        ASSERT_EQ(SenseText(r.Page(0x41, 0xC4, row.blockType, row.discType)), "GOOD");
        EXPECT_EQ(SenseText(r.Write(0, 1, row.bytes + 4)), "5/24/00");  // not the page's block size
        r.drive.ClearViolations();
        ASSERT_EQ(r.WriteChunked(0, 300, row.bytes), "GOOD");
        ASSERT_EQ(SenseText(r.Sync()), "GOOD");
        std::vector<uint8_t> sent = BlockData(123, row.bytes);
        EXPECT_EQ(r.Read(123, 1), std::vector<uint8_t>(sent.begin() + row.userAt, sent.begin() + row.userAt + 2048));
        EXPECT_EQ(r.TrackInfo(1)[6] & 0x0F, row.dataMode);
        EXPECT_EQ(r.DiscInfo()[8], row.discType);
        EXPECT_TRUE(r.drive.Violations().empty());
    }
}

// CD-Text packs as a disc carries them: text packs per language block, then the three
// size-information packs; sequence numbers start again in every block.
std::vector<uint8_t> BuildCdText(const std::vector<std::pair<uint8_t, std::vector<std::string>>>& titles,
                                 const std::vector<std::pair<uint8_t, std::vector<std::string>>>& performers)
{
    std::vector<uint8_t> out;
    for (size_t block = 0; block < titles.size(); ++block) {
        uint8_t seq = 0;
        uint8_t counts[16] = {};
        auto texts = [&](uint8_t type, const std::vector<std::string>& strings) {
            std::vector<std::pair<uint8_t, char>> chars;  // track, character
            for (size_t t = 0; t < strings.size(); ++t) {
                for (char ch : strings[t])
                    chars.push_back({uint8_t(t), ch});
                chars.push_back({uint8_t(t), '\0'});
            }
            for (size_t at = 0; at < chars.size(); at += 12) {
                uint8_t p[18] = {};
                p[0] = type;
                p[1] = chars[at].first;
                p[2] = seq++;
                size_t before = 0;
                for (size_t k = at; k > 0 && chars[k - 1].first == chars[at].first; --k)
                    ++before;
                p[3] = uint8_t(block << 4 | std::min<size_t>(before, 15));
                for (size_t i = 0; i < 12 && at + i < chars.size(); ++i)
                    p[4 + i] = uint8_t(chars[at + i].second);
                const uint16_t crc = uint16_t(~Crc16Ccitt(p, 16));
                p[16] = uint8_t(crc >> 8);
                p[17] = uint8_t(crc);
                out.insert(out.end(), p, p + 18);
                ++counts[type - 0x80];
            }
        };
        texts(0x80, titles[block].second);
        texts(0x81, performers[block].second);
        counts[15] = 3;
        uint8_t info[36] = {};
        info[0] = 0x00;  // ISO 8859-1
        info[1] = 1;
        info[2] = uint8_t(titles[block].second.size() - 1);
        std::copy(counts, counts + 16, info + 4);
        for (size_t b = 0; b < titles.size(); ++b)
            info[28 + b] = titles[b].first;
        for (uint8_t k = 0; k < 3; ++k) {
            uint8_t p[18] = {};
            p[0] = 0x8F;
            p[1] = k;
            p[2] = seq++;
            p[3] = uint8_t(block << 4);
            std::copy(info + 12 * k, info + 12 * k + 12, p + 4);
            const uint16_t crc = uint16_t(~Crc16Ccitt(p, 16));
            p[16] = uint8_t(crc >> 8);
            p[17] = uint8_t(crc);
            out.insert(out.end(), p, p + 18);
        }
    }
    // Every block's size information lists the last sequence number of all blocks.
    std::vector<uint8_t> lastSeq;
    for (size_t at = 0; at < out.size(); at += 18)
        if (out[at] == 0x8F && out[at + 1] == 2)
            lastSeq.push_back(out[at + 2]);
    for (size_t at = 0; at < out.size(); at += 18) {
        uint8_t* p = &out[at];
        if (p[0] != 0x8F || p[1] != 1)
            continue;
        for (size_t b = 0; b < lastSeq.size(); ++b)
            p[4 + 8 + b] = lastSeq[b];  // info bytes 20-27 lie at 8-15 of the second pack
        const uint16_t crc = uint16_t(~Crc16Ccitt(p, 16));
        p[16] = uint8_t(crc >> 8);
        p[17] = uint8_t(crc);
    }
    return out;
}

// The packs as R-W sub-channel symbols: 24 six-bit symbols a pack, four packs a block,
// repeated through the lead-in.
std::vector<uint8_t> LeadInRw(const std::vector<uint8_t>& packs, uint32_t blocks)
{
    std::vector<uint8_t> rw;
    rw.reserve(size_t(blocks) * 96);
    const size_t n = packs.size() / 18;
    for (size_t k = 0; k < size_t(blocks) * 4; ++k) {
        const uint8_t* p = &packs[(k % n) * 18];
        for (int i = 0; i < 24; ++i) {
            uint8_t sym = 0;
            for (int b = 0; b < 6; ++b) {
                const int bit = i * 6 + b;
                if (p[bit / 8] & (0x80 >> (bit % 8)))
                    sym |= uint8_t(0x20 >> b);
            }
            rw.push_back(sym);
        }
    }
    return rw;
}

std::vector<uint8_t> Cue(std::initializer_list<std::array<uint8_t, 8>> entries)
{
    std::vector<uint8_t> v;
    for (const auto& e : entries)
        v.insert(v.end(), e.begin(), e.end());
    return v;
}

// Audio disc: track 1 at 0 (1000 blocks), track 2 with a 75-block pregap at 1000 and index
// 1 at 1075 (500 blocks), lead-out at 1575 = 00:23:00.
std::vector<uint8_t> AudioCue(uint8_t leadInForm)
{
    return Cue({{0x01, 0x00, 0x00, leadInForm, 0, 0, 0, 0},
                {0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0},
                {0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0},
                {0x01, 0x02, 0x00, 0x00, 0, 0, 15, 25},
                {0x01, 0x02, 0x01, 0x00, 0, 0, 16, 25},
                {0x01, 0xAA, 0x01, 0x01, 0, 0, 23, 0}});
}

ScsiReply SendCue(VirtualDrive& d, const std::vector<uint8_t>& cue)
{
    const uint32_t n = uint32_t(cue.size());
    return Out(d, {0x5D, 0, 0, 0, 0, 0, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0}, cue);
}

std::wstring WorkDir()
{
    const wchar_t* w = _wgetenv(L"ORV_WORK");
    std::wstring dir = w ? w : L".";
    ::CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

TEST(CdSessionAtOnce, PregapAndCdTextReadBack)
{
    Recorder r(DriveConfig::CdRw(), CdDisc::R().Open());
    const std::vector<uint8_t> packs =
        BuildCdText({{0x09, {"VIRTUAL ALBUM", "First Song", "Second Song"}},
                     {0x08, {"VIRTUELLES ALBUM", "Erstes Lied", "Zweites Lied"}}},
                    {{0x09, {"The Band", "Singer One", "Singer Two"}},
                     {0x08, {"Die Band", "Saenger Eins", "Saenger Zwei"}}});
    ASSERT_EQ(SenseText(r.Page(0x42, 0x00, 0x00)), "GOOD");
    ASSERT_EQ(SenseText(SendCue(r.drive, AudioCue(0x41))), "GOOD");

    // The lead-in from its start in the ATIP (97:26:66 = -11634) up to -150.
    std::vector<uint8_t> di = r.DiscInfo();
    EXPECT_EQ(Hex(&di[16], 4), "00 61 1A 42");
    const int32_t leadIn = -11634;
    const uint32_t leadInBlocks = uint32_t(-150 - leadIn);
    const std::vector<uint8_t> rw = LeadInRw(packs, leadInBlocks);
    EXPECT_EQ(SenseText(r.WriteRaw(-150, 1, std::vector<uint8_t>(2352))), "5/21/02");  // lead-in first
    for (uint32_t done = 0; done < leadInBlocks; done += 1000) {
        const uint32_t n = std::min<uint32_t>(1000, leadInBlocks - done);
        std::vector<uint8_t> chunk(rw.begin() + done * 96, rw.begin() + (done + n) * 96);
        ASSERT_EQ(SenseText(r.WriteRaw(leadIn + int32_t(done), n, chunk)), "GOOD") << done;
    }
    ASSERT_EQ(r.WriteChunked(-150, 150, 2352), "GOOD");   // pregap of track 1
    ASSERT_EQ(r.WriteChunked(0, 1000, 2352), "GOOD");
    EXPECT_EQ(SenseText(r.Sync()), "5/2C/00");           // the stream is not complete yet
    r.drive.ClearViolations();
    ASSERT_EQ(r.WriteChunked(1000, 575, 2352), "GOOD");  // pregap and data of track 2
    ASSERT_EQ(SenseText(r.Sync()), "GOOD");

    di = r.DiscInfo();
    EXPECT_EQ(di[2], 0x0E);  // multi-session 00b: the disc is closed
    std::vector<uint8_t> toc = In(r.drive, {0x43, 0, 0, 0, 0, 0, 0, 0, 100, 0}, 100);
    EXPECT_EQ(Hex(toc.data(), toc.size()),
              "00 1A 01 02 00 10 01 00 00 00 00 00 00 10 02 00 00 00 04 33 00 10 AA 00 00 00 06 27");

    // CD-Text: length first, then the packs; they equal those written.
    std::vector<uint8_t> head = In(r.drive, {0x43, 0, 5, 0, 0, 0, 0, 0, 4, 0}, 4);
    ASSERT_EQ(head.size(), 4u);
    const uint32_t length = Get16BE(head.data()) + 2;
    ASSERT_EQ(length, 4 + packs.size());
    std::vector<uint8_t> all = In(r.drive, {0x43, 0, 5, 0, 0, 0, 0, uint8_t(length >> 8), uint8_t(length), 0}, length);
    ASSERT_EQ(all.size(), length);
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + 4, all.end()), packs);
    // For libcdio's parser on the host.
    const std::wstring path = WorkDir() + L"\\cdtext_packs.bin";
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD wrote = 0;
    EXPECT_TRUE(::WriteFile(h, all.data(), DWORD(all.size()), &wrote, nullptr));
    ::CloseHandle(h);

    // Q in track 2's pregap counts down to index 1; the audio reads back as written.
    std::vector<uint8_t> q = In(r.drive, {0xBE, 0, 0, 0, 0x03, 0xE8, 0, 0, 1, 0x10, 2, 0}, 2368);
    ASSERT_EQ(q.size(), 2368u);
    EXPECT_EQ(Hex(&q[2352], 6), "01 02 00 00 00 74");
    EXPECT_EQ(std::vector<uint8_t>(q.begin(), q.begin() + 2352), BlockData(1000, 2352));
    std::vector<uint8_t> a = In(r.drive, {0xBE, 0, 0, 0, 0x04, 0x33, 0, 0, 1, 0x10, 2, 0}, 2368);
    ASSERT_EQ(a.size(), 2368u);
    EXPECT_EQ(Hex(&a[2352], 6), "01 02 01 00 00 00");
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 2352), BlockData(1075, 2352));
    EXPECT_TRUE(r.drive.Violations().empty());
}

TEST(CdSessionAtOnce, DataSessionLeavesTheDiscAppendable)
{
    Recorder r(DriveConfig::CdRw(), CdDisc::R().Open());
    ASSERT_EQ(SenseText(r.Page(0x42, 0xC4, 0x08)), "GOOD");
    // Mode 1: pregap generated by the drive, index 1 at 0, 524 blocks; the lead-out at
    // 00:08:74 only makes sense in BCD.
    ASSERT_EQ(SenseText(SendCue(r.drive, Cue({{0x41, 0x00, 0x00, 0x14, 0, 0, 0, 0},
                                              {0x41, 0x01, 0x00, 0x14, 0, 0, 0, 0},
                                              {0x41, 0x01, 0x01, 0x10, 0, 0, 0x02, 0},
                                              {0x41, 0xAA, 0x01, 0x14, 0, 0, 0x08, 0x74}}))),
              "GOOD");
    // Nothing to send before the track: the drive generates lead-in and pregap.
    EXPECT_EQ(SenseText(r.Write(-150, 1)), "5/21/02");
    ASSERT_EQ(r.WriteChunked(0, 524), "GOOD");
    ASSERT_EQ(SenseText(r.Sync()), "GOOD");
    std::vector<uint8_t> di = r.DiscInfo();
    EXPECT_EQ(di[2], 0x01);
    std::vector<uint8_t> ti = r.TrackInfo(0xFF);
    EXPECT_EQ(At(ti, 8), 524u + 11400u);
    EXPECT_EQ(r.Read(523, 1), BlockData(523, 2048));
    ScsiReply rep;
    r.Read(524, 1, &rep);
    EXPECT_EQ(SenseText(rep), "5/21/00");
}

TEST(CdSessionAtOnce, HostPregapThenTrackFromZero)
{
    Recorder r(DriveConfig::CdRw(), CdDisc::Rw().Open());
    ASSERT_EQ(SenseText(r.Page(0x42, 0x04, 0x08)), "GOOD");
    // One Mode 1 track of 1000 blocks whose pregap the host sends; times are binary.
    ASSERT_EQ(SenseText(SendCue(r.drive, Cue({{0x41, 0x00, 0x00, 0x14, 0, 0, 0, 0},
                                              {0x41, 0x01, 0x00, 0x10, 0, 0, 0, 0},
                                              {0x41, 0x01, 0x01, 0x10, 0, 0, 2, 0},
                                              {0x41, 0xAA, 0x01, 0x14, 0, 0, 15, 25}}))),
              "GOOD");
    EXPECT_EQ(SenseText(r.Write(0, 1)), "5/21/02");  // the pregap comes first
    ASSERT_EQ(r.WriteChunked(-150, 150), "GOOD");
    ASSERT_EQ(r.WriteChunked(0, 1000), "GOOD");
    EXPECT_EQ(SenseText(r.Write(1000, 1)), "5/21/02");  // nothing after the lead-out
    ASSERT_EQ(SenseText(r.Sync(true)), "GOOD");
    r.WaitReady("2/04/08");
    EXPECT_EQ(r.DiscInfo()[2], 0x1E);  // erasable, closed
    std::vector<uint8_t> toc = In(r.drive, {0x43, 0, 0, 0, 0, 0, 0, 0, 100, 0}, 100);
    EXPECT_EQ(Hex(toc.data(), toc.size()), "00 12 01 01 00 14 01 00 00 00 00 00 00 14 AA 00 00 00 03 E8");
    EXPECT_EQ(r.Read(999, 1), BlockData(999, 2048));
    EXPECT_TRUE(r.drive.LogOf(0x5B).empty());
    EXPECT_TRUE(r.drive.Violations().empty());
}

// ISRC and MCN entries of a cue sheet in their MMC layouts: ISRC with the track number in
// byte 1 of both entries and I1-I6, I7-I12 in bytes 2-7; MCN with N1-N7, N8-N13 in bytes 1-7.
// The Q sub-channel of the written audio carries them.
TEST(CdSessionAtOnce, IsrcAndCatalogNumberFromTheCueSheet)
{
    Recorder r(DriveConfig::CdRw(), CdDisc::Rw().Open());
    ASSERT_EQ(SenseText(r.Page(0x42, 0x00, 0x00)), "GOOD");
    ASSERT_EQ(SenseText(SendCue(r.drive, Cue({{0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0},
                                              {0x02, '0', '1', '2', '3', '4', '5', '6'},
                                              {0x02, '7', '8', '9', '0', '1', '2', 0},
                                              {0x03, 0x01, 'U', 'S', 'A', 'B', 'C', '1'},
                                              {0x03, 0x01, '2', '3', '4', '5', '6', '7'},
                                              {0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0},
                                              {0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0},
                                              {0x01, 0xAA, 0x01, 0x01, 0, 0, 15, 25}}))),
              "GOOD");
    ASSERT_EQ(r.WriteChunked(-150, 150, 2352), "GOOD");
    ASSERT_EQ(r.WriteChunked(0, 1000, 2352), "GOOD");
    ASSERT_EQ(SenseText(r.Sync(true)), "GOOD");
    r.WaitReady("2/04/08");
    // Q of block 25 (slot 75 of its hundred) is the ISRC, of block 75 (slot 25) the MCN.
    std::vector<uint8_t> q = In(r.drive, {0xBE, 0, 0, 0, 0, 25, 0, 0, 1, 0x10, 2, 0}, 2368);
    ASSERT_EQ(q.size(), 2368u);
    EXPECT_EQ(q[2352] & 15, 3);
    // "USABC" in 6-bit codes, then "1234567" in BCD.
    EXPECT_EQ(Hex(&q[2353], 8), "96 34 52 4C 12 34 56 70");
    q = In(r.drive, {0xBE, 0, 0, 0, 0, 75, 0, 0, 1, 0x10, 2, 0}, 2368);
    ASSERT_EQ(q.size(), 2368u);
    EXPECT_EQ(q[2352] & 15, 2);
    EXPECT_EQ(Hex(&q[2353], 7), "01 23 45 67 89 01 20");
    // Halves of one ISRC that name different tracks are refused.
    Recorder other(DriveConfig::CdRw(), CdDisc::Rw().Open());
    ASSERT_EQ(SenseText(other.Page(0x42, 0x00, 0x00)), "GOOD");
    EXPECT_EQ(SenseText(SendCue(other.drive, Cue({{0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0},
                                                  {0x03, 0x01, 'U', 'S', 'A', 'B', 'C', '1'},
                                                  {0x03, 0x02, '2', '3', '4', '5', '6', '7'},
                                                  {0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0},
                                                  {0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0},
                                                  {0x01, 0xAA, 0x01, 0x01, 0, 0, 15, 25}}))),
              "5/26/00");
    EXPECT_TRUE(r.drive.Violations().empty());
}

struct CueRow {
    const char* name;
    std::vector<uint8_t> cue;
};

TEST(CdSessionAtOnce, CueSheetsADriveRefuses)
{
    const std::vector<uint8_t> good = AudioCue(0x01);
    const CueRow rows[] = {
        {"size not a multiple of 8", std::vector<uint8_t>(good.begin(), good.end() - 4)},
        {"no lead-in", Cue({{0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0}, {0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0},
                            {0x01, 0xAA, 0x01, 0x01, 0, 0, 23, 0}})},
        {"no lead-out", Cue({{0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0}, {0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0},
                             {0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0}})},
        {"ADR 5", Cue({{0x05, 0x00, 0x00, 0x01, 0, 0, 0, 0}, {0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0},
                       {0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0}, {0x01, 0xAA, 0x01, 0x01, 0, 0, 23, 0}})},
        {"data CTL on an audio form", Cue({{0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0}, {0x41, 0x01, 0x00, 0x00, 0, 0, 0, 0},
                                            {0x41, 0x01, 0x01, 0x00, 0, 0, 2, 0}, {0x01, 0xAA, 0x01, 0x01, 0, 0, 23, 0}})},
        {"unknown data form", Cue({{0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0}, {0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0},
                                    {0x01, 0x01, 0x01, 0x07, 0, 0, 2, 0}, {0x01, 0xAA, 0x01, 0x01, 0, 0, 23, 0}})},
        {"track number skips", Cue({{0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0}, {0x01, 0x02, 0x00, 0x00, 0, 0, 0, 0},
                                     {0x01, 0x02, 0x01, 0x00, 0, 0, 2, 0}, {0x01, 0xAA, 0x01, 0x01, 0, 0, 23, 0}})},
        {"first track not at 00:00:00", Cue({{0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0}, {0x01, 0x01, 0x00, 0x00, 0, 0, 1, 0},
                                              {0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0}, {0x01, 0xAA, 0x01, 0x01, 0, 0, 23, 0}})},
        {"times go back", Cue({{0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0}, {0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0},
                                {0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0}, {0x01, 0x02, 0x01, 0x00, 0, 0, 1, 0},
                                {0x01, 0xAA, 0x01, 0x01, 0, 0, 23, 0}})},
        {"track shorter than 4 s", Cue({{0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0}, {0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0},
                                         {0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0}, {0x01, 0xAA, 0x01, 0x01, 0, 0, 5, 0}})},
        {"track without index 1", Cue({{0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0}, {0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0},
                                        {0x01, 0xAA, 0x01, 0x01, 0, 0, 23, 0}})},
    };
    for (const CueRow& row : rows) {
        SCOPED_TRACE(row.name);
        Recorder r(DriveConfig::CdRw(), CdDisc::R().Open());
        ASSERT_EQ(SenseText(r.Page(0x42, 0x00, 0x00)), "GOOD");
        EXPECT_EQ(SenseText(SendCue(r.drive, row.cue)), "5/26/00");
        EXPECT_FALSE(r.drive.Violations().empty());
        // Without an accepted cue sheet nothing may be written.
        EXPECT_EQ(SenseText(r.WriteRaw(-150, 1, std::vector<uint8_t>(2352))), "5/2C/00");
    }
}


// READ TRACK INFORMATION answers for the write type page 05h holds: session at once starts at
// the session's first pregap, raw writing has no next writable address, track at once the track.
TEST(CdWriteParameters, NextWritableAddressFollowsTheWriteType)
{
    struct Row {
        const char *name;
        uint8_t powerOn;   // write type before any MODE SELECT
        int selected;      // write type MODE SELECT sets, -1 none
        bool nwaValid;
        int32_t nwa;
        uint32_t extraFree;
    } rows[] = {
        {"power-on track at once", 1, -1, true, 0, 0},
        {"power-on session at once", 2, -1, true, -150, 150},
        {"track at once selected", 2, 1, true, 0, 0},
        {"session at once selected", 1, 2, true, -150, 150},
        {"raw selected", 1, 3, false, 0, 0},
    };
    uint32_t baseFree = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DriveConfig config = DriveConfig::CdRw();
        config.powerOnWriteType = row.powerOn;
        Recorder r(config, CdDisc::R().Open());
        if (row.selected >= 0) {
            ASSERT_EQ(SenseText(r.Page(uint8_t(0x40 | row.selected), 0x04, 0x08)), "GOOD");
        }
        std::vector<uint8_t> ti = r.TrackInfo(0xFF);
        EXPECT_EQ(bool(ti[7] & 1), row.nwaValid);
        if (row.nwaValid) {
            EXPECT_EQ(int32_t(At(ti, 12)), row.nwa);
        } else {
            EXPECT_EQ(At(ti, 12), 0u);
        }
        EXPECT_EQ(At(ti, 8), 0u) << "the track itself starts at 0 whatever the write type";
        if (!baseFree)
            baseFree = At(ti, 16);
        EXPECT_EQ(At(ti, 16), baseFree + row.extraFree);
    }
}

TEST(CdWriteParameters, SecondSessionAtOnceStartsAtItsPregap)
{
    Recorder r(DriveConfig::CdRw(), CdDisc::R().Data(TrackMode::Mode1, 1000, WriteStyle::TrackAtOnce).Open());
    std::vector<uint8_t> ti = r.TrackInfo(0xFF);
    ASSERT_TRUE(ti[7] & 1);
    const uint32_t start = At(ti, 8);
    EXPECT_EQ(At(ti, 12), start);
    ASSERT_EQ(SenseText(r.Page(0x42, 0xC4, 0x08)), "GOOD");
    ti = r.TrackInfo(0xFF);
    EXPECT_EQ(At(ti, 8), start);
    EXPECT_EQ(At(ti, 12), start - 150);
}

}  // namespace
}  // namespace vdrive
