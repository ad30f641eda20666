// Recording audio discs with AUD_WriteAudiodisk on the virtual drive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_disc.h"
#include "audio_test_util.h"
#include "core/byte_order.h"
#include "orvantix.h"
#include "drive/mmc.h"
#include "progress/progress.h"
#include "recording/write_parameters.h"
#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"
#include "work_folder.h"

namespace {

using namespace orv;
using namespace orv::audiotest;
using vdrive::CdDisc;
using vdrive::DriveConfig;
using vdrive::DvdDisc;

class AudioWriteFixture : public ::testing::Test {
protected:
    void Open(vdrive::Disc disc, DriveConfig config = DriveConfig::CdRw())
    {
        drive = sys.AddDrive('W', std::move(config));
        drive->Insert(std::move(disc));
        h = DRV_OpenDrive('W' - 'A' + 1);
        ASSERT_NE(h, nullptr);
        for (int i = 0; i < 20 && WaitUnitReady(h, 1) != ORV_OK; ++i) {
        }
        d = AUD_CreateAudiodisk(h);
        ASSERT_NE(d, ORV_INVALID_HANDLE_VALUE);
        drive->ClearLog();
    }
    void TearDown() override
    {
        if (d != ORV_INVALID_HANDLE_VALUE) {
            EXPECT_EQ(AUD_DestroyAudiodisk(d), ORV_OK);
        }
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        }
    }
    // The user data of a recorded block (2352 bytes for audio).
    std::vector<uint8_t> Block(uint32_t lba)
    {
        std::lock_guard<std::mutex> g(drive->lock());
        const std::vector<uint8_t>* b = drive->disc().blocks.Get(lba);
        return b ? *b : std::vector<uint8_t>();
    }
    // Records the disc at once; the lead-in's CD-Text as READ TOC format 5 gives it (header
    // included) must be the packs that the model builds.
    void RecordWithCdText(AudioDisc* disc, uint32_t tracks, std::vector<uint8_t>* toc)
    {
        uint32_t total = 0;
        ASSERT_EQ(CompleteCdTextSizeInfo(disc->cdText, tracks, &total), ORV_OK);
        std::vector<uint8_t> packs(size_t(total) * kCdTextPackBytes);
        BuildCdTextPacks(disc->cdText, packs.data());
        ASSERT_EQ(AUD_WriteAudiodisk(d, ORV_WRITE_DAO, nullptr), ORV_OK);
        for (const std::string& v : drive->Violations()) ADD_FAILURE() << v;
        toc->assign(4 + packs.size(), 0);
        uint32_t returned = 0;
        ASSERT_EQ(MmcReadTocPmaAtip(h, 0, 5, 0, toc->data(), uint16_t(toc->size()), &returned), ORV_OK);
        ASSERT_EQ(returned, toc->size());
        EXPECT_EQ(std::vector<uint8_t>(toc->begin() + 4, toc->end()), packs);
    }
    vdrive::VirtualSystem sys;
    std::shared_ptr<vdrive::VirtualDrive> drive;
    HDRIVE h = nullptr;
    HAUDIODISK d = static_cast<HAUDIODISK>(ORV_INVALID_HANDLE_VALUE);
    test::WorkFolder wf{L"audio_write"};
};

TEST_F(AudioWriteFixture, DiscAtOnceOfTwoTracks)
{
    Open(CdDisc::R().Open());
    // One second of samples with a LIST chunk behind them, then 400 whole frames.
    const std::vector<uint8_t> first = Samples(176400, 3), second = Samples(400 * 2352, 9);
    const std::wstring a = wf.Path(L"a.wav"), b = wf.Path(L"b.wav");
    ASSERT_TRUE(WriteFileW(a, Riff({{"fmt ", Fmt()}, {"data", first}, {"LIST", std::vector<uint8_t>(40, 'L')}})));
    ASSERT_TRUE(WriteFileW(b, Riff({{"fmt ", Fmt()}, {"data", second}})));
    ASSERT_EQ(AUD_AddAudioTrack(d, a.c_str()), ORV_OK);
    ASSERT_EQ(AUD_AddAudioTrack(d, b.c_str()), ORV_OK);

    ASSERT_EQ(AUD_WriteAudiodisk(d, ORV_WRITE_DAO, nullptr), ORV_OK);
    for (const std::string& v : drive->Violations()) ADD_FAILURE() << v;
    EXPECT_EQ(drive->LogOf(0x5D).size(), 1u);
    // 75 frames of samples and 225 of silence, then track 2 from 300.
    for (uint32_t f = 0; f < 300; ++f) {
        std::vector<uint8_t> want(2352, 0);
        if (f < 75) std::memcpy(want.data(), first.data() + size_t(f) * 2352, 2352);
        ASSERT_EQ(Block(f), want) << "frame " << f;
    }
    for (uint32_t f = 0; f < 400; ++f)
        ASSERT_EQ(Block(300 + f), std::vector<uint8_t>(second.begin() + ptrdiff_t(f) * 2352, second.begin() + ptrdiff_t(f + 1) * 2352))
            << "frame " << f;
    _TRACKINFORMATION t1{}, t2{};
    ASSERT_NE(DRV_GetTrackInformation(h, 1, &t1, FALSE), 0);
    ASSERT_NE(DRV_GetTrackInformation(h, 2, &t2, FALSE), 0);
    EXPECT_EQ(t1.Start, 0u);
    EXPECT_EQ(t1.Type, uint32_t(ORV_TRACK_AUDIO));
    EXPECT_EQ(t2.Start, 300u);
    EXPECT_EQ(t2.Length, 400u);
}

TEST_F(AudioWriteFixture, TrackAtOnceWithProgress)
{
    Open(CdDisc::R().Open());
    const std::wstring a = wf.Path(L"a.wav");
    ASSERT_TRUE(WriteFileW(a, PlainWav(300 * 2352, 5)));
    ASSERT_EQ(AUD_AddAudioTrack(d, a.c_str()), ORV_OK);
    ASSERT_EQ(AUD_AddAudioTrack(d, a.c_str()), ORV_OK);
    HPROGRESS p = PRG_CreateProgress();
    ASSERT_EQ(AUD_WriteAudiodisk(d, ORV_WRITE_TAO_OPEN, p), ORV_OK);
    EXPECT_EQ(AUD_WriteAudiodisk(d, ORV_WRITE_TAO_OPEN, p), ORV_ERR_BUSY);
    unsigned long phase = 0, position = 0, total = 0;
    while (PRG_GetProgressStatus(p, &phase, &position, &total) == ORV_PROGRESS_RUNNING) Sleep(1);
    EXPECT_EQ(PRG_GetProgressErrorCode(p), ORV_OK);
    PRG_DestroyProgress(p);
    for (const std::string& v : drive->Violations()) ADD_FAILURE() << v;
    // Track 2 begins where the drive said the invisible track begins, after track 1's run-out.
    std::vector<vdrive::LogEntry> rti = drive->LogOf(0x52);
    ASSERT_FALSE(rti.empty());
    _TRACKINFORMATION t2{};
    ASSERT_NE(DRV_GetTrackInformation(h, 2, &t2, FALSE), 0);
    EXPECT_GT(t2.Start, 300u);
    EXPECT_EQ(Block(t2.Start), Block(0));
}

TEST_F(AudioWriteFixture, DiscAtOnceAfterAClosedSession)
{
    // The CD-Text is dropped: a lead-in of a later session carries none.
    Open(CdDisc::R().Audio(1000).CloseSession().Open());
    const std::wstring a = wf.Path(L"a.wav");
    const std::vector<uint8_t> samples = Samples(300 * 2352, 7);
    ASSERT_TRUE(WriteFileW(a, Riff({{"fmt ", Fmt()}, {"data", samples}})));
    ASSERT_EQ(AUD_AddAudioTrack(d, a.c_str()), ORV_OK);
    ASSERT_EQ(AddTexts(LookupAudiodisk(d), 9, false, 0, {L"ALBUM", L"SONG"}, 1252), ORV_OK);
    _MEDIAINFORMATION before{};
    ASSERT_EQ(DRV_GetMediaInformation(h, &before), ORV_OK);

    ASSERT_EQ(AUD_WriteAudiodisk(d, ORV_WRITE_DAO, nullptr), ORV_OK);
    for (const std::string& v : drive->Violations()) ADD_FAILURE() << v;
    // The call returned with the session closed.
    {
        std::lock_guard<std::mutex> g(drive->lock());
        EXPECT_EQ(drive->disc().CompleteSessions(), 2u);
        EXPECT_TRUE(drive->disc().cdText.empty());
    }
    _TRACKINFORMATION t{};
    ASSERT_EQ(DRV_GetTrackInformation(h, 2, &t, FALSE), 2);
    EXPECT_EQ(t.SessionNumber, 2u);
    EXPECT_EQ(t.Start, before.NextWritableAddress);
    for (uint32_t f : {0u, 150u, 299u})
        EXPECT_EQ(Block(t.Start + f),
                  std::vector<uint8_t>(samples.begin() + ptrdiff_t(f) * 2352, samples.begin() + ptrdiff_t(f + 1) * 2352))
            << "frame " << f;
    // The cue sheet starts at the job's address with track 2.
    std::vector<vdrive::LogEntry> cue = drive->LogOf(0x5D);
    ASSERT_EQ(cue.size(), 1u);
    bool track2 = false;
    for (size_t i = 0; i + 8 <= cue[0].dataOut.size(); i += 8) track2 |= cue[0].dataOut[i + 1] == 2;
    EXPECT_TRUE(track2);
}

TEST_F(AudioWriteFixture, CdTextOfABlankDiscGoesIntoTheLeadIn)
{
    Open(CdDisc::R().Open());
    const std::wstring a = wf.Path(L"a.wav"), b = wf.Path(L"b.wav");
    ASSERT_TRUE(WriteFileW(a, PlainWav(300 * 2352, 1)));
    ASSERT_TRUE(WriteFileW(b, PlainWav(400 * 2352, 2)));
    ASSERT_EQ(AUD_AddAudioTrack(d, a.c_str()), ORV_OK);
    ASSERT_EQ(AUD_AddAudioTrack(d, b.c_str()), ORV_OK);
    AudioDisc* disc = LookupAudiodisk(d);
    // The texts the host's libcdio check knows.
    ASSERT_EQ(AddTexts(disc, 9, false, 0, {L"VIRTUAL ALBUM", L"First Song", L"Second Song"}, 1252), ORV_OK);
    ASSERT_EQ(AddTexts(disc, 9, false, 1, {L"The Band", L"Singer One", L"Singer Two"}, 1252), ORV_OK);
    ASSERT_EQ(AddTexts(disc, 8, false, 0, {L"VIRTUELLES ALBUM", L"Erstes Lied", L"Zweites Lied"}, 1252), ORV_OK);
    ASSERT_EQ(AddTexts(disc, 8, false, 1, {L"Die Band", L"Saenger Eins", L"Saenger Zwei"}, 1252), ORV_OK);
    std::vector<uint8_t> toc;
    RecordWithCdText(disc, 2, &toc);
    if (HasFatalFailure()) return;
    // libcdio reads the same bytes on the host.
    EXPECT_TRUE(WriteFileW(Widen(FixtureFolder()) + L"\\written_cdtext.bin", toc));
}

TEST_F(AudioWriteFixture, ExactlyTheFreeBlocks)
{
    Open(CdDisc::R(2000).Open());
    _MEDIAINFORMATION mi{};
    ASSERT_EQ(DRV_GetMediaInformation(h, &mi), ORV_OK);
    const std::wstring a = wf.Path(L"a.wav");
    ASSERT_TRUE(WriteFileW(a, PlainWav(size_t(mi.FreeBlocks) * 2352)));
    ASSERT_EQ(AUD_AddAudioTrack(d, a.c_str()), ORV_OK);
    EXPECT_EQ(AUD_WriteAudiodisk(d, ORV_WRITE_DAO, nullptr), ORV_OK);
    for (const std::string& v : drive->Violations()) ADD_FAILURE() << v;
    _TRACKINFORMATION t{};
    ASSERT_EQ(DRV_GetTrackInformation(h, 1, &t, FALSE), 1);
    EXPECT_EQ(t.Length, mi.FreeBlocks);
}

TEST_F(AudioWriteFixture, CancelEndsTheJob)
{
    Open(CdDisc::R().Open());
    const std::wstring a = wf.Path(L"a.wav");
    ASSERT_TRUE(WriteFileW(a, PlainWav(3000 * 2352, 4)));
    ASSERT_EQ(AUD_AddAudioTrack(d, a.c_str()), ORV_OK);
    std::shared_ptr<vdrive::CommandGate> gate = drive->Hold(0x2A);
    HPROGRESS p = PRG_CreateProgress();
    ASSERT_EQ(AUD_WriteAudiodisk(d, ORV_WRITE_TAO_OPEN, p), ORV_OK);
    ASSERT_TRUE(gate->WaitHeld(1));
    EXPECT_EQ(CancelWhileHeld(p, *gate), ORV_OK);
    EXPECT_EQ(WorkerResult(p), ORV_ERR_CANCELLED);
    EXPECT_EQ(PRG_GetProgressStatus(p, nullptr, nullptr, nullptr), ORV_PROGRESS_CANCELLED);
    PRG_DestroyProgress(p);
    // Not every frame reached the disc.
    std::lock_guard<std::mutex> g(drive->lock());
    EXPECT_LT(drive->disc().blocks.Count(), 3000u);
}

TEST_F(AudioWriteFixture, SoxWavOnTheDisc)
{
    // sox's one-second file, recorded track at once; the host compares the recorded frames with
    // sox's own reading of the file plus the silence that fills the track.
    const std::wstring folder = Widen(FixtureFolder());
    const std::wstring wav = folder + L"\\one_second.wav";
    ASSERT_NE(GetFileAttributesW(wav.c_str()), INVALID_FILE_ATTRIBUTES) << "the fixture script did not run";
    Open(CdDisc::R().Open());
    ASSERT_EQ(AUD_AddAudioTrack(d, wav.c_str()), ORV_OK);
    ASSERT_EQ(AUD_WriteAudiodisk(d, ORV_WRITE_TAO_CLOSE, nullptr), ORV_OK);
    for (const std::string& v : drive->Violations()) ADD_FAILURE() << v;
    _TRACKINFORMATION t{};
    ASSERT_EQ(DRV_GetTrackInformation(h, 1, &t, FALSE), 1);
    std::vector<uint8_t> recorded;
    for (uint32_t f = 0; f < 300; ++f) {
        const std::vector<uint8_t> b = Block(t.Start + f);
        ASSERT_EQ(b.size(), 2352u) << "frame " << f;
        recorded.insert(recorded.end(), b.begin(), b.end());
    }
    EXPECT_TRUE(WriteFileW(folder + L"\\written_track.raw", recorded));
}

TEST_F(AudioWriteFixture, Refusals)
{
    const std::wstring a = wf.Path(L"a.wav"), b = wf.Path(L"b.wav");
    ASSERT_TRUE(WriteFileW(a, PlainWav(1000)));
    ASSERT_TRUE(WriteFileW(b, PlainWav(1000)));
    struct Row {
        const char* name;
        vdrive::Disc disc;
        DriveConfig config;
        int tracks;           // added from a.wav / b.wav
        bool deleteSecond;    // b.wav removed after adding
        unsigned long mode;
        uint32_t result;
        uint16_t failedTrack;
    } rows[] = {
        {"write mode 4", CdDisc::R().Open(), DriveConfig::CdRw(), 2, false, 4, ORV_ERR_INVALID_PARAMETER, 0},
        {"write mode 4, track 2 missing", CdDisc::R().Open(), DriveConfig::CdRw(), 2, true, 4, ORV_ERR_READ_FILE, 2},
        {"a DVD", DvdDisc::MinusR().Open(), DriveConfig::DvdWriter(), 1, false, 3, ORV_ERR_MEDIA_UNSUPPORTED, 0},
        {"a closed CD-R", CdDisc::R().Audio(1000).Closed(), DriveConfig::CdRw(), 1, false, 3, ORV_ERR_NOT_WRITABLE, 0},
        {"no tracks", CdDisc::R().Open(), DriveConfig::CdRw(), 0, false, 3, ORV_ERR_INVALID_PARAMETER, 0},
        {"one block more than free", CdDisc::R(2000).Open(), DriveConfig::CdRw(), -1, false, 3, ORV_ERR_NO_SPACE, 0},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (d != ORV_INVALID_HANDLE_VALUE) {
            EXPECT_EQ(AUD_DestroyAudiodisk(d), ORV_OK);
        }
        d = static_cast<HAUDIODISK>(ORV_INVALID_HANDLE_VALUE);
        if (h) {
            EXPECT_EQ(DRV_CloseDrive(h), ORV_OK);
        }
        h = nullptr;
        Open(std::move(r.disc), r.config);
        ASSERT_TRUE(WriteFileW(b, PlainWav(1000)));
        for (int i = 0; i < r.tracks; ++i) ASSERT_EQ(AUD_AddAudioTrack(d, (i ? b : a).c_str()), ORV_OK);
        if (r.tracks < 0) {  // a track one frame longer than the free blocks
            _MEDIAINFORMATION mi{};
            ASSERT_EQ(DRV_GetMediaInformation(h, &mi), ORV_OK);
            ASSERT_TRUE(WriteFileW(b, PlainWav(size_t(mi.FreeBlocks + 1) * 2352)));
            ASSERT_EQ(AUD_AddAudioTrack(d, b.c_str()), ORV_OK);
        }
        if (r.deleteSecond) DeleteFileW(b.c_str());
        EXPECT_EQ(AUD_WriteAudiodisk(d, r.mode, nullptr), r.result);
        wchar_t name[260];
        EXPECT_EQ(AUD_GetErrorWavFileName(d, name), r.failedTrack);
        EXPECT_TRUE(drive->LogOf(0x2A).empty());
    }
    EXPECT_EQ(AUD_WriteAudiodisk(nullptr, 3, nullptr), ORV_ERR_INVALID_HANDLE);
}


// Japanese and Chinese CD-Text under the ANSI code pages 932 and 936 (engine_tests_cp932 and
// engine_tests_cp936): through the exports, recorded into the lead-in, read back from the disc.
// Texts with a Shift_JIS trail byte 0x5C, a double-byte character across a pack's payload
// boundary, texts of exactly one payload and a column of many packs. The recorded packs and the
// texts go to the work folder for the host's check (host/cjk_cdtext.py, libcdio for 932).
struct CjkTexts {
    UINT codePage;
    const char* name;
    std::vector<std::wstring> titles, performers;
};

std::vector<CjkTexts> CjkTextTable()
{
    // 76 characters, 12 one-byte: the column crosses many payloads at odd byte positions.
    std::wstring longMixed;
    for (int i = 0; i < 4; ++i) longMixed += L"\u8868\u793A\u30BD\u30D5\u30C8A\u97F3\u697D\u30C7\u30A3\u30B9\u30AF\u7B2C" + std::to_wstring(i) + L"\u66F2";
    std::wstring longGbk;
    for (int i = 0; i < 4; ++i) longGbk += L"\u5149\u76D8\u523B\u5F55A\u8AA0\u5B9E\u97F3\u4E50\u7B2C" + std::to_wstring(i) + L"\u9996\u6B4C";
    return {
        {932, "cp932",
         {L"\u97F3\u697D\u306E\u30C7\u30A3\u30B9\u30AF",        // 音楽のディスク
          L"\u8868\u793A",                                      // 表示: 95 5C 8E A6
          L"\u30BD\u30D5\u30C8",                                // ソフト: 83 5C ...
          L"A\u8868\u793A\u30BD\u30D5\u30C8\u97F3",            // 13 bytes: the last character crosses a payload
          L"\u30BD\u30D5\u30C8\u8868\u793A\u97F3"},            // 12 bytes: the terminator opens the next payload
         {longMixed, L"", L"\u6B4C\u624B", L"Band \u8868", L"\u4E88\u80FD"}},
        {936, "cp936",
         {L"\u5149\u76D8\u523B\u5F55",                          // 光盘刻录
          L"\u97F3\u697D\u306E\u30C7\u30A3\u30B9\u30AF",        // GBK holds kana
          L"\u8AA0",                                            // 誠: D5 5C in GBK
          L"A\u5149\u76D8\u523B\u5F55\u97F3\u4E50",
          L"\u5149\u76D8\u523B\u5F55\u97F3\u4E50"},
         {longGbk, L"", L"\u6B4C\u624B", L"Band \u8AA0", L"\u4E50\u961F"}},
    };
}

TEST_F(AudioWriteFixture, CjkCdTextRecordedAndReadBack)
{
    const UINT acp = GetACP();
    const std::vector<CjkTexts> table = CjkTextTable();
    const CjkTexts* row = nullptr;
    for (const CjkTexts& r : table)
        if (r.codePage == acp) row = &r;
    if (!row) GTEST_SKIP() << "needs ANSI code page 932 or 936";
    Open(CdDisc::R().Open());
    // The tracks come from files with names in the code page.
    std::vector<std::wstring> wavs;
    for (size_t i = 1; i < row->titles.size(); ++i) {
        wavs.push_back(wf.Path(row->titles[i] + L".wav"));
        ASSERT_TRUE(WriteFileW(wavs.back(), PlainWav(300 * 2352, uint8_t(i))));
        ASSERT_EQ(AUD_AddAudioTrack(d, wavs.back().c_str()), ORV_OK);
    }
    for (int column = 0; column < 2; ++column) {
        const std::vector<std::wstring>& texts = column ? row->performers : row->titles;
        std::vector<wchar_t*> p;
        for (const std::wstring& t : texts) p.push_back(const_cast<wchar_t*>(t.c_str()));
        _CDTEXTITEM item{0x69, TRUE, p.data(), 0, uint32_t(p.size())};
        ASSERT_EQ(AUD_AddCdTextItem(d, &item, column), ORV_OK);
    }
    AudioDisc* disc = LookupAudiodisk(d);
    std::vector<uint8_t> toc;
    RecordWithCdText(disc, uint32_t(wavs.size()), &toc);
    if (HasFatalFailure()) return;

    // A new audio disc of the recorded disc reads the texts from the lead-in.
    HAUDIODISK back = AUD_CreateAudiodisk(h);
    ASSERT_NE(back, ORV_INVALID_HANDLE_VALUE);
    EXPECT_EQ(AUD_GetCdTextNumberOfLanguage(back), 1);
    for (int column = 0; column < 2; ++column) {
        ReadBack rb = GetTexts([&](_CDTEXTITEM* item) { return AUD_GetCdTextItem(back, item, 0, column); });
        EXPECT_EQ(rb.result, ORV_OK);
        EXPECT_EQ(rb.language, 0x69u);
        EXPECT_TRUE(rb.doubleByte);
        EXPECT_EQ(rb.texts, column ? row->performers : row->titles);
    }
    EXPECT_EQ(AUD_DestroyAudiodisk(back), ORV_OK);

    // For the host: the packs as READ TOC gave them, and the texts in UTF-8 (title|performer,
    // track, text), each line as cdtext_check reads it.
    const std::wstring folder = Widen(FixtureFolder());
    const std::wstring name = Widen(row->name);
    EXPECT_TRUE(WriteFileW(folder + L"\\cjk_cdtext_" + name + L".bin", toc));
    std::string listed = "languages 69\ntracks 1 " + std::to_string(wavs.size()) + "\n";
    for (int column = 0; column < 2; ++column) {
        const std::vector<std::wstring>& texts = column ? row->performers : row->titles;
        for (size_t t = 0; t < texts.size(); ++t) {
            char utf8[512] = {};
            if (!texts[t].empty()) {
                ASSERT_GT(WideCharToMultiByte(CP_UTF8, 0, texts[t].c_str(), -1, utf8, sizeof utf8, nullptr, nullptr), 0);
            }
            listed += std::string("69 ") + (column ? "performer " : "title ") + std::to_string(t) + " " + utf8 + "\n";
        }
    }
    EXPECT_TRUE(WriteFileW(folder + L"\\cjk_cdtext_" + name + L".txt", std::vector<uint8_t>(listed.begin(), listed.end())));
}

}  // namespace
