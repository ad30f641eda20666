// The data-disc controller against the real engine and virtual writers behind the prefix's
// CD-ROM letters. Recorded discs are dumped into the work folder's "dctl" folder with a
// manifest that check_data_ctrl.py reads with the outside tools.
#include "controller_rig.h"

#include "compare_watch.h"
#include "controllers/orv_data_ctrl.h"
#include "jobs/data_disc_comp_dlg.h"
#include "mountsim/mount.h"
#include "release_mount.h"
#include "jobs/write_media_prog_dlg.h"
#include "resource.h"
#include "shell/error_sources.h"
#include "standins/job_script.h"
#include "jobscript/jobscript.h"
#include "vdrive/discs.h"

#include <commctrl.h>
#include <dbt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

using vdrive::CdDisc;
using vdrive::DriveConfig;
using vdrive::DvdDisc;

namespace {

constexpr uint8_t kWrite10 = 0x2A;

size_t OpenHandles() { return devio::OpenVirtualHandleCount(); }

std::string Narrow(const std::wstring& s)
{
    std::string out;
    for (wchar_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::string Utf8(const std::wstring& s)
{
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1)
        ::WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

void MakeDirs(const std::wstring& path)
{
    for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
        ::CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    ::CreateDirectoryW(path.c_str(), nullptr);
}

std::wstring Folder() { return uidriver::WorkDir() + L"\\dctl"; }

// A host path as one word of the host's shell.
std::string HostQuote(const std::string& path)
{
    std::string quoted = "'";
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A source folder with long and non-ASCII names; returned as the item map that a drop of that
// folder onto the disc's root gives.
std::wstring MakeTree(const std::wstring& name, uint32_t seed)
{
    const std::wstring root = Folder() + L"\\src\\" + name + L"\\" + name;
    MakeDirs(root + L"\\Verzeichnis \x00C4\x00D6\x00DC\\tief");
    const std::wstring longName = std::wstring(90, L'l') + L" long name.txt";
    EXPECT_TRUE(WriteBytes(root + L"\\readme.txt", Content(1000, seed)));
    EXPECT_TRUE(WriteBytes(root + L"\\" + longName, Content(70000, seed + 1)));
    EXPECT_TRUE(WriteBytes(root + L"\\\x65E5\x672C\x8A9E \x00E9t\x00E9.bin", Content(5000, seed + 2)));
    EXPECT_TRUE(WriteBytes(root + L"\\Verzeichnis \x00C4\x00D6\x00DC\\tief\\inner.dat", Content(40000, seed + 3)));
    return root;
}

// The manifest row of one dump: file, start block of the session to read, kind, the folder the
// session must hold (relative to the dctl folder) and the label.
void Manifest(const std::string& row)
{
    FILE* m = _wfopen((Folder() + L"\\manifest.txt").c_str(), L"ab");
    ASSERT_NE(m, nullptr);
    std::fprintf(m, "%s\n", row.c_str());
    std::fclose(m);
}

class DataCtrlTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        MakeDirs(Folder());
    }
    void TearDown() override
    {
        ctrl_.reset();
        // The letter follows the filter, which goes with the virtual system.
        mount_.Unbind();
        for (char letter : kCdLetters)
            if (system_ && system_->Device(letter))
                for (const std::string& v : Device(letter).drive().Violations())
                    ADD_FAILURE() << letter << ": drive protocol: " << v;
        ControllerTest::TearDown();
    }

    CORVDataCtrl& Ctrl()
    {
        if (!ctrl_)
            ctrl_ = std::make_unique<CORVDataCtrl>();
        return *ctrl_;
    }

    // The item map of a drop of the source folder onto the disc's root.
    static void Items(CMapStringToString& items, const std::wstring& source)
    {
        items.SetAt(source.c_str(), source.substr(source.rfind(L'\\') + 1).c_str());
    }

    // Adds items that are on the imported disc already, answering the first clash with Yes to All.
    BOOL AddReplacingAll(CMapStringToString& items)
    {
        BOOL added = FALSE;
        uidriver::UiThread ui([&] { added = Ctrl().AddItems(&items); });
        HWND question = uidriver::FindDialog(IDD_FILE_DUPLICATION);
        EXPECT_NE(nullptr, question);
        if (question)
            uidriver::Click(question, IDC_REPLACE_YES_ALL);
        EXPECT_TRUE(ui.Join(60000));
        return added;
    }

    // A new compilation of the source folder on the target drive with these options.
    void Compile(char letter, int selector, const std::wstring& label, const std::wstring& source)
    {
        ASSERT_TRUE(Ctrl().RecreateDataDisc(DriveNumber(letter)));
        ASSERT_NE(nullptr, Ctrl().m_hDataDisk);
        if (selector) {
            ASSERT_TRUE(Ctrl().SetFileSystem(selector));
        }
        ASSERT_TRUE(Ctrl().SetVolumeLabel(label.c_str()));
        CMapStringToString items;
        Items(items, source);
        ASSERT_TRUE(Ctrl().AddItems(&items));
        ASSERT_TRUE(Ctrl().SetWriteMethod(ORV_WRITE_TAO_OPEN));
    }

    // expected: the folders (relative to the dctl folder, ';' between) whose contents together
    // are the session's root.
    void Dump(char letter, const std::string& name, uint32_t start, const std::string& kind,
              const std::string& expected, const std::string& label)
    {
        auto& drive = Device(letter).drive();
        {
            std::lock_guard<std::mutex> g(drive.lock());
            ASSERT_TRUE(vdrive::DumpImage(drive.disc(), Folder() + L"\\" + std::wstring(name.begin(), name.end())));
        }
        Manifest(name + "\t" + std::to_string(start) + "\t" + kind + "\t" + expected + "\t" + label);
    }

    static std::string SourceOf(const std::wstring& tree)
    {
        const std::wstring parent = tree.substr(0, tree.rfind(L'\\'));
        return Utf8(parent.substr(Folder().size() + 1));
    }

    // The first block of the last recorded session.
    uint32_t LastSessionStart(char letter)
    {
        auto& drive = Device(letter).drive();
        std::lock_guard<std::mutex> g(drive.lock());
        const vdrive::Disc& d = drive.disc();
        const uint16_t session = d.CompleteSessions();
        for (const vdrive::Track& t : d.tracks)
            if (t.session == session && !t.invisible)
                return uint32_t(t.start);
        return 0;
    }

    size_t Writes(char letter) { return Device(letter).drive().LogOf(kWrite10).size(); }

    void ExpectReleased(char letter)
    {
        EXPECT_FALSE(Device(letter).drive().Prevented());
        EXPECT_EQ(nullptr, Ctrl().m_hKeptDrive);
        EXPECT_EQ(nullptr, Ctrl().m_hLockDrive);
        EXPECT_EQ(0u, OpenHandles());
    }

    // Windows' view of the drive at its letter: the last session unpacked by an outside reader
    // each time the drive is let go (mountsim).
    void MountOnRelease(char letter, std::shared_ptr<vdrive::VirtualDrive> drive)
    {
        mount_.Bind(letter, drive, *system_, clock_, scopedClock_);
    }
    // Before a recording: the volume is reported only once the new session is mounted.
    void ArmMount(std::function<void()> afterMount = {}) { mount_.Arm(std::move(afterMount)); }

    // The mounted path of a file of a source tree dropped onto the root.
    std::wstring MountedOf(const std::wstring& tree, const std::wstring& rel) const { return mount_.MountedOf(tree, rel); }

    // Waits until the letter has handled every change of the drive.
    bool MountIdle() const { return mount_.Idle(); }

    std::unique_ptr<CORVDataCtrl> ctrl_;

    ReleaseMount mount_;
};

// ---------------------------------------------------------------- recording and reading back

struct RecordCase {
    const char* name;
    bool dvd;
    int selector;
    const char* kind;  // what the outside readers check: iso, udf or both
    const wchar_t* fileSystem;
};

class DataRecordTest : public DataCtrlTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(DataRecordTest, RecordsComparesAndReadsBack)
{
    const RecordCase& c = GetParam();
    auto drive = AddDrive('R', c.dvd ? DriveConfig::DvdWriter() : DriveConfig::CdRw());
    drive->Insert(c.dvd ? DvdDisc::PlusR().Open() : CdDisc::R().Open());
    const std::wstring source = MakeTree(std::wstring(c.name, c.name + strlen(c.name)), 11);
    const std::string label = c.dvd ? "DVD_DISC" : "CD_DISC";
    Compile('R', c.selector, c.dvd ? L"  dvd_disc " : L" cd_disc\t", source);
    ASSERT_TRUE(Ctrl().SetCompareMode(2));
    drive->ClearLog();
    MountOnRelease('R', drive);
    ArmMount();

    CompareWatch watch;
    ASSERT_TRUE(Ctrl().WriteDataDisc()) << mount_.Error();
    EXPECT_GT(Writes('R'), 0u);
    // Every file was read back from the letter, where the outside reader put what was recorded.
    const auto files = watch.Files();
    EXPECT_EQ(4u, files.size());
    for (const auto& f : files)
        EXPECT_EQ(MountedOf(source, f.first.substr(source.size() + 1)), f.second);
    devio::VolumeInformation volume;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Device('R').GetVolumeInformation(&volume));
    EXPECT_EQ(std::wstring(c.fileSystem), volume.fileSystemName);
    ExpectReleased('R');
    EXPECT_TRUE(Reports().empty());
    // The letter's whole tree, as the outside reader unpacked it, equals the sources.
    ASSERT_TRUE(MountIdle());
    const std::string sourceHost = mountsim::HostPath(source), mountedHost = mountsim::HostPath(MountedOf(source, L""));
    ASSERT_FALSE(sourceHost.empty());
    ASSERT_FALSE(mountedHost.empty());
    std::string differences;
    EXPECT_EQ(0, mountsim::RunHost("diff -r " + HostQuote(sourceHost) + " " + HostQuote(mountedHost), 120000, &differences))
        << differences;
    Dump('R', std::string("record_") + c.name + ".img", 0, c.kind, SourceOf(source), label);
}

INSTANTIATE_TEST_SUITE_P(Media, DataRecordTest,
    ::testing::Values(
        RecordCase{"CdIsoJoliet", false, ORV_FS_ISO9660_JOLIET, "iso", L"CDFS"},
        RecordCase{"CdUdf102", false, ORV_FS_UDF102, "udf", L"UDF"},
        RecordCase{"CdBridge", false, ORV_FS_UDF102_BRIDGE, "both", L"UDF"},
        RecordCase{"DvdIsoJoliet", true, ORV_FS_ISO9660_JOLIET, "iso", L"CDFS"},
        RecordCase{"DvdUdf102", true, ORV_FS_UDF102, "udf", L"UDF"},
        RecordCase{"DvdBridge", true, ORV_FS_UDF102_BRIDGE, "both", L"UDF"},
        RecordCase{"DvdUdf250", true, ORV_FS_UDF250, "udf", L"UDF"},
        RecordCase{"DvdUdf250Bridge", true, ORV_FS_UDF250_BRIDGE, "both", L"UDF"}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

TEST_F(DataCtrlTest, CompareWithoutMountEndsNotReadyAfter41Polls)
{
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    Device('R').SetMountReport(false);
    Compile('R', ORV_FS_ISO9660_JOLIET, L"NOMOUNT", MakeTree(L"nomount", 3));
    ASSERT_TRUE(Ctrl().SetCompareMode(2));
    const uint32_t before = Device('R').VolumeQueries();
    clock_->ClearCounts();
    CompareWatch watch;

    EXPECT_FALSE(Ctrl().WriteDataDisc());
    // 41 polls with a pause of half a second between two, plus the recording dialog's own
    // half-second pause once the engine is done; the engine asks for the volume itself when
    // it lets the drive go after recording.
    EXPECT_EQ(40u + 1u, clock_->SleepsOf(500));
    const uint32_t queries = Device('R').VolumeQueries() - before;
    EXPECT_GE(queries, 41u);
    EXPECT_LE(queries, 43u);
    EXPECT_TRUE(watch.Files().empty());  // nothing is compared without the mounted disc
    ExpectReleased('R');
    // The session itself was recorded.
    EXPECT_GT(Writes('R'), 0u);
}

// ---------------------------------------------------------------- verifying what was recorded

// Files at the edges of the compare's 4096-byte chunks and of a 2048-byte block, Japanese names
// and deep folders: each is read back from the letter and shown with its source.
TEST_F(DataCtrlTest, VerifyReadsBackEveryRecordedFile)
{
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    const std::wstring root = Folder() + L"\\src\\verify\\verify";
    const std::wstring deep = L"d1\\d2\\\x65E5\x672C\\d4\\d5";
    MakeDirs(root + L"\\" + deep);
    const std::vector<std::pair<std::wstring, size_t>> files = {
        {L"empty.txt", 0},
        {L"block-1.bin", 2047},
        {L"chunk.bin", 4096},
        {L"chunk+1.bin", 4097},
        {deep + L"\\\x65E5\x672C\x8A9E.bin", 3 * 4096 + 5},
        {L"d1\\d2\\\x30D5\x30A1\x30A4\x30EB.txt", 1},
    };
    uint32_t seed = 40;
    for (const auto& f : files)
        ASSERT_TRUE(WriteBytes(root + L"\\" + f.first, Content(f.second, seed++)));
    Compile('R', ORV_FS_ISO9660_JOLIET, L"VERIFY", root);
    ASSERT_TRUE(Ctrl().SetCompareMode(2));
    MountOnRelease('R', drive);
    ArmMount();

    CompareWatch watch;
    ASSERT_TRUE(Ctrl().WriteDataDisc()) << mount_.Error();
    std::map<std::wstring, std::wstring> shown, expected;
    for (const auto& f : watch.Files())
        shown[f.first] = f.second;
    for (const auto& f : files)
        expected[root + L"\\" + f.first] = MountedOf(root, f.first);
    EXPECT_EQ(expected, shown);
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
    ExpectReleased('R');
}

std::wstring Text(UINT id)
{
    CString s;
    s.LoadString(id);
    return s.GetString();
}

UINT BoxKind(const uidriver::ShownBox& box)
{
    if (box.stringId)
        return box.stringId;
    for (UINT id : {IDS_MSG_15244, IDS_MSG_15242})
        if (box.text.find(Text(id)) != std::wstring::npos)
            return id;
    return 0;
}

struct AfterMountCase {
    const char* name;
    int mode;
    const char* change;  // "content", "size", "source" (deleted) or "disc" (removed from the mount)
    int answer;          // to the question whether to go on
    bool success;
    std::vector<UINT> boxes;
    const char* names;   // which paths the file's report names: "source", "disc", "both" or ""
};

class AfterMountTest : public DataCtrlTest, public ::testing::WithParamInterface<AfterMountCase> {};

// A change made after the disc was mounted and before the compare starts is found, reported
// and decided on by the person.
TEST_P(AfterMountTest, ChangeIsFound)
{
    const AfterMountCase& c = GetParam();
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    const std::wstring source = MakeTree(L"changed", 61);
    const std::wstring file = source + L"\\readme.txt";
    Compile('R', ORV_FS_ISO9660_JOLIET, L"CHANGED", source);
    ASSERT_TRUE(Ctrl().SetCompareMode(c.mode));
    MountOnRelease('R', drive);
    const std::string change = c.change;
    const std::wstring mounted = MountedOf(source, L"readme.txt");
    std::string changeError;
    ArmMount([&] {
        if (change == "content") {
            std::vector<uint8_t> data = Content(1000, 61);
            data[999] ^= 1;
            if (!WriteBytes(file, data))
                changeError = "rewrite";
        } else if (change == "size") {
            if (!WriteBytes(file, Content(1001, 61)))
                changeError = "grow";
        } else if (change == "source") {
            if (!::DeleteFileW(file.c_str()))
                changeError = "delete";
        } else {
            // The mount is read-only, as a disc is: only the host can take a file away.
            const std::string host = mountsim::HostPath(mounted);
            std::string out;
            // (The work folder's paths hold no blanks or quotes.)
            if (host.empty() || host.find_first_of(" '\"") != std::string::npos ||
                mountsim::RunHost("chmod u+w " + host.substr(0, host.rfind('/')) + " && rm " + host, 30000, &out) != 0)
                changeError = "remove: " + out;
        }
    });
    uidriver::ScriptMessageBox(IDS_MSG_15247, c.answer);

    CompareWatch watch;
    EXPECT_EQ(c.success, Ctrl().WriteDataDisc() == TRUE) << mount_.Error();
    EXPECT_EQ("", changeError);
    std::vector<UINT> boxes;
    for (const uidriver::ShownBox& b : uidriver::MessageBoxes())
        boxes.push_back(BoxKind(b));
    EXPECT_EQ(c.boxes, boxes);
    const std::string names = c.names;
    if (!names.empty() && !boxes.empty()) {
        const std::wstring text = uidriver::MessageBoxes()[0].text;
        const bool source = text.find(Text(IDS_MSG_15174) + L"\n" + file + L"\n") != std::wstring::npos;
        const bool disc = text.find(Text(IDS_MSG_15175) + L"\n" + mounted + L"\n") != std::wstring::npos;
        EXPECT_EQ(names != "disc", source);
        EXPECT_EQ(names != "source", disc);
    }
    // Yes goes on to the other files; No stops at the changed one.
    const auto compared = watch.Files();
    if (c.answer == IDYES || c.boxes.empty()) {
        EXPECT_EQ(4u, compared.size());
    } else {
        ASSERT_FALSE(compared.empty());
        EXPECT_EQ(file, compared.back().first);
    }
    ExpectReleased('R');
}

INSTANTIATE_TEST_SUITE_P(Verify, AfterMountTest,
    ::testing::Values(
        AfterMountCase{"ContentYes", 2, "content", IDYES, true, {IDS_MSG_15244, IDS_MSG_15247}, "both"},
        AfterMountCase{"ContentNo", 2, "content", IDNO, false, {IDS_MSG_15244, IDS_MSG_15247}, "both"},
        AfterMountCase{"ContentModeOne", 1, "content", IDNO, true, {}, ""},
        AfterMountCase{"SizeNo", 2, "size", IDNO, false, {IDS_MSG_15247}, ""},
        AfterMountCase{"SourceDeleted", 2, "source", IDNO, false, {IDS_MSG_15242, IDS_MSG_15247}, "source"},
        AfterMountCase{"DiscFileRemoved", 1, "disc", IDNO, false, {IDS_MSG_15242, IDS_MSG_15247}, "disc"}),
    [](const ::testing::TestParamInfo<AfterMountCase>& info) { return std::string(info.param.name); });

// A cancelled compare counts as a good recording: every file differs, and the person cancels at
// the first question; the walk stops at the next file.
TEST_F(DataCtrlTest, CancelledCompareCountsAsSuccess)
{
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    const std::wstring source = MakeTree(L"cancelled", 71);
    Compile('R', ORV_FS_ISO9660_JOLIET, L"CANCELLED", source);
    ASSERT_TRUE(Ctrl().SetCompareMode(2));
    MountOnRelease('R', drive);
    ArmMount([&] {
        for (const wchar_t* rel : {L"readme.txt", L"\x65E5\x672C\x8A9E \x00E9t\x00E9.bin",
                                   L"Verzeichnis \x00C4\x00D6\x00DC\\tief\\inner.dat"})
            WriteBytes(source + L"\\" + rel, Content(3, 1));
        WriteBytes(source + L"\\" + std::wstring(90, L'l') + L" long name.txt", Content(3, 1));
    });
    uidriver::ScriptMessageBox(IDS_MSG_15247, IDYES);
    uidriver::ScriptMessageBox(IDS_MSG_15240, IDYES);
    orvfw::MessageBoxSeam::OnShow(IDS_MSG_15247, [] {
        ::SendMessageW(uidriver::TryFindDialog(IDD_DATA_DISC_COMPARE), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    });

    CompareWatch watch;
    EXPECT_TRUE(Ctrl().WriteDataDisc()) << mount_.Error();
    EXPECT_EQ(2u, watch.Files().size());
    ExpectReleased('R');
}

// Files imported from the disc's earlier session are on the new session too but have no source:
// the compare passes them by.
TEST_F(DataCtrlTest, VerifyPassesImportedFilesBy)
{
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    Compile('R', ORV_FS_ISO9660_JOLIET, L"IMPORTED", MakeTree(L"earlier", 81));
    ASSERT_TRUE(Ctrl().WriteDataDisc());
    MountOnRelease('R', drive);

    ASSERT_TRUE(Ctrl().RecreateDataDisc(-1));
    const std::wstring later = MakeTree(L"later", 82);
    CMapStringToString items;
    Items(items, later);
    ASSERT_TRUE(Ctrl().AddItems(&items));
    ASSERT_TRUE(Ctrl().SetCompareMode(2));
    ArmMount();

    CompareWatch watch;
    ASSERT_TRUE(Ctrl().WriteDataDisc()) << mount_.Error();
    const auto files = watch.Files();
    EXPECT_EQ(4u, files.size());
    for (const auto& f : files)
        EXPECT_EQ(0u, f.first.find(later)) << Narrow(f.first);
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
    ExpectReleased('R');
}

// ---------------------------------------------------------------- appending

TEST_F(DataCtrlTest, AppendKeepsTheImportedDriveAndRefusesASwappedDisc)
{
    auto drive = AddDrive('R', DriveConfig::CdRw());
    auto other = AddDrive('U', DriveConfig::DvdWriter());
    other->Insert(DvdDisc::PlusR().Open());
    drive->Insert(CdDisc::R().Open());
    const std::wstring first = MakeTree(L"first", 21);
    Compile('R', ORV_FS_ISO9660_JOLIET, L"APPENDED", first);
    ASSERT_TRUE(Ctrl().WriteDataDisc());
    const uint32_t firstStart = LastSessionStart('R');

    // The new compilation imports the appendable disc and takes its label; the progress dialog
    // stays its second after the import.
    clock_->ClearCounts();
    ASSERT_TRUE(Ctrl().RecreateDataDisc(-1));
    ASSERT_NE(nullptr, Ctrl().m_hKeptDrive);
    wchar_t label[64] = {};
    ASSERT_TRUE(Ctrl().GetVolumeLabel(label));
    EXPECT_EQ(std::wstring(L"APPENDED"), label);
    EXPECT_EQ(1u, clock_->SleepsOf(1000));
    HDATADISKFILE imported = Ctrl().GetRoot();
    ASSERT_NE(nullptr, imported);
    ASSERT_NE(nullptr, Ctrl().GetChild(imported));
    WIN32_FIND_DATAW fd = {};
    ASSERT_EQ(ORV_OK, Ctrl().GetFindData(imported, &fd));
    EXPECT_TRUE(fd.dwFileAttributes & ORV_ATTR_IMPORTED);

    // Queries of another drive and the media query of the recording keep the drive held.
    const HDRIVE kept = Ctrl().m_hKeptDrive;
    _MEDIAINFORMATION media;
    EXPECT_EQ(ORV_OK, Ctrl().QueryMediaInformation(DriveNumber('U'), &media));
    EXPECT_EQ(ORV_MEDIA_DVD_PLUS_R, media.Media);
    EXPECT_EQ(ORV_OK, Ctrl().GetMediaInformation(DriveNumber('U'), &media));
    EXPECT_EQ(7168, Ctrl().GetExtraBlocks());
    EXPECT_EQ(kept, Ctrl().m_hKeptDrive);
    EXPECT_EQ(1u, Device('R').OpenHandles());

    const std::wstring second = MakeTree(L"second", 33);
    CMapStringToString items;
    Items(items, second);
    ASSERT_TRUE(Ctrl().AddItems(&items));
    drive->ClearLog();
    ASSERT_TRUE(Ctrl().WriteDataDisc());
    EXPECT_GT(Writes('R'), 0u);
    ExpectReleased('R');
    const uint32_t secondStart = LastSessionStart('R');
    EXPECT_GT(secondStart, firstStart);
    // Session 2 holds both folders, the imported one and the new one; session 1 the first.
    Dump('R', "append.img", secondStart, "iso", SourceOf(first) + ";" + SourceOf(second), "APPENDED");
    Manifest("append.img\t" + std::to_string(firstStart) + "\tiso\t" + SourceOf(first) + "\tAPPENDED");

    // A disc swapped after the import is not written.
    ASSERT_TRUE(Ctrl().RecreateDataDisc(-1));
    ASSERT_NE(nullptr, Ctrl().m_hKeptDrive);
    drive->RemoveDisc();
    drive->Insert(CdDisc::R().Open());
    ASSERT_TRUE(AddReplacingAll(items));
    drive->ClearLog();
    EXPECT_FALSE(Ctrl().WriteDataDisc());
    EXPECT_EQ(0u, Writes('R'));
    {
        std::lock_guard<std::mutex> g(drive->lock());
        EXPECT_TRUE(drive->disc().Blank());
    }
    ExpectReleased('R');
}

std::vector<std::wstring> ReadLines(const std::wstring& path)
{
    std::vector<std::wstring> lines;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f)
        return lines;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, n);
    std::fclose(f);
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = text.substr(at, end - at);
        const int n = ::MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
        std::wstring wide(static_cast<size_t>(n), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), &wide[0], n);
        lines.push_back(wide);
    }
    return lines;
}

// A session that another program wrote (xorriso, by import_fixture.sh) is imported as isoinfo
// lists its Joliet tree: every folder and file with its size, each marked as imported; its label
// comes along and the drive stays held for the append.
TEST_F(DataCtrlTest, ImportEqualsTheOutsideListing)
{
    const std::wstring dir = uidriver::WorkDir() + L"\\import";
    auto image = std::make_shared<std::vector<uint8_t>>();
    {
        HANDLE h = ::CreateFileW((dir + L"\\import.iso").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h) << "made on the host by import_fixture.sh";
        image->resize(::GetFileSize(h, nullptr));
        DWORD got = 0;
        EXPECT_TRUE(::ReadFile(h, image->data(), static_cast<DWORD>(image->size()), &got, nullptr));
        ::CloseHandle(h);
        ASSERT_EQ(image->size(), got);
    }
    const std::vector<std::wstring> listed = ReadLines(dir + L"\\listing.txt");
    ASSERT_GE(listed.size(), 8u);

    auto drive = AddDrive('R', DriveConfig::DvdWriter());
    vdrive::Disc disc = DvdDisc::PlusR().Track(static_cast<uint32_t>(image->size() / 2048)).CloseSession().Open();
    disc.tracks[0].fill = [image](uint32_t lba, uint8_t* data, size_t size) {
        std::memset(data, 0, size);
        const size_t at = size_t(lba) * 2048;
        if (at + 2048 <= image->size())
            std::memcpy(data, image->data() + at, size < 2048 ? size : 2048);
    };
    drive->Insert(disc);
    ASSERT_TRUE(Ctrl().RecreateDataDisc(DriveNumber('R')));
    EXPECT_TRUE(Reports().empty());
    EXPECT_NE(nullptr, Ctrl().m_hKeptDrive);
    wchar_t label[64] = {};
    ASSERT_TRUE(Ctrl().GetVolumeLabel(label));
    EXPECT_EQ(std::wstring(L"IMPORTED"), label);

    std::vector<std::wstring> imported;
    std::vector<std::wstring> unmarked;
    std::function<void(HDATADISKFILE, const std::wstring&)> walk = [&](HDATADISKFILE node, const std::wstring& parent) {
        for (; node && node != INVALID_HANDLE_VALUE; node = Ctrl().GetNext(node)) {
            wchar_t name[MAX_PATH + 1] = {};
            MST_GetDatadiskFilename(Ctrl().m_hDataDisk, node, name, sizeof(name));
            const wchar_t* slash = wcsrchr(name, L'\\');
            const std::wstring path = parent + (slash ? slash + 1 : name);
            WIN32_FIND_DATAW found = {};
            ASSERT_NE(INVALID_HANDLE_VALUE, MST_FindFullPathDatadiskFile(Ctrl().m_hDataDisk, path.c_str(), &found));
            const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const unsigned long long size = (static_cast<unsigned long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
            imported.push_back(path + L"\t" + (folder ? std::wstring(L"-") : std::to_wstring(size)));
            if (!(found.dwFileAttributes & ORV_ATTR_IMPORTED))
                unmarked.push_back(path);
            if (folder)
                walk(Ctrl().GetChild(node), path + L"\\");
        }
    };
    walk(Ctrl().GetRoot(), L"");
    std::sort(imported.begin(), imported.end());
    std::vector<std::wstring> expected = listed;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, imported);
    EXPECT_TRUE(unmarked.empty()) << Narrow(unmarked.empty() ? std::wstring() : unmarked[0]);
}

struct ImportFailure {
    const char* name;
    int cancelAtRead;  // 0: the session cannot be read; else Cancel while the worker waits for this READ(10)
    bool recorded;     // the disc holds a session this program recorded; else pattern blocks
};

class ImportFailureTest : public DataCtrlTest, public ::testing::WithParamInterface<ImportFailure> {
protected:
    // Runs an import on a user-interface thread and cancels it while its worker waits for its
    // READ(10) number `read`; what the call answered.
    BOOL CancelledImport(vdrive::VirtualDrive& drive, int read, const std::function<BOOL()>& call)
    {
        std::shared_ptr<vdrive::CommandGate> gate = drive.Hold(0x28);
        BOOL result = -1;
        uidriver::UiThread ui([&] { result = call(); });
        for (int i = 1; i < read; ++i) {
            EXPECT_TRUE(gate->WaitHeld(1));
            std::shared_ptr<vdrive::CommandGate> next = drive.Hold(0x28);
            gate->Release();
            gate = next;
        }
        EXPECT_TRUE(gate->WaitHeld(1));
        HWND progress = uidriver::FindDialog(IDD_FILE_PROGRESS);
        if (progress) {
            uidriver::SaveDialogPng(progress, IDD_FILE_PROGRESS, "import");
            uidriver::Click(progress, IDCANCEL);
            HWND confirm = uidriver::FindDialog(IDD_COMMON_CANCEL);
            if (confirm) {
                uidriver::SaveDialogPng(confirm, IDD_COMMON_CANCEL, "appending");
                uidriver::Click(confirm, IDOK);
                uidriver::WaitUntil([&] { return !::IsWindow(confirm); }, uidriver::kDefaultTimeoutMs,
                                    "the cancel question closes");
                EXPECT_TRUE(ui.Drain());
            }
        }
        gate->Release();
        EXPECT_TRUE(ui.Join(60000));
        return result;
    }
};

TEST_P(ImportFailureTest, NothingIsAppended)
{
    const ImportFailure& c = GetParam();
    auto drive = AddDrive('R', DriveConfig::CdRw());
    if (c.recorded) {
        drive->Insert(CdDisc::R().Open());
        Compile('R', ORV_FS_ISO9660_JOLIET, L"OLD", MakeTree(L"old", 41));
        ASSERT_TRUE(Ctrl().WriteDataDisc());
    } else {
        // A closed session of pattern blocks: no file system to import.
        drive->Insert(CdDisc::R().Data(vdrive::TrackMode::Mode1, 3000, vdrive::WriteStyle::TrackAtOnce)
                          .CloseSession()
                          .Open());
    }
    if (c.cancelAtRead == 0) {
        // Every read of the recorded session fails: unrecovered read error.
        if (c.recorded)
            drive->Inject(vdrive::Injection::Check(0x28, {3, 0x11, 0x00}, 1000));
        ASSERT_TRUE(Ctrl().RecreateDataDisc(-1));
        // The failed import is reported, not passed as a success.
        const std::vector<std::wstring> reports = Reports();
        ASSERT_EQ(1u, reports.size());
        EXPECT_EQ(ReportCode(ERRSRC_FILE_PROGRESS_DLG, 888, 0).substr(0, 6), reports[0].substr(0, 6));
    } else {
        EXPECT_TRUE(CancelledImport(*drive, c.cancelAtRead, [this] { return Ctrl().RecreateDataDisc(-1); }));
        EXPECT_TRUE(Reports().empty());
    }
    EXPECT_EQ(nullptr, Ctrl().m_hKeptDrive);
    EXPECT_EQ(0u, Device('R').OpenHandles());
    ASSERT_NE(nullptr, Ctrl().m_hDataDisk);
    // No label came from the disc and nothing of it stays in the compilation.
    wchar_t label[64] = {};
    Ctrl().GetVolumeLabel(label);
    EXPECT_NE(std::wstring(L"OLD"), label);
    EXPECT_EQ(nullptr, Ctrl().GetRoot());
    // Called again by itself, the import answers FALSE and keeps no drive.
    if (c.cancelAtRead == 0)
        EXPECT_FALSE(Ctrl().ImportDiscSession());
    else
        EXPECT_FALSE(CancelledImport(*drive, c.cancelAtRead, [this] { return Ctrl().ImportDiscSession(); }));
    EXPECT_EQ(nullptr, Ctrl().m_hKeptDrive);
    drive->ClearInjections();

    CMapStringToString items;
    Items(items, MakeTree(L"new", 43));
    ASSERT_TRUE(Ctrl().AddItems(&items));
    drive->ClearLog();
    EXPECT_FALSE(Ctrl().WriteDataDisc());
    EXPECT_EQ(0u, Writes('R'));
    ExpectReleased('R');
}

INSTANTIATE_TEST_SUITE_P(Imports, ImportFailureTest,
    ::testing::Values(ImportFailure{"UnreadableSession", 0, false}, ImportFailure{"ReadErrorInSession", 0, true},
                      ImportFailure{"CancelledAtFirstRead", 1, true}, ImportFailure{"CancelledAtThirdRead", 3, true}),
    [](const ::testing::TestParamInfo<ImportFailure>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- boot images and projects

std::wstring BootImage(const std::wstring& name, size_t bytes, bool partitionTable)
{
    std::vector<uint8_t> image = Content(bytes, 99);
    if (partitionTable) {
        // One active FAT16 partition from sector 1 over the rest of the image.
        std::fill(image.begin() + 446, image.begin() + 510, 0);
        uint8_t* e = &image[446];
        e[0] = 0x80;
        e[4] = 0x06;
        const uint32_t sectors = static_cast<uint32_t>(bytes / 512 - 1);
        e[8] = 1;
        e[12] = static_cast<uint8_t>(sectors);
        e[13] = static_cast<uint8_t>(sectors >> 8);
        e[14] = static_cast<uint8_t>(sectors >> 16);
    }
    image[510] = 0x55;
    image[511] = 0xAA;
    const std::wstring path = Folder() + L"\\" + name;
    EXPECT_TRUE(WriteBytes(path, image));
    return path;
}

struct BootCase {
    const char* name;
    UINT choice;
    size_t bytes;
    bool loads;
    const char* emulation;  // as the El Torito report names it
};

class BootTest : public DataCtrlTest, public ::testing::WithParamInterface<BootCase> {};

TEST_P(BootTest, ChoiceGivesTheEmulation)
{
    const BootCase& c = GetParam();
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    const std::wstring source = MakeTree(std::wstring(c.name, c.name + strlen(c.name)), 51);
    Compile('R', ORV_FS_ISO9660_JOLIET, L"BOOT", source);
    const std::wstring image =
        BootImage(std::wstring(c.name, c.name + strlen(c.name)) + L".img", c.bytes, c.choice == IDS_MSG_15042);
    EXPECT_EQ(c.loads, Ctrl().ReadBootImageFile(image.c_str(), static_cast<int>(c.choice), 0) == TRUE);
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(c.loads, Ctrl().IsBootImage(0) == TRUE);
    if (!c.loads)
        return;
    // UDF alone cannot carry a boot catalog.
    EXPECT_FALSE(Ctrl().SetFileSystem(ORV_FS_UDF102));
    EXPECT_EQ(static_cast<unsigned long>(ORV_FS_ISO9660_JOLIET), MST_GetFileSystem(Ctrl().m_hDataDisk));
    ASSERT_TRUE(Ctrl().WriteDataDisc());
    Dump('R', std::string("boot_") + c.name + ".img", 0, std::string("boot:") + c.emulation, SourceOf(source),
         "BOOT");
}

INSTANTIATE_TEST_SUITE_P(Choices, BootTest,
    ::testing::Values(BootCase{"Floppy144", IDS_MSG_15044, 1474560, true, "fd"},
                      BootCase{"HardDisk", IDS_MSG_15042, 1048576, true, "hd"},
                      BootCase{"Floppy144WrongSize", IDS_MSG_15044, 1000000, false, ""}),
    [](const ::testing::TestParamInfo<BootCase>& info) { return std::string(info.param.name); });

// Disc path of every node from first on, depth first, with the source path of each file (a
// project keeps no source for a folder).
void Walk(CORVDataCtrl& ctrl, HDATADISKFILE first, std::map<std::wstring, std::wstring>& out)
{
    for (HDATADISKFILE n = first; n; n = ctrl.GetNext(n)) {
        wchar_t discPath[MAX_PATH] = {}, sourcePath[MAX_PATH + 1] = {};
        EXPECT_TRUE(ctrl.GetDiscPath(n, discPath));
        WIN32_FIND_DATAW fd = {};
        EXPECT_EQ(ORV_OK, ctrl.GetFindData(n, &fd));
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            EXPECT_TRUE(ctrl.GetSourcePath(n, sourcePath));
        }
        out[discPath] = sourcePath;
        Walk(ctrl, ctrl.GetChild(n), out);
    }
}

TEST_F(DataCtrlTest, SavedProjectLoadsTheSameTree)
{
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    Compile('R', ORV_FS_ISO9660_JOLIET, L"PROJECT", MakeTree(L"project", 61));
    ASSERT_NE(nullptr, Ctrl().CreateFolder(nullptr, L"empty folder"));
    std::map<std::wstring, std::wstring> saved;
    Walk(Ctrl(), Ctrl().GetRoot(), saved);
    ASSERT_GE(saved.size(), 7u);
    const std::wstring project = Folder() + L"\\saved.kvp";
    ASSERT_TRUE(Ctrl().SaveProject(project.c_str()));

    ASSERT_TRUE(Ctrl().RecreateDataDisc(-1));
    EXPECT_EQ(nullptr, Ctrl().GetRoot());
    EXPECT_EQ(0, Ctrl().LoadProject(project.c_str()));
    std::map<std::wstring, std::wstring> loaded;
    Walk(Ctrl(), Ctrl().GetRoot(), loaded);
    EXPECT_EQ(saved, loaded);
    wchar_t label[64] = {};
    Ctrl().GetVolumeLabel(label);
    EXPECT_EQ(std::wstring(L"PROJECT"), label);
}

// ---------------------------------------------------------------- tables

struct LabelCase {
    const char* name;
    const wchar_t* label;
    bool ok;
    const wchar_t* stored;  // null: unchanged
    UINT box;
};

class LabelTest : public DataCtrlTest, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(LabelTest, TrimmedUpperCasedOrRefused)
{
    const LabelCase& c = GetParam();
    AddDrive('R', DriveConfig::CdRw())->Insert(CdDisc::R().Open());
    ASSERT_TRUE(Ctrl().RecreateDataDisc(DriveNumber('R')));
    ASSERT_TRUE(Ctrl().SetVolumeLabel(L"BEFORE"));
    EXPECT_EQ(c.ok, Ctrl().SetVolumeLabel(c.label) == TRUE);
    wchar_t label[64] = {};
    Ctrl().GetVolumeLabel(label);
    EXPECT_EQ(std::wstring(c.stored ? c.stored : L"BEFORE"), label);
    std::vector<UINT> boxes;
    for (const uidriver::ShownBox& b : uidriver::MessageBoxes())
        boxes.push_back(b.stringId);
    EXPECT_EQ(c.box ? std::vector<UINT>{c.box} : std::vector<UINT>{}, boxes);
}

INSTANTIATE_TEST_SUITE_P(Labels, LabelTest,
    ::testing::Values(LabelCase{"BlankInside", L" my disc ", false, nullptr, IDS_MSG_15297},
                      LabelCase{"TrimmedAndUpperCased", L"  backup_2024\t", true, L"BACKUP_2024", 0},
                      LabelCase{"Empty", L"", true, L"", 0},
                      LabelCase{"ForbiddenCharacter", L"a*b", false, nullptr, IDS_MSG_15297}),
    [](const ::testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

TEST_F(DataCtrlTest, TooLongLabelIsReported)
{
    AddDrive('R', DriveConfig::CdRw())->Insert(CdDisc::R().Open());
    ASSERT_TRUE(Ctrl().RecreateDataDisc(DriveNumber('R')));
    EXPECT_FALSE(Ctrl().SetVolumeLabel(L"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"));
    EXPECT_EQ(std::vector<std::wstring>{ReportCode(ERRSRC_ORV_DATA_CTRL, 443, ORV_ERR_NAME_TOO_LONG)}, Reports());
}

struct MoveCase {
    const char* name;
    const wchar_t* node;
    const wchar_t* target;  // null: the root level
    bool ok;
    UINT box;
};

class MoveTest : public DataCtrlTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveTest, RefusalsShowTheirBox)
{
    const MoveCase& c = GetParam();
    AddDrive('R', DriveConfig::CdRw())->Insert(CdDisc::R().Open());
    ASSERT_TRUE(Ctrl().RecreateDataDisc(DriveNumber('R')));
    CORVDataCtrl& k = Ctrl();
    HDATADISKFILE a = k.CreateFolder(nullptr, L"a");
    HDATADISKFILE b = k.CreateFolder(a, L"b");
    ASSERT_NE(nullptr, k.CreateFolder(nullptr, L"b"));
    ASSERT_NE(nullptr, b);
    const std::wstring file = Folder() + L"\\move.txt";
    ASSERT_TRUE(WriteBytes(file, Content(10, 1)));
    ASSERT_NE(INVALID_HANDLE_VALUE, MST_AddDatadiskFile(k.m_hDataDisk, file.c_str(), L"a"));

    HDATADISKFILE node = k.FindFullPath(c.node);
    ASSERT_NE(nullptr, node);
    HDATADISKFILE target = c.target ? k.FindFullPath(c.target) : nullptr;
    EXPECT_EQ(c.ok, k.Move(node, target) == TRUE);
    const std::vector<uidriver::ShownBox> boxes = uidriver::MessageBoxes();
    ASSERT_EQ(c.box ? 1u : 0u, boxes.size());
    if (c.box) {
        EXPECT_EQ(c.box, boxes[0].stringId);
        EXPECT_EQ(std::wstring(AfxGetAppTitle()), boxes[0].caption);
        EXPECT_EQ(static_cast<UINT>(MB_ICONINFORMATION), boxes[0].type & MB_ICONMASK);
        EXPECT_EQ(frame_.GetSafeHwnd(), boxes[0].owner);
    }
}

INSTANTIATE_TEST_SUITE_P(Moves, MoveTest,
    ::testing::Values(MoveCase{"IntoAnotherFolder", L"a\\move.txt", L"a\\b", true, 0},
                      MoveCase{"SameName", L"a\\b", nullptr, false, IDS_MSG_15275},
                      MoveCase{"SameFolder", L"a\\move.txt", L"a", false, IDS_MSG_15037},
                      MoveCase{"IntoItself", L"a", L"a\\b", false, IDS_MSG_15038},
                      MoveCase{"OntoAFile", L"b", L"a\\move.txt", false, IDS_MSG_15036}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

struct ExtraCase {
    const char* name;
    const char* disc;  // fixture name
    int method;
    int extra;
};

vdrive::Disc ExtraDisc(const std::string& kind)
{
    using vdrive::TrackMode;
    using vdrive::WriteStyle;
    if (kind == "blank CD-R") return CdDisc::R().Open();
    if (kind == "appendable CD-R") return CdDisc::R().Data(TrackMode::Mode1, 2000, WriteStyle::TrackAtOnce).CloseSession().Open();
    if (kind == "blank CD-RW") return CdDisc::Rw().Open();
    if (kind == "blank DVD-R") return DvdDisc::MinusR().Open();
    if (kind == "appendable DVD-R") return DvdDisc::MinusR().Track(5000).CloseSession().Open();
    if (kind == "blank DVD-RW") return DvdDisc::MinusRwSequential().Open();
    if (kind == "blank DVD+R") return DvdDisc::PlusR().Open();
    if (kind == "blank DVD+R DL") return DvdDisc::PlusRDl().Open();
    if (kind == "DVD+RW") return DvdDisc::PlusRw().Open();
    if (kind == "blank DVD-R DL") return DvdDisc::MinusRDl(false).Open();
    if (kind == "appendable DVD-R DL") return DvdDisc::MinusRDl(false).Track(5000).CloseSession().Open();
    if (kind == "DVD-RAM") return DvdDisc::Ram().Open();
    return CdDisc::Rom().Data(TrackMode::Mode1, 1000).Closed();
}

class ExtraBlocksTest : public DataCtrlTest, public ::testing::WithParamInterface<ExtraCase> {};

TEST_P(ExtraBlocksTest, ByMediumStateAndMethod)
{
    const ExtraCase& c = GetParam();
    auto drive = AddDrive('R', DriveConfig::DvdWriter());
    drive->mutableConfig().cdTao = drive->mutableConfig().cdSao = true;
    drive->Insert(ExtraDisc(c.disc));
    ASSERT_TRUE(Ctrl().SetTargetDrive(DriveNumber('R')));
    ASSERT_TRUE(Ctrl().SetWriteMethod(c.method));
    EXPECT_EQ(c.extra, Ctrl().GetExtraBlocks()) << c.disc;
    EXPECT_EQ(0u, OpenHandles());
}

INSTANTIATE_TEST_SUITE_P(Media, ExtraBlocksTest,
    ::testing::Values(ExtraCase{"BlankCdR", "blank CD-R", 1, 12288},
                      ExtraCase{"AppendableCdR", "appendable CD-R", 1, 7168},
                      ExtraCase{"BlankCdRClosing", "blank CD-R", 2, 1024},
                      ExtraCase{"BlankCdRAtOnce", "blank CD-R", 3, 1024},
                      ExtraCase{"BlankCdRw", "blank CD-RW", 1, 12288},
                      ExtraCase{"BlankDvdMinusR", "blank DVD-R", 1, 92160},
                      ExtraCase{"AppendableDvdMinusR", "appendable DVD-R", 1, 7168},
                      ExtraCase{"BlankDvdMinusRw", "blank DVD-RW", 1, 65536},
                      ExtraCase{"BlankDvdPlusR", "blank DVD+R", 1, 3072},
                      ExtraCase{"BlankDvdPlusRDl", "blank DVD+R DL", 1, 3072},
                      ExtraCase{"DvdPlusRw", "DVD+RW", 1, 1024},
                      ExtraCase{"BlankDvdMinusRDl", "blank DVD-R DL", 1, 188416},
                      ExtraCase{"BlankDvdMinusRDlClosing", "blank DVD-R DL", 2, 188416},
                      ExtraCase{"AppendableDvdMinusRDl", "appendable DVD-R DL", 1, 57344},
                      ExtraCase{"DvdRam", "DVD-RAM", 1, 0},
                      ExtraCase{"PressedCd", "pressed CD", 1, 0}),
    [](const ::testing::TestParamInfo<ExtraCase>& info) { return std::string(info.param.name); });

TEST_F(DataCtrlTest, ExtraBlocksOfADvdMinusRDlAtOnceFollowTheCompilation)
{
    auto drive = AddDrive('R', DriveConfig::DvdWriter());
    drive->Insert(DvdDisc::MinusRDl(false).Open());
    ASSERT_TRUE(Ctrl().RecreateDataDisc(DriveNumber('R')));
    // An empty compilation records nothing (the engine answers all ones).
    EXPECT_EQ(0u, Ctrl().GetDataDiscSize());
    CMapStringToString items;
    Items(items, MakeTree(L"dl", 71));
    ASSERT_TRUE(Ctrl().AddItems(&items));
    ASSERT_TRUE(Ctrl().SetWriteMethod(ORV_WRITE_DAO));
    _MEDIAINFORMATION media;
    ASSERT_EQ(ORV_OK, Ctrl().QueryMediaInformation(0, &media));
    const int size = static_cast<int>(Ctrl().GetDataDiscSize() / 2048);
    ASSERT_GT(size, 0);
    EXPECT_EQ(size, Ctrl().GetExtraBlocks());
}

TEST_F(DataCtrlTest, LongestSourcePathFitsAGuardedBuffer)
{
    AddDrive('R', DriveConfig::CdRw())->Insert(CdDisc::R().Open());
    ASSERT_TRUE(Ctrl().RecreateDataDisc(DriveNumber('R')));
    // A source path of exactly 260 characters.
    std::wstring folder = Folder() + L"\\deep";
    while (folder.size() < 200)
        folder += L"\\" + std::wstring(40, L'd');
    MakeDirs(folder);
    const std::wstring file = folder + L"\\" + std::wstring(260 - folder.size() - 1, L'f');
    ASSERT_EQ(260u, file.size());
    ASSERT_TRUE(WriteBytes(file, Content(10, 2)));
    HDATADISKFILE node = MST_AddDatadiskFile(Ctrl().m_hDataDisk, file.c_str(), L"");
    ASSERT_NE(INVALID_HANDLE_VALUE, node) << std::hex << MST_GetLastError(Ctrl().m_hDataDisk);

    struct Guarded {
        wchar_t path[MAX_PATH + 1];
        wchar_t guard[8];
    } buffer;
    std::fill(std::begin(buffer.path), std::end(buffer.path), L'?');
    std::fill(std::begin(buffer.guard), std::end(buffer.guard), L'#');
    ASSERT_TRUE(Ctrl().GetSourcePath(node, buffer.path));
    EXPECT_EQ(file, buffer.path);
    EXPECT_EQ(std::wstring(8, L'#'), std::wstring(buffer.guard, 8));
    // A buffer one character short is refused, not overrun.
    EXPECT_FALSE(Ctrl().GetSourcePath(node, buffer.path, MAX_PATH));
    EXPECT_EQ(std::wstring(8, L'#'), std::wstring(buffer.guard, 8));
}

TEST_F(DataCtrlTest, NoDataDiscNoTargetNoCalls)
{
    CORVDataCtrl& k = Ctrl();
    EXPECT_EQ(nullptr, k.GetRoot());
    EXPECT_FALSE(k.SetVolumeLabel(L"X"));
    EXPECT_FALSE(k.SetFileSystem(ORV_FS_ISO9660_JOLIET));
    EXPECT_EQ(0u, k.GetDataDiscSize());
    EXPECT_FALSE(k.AddItems(nullptr));
    EXPECT_FALSE(k.ImportDiscSession());
    EXPECT_FALSE(k.RecreateDataDisc(-1));
    EXPECT_FALSE(k.SetWriteMethod(4));
    EXPECT_FALSE(k.SetCompareMode(0));
    EXPECT_EQ(0, k.m_nCompareMode);
    EXPECT_TRUE(k.ResetDataDisc());
    EXPECT_EQ(0u, OpenHandles());
}

}  // namespace

namespace {

// A floppy drive that cannot be opened is the user's to fix: a box, no error report. A boot
// image already loaded is kept without asking the drive.
TEST_F(DataCtrlTest, BootFloppyFromADriveThatCannotBeOpened)
{
    AddDrive('R', DriveConfig::CdRw())->Insert(CdDisc::R().Open());
    ASSERT_TRUE(Ctrl().RecreateDataDisc(DriveNumber('R')));
    EXPECT_FALSE(Ctrl().ReadBootImageDrive(0, DriveNumber('B')));
    EXPECT_FALSE(Ctrl().IsBootImage(0));
    std::vector<UINT> boxes;
    for (const uidriver::ShownBox& b : uidriver::MessageBoxes())
        boxes.push_back(b.stringId);
    EXPECT_EQ(std::vector<UINT>{IDS_MSG_15012}, boxes);
    EXPECT_TRUE(Reports().empty());

    const std::wstring image = BootImage(L"loaded.img", 1474560, false);
    ASSERT_TRUE(Ctrl().ReadBootImageFile(image.c_str(), IDS_MSG_15044, 0));
    EXPECT_TRUE(Ctrl().ReadBootImageDrive(0, DriveNumber('B')));
    EXPECT_EQ(1u, uidriver::MessageBoxes().size());
    EXPECT_TRUE(JobScript::Current().Lines("CBootImgProgressDlg::").size() <= 1);
}

}  // namespace

namespace {

// Notes the template of every dialog the test thread makes while it lives, however briefly
// the dialog stays.
class DialogsMade {
public:
    DialogsMade()
    {
        current_ = this;
        hook_ = ::SetWindowsHookExW(WH_CALLWNDPROCRET, &DialogsMade::Proc, nullptr, ::GetCurrentThreadId());
        EXPECT_NE(nullptr, hook_);
    }
    ~DialogsMade()
    {
        if (hook_)
            ::UnhookWindowsHookEx(hook_);
        current_ = nullptr;
    }
    size_t Count(UINT templateId) const { return static_cast<size_t>(std::count(ids_.begin(), ids_.end(), templateId)); }

private:
    static LRESULT CALLBACK Proc(int code, WPARAM wParam, LPARAM lParam)
    {
        const auto* sent = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
        // The template id is on the window once its initialisation has run.
        if (code == HC_ACTION && current_ && sent->message == WM_INITDIALOG)
            current_->ids_.push_back(uidriver::DialogTemplateId(sent->hwnd));
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }
    static DialogsMade* current_;
    HHOOK hook_ = nullptr;
    std::vector<UINT> ids_;
};
DialogsMade* DialogsMade::current_ = nullptr;

struct SwapCase {
    const char* name;
    bool reinserted;  // another disc goes in; else the drive stays empty
    bool checkRuns;  // the check of the sources; else the run stops before it
};

class SwapTest : public DataCtrlTest, public ::testing::WithParamInterface<SwapCase> {};

// A disc swapped or taken out after the import is never written: a held drive that no longer
// answers stops the recording before its dialog; another disc is refused by the engine.
TEST_P(SwapTest, SwappedDiscIsNotWritten)
{
    const SwapCase& c = GetParam();
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    const std::wstring source = MakeTree(std::wstring(L"swap") + (c.reinserted ? L"a" : L"b"), 81);
    Compile('R', ORV_FS_ISO9660_JOLIET, L"SWAP", source);
    ASSERT_TRUE(Ctrl().WriteDataDisc());
    ASSERT_TRUE(Ctrl().RecreateDataDisc(-1));
    ASSERT_NE(nullptr, Ctrl().m_hKeptDrive);

    drive->RemoveDisc();
    if (c.reinserted)
        drive->Insert(CdDisc::R().Open());
    CMapStringToString items;
    Items(items, source);
    ASSERT_TRUE(AddReplacingAll(items));
    drive->ClearLog();
    DialogsMade made;
    EXPECT_FALSE(Ctrl().WriteDataDisc());
    EXPECT_EQ(c.checkRuns ? 1u : 0u, made.Count(IDD_FILE_PROGRESS));
    EXPECT_EQ(0u, made.Count(IDD_WRITE_MEDIA_PROGRESS));
    EXPECT_EQ(0u, Writes('R'));
    if (c.reinserted) {
        std::lock_guard<std::mutex> g(drive->lock());
        EXPECT_TRUE(drive->disc().Blank());
    }
    ExpectReleased('R');
}

INSTANTIATE_TEST_SUITE_P(Swaps, SwapTest,
    ::testing::Values(SwapCase{"TakenOutSkipsTheDialog", false, false},
                      SwapCase{"EngineRefusesTheOtherDisc", true, true}),
    [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

struct MissingCase {
    const char* name;
    int answer;  // to the list of missing files
};

class MissingSourceTest : public DataCtrlTest, public ::testing::WithParamInterface<MissingCase> {};

// A source deleted after it was added is found by the check before recording: it is listed with
// its place on the disc and dropped; OK records the rest, anything else records nothing.
TEST_P(MissingSourceTest, ListedThenWrittenWithoutItOrNotAtAll)
{
    const MissingCase& c = GetParam();
    const bool ok = c.answer == IDOK;
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    const std::wstring name = ok ? L"missok" : L"misscancel";
    const std::wstring source = MakeTree(name, 97);
    Compile('R', ORV_FS_ISO9660_JOLIET, L"MISSING", source);
    ASSERT_TRUE(::DeleteFileW((source + L"\\readme.txt").c_str()));
    drive->ClearLog();

    std::vector<std::vector<std::wstring>> rows;
    DialogScript answer(
        [&](HWND list) {
            rows = uidriver::ReadListView(uidriver::Control(list, IDC_ERROR_FILE_LIST));
            uidriver::Click(list, c.answer);
        },
        IDD_DATA_FILE_ERROR);
    EXPECT_EQ(ok, Ctrl().WriteDataDisc() == TRUE);
    ASSERT_TRUE(answer.ran);
    CString missing;
    missing.LoadString(IDS_MSG_15074);
    const std::vector<std::vector<std::wstring>> expected = {
        {source + L"\\readme.txt", L"R:\\" + name + L"\\readme.txt", static_cast<LPCWSTR>(missing)}};
    EXPECT_EQ(expected, rows);
    EXPECT_EQ(ok, Writes('R') > 0);
    // Dropped from the compilation, the rest kept.
    auto onDisc = [&](const std::wstring& path) {
        HDATADISKFILE node = MST_FindFullPathDatadiskFile(Ctrl().m_hDataDisk, path.c_str(), nullptr);
        return node != nullptr && node != INVALID_HANDLE_VALUE;
    };
    EXPECT_FALSE(onDisc(name + L"\\readme.txt"));
    EXPECT_TRUE(onDisc(name + L"\\Verzeichnis \x00C4\x00D6\x00DC\\tief\\inner.dat"));
    EXPECT_TRUE(Reports().empty());
    ExpectReleased('R');
}

INSTANTIATE_TEST_SUITE_P(Sources, MissingSourceTest,
    ::testing::Values(MissingCase{"OkWritesTheRest", IDOK}, MissingCase{"CancelWritesNothing", IDCANCEL}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

// A write the drive refuses (sense 3/0C/00, write error) ends the recording with the drive's
// command in the report, the tray let go and nothing left open.
TEST_F(DataCtrlTest, WriteErrorIsReportedWithTheDrivesCommand)
{
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    Compile('R', ORV_FS_ISO9660_JOLIET, L"WERROR", MakeTree(L"werror", 61));
    drive->Inject(vdrive::Injection::Check(0x2A, {3, 0x0C, 0x00}, 1000));
    EXPECT_FALSE(Ctrl().WriteDataDisc());
    drive->ClearInjections();
    const std::vector<std::wstring> reports = Reports();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(ReportCode(ERRSRC_WRITE_MEDIA_PROG_DLG, 901, 0).substr(0, 6), reports[0].substr(0, 6));
    std::wstring text;
    for (const uidriver::ShownBox& b : uidriver::MessageBoxes())
        if (b.text.find(L"Error Code:") != std::wstring::npos)
            text = b.text;
    CString intro;
    intro.LoadString(IDS_MSG_15251);
    EXPECT_NE(std::wstring::npos, text.find(static_cast<LPCWSTR>(intro))) << Narrow(text);
    EXPECT_NE(std::wstring::npos, text.find(L"2A030C00")) << Narrow(text);
    ExpectReleased('R');
}

// A DVD-R DL written disc-at-once shows its cache phase by time against the writing time. The
// first steps are scripted (a real writer passes the closing weight within one poll only by
// chance): with one write poll the writing time is taken at the first cache poll. The real
// write runs on after them and ends as any other.
TEST_F(DataCtrlTest, DualLayerAtOnceShowsTheCacheByTime)
{
    auto drive = AddDrive('R', DriveConfig::DvdWriter());
    drive->Insert(DvdDisc::MinusRDl(false).Open());
    Compile('R', ORV_FS_ISO9660_JOLIET, L"DUAL", MakeTree(L"dual", 81));
    ASSERT_TRUE(Ctrl().SetWriteMethod(ORV_WRITE_DAO));
    const int weight = static_cast<int>(Ctrl().GetExtraBlocks());
    ASSERT_GT(weight, 0);
    const _SESSIONTRACKPROGRESS blocks = {1, 1, 100, 1, 1, 100};
    const uint32_t past = static_cast<uint32_t>(weight) + 100;
    jobscript::ScriptedJob job({"dual layer at once",
                                {{ORV_PHASE_WRITING, past, past, blocks},
                                 {ORV_PHASE_SYNCHRONIZING, 40, 10, blocks},
                                 {ORV_PHASE_SYNCHRONIZING, 40, 20, blocks}}});
    jobscript::JobInterposition interposition(job);
    std::vector<std::pair<int, int>> current, total;  // position and range at the cache polls
    bool done = false;
    DialogScript script([&](HWND dialog) {
        ::KillTimer(dialog, IDT_WRITE_POLL);
        for (int step = 0; step < 3; ++step) {
            job.Advance();
            ::SendMessageW(dialog, WM_TIMER, IDT_WRITE_POLL, 0);
            if (step > 0) {
                HWND c = ::GetDlgItem(dialog, IDC_WRITE_CURRENT_PROGRESS), t = ::GetDlgItem(dialog, IDC_WRITE_TOTAL_PROGRESS);
                current.push_back({static_cast<int>(::SendMessageW(c, PBM_GETPOS, 0, 0)),
                                   static_cast<int>(::SendMessageW(c, PBM_GETRANGE, FALSE, 0))});
                total.push_back({static_cast<int>(::SendMessageW(t, PBM_GETPOS, 0, 0)),
                                 static_cast<int>(::SendMessageW(t, PBM_GETRANGE, FALSE, 0))});
            }
            clock_->Sleep(1000);
        }
        // The real write from here, polled by hand until the engine is done; the steps end on
        // a thread of their own, as the engine may send to this thread's windows meanwhile.
        std::thread finisher([&job] { job.Finish(); });
        for (int i = 0; i < 20000 && !done; ++i) {
            ::SendMessageW(dialog, WM_TIMER, IDT_WRITE_POLL, 0);
            HWND t = ::GetDlgItem(dialog, IDC_WRITE_TOTAL_PROGRESS);
            done = ::SendMessageW(t, PBM_GETRANGE, FALSE, 0) == 100 && ::SendMessageW(t, PBM_GETPOS, 0, 0) == 100;
            if (!done)
                TakeSentMessages(5);
        }
        finisher.join();
    });
    EXPECT_TRUE(Ctrl().WriteDataDisc());
    ASSERT_TRUE(script.ran);
    EXPECT_TRUE(done);
    // The engine's own pauses move the same clock, so the seconds are not exact here (the
    // dialog's own test has them): the cache bar runs from 0 against the writing time, of
    // at least the second this test let pass, and the total goes on from the blocks written.
    ASSERT_EQ(2u, current.size());
    const int writing = current[0].second, range = weight + 100, cap = range * 95 / 100;
    EXPECT_GE(writing, 1000);
    EXPECT_EQ(0, current[0].first);
    EXPECT_EQ(writing, current[1].second);
    EXPECT_GT(current[1].first, 0);
    EXPECT_LE(current[1].first, writing * 95 / 100);
    EXPECT_EQ(std::make_pair(100, range), total[0]);
    EXPECT_EQ(range, total[1].second);
    EXPECT_GT(total[1].first, 100);
    EXPECT_LE(total[1].first, cap);
    EXPECT_GT(Writes('R'), 0u);
    EXPECT_TRUE(Reports().empty());
    ExpectReleased('R');
}

// Cancel answered Yes while the first WRITE(10) waits: the engine stops with its cancel code,
// which is no error to report, and the tray is let go.
TEST_F(DataCtrlTest, CancelDuringTheWriteStopsIt)
{
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    Compile('R', ORV_FS_ISO9660_JOLIET, L"CANCEL", MakeTree(L"cancel", 71));
    std::shared_ptr<vdrive::CommandGate> gate = drive->Hold(kWrite10);
    watch_.CancelWhenShown([gate] { gate->Release(); });
    EXPECT_FALSE(Ctrl().WriteDataDisc());
    // Every other failing end is reported (901, 912, or 307 naming a file): the cancel code is
    // the only one that ends silently after the question.
    EXPECT_EQ(std::vector<UINT>{IDS_MSG_15218}, uidriver::MessageBoxIds());
    EXPECT_TRUE(Reports().empty());
    EXPECT_TRUE(watch_.titles.size() == 1 && watch_.titles[0] == Text(IDS_MSG_15290));
    ExpectReleased('R');
}

// A source another program holds open without sharing once the recording has started cannot
// be read: the run fails with the engine's code and names the file and its place on the disc.
TEST_F(DataCtrlTest, SourceLockedDuringTheWriteIsNamed)
{
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    const std::wstring source = Folder() + L"\\src\\locked\\locked";
    MakeDirs(source);
    // The file placed first is larger than what the engine reads ahead of the drive, so the
    // one after it is still unread while the first WRITE(10) waits.
    ASSERT_TRUE(WriteBytes(source + L"\\a big.bin", Content(12u << 20, 5)));
    const std::wstring locked = source + L"\\z last.txt";
    ASSERT_TRUE(WriteBytes(locked, Content(3000, 6)));
    Compile('R', ORV_FS_ISO9660_JOLIET, L"LOCKED", source);
    std::shared_ptr<vdrive::CommandGate> gate = drive->Hold(0x2A);
    HANDLE holder = INVALID_HANDLE_VALUE;
    DialogScript script([&](HWND) {
        EXPECT_TRUE(gate->WaitHeld(1));
        holder = ::CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        gate->Release();
    });
    EXPECT_FALSE(Ctrl().WriteDataDisc());
    ASSERT_TRUE(script.ran);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    ::CloseHandle(holder);
    std::wstring text;
    for (const uidriver::ShownBox& b : uidriver::MessageBoxes())
        if (b.text.find(L"Error Code:") != std::wstring::npos)
            text = b.text;
    const std::vector<std::wstring> reports = Reports();
    ASSERT_EQ(1u, reports.size()) << Narrow(text);
    EXPECT_EQ(ReportCode(ERRSRC_WRITE_MEDIA_PROG_DLG, 307, 0).substr(0, 6), reports[0].substr(0, 6));
    EXPECT_NE(std::wstring::npos, text.find(locked)) << Narrow(text);
    EXPECT_NE(std::wstring::npos, text.find(L"R:\\locked\\z last.txt")) << Narrow(text);
    ExpectReleased('R');
}

// ---------------------------------------------------------------- files of 4 GiB and more

struct UdfOfferCase {
    const char* name;
    bool boot;         // a boot image is loaded
    int udfAnswer;     // to the offer of UDF
    int bootAnswer;    // to the question of deleting the boot image (0: not asked)
    bool udf;          // the compilation is UDF 1.02 afterwards
};

class UdfOfferTest : public DataCtrlTest, public ::testing::WithParamInterface<UdfOfferCase> {};

// ISO9660/Joliet cannot hold a file of 4 GiB: the recording offers UDF. Declined, the run ends
// with the engine's refusal and no report; accepted, the compilation becomes UDF 1.02 and the
// second start is refused for room on a CD-R (reported). A boot image must go first.
TEST_P(UdfOfferTest, FileOfFourGibOffersUdf)
{
    const UdfOfferCase& c = GetParam();
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    const std::wstring folder = Folder() + L"\\src\\huge\\" + std::wstring(c.name, c.name + strlen(c.name));
    MakeDirs(folder);
    ASSERT_TRUE(WriteBytes(folder + L"\\small.txt", Content(100, 7)));
    // Only the length is set: the host keeps the file sparse. It goes with the test, so that
    // nothing reading the work folder later meets 4 GiB.
    struct Removed {
        std::wstring path;
        ~Removed() { ::DeleteFileW(path.c_str()); }
    } huge{folder + L"\\huge.bin"};
    {
        HANDLE h = ::CreateFileW(huge.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        LARGE_INTEGER end;
        end.QuadPart = (1LL << 32) + 1;
        EXPECT_TRUE(::SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
        EXPECT_TRUE(::SetEndOfFile(h));
        ::CloseHandle(h);
    }
    Compile('R', ORV_FS_ISO9660_JOLIET, L"HUGE", folder);
    if (c.boot) {
        const std::wstring image = BootImage(L"huge_boot.img", 1474560, false);
        ASSERT_TRUE(Ctrl().ReadBootImageFile(image.c_str(), IDS_MSG_15044, 0));
    }
    uidriver::EnableSeams();
    uidriver::ScriptMessageBox(IDS_MSG_15033, c.udfAnswer);
    if (c.bootAnswer)
        uidriver::ScriptMessageBox(IDS_MSG_15034, c.bootAnswer);
    drive->ClearLog();

    EXPECT_FALSE(Ctrl().WriteDataDisc());
    std::vector<UINT> boxes;  // the questions; reports are read below
    for (const uidriver::ShownBox& b : uidriver::MessageBoxes())
        if (b.text.find(L"Error Code:") == std::wstring::npos)
            boxes.push_back(b.stringId);
    std::vector<UINT> asked = {IDS_MSG_15033};
    if (c.bootAnswer)
        asked.push_back(IDS_MSG_15034);
    EXPECT_EQ(asked, boxes);
    EXPECT_EQ(c.udf ? static_cast<DWORD>(ORV_FS_UDF102) : static_cast<DWORD>(ORV_FS_ISO9660_JOLIET),
              MST_GetFileSystem(Ctrl().m_hDataDisk));
    EXPECT_EQ(c.boot && !c.udf, Ctrl().IsBootImage(0) == TRUE);
    const std::vector<std::wstring> reports = Reports();
    if (c.udf) {
        ASSERT_EQ(1u, reports.size());
        EXPECT_EQ(ReportCode(ERRSRC_WRITE_MEDIA_PROG_DLG, 316, 0).substr(0, 6), reports[0].substr(0, 6));
    } else {
        EXPECT_TRUE(reports.empty());
    }
    EXPECT_EQ(0u, Writes('R'));
    ExpectReleased('R');
}

INSTANTIATE_TEST_SUITE_P(HugeFiles, UdfOfferTest,
    ::testing::Values(UdfOfferCase{"DeclinedKeepsIsoJoliet", false, IDCANCEL, 0, false},
                      UdfOfferCase{"AcceptedSetsUdfThenNoRoom", false, IDOK, 0, true},
                      UdfOfferCase{"BootImageKeptDeclines", true, IDOK, IDCANCEL, false},
                      UdfOfferCase{"BootImageDeletedSetsUdf", true, IDOK, IDOK, true}),
    [](const ::testing::TestParamInfo<UdfOfferCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---------------------------------------------------------------- the wait for the new disc

void SendArrival(HWND dialog, char letter, DWORD flags, DWORD deviceType = DBT_DEVTYP_VOLUME)
{
    DEV_BROADCAST_VOLUME volume = {};
    volume.dbcv_size = sizeof(volume);
    volume.dbcv_devicetype = deviceType;
    volume.dbcv_unitmask = 1u << (letter - 'A');
    volume.dbcv_flags = static_cast<WORD>(flags);
    ::SendMessageW(dialog, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
}

// The dialog's modal loop goes on (an ended dialog stays on screen until its loop sees it).
bool Alive(HWND dialog)
{
    CWnd* wnd = CWnd::FromHandlePermanent(dialog);
    return wnd && (wnd->m_nFlags & WF_CONTINUEMODAL) != 0;
}

struct RemountCase {
    const char* name;
    bool arrives;         // the written letter's disc arrives after the ignored broadcasts
    int ticksBeforeEnd;   // remount ticks the dialog takes before it is gone
    BOOL written;
};

class RemountTest : public DataCtrlTest, public ::testing::WithParamInterface<RemountCase> {};

// After the engine is done the dialog releases the drive and waits for Windows to mount the new
// disc: broadcasts of another letter, without the media flag or of another device type are
// ignored; without an arrival the 102nd tick ends the run as a failure.
TEST_P(RemountTest, WaitsForTheWrittenLettersDisc)
{
    const RemountCase& c = GetParam();
    auto drive = AddDrive('R', DriveConfig::CdRw());
    drive->Insert(CdDisc::R().Open());
    const std::wstring source = MakeTree(std::wstring(L"mount") + (c.arrives ? L"a" : L"b"), 91);
    Compile('R', ORV_FS_ISO9660_JOLIET, L"MOUNT", source);
    watch_.announceArrival = false;
    bool done = false, openedAfterEnd = true;
    int ticks = 0;
    DialogScript script([&](HWND dialog) {
        // Polls by hand from here: the dialog's own timers would count ticks of their own.
        ::KillTimer(dialog, IDT_WRITE_POLL);
        for (int i = 0; i < 20000 && !done; ++i) {
            ::SendMessageW(dialog, WM_TIMER, IDT_WRITE_POLL, 0);
            HWND total = ::GetDlgItem(dialog, IDC_WRITE_TOTAL_PROGRESS);
            done = ::SendMessageW(total, PBM_GETRANGE, FALSE, 0) == 100 && ::SendMessageW(total, PBM_GETPOS, 0, 0) == 100;
            if (!done)
                TakeSentMessages(5);
        }
        ::KillTimer(dialog, IDT_WRITE_REMOUNT);
        if (!done)
            return;
        ::SendMessageW(dialog, WM_TIMER, IDT_WRITE_REMOUNT, 0);  // releases the drive
        ++ticks;
        openedAfterEnd = drive->Prevented();
        SendArrival(dialog, 'U', DBTF_MEDIA);
        SendArrival(dialog, 'R', 0);
        SendArrival(dialog, 'R', DBTF_MEDIA, DBT_DEVTYP_PORT);
        while (Alive(dialog) && ticks < 200) {
            if (c.arrives && ticks == 3)
                SendArrival(dialog, 'R', DBTF_MEDIA);
            ::SendMessageW(dialog, WM_TIMER, IDT_WRITE_REMOUNT, 0);
            ++ticks;
        }
    });
    EXPECT_EQ(c.written, Ctrl().WriteDataDisc());
    ASSERT_TRUE(done);
    EXPECT_FALSE(openedAfterEnd);  // the tray is unlocked at the first tick
    EXPECT_EQ(c.ticksBeforeEnd, ticks);
    EXPECT_GT(Writes('R'), 0u);
    ExpectReleased('R');
}

INSTANTIATE_TEST_SUITE_P(Arrivals, RemountTest,
    ::testing::Values(RemountCase{"ArrivalEndsAtTheNextTick", true, 4, TRUE},
                      RemountCase{"NoArrivalEndsAtTick102", false, 102, FALSE}),
    [](const ::testing::TestParamInfo<RemountCase>& info) { return std::string(info.param.name); });

}  // namespace
