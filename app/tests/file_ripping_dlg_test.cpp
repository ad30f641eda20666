// The conversion and ripping dialog (208): files through the real conversion graph (Wine's
// filters, the program's own monitor and converter, the audio rig's reader, ACM Wrapper and WMA
// DMO in place of what Wine lacks), CD tracks through the engine's rip from a virtual drive.
// A watch on the test thread's timer plays the person in front of it.
#include <gtest/gtest.h>

#include "controller_rig.h"
#include "ripping_watch.h"

#include <commctrl.h>
#include <dbt.h>

#include "audiorig/acm_pass_through.h"
#include "audiorig/stand_in.h"
#include "audiorig/wm_reader.h"
#include "audiorig/wma_decoder_dmo.h"
#include "jobs/file_ripping_dlg.h"
#include "jobs/filters/conversion_filters.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/os_version.h"
#include "vdrive/discs.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using vdrive::CdDisc;
using vdrive::DriveConfig;

namespace {

constexpr uint8_t kReadCd = 0xBE;

std::wstring AudioDir()
{
    // The audio rig's files lie beside this program's work folder.
    std::wstring dir = uidriver::WorkDir();
    return dir.substr(0, dir.find_last_of(L'\\')) + L"\\audio";
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool WriteText(const std::wstring& path, const std::string& text)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD wrote = 0;
    const BOOL ok = ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
    ::CloseHandle(h);
    return ok && wrote == text.size();
}

// The name a conversion started at that time takes when it is free.
std::wstring StampName(const SYSTEMTIME& t)
{
    CString name;
    name.Format(L"%d%02d%02d%02d%02d%02d%d.wav", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                t.wDayOfWeek + 1);
    return name.GetString();
}

SYSTEMTIME SecondsFromNow(int seconds)
{
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER v;
    v.LowPart = ft.dwLowDateTime;
    v.HighPart = ft.dwHighDateTime;
    v.QuadPart += static_cast<ULONGLONG>(seconds) * 10000000ull;
    ft.dwLowDateTime = v.LowPart;
    ft.dwHighDateTime = v.HighPart;
    FILETIME local;
    ::FileTimeToLocalFileTime(&ft, &local);
    SYSTEMTIME t;
    ::FileTimeToSystemTime(&local, &t);
    return t;
}

// The category byte of a "SSLLLL-CC" report code, and its source.
struct ReportKey {
    int source;
    unsigned category;
    bool operator==(const ReportKey& o) const { return source == o.source && category == o.category; }
};
std::ostream& operator<<(std::ostream& os, const ReportKey& k) { return os << k.source << "-" << k.category; }

class RippingDlgTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        com_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        ASSERT_EQ(S_OK, filters::RegisterConversionFilters(&cookies_));
        standIns_ = std::make_unique<audiorig::StandInScope>();
        ASSERT_EQ(S_OK, standIns_->Register(CLSID_ACMWrapper, &audiorig::CAcmPassThrough::Create));
        ASSERT_EQ(S_OK, standIns_->Register(CLSID_WMAsfReader, &audiorig::CWmReader::Create));
        ASSERT_EQ(S_OK, standIns_->Register(audiorig::CLSID_WmaDecoderDmo, &audiorig::CWmaDecoderDmo::Create));
        audiorig::SetReaderSwitches(audiorig::ReaderSwitches());
        SetOsVersionSource(&version_);
        rip_.Start();
    }
    void TearDown() override
    {
        rip_.Stop();
        SetOsVersionSource(nullptr);
        audiorig::SetReaderSwitches(audiorig::ReaderSwitches());
        standIns_.reset();
        filters::RevokeConversionFilters(&cookies_);
        if (com_)
            ::CoUninitialize();
        ControllerTest::TearDown();
    }

    std::vector<ReportKey> Keys() const
    {
        std::vector<ReportKey> out;
        for (const std::wstring& code : Reports()) {
            unsigned source = 0, line = 0, category = 0;
            swscanf(code.c_str(), L"%2x%4x-%2x", &source, &line, &category);
            out.push_back({static_cast<int>(source), category});
        }
        return out;
    }

    CFixedVersion version_{6, 1};
    RipWatch rip_;
    filters::ConversionFilterCookies cookies_;
    std::unique_ptr<audiorig::StandInScope> standIns_;
    bool com_ = false;
};

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The PCM bytes of a CD-format WAV file that the engine takes as an audio track; 0 when the
// engine refuses it or its format is not 44.1 kHz 16-bit stereo PCM.
unsigned long CdTrackBytes(const CString& path)
{
    unsigned long sectors = 0;
    if (AUD_GetWaveFileDataLength(path, &sectors) != ORV_OK)
        return 0;
    const std::vector<uint8_t> f = ReadBytes(path.GetString());
    if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) != 0 || std::memcmp(f.data() + 8, "WAVE", 4) != 0)
        return 0;
    bool cdFormat = false;
    for (size_t at = 12; at + 8 <= f.size();) {
        const uint32_t size = Le32(f.data() + at + 4);
        if (std::memcmp(f.data() + at, "fmt ", 4) == 0 && size >= 16 && at + 8 + 16 <= f.size()) {
            const uint8_t* fmt = f.data() + at + 8;
            cdFormat = Le16(fmt) == 1 && Le16(fmt + 2) == 2 && Le32(fmt + 4) == 44100 && Le32(fmt + 8) == 176400 &&
                       Le16(fmt + 12) == 4 && Le16(fmt + 14) == 16;
        } else if (std::memcmp(f.data() + at, "data", 4) == 0) {
            return cdFormat && at + 8 + size <= f.size() ? size : 0;
        }
        at += 8 + size + (size & 1);
    }
    return 0;
}

// ---------------------------------------------------------------- converting files

struct ConvertCase {
    const char* name;
    const wchar_t* file;
    DWORD major, minor;
    unsigned long minBytes, maxBytes;  // of the converted PCM data (one second of tone)
};

class ConvertTest : public RippingDlgTest, public ::testing::WithParamInterface<ConvertCase> {};

// Each case leaves its one file in ripping_<name> for sox and ffprobe (check_ripping_dlg.sh).
// Files the audio rig's reader sends wait mid-stream until the watch has seen the dialog.
TEST_P(ConvertTest, GivesACdTrackWav)
{
    const ConvertCase& c = GetParam();
    version_ = CFixedVersion(c.major, c.minor);
    const std::wstring dir = FreshFolder(std::wstring(L"ripping_") + CString(c.name).GetString());
    const std::wstring source = AudioDir() + L"\\" + c.file;
    const bool throughRigReader = CString(c.file).Right(4) != L".wav";
    audiorig::ReaderSwitches stall;
    stall.stallAfter = throughRigReader ? 5 : -1;
    audiorig::SetReaderSwitches(stall);
    bool shot = false, midway = false;
    rip_.onLook = [&](HWND dialog) {
        if (!throughRigReader || shot)
            return;
        HWND bar = ::GetDlgItem(dialog, IDC_RIP_PROGRESS);
        const LRESULT position = ::SendMessageW(bar, PBM_GETPOS, 0, 0);
        if (position == 0)
            return;  // no poll yet
        midway = position < ::SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
        shot = uidriver::SaveDialogPng(dialog, IDD_FILE_RIPPING, std::string("convert_") + c.name);
        audiorig::ResumeReaders();
    };
    CFileRippingDlg dlg;
    const CString path = dlg.ConvertFile(source.c_str(), dir.c_str());
    ASSERT_FALSE(path.IsEmpty());
    EXPECT_EQ(0, path.Find(dir.c_str()));
    if (throughRigReader) {
        EXPECT_EQ(std::vector<std::wstring>{source}, rip_.sources);
        EXPECT_TRUE(midway);
    }
    const unsigned long bytes = CdTrackBytes(path);
    EXPECT_GE(bytes, c.minBytes);
    EXPECT_LE(bytes, c.maxBytes);
    EXPECT_EQ(1u, FilesIn(dir).size());
    EXPECT_TRUE(uidriver::MessageBoxIds().empty());
}

INSTANTIATE_TEST_SUITE_P(Types, ConvertTest,
    ::testing::Values(ConvertCase{"Wav", L"tone_44k16s.wav", 6, 1, 176400, 176400},
                      ConvertCase{"WavOtherShape", L"tone_22k16m.wav", 6, 1, 170000, 180000},
                      ConvertCase{"Mp3Vista", L"cbr_id3v23.mp3", 6, 1, 170000, 190000},
                      ConvertCase{"Mp3Xp", L"cbr_id3v23.mp3", 5, 1, 170000, 190000},
                      ConvertCase{"Wma", L"tone_wmav2.wma", 6, 1, 170000, 190000}),
    [](const ::testing::TestParamInfo<ConvertCase>& info) { return std::string(info.param.name); });

// Names taken in this second and the next ones (another conversion's files) are passed over:
// their audio stays as it was.
TEST_F(RippingDlgTest, ConversionsInOneSecondGetFilesOfTheirOwn)
{
    const std::wstring dir = FreshFolder(L"ripping_same_second");
    std::vector<std::wstring> taken;
    for (int s = 0; s < 4; ++s) {
        const std::wstring name = dir + L"\\" + StampName(SecondsFromNow(s));
        if (!Exists(name)) {
            ASSERT_TRUE(WriteText(name, "another track"));
            taken.push_back(name);
        }
    }
    std::vector<CString> made;
    for (int i = 0; i < 2; ++i) {
        CFileRippingDlg dlg;
        made.push_back(dlg.ConvertFile((AudioDir() + L"\\tone_44k16s.wav").c_str(), dir.c_str()));
        ASSERT_FALSE(made.back().IsEmpty());
        EXPECT_EQ(176400u, CdTrackBytes(made.back()));
    }
    EXPECT_NE(made[0], made[1]);
    for (const std::wstring& t : taken) {
        EXPECT_NE(CString(t.c_str()), made[0]);
        EXPECT_NE(CString(t.c_str()), made[1]);
        const std::vector<uint8_t> bytes = ReadBytes(t);
        EXPECT_EQ("another track", std::string(bytes.begin(), bytes.end()));
    }
    EXPECT_EQ(taken.size() + 2, FilesIn(dir).size());
}

// Files the graph has no chain for: the type message once, no error box, nothing made.
TEST_F(RippingDlgTest, UnsupportedTypesShowTheTypeMessageOnce)
{
    const std::wstring dir = FreshFolder(L"ripping_unsupported");
    const std::wstring cda = dir + L"\\Track01.cda";
    const std::wstring text = dir + L"\\notes.txt";
    ASSERT_TRUE(WriteText(cda, std::string(44, 'c')));
    ASSERT_TRUE(WriteText(text, "not audio"));
    for (const std::wstring& source : {cda, text}) {
        uidriver::EnableSeams();
        CFileRippingDlg dlg;
        EXPECT_EQ(CString(), dlg.ConvertFile(source.c_str(), dir.c_str()));
        EXPECT_EQ(std::vector<UINT>{IDS_MSG_15263}, uidriver::MessageBoxIds());
        EXPECT_NE(std::wstring::npos, uidriver::LastMessageBoxText().find(source));
        EXPECT_TRUE(Reports().empty());
    }
    EXPECT_EQ(2u, FilesIn(dir).size());
}

TEST_F(RippingDlgTest, SourceHeldOpenIsReported)
{
    const std::wstring dir = FreshFolder(L"ripping_held");
    const std::wstring source = dir + L"\\held.wav";
    ASSERT_TRUE(::CopyFileW((AudioDir() + L"\\tone_44k16s.wav").c_str(), source.c_str(), FALSE));
    HANDLE held = ::CreateFileW(source.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    CFileRippingDlg dlg;
    EXPECT_EQ(CString(), dlg.ConvertFile(source.c_str(), dir.c_str()));
    ::CloseHandle(held);
    EXPECT_EQ((std::vector<ReportKey>{{ERRSRC_FILE_RIPPING_DLG, ERRCAT_BAD_HANDLE}}), Keys());
    EXPECT_NE(std::wstring::npos, uidriver::LastMessageBoxText().find(L"Failed to open the following file."));
    EXPECT_NE(std::wstring::npos, uidriver::LastMessageBoxText().find(source));
    EXPECT_EQ(1u, FilesIn(dir).size());
}

// Cancel asks first. The reader waits mid-stream until the test lets it go on. Cancel in the
// question leaves the conversion running and polling to its end; OK ends the dialog as cancelled
// and removes the partly written file.
TEST_F(RippingDlgTest, CancelAsksFirst)
{
    struct Row {
        const char* name;
        int answer;
    } rows[] = {{"AnsweredCancel", IDCANCEL}, {"AnsweredOk", IDOK}};
    for (const Row& r : rows) {
        const bool kept = r.answer != IDOK;
        const std::wstring dir = FreshFolder(std::wstring(L"ripping_cancel_") + CString(r.name).GetString());
        audiorig::ReaderSwitches stall;
        stall.stallAfter = 5;
        audiorig::SetReaderSwitches(stall);
        bool runningAfterAnswer = false;
        HWND ripping = nullptr;
        rip_.onLook = [&](HWND dialog) { ripping = dialog; };
        rip_.beforeAnswer = [&] {
            if (!kept)
                uidriver::SaveDialogPng(ripping, IDD_FILE_RIPPING, "converting");
        };
        // Pressed once a poll has shown the stream's position.
        rip_.CancelWhenShown(r.answer, [&] {
            if (!kept)
                return;
            uidriver::Pump(0);
            CWnd* wnd = CWnd::FromHandlePermanent(ripping);
            runningAfterAnswer = wnd && (wnd->m_nFlags & WF_CONTINUEMODAL);
            audiorig::ResumeReaders();
        }, 1);
        CFileRippingDlg dlg;
        const CString path = dlg.ConvertFile((AudioDir() + L"\\cbr_id3v23.mp3").c_str(), dir.c_str());
        EXPECT_EQ(1, rip_.questions) << r.name;
        EXPECT_EQ(kept, runningAfterAnswer) << r.name;
        EXPECT_EQ(kept, !path.IsEmpty()) << r.name;
        EXPECT_EQ(kept ? 1u : 0u, FilesIn(dir).size()) << r.name;
        if (kept) {
            EXPECT_GT(CdTrackBytes(path), 170000u) << r.name;
        }
        // The stalled stream's position stood inside the bar.
        bool inside = false;
        for (size_t i = 0; i < rip_.positions.size(); ++i)
            inside = inside || (rip_.positions[i] > 0 && rip_.positions[i] < rip_.ranges[i]);
        EXPECT_TRUE(inside) << r.name;
        EXPECT_TRUE(Reports().empty()) << r.name;
        rip_.questions = 0;
        rip_.positions.clear();
        rip_.ranges.clear();
    }
}

// The conversion completes while the question is open: OK still cancels (the file goes),
// Cancel keeps the finished file.
TEST_F(RippingDlgTest, CompletionWhileTheQuestionIsOpen)
{
    for (int answer : {IDOK, IDCANCEL}) {
        const std::wstring dir = FreshFolder(answer == IDOK ? L"ripping_done_ok" : L"ripping_done_cancel");
        audiorig::ReaderSwitches stall;
        stall.stallAfter = 5;
        audiorig::SetReaderSwitches(stall);
        HWND ripping = nullptr;
        rip_.onLook = [&](HWND dialog) { ripping = dialog; };
        rip_.CancelWhenShown(answer);
        bool endedFirst = false;
        rip_.beforeAnswer = [&] {
            audiorig::ResumeReaders();
            endedFirst = uidriver::WaitUntil(
                [&] {
                    CWnd* wnd = CWnd::FromHandlePermanent(ripping);
                    return wnd && !(wnd->m_nFlags & WF_CONTINUEMODAL);
                },
                30000, "the conversion's end");
        };
        CFileRippingDlg dlg;
        const CString path = dlg.ConvertFile((AudioDir() + L"\\cbr_id3v23.mp3").c_str(), dir.c_str());
        EXPECT_TRUE(endedFirst) << answer;
        EXPECT_EQ(answer == IDCANCEL, !path.IsEmpty()) << answer;
        EXPECT_EQ(answer == IDCANCEL ? 1u : 0u, FilesIn(dir).size()) << answer;
        rip_.questions = 0;
    }
}

// A reader that fails mid-stream ends the dialog at once with the conversion message; no file
// is left.
TEST_F(RippingDlgTest, StreamErrorEndsTheConversion)
{
    struct Row {
        const char* name;
        long code;
    } rows[] = {{"ErrorAbort", EC_ERRORABORT}, {"StreamErrorStopped", EC_STREAM_ERROR_STOPPED}};
    for (const Row& r : rows) {
        uidriver::EnableSeams();
        const std::wstring dir = FreshFolder(std::wstring(L"ripping_error_") + CString(r.name).GetString());
        audiorig::ReaderSwitches fail;
        fail.errorAfter = 3;
        fail.errorCode = r.code;
        audiorig::SetReaderSwitches(fail);
        CFileRippingDlg dlg;
        EXPECT_EQ(CString(), dlg.ConvertFile((AudioDir() + L"\\cbr_id3v23.mp3").c_str(), dir.c_str())) << r.name;
        EXPECT_EQ((std::vector<ReportKey>{{ERRSRC_FILE_RIPPING_DLG, ERRCAT_API}}), Keys()) << r.name;
        EXPECT_NE(std::wstring::npos, uidriver::LastMessageBoxText().find(L"The following problems occurred while converting"))
            << r.name;
        EXPECT_TRUE(FilesIn(dir).empty()) << r.name;
    }
}

// A source the reader refuses: the graph is never built, the type message shows, no file.
TEST_F(RippingDlgTest, RefusedSourceLeavesNoFile)
{
    const std::wstring dir = FreshFolder(L"ripping_refused");
    audiorig::ReaderSwitches fail;
    fail.failLoad = true;
    audiorig::SetReaderSwitches(fail);
    CFileRippingDlg dlg;
    EXPECT_EQ(CString(), dlg.ConvertFile((AudioDir() + L"\\cbr_id3v23.mp3").c_str(), dir.c_str()));
    EXPECT_EQ(std::vector<UINT>{IDS_MSG_15263}, uidriver::MessageBoxIds());
    EXPECT_TRUE(FilesIn(dir).empty());
}

// ---------------------------------------------------------------- ripping tracks

class RipDlgTest : public RippingDlgTest {
protected:
    void SetUp() override
    {
        RippingDlgTest::SetUp();
        drive_ = AddDrive('U', DriveConfig::CdRw());
        drive_->Insert(CdDisc::Rom().Audio(150).Audio(160).Closed());
        dir_ = FreshFolder(L"ripping_tracks");
        rip_.arrivalLetter = 'U';
    }
    std::wstring Out() const { return dir_ + L"\\track.wav"; }

    std::shared_ptr<vdrive::VirtualDrive> drive_;
    std::wstring dir_;
};

TEST_F(RipDlgTest, RipEndsWithTheArrival)
{
    bool shot = false;
    rip_.onLook = [&](HWND dialog) {
        if (!shot)
            shot = uidriver::SaveDialogPng(dialog, IDD_FILE_RIPPING, "ripping");
    };
    CFileRippingDlg dlg;
    EXPECT_EQ(static_cast<int>(ORV_OK), dlg.RipTrack(2, DriveNumber('U'), Out().c_str()));
    EXPECT_EQ(44u + 160u * 2352u, ReadBytes(Out()).size());
    EXPECT_EQ(1, rip_.shown);
    EXPECT_FALSE(drive_->Prevented());
    EXPECT_EQ(0u, devio::OpenVirtualHandleCount());
    EXPECT_TRUE(Reports().empty());
}

// After the rip the dialog waits for the ripping drive's disc: arrivals of another letter,
// without the media flag or of another device type do not end it; without the right one the
// 102nd close tick does. The first read is held until the test polls by hand.
TEST_F(RipDlgTest, CloseTicksWaitForTheRippingDrive)
{
    struct Row {
        const char* name;
        bool arrives;
        int ticks;
    } rows[] = {{"ArrivalEndsAtTheNextTick", true, 4}, {"NoArrivalEndsAtTick102", false, 102}};
    rip_.announceArrival = false;
    for (const Row& r : rows) {
        std::shared_ptr<vdrive::CommandGate> gate = drive_->Hold(kReadCd);
        int ticks = 0;
        bool started = false, ended = false, lockedAtEnd = false, unlockedAfterTick = false;
        rip_.onLook = [&](HWND dialog) {
            if (started)
                return;
            started = true;
            ::KillTimer(dialog, IDT_RIP_POLL);
            gate->Release();
            // A poll that sees the end starts the close timer, which is taken over at once.
            for (int i = 0; i < 20000 && !ended; ++i) {
                ::SendMessageW(dialog, WM_TIMER, IDT_RIP_POLL, 0);
                ended = ::KillTimer(dialog, IDT_RIP_CLOSE) != FALSE;
                if (!ended)
                    TakeSentMessages(5);
            }
            if (!ended)
                return;
            lockedAtEnd = drive_->Prevented();
            ::SendMessageW(dialog, WM_TIMER, IDT_RIP_CLOSE, 0);
            ++ticks;
            unlockedAfterTick = !drive_->Prevented();
            SendVolumeArrival(dialog, 'R', DBTF_MEDIA, DBT_DEVTYP_VOLUME);
            SendVolumeArrival(dialog, 'U', 0, DBT_DEVTYP_VOLUME);
            SendVolumeArrival(dialog, 'U', DBTF_MEDIA, DBT_DEVTYP_PORT);
            CWnd* wnd = CWnd::FromHandlePermanent(dialog);
            while (wnd && (wnd->m_nFlags & WF_CONTINUEMODAL) && ticks < 200) {
                if (r.arrives && ticks == 3)
                    SendVolumeArrival(dialog, 'U', DBTF_MEDIA, DBT_DEVTYP_VOLUME);
                ::SendMessageW(dialog, WM_TIMER, IDT_RIP_CLOSE, 0);
                ++ticks;
            }
        };
        CFileRippingDlg dlg;
        EXPECT_EQ(static_cast<int>(ORV_OK), dlg.RipTrack(2, DriveNumber('U'), Out().c_str())) << r.name;
        EXPECT_TRUE(ended) << r.name;
        EXPECT_TRUE(lockedAtEnd) << r.name;
        EXPECT_TRUE(unlockedAfterTick) << r.name;
        EXPECT_EQ(r.ticks, ticks) << r.name;
        EXPECT_EQ(44u + 160u * 2352u, ReadBytes(Out()).size()) << r.name;
        EXPECT_EQ(0u, devio::OpenVirtualHandleCount()) << r.name;
    }
}

TEST_F(RipDlgTest, FailedReadIsReportedWithItsAdvice)
{
    ASSERT_TRUE(drive_->InjectScript("be sense=3/11/05 times=forever"));
    CFileRippingDlg dlg;
    EXPECT_EQ(static_cast<int>(ORV_ERR_COMMAND_FAILED), dlg.RipTrack(2, DriveNumber('U'), Out().c_str()));
    EXPECT_EQ((std::vector<ReportKey>{{ERRSRC_FILE_RIPPING_DLG, ORV_ERR_COMMAND_FAILED & 0xFF}}), Keys());
    EXPECT_NE(std::wstring::npos, uidriver::LastMessageBoxText().find(L"The following problems occurred while converting"));
    CString advice;
    advice.LoadString(CErrorObject::AdviceFor(0xBE031105u));
    EXPECT_FALSE(advice.IsEmpty());
    EXPECT_NE(std::wstring::npos, uidriver::LastMessageBoxText().find(advice.GetString()));
    EXPECT_FALSE(Exists(Out()));
    EXPECT_FALSE(drive_->Prevented());
    EXPECT_EQ(0u, devio::OpenVirtualHandleCount());
}

// A rip the engine refuses: its own code is shown and returned, no dialog.
TEST_F(RipDlgTest, RefusedRipShowsItsOwnCode)
{
    const std::wstring missing = dir_ + L"\\no such folder\\track.wav";
    CFileRippingDlg dlg;
    const int result = dlg.RipTrack(2, DriveNumber('U'), missing.c_str());
    EXPECT_EQ(static_cast<int>(ORV_ERR_CREATE_FILE), result);
    EXPECT_EQ((std::vector<ReportKey>{{ERRSRC_FILE_RIPPING_DLG, ORV_ERR_CREATE_FILE & 0xFF}}), Keys());
    EXPECT_FALSE(drive_->Prevented());
    EXPECT_EQ(0u, devio::OpenVirtualHandleCount());
}

TEST_F(RipDlgTest, CancelEndsAtOnce)
{
    std::shared_ptr<vdrive::CommandGate> gate = drive_->Hold(kReadCd);
    rip_.CancelWhenShown(IDOK, [gate] { gate->Release(); });
    CFileRippingDlg dlg;
    EXPECT_EQ(IDCANCEL, dlg.RipTrack(2, DriveNumber('U'), Out().c_str()));
    EXPECT_EQ(1, rip_.questions);
    EXPECT_TRUE(Reports().empty());
    EXPECT_FALSE(drive_->Prevented());
    EXPECT_EQ(0u, devio::OpenVirtualHandleCount());
}

}  // namespace
