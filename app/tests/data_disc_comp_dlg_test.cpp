// The verify dialog (214) on its own: an engine data disc whose one root folder is also present,
// as the "disc", on the test drive T: (the mounted copy), so that each case can spoil one side
// before the walk starts. The start tick comes from the test and the close timer is shortened
// through the dialog's timer seam; everything else (thread, boxes, walk) is the real dialog.
#include "controller_rig.h"

#include "compare_watch.h"
#include "jobs/data_disc_comp_dlg.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kDriveT = 'T' - 'A' + 1;

std::wstring LoadText(UINT id)
{
    CString s;
    s.LoadString(id);
    return s.GetString();
}

std::string Narrow(const std::wstring& s)
{
    std::string out;
    for (wchar_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// The disc paths of the files under node's level, depth first as the engine keeps them.
void FilesOf(HDATADISK disk, HDATADISKFILE node, const std::wstring& parent, std::vector<std::wstring>* out)
{
    for (; node; node = MST_GetNextDatadiskFile(disk, node)) {
        WIN32_FIND_DATAW fd = {};
        MST_GetFindDataDatadiskFile(disk, node, &fd);
        const std::wstring path = parent + L"\\" + fd.cFileName;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            FilesOf(disk, MST_GetChildDatadiskFile(disk, node), path, out);
        else
            out->push_back(path);
    }
}

// Folders of a relative path, made below base.
void MakeParents(const std::wstring& base, const std::wstring& rel)
{
    for (size_t at = rel.find(L'\\'); at != std::wstring::npos; at = rel.find(L'\\', at + 1))
        ::CreateDirectoryW((base + L"\\" + rel.substr(0, at)).c_str(), nullptr);
}

// A source folder with files, added to a fresh data disc as the root folder `name`, and its
// copy at T:\name, where the dialog looks for the disc's files on drive T.
class DiscTree {
public:
    struct File {
        std::wstring rel;
        size_t bytes;
    };
    DiscTree(const std::wstring& name, const std::vector<File>& files)
        : source_(uidriver::WorkDir() + L"\\vsrc\\" + name), mounted_(L"T:\\" + name)
    {
        ::CreateDirectoryW((uidriver::WorkDir() + L"\\vsrc").c_str(), nullptr);
        for (const std::wstring& root : {source_, mounted_}) {
            Remove(root);
            ::CreateDirectoryW(root.c_str(), nullptr);
        }
        uint32_t seed = 1;
        for (const File& f : files) {
            MakeParents(source_, f.rel);
            MakeParents(mounted_, f.rel);
            const std::vector<uint8_t> data = Content(f.bytes, seed++);
            EXPECT_TRUE(WriteBytes(Source(f.rel), data));
            EXPECT_TRUE(WriteBytes(Mounted(f.rel), data));
        }
        disk_ = MST_CreateDatadisk();
        EXPECT_NE(static_cast<HDATADISKFILE>(ORV_INVALID_HANDLE_VALUE),
                  MST_AddDatadiskFile(disk_, source_.c_str(), name.c_str()));
    }
    ~DiscTree() { MST_DestroyDatadisk(disk_); }

    HDATADISK disk() const { return disk_; }
    std::wstring Source(const std::wstring& rel) const { return source_ + L"\\" + rel; }
    std::wstring Mounted(const std::wstring& rel) const { return mounted_ + L"\\" + rel; }

private:
    static void Remove(const std::wstring& folder)
    {
        WIN32_FIND_DATAW fd;
        HANDLE h = ::FindFirstFileW((folder + L"\\*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = fd.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    Remove(folder + L"\\" + name);
                else
                    ::DeleteFileW((folder + L"\\" + name).c_str());
            } while (::FindNextFileW(h, &fd));
            ::FindClose(h);
        }
        ::RemoveDirectoryW(folder.c_str());
    }
    std::wstring source_, mounted_;
    HDATADISK disk_ = nullptr;
};

// The real dialog with its timers under the test's control: the start tick is the test's to
// send, the close timer is set for 10 ms instead of 2 s, and a close timer asked for from
// another thread than the dialog's can be refused, as Windows may.
class SeamedCompDlg : public CDataDiscCompDlg {
public:
    struct TimerCall {
        UINT_PTR id;
        UINT elapse;
        bool fromDialogThread;
        bool set;
    };
    bool refuseOtherThreads = false;
    std::vector<TimerCall> Calls() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return calls_;
    }

protected:
    UINT_PTR StartDialogTimer(UINT_PTR nIDEvent, UINT nElapse) override
    {
        const bool own = ::GetWindowThreadProcessId(m_hWnd, nullptr) == ::GetCurrentThreadId();
        UINT_PTR set = nIDEvent;
        if (nIDEvent == IDT_COMPARE_CLOSE)
            set = !own && refuseOtherThreads ? 0 : ::SetTimer(m_hWnd, nIDEvent, 10, nullptr);
        std::lock_guard<std::mutex> g(lock_);
        calls_.push_back({nIDEvent, nElapse, own, set != 0});
        return set;
    }

private:
    mutable std::mutex lock_;
    std::vector<TimerCall> calls_;
};

// Runs `before` inside the modal loop once dialog 214 shows, then sends it the start tick.
class StartTick {
public:
    explicit StartTick(std::function<void(HWND)> before) : before_(std::move(before))
    {
        self_ = this;
        timer_ = ::SetTimer(nullptr, 0, 20, &StartTick::Tick);
    }
    ~StartTick()
    {
        if (timer_)
            ::KillTimer(nullptr, timer_);
        self_ = nullptr;
    }
    HWND dialog = nullptr;

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        StartTick* self = self_;
        if (!self || self->dialog)
            return;
        HWND found = uidriver::TryFindDialog(IDD_DATA_DISC_COMPARE);
        if (!found)
            return;
        self->dialog = found;
        ::KillTimer(nullptr, self->timer_);
        self->timer_ = 0;
        if (self->before_)
            self->before_(found);
        ::SendMessageW(found, WM_TIMER, IDT_COMPARE_START, 0);
    }
    static StartTick* self_;
    std::function<void(HWND)> before_;
    UINT_PTR timer_ = 0;
};
StartTick* StartTick::self_ = nullptr;

// The string a box came from: its own id, or the compare text its report carries.
UINT KindOf(const uidriver::ShownBox& box)
{
    if (box.stringId)
        return box.stringId;
    for (UINT id : {IDS_MSG_15246, IDS_MSG_15245, IDS_MSG_15244, IDS_MSG_15243, IDS_MSG_15242})
        if (box.text.find(LoadText(id)) != std::wstring::npos)
            return id;
    return 0;
}

class CompareDlgTest : public ControllerTest {
protected:
    struct Outcome {
        DWORD result = 0;
        DWORD member = 0;
        std::vector<UINT> boxes;
        std::vector<std::pair<std::wstring, std::wstring>> files;
        HWND dialog = nullptr;
    };

    Outcome Run(SeamedCompDlg& dlg, HDATADISK disk, int mode, std::function<void(HWND)> before = {},
                int drive = kDriveT)
    {
        Outcome out;
        CompareWatch watch;
        StartTick start(std::move(before));
        EXPECT_EQ(1, dlg.SetCompare(drive, disk, mode));
        out.result = static_cast<DWORD>(dlg.DoModal());
        out.member = dlg.m_dwResult;
        out.dialog = start.dialog;
        for (const uidriver::ShownBox& b : uidriver::MessageBoxes()) {
            out.boxes.push_back(KindOf(b));
            EXPECT_EQ(start.dialog, b.owner) << "every box is owned by the dialog";
        }
        out.files = watch.Files();
        return out;
    }
};

// ---------------------------------------------------------------- one file against its copy

struct FileCase {
    const char* name;
    int mode;
    size_t bytes;
    // What happens to the file before the walk: "" nothing, "content" one byte of the second
    // chunk on the disc, "size" one byte more at the source, "source" / "target" that side gone.
    const char* change;
    DWORD result;             // with No to the question
    std::vector<UINT> boxes;  // in order
    std::wstring report;      // "SSLLLL-CC" of the file's report, empty when none
};

class CompareFileTest : public CompareDlgTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(CompareFileTest, OneFileAgainstTheDisc)
{
    const FileCase& c = GetParam();
    const std::wstring name = L"vfy_" + std::wstring(c.name, c.name + strlen(c.name));
    DiscTree tree(name, {{L"sub\\data.bin", c.bytes}});
    const std::string change = c.change;
    if (change == "content") {
        std::vector<uint8_t> data = Content(c.bytes, 1);
        data[4100] ^= 0x40;
        ASSERT_TRUE(WriteBytes(tree.Mounted(L"sub\\data.bin"), data));
    } else if (change == "size") {
        std::vector<uint8_t> data = Content(c.bytes, 1);
        data.push_back(0);
        ASSERT_TRUE(WriteBytes(tree.Source(L"sub\\data.bin"), data));
    } else if (change == "source") {
        ASSERT_TRUE(::DeleteFileW(tree.Source(L"sub\\data.bin").c_str()));
    } else if (change == "target") {
        ASSERT_TRUE(::DeleteFileW(tree.Mounted(L"sub\\data.bin").c_str()));
    }
    uidriver::ScriptMessageBox(IDS_MSG_15247, IDNO);

    SeamedCompDlg dlg;
    const Outcome out = Run(dlg, tree.disk(), c.mode);
    EXPECT_EQ(c.result, out.result);
    EXPECT_EQ(c.result, out.member);
    EXPECT_EQ(c.boxes, out.boxes);
    const std::vector<std::wstring> reports = Reports();
    if (c.report.empty()) {
        EXPECT_TRUE(reports.empty());
    } else {
        ASSERT_EQ(1u, reports.size());
        EXPECT_EQ(c.report, reports[0]);
    }
    // The walk shows the source and the file's path on the disc before comparing them.
    ASSERT_EQ(1u, out.files.size());
    EXPECT_EQ(tree.Source(L"sub\\data.bin"), out.files[0].first);
    EXPECT_EQ(L"T:\\" + name + L"\\sub\\data.bin", out.files[0].second);

    // A report names the side it is about; the difference names both.
    const std::vector<uidriver::ShownBox> shown = uidriver::MessageBoxes();
    if (!shown.empty() && change != "size") {
        const std::wstring& text = shown[0].text;
        const std::wstring source = LoadText(IDS_MSG_15174) + L"\n" + tree.Source(L"sub\\data.bin") + L"\n\n";
        const std::wstring target = LoadText(IDS_MSG_15175) + L"\n" + out.files[0].second + L"\n\n";
        EXPECT_EQ(change != "target", text.find(source) != std::wstring::npos) << Narrow(text);
        EXPECT_EQ(change != "source", text.find(target) != std::wstring::npos) << Narrow(text);
    }
}

const std::wstring kMismatch = ReportCode(ERRSRC_DATA_DISC_COMP_DLG, 237, ORV_ERR_COMPARE_MISMATCH);
const std::wstring kSourceOpen = ReportCode(ERRSRC_DATA_DISC_COMP_DLG, 123, ERRCAT_BAD_HANDLE);
const std::wstring kTargetOpen = ReportCode(ERRSRC_DATA_DISC_COMP_DLG, 149, ERRCAT_BAD_HANDLE);

INSTANTIATE_TEST_SUITE_P(Changes, CompareFileTest,
    ::testing::Values(
        FileCase{"Equal", 2, 9000, "", 0, {}, L""},
        FileCase{"ZeroLength", 2, 0, "", 0, {}, L""},
        FileCase{"ContentChanged", 2, 9000, "content", ORV_ERR_COMPARE_MISMATCH, {IDS_MSG_15244, IDS_MSG_15247},
                 kMismatch},
        FileCase{"ContentChangedModeOne", 1, 9000, "content", 0, {}, L""},
        FileCase{"SizeChanged", 2, 9000, "size", COMPARE_SIZE_DIFFERS, {IDS_MSG_15247}, L""},
        FileCase{"SizeChangedModeOne", 1, 9000, "size", 0, {}, L""},
        FileCase{"SourceGone", 2, 9000, "source", COMPARE_OPEN_FAILED, {IDS_MSG_15242, IDS_MSG_15247}, kSourceOpen},
        FileCase{"TargetGone", 2, 9000, "target", COMPARE_OPEN_FAILED, {IDS_MSG_15242, IDS_MSG_15247}, kTargetOpen},
        FileCase{"TargetGoneModeOne", 1, 9000, "target", COMPARE_OPEN_FAILED, {IDS_MSG_15242, IDS_MSG_15247},
                 kTargetOpen}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the walk

const std::vector<DiscTree::File> kThree = {
    {L"a.bin", 5000}, {L"deep\\er\\b.bin", 4096}, {L"deep\\c.bin", 12289}};

// Yes after every problem: every file is compared, depth first, and the walk ends with 0. The
// picture is taken mid-walk, with both paths shown.
TEST_F(CompareDlgTest, YesAfterEveryProblemComparesEveryFile)
{
    DiscTree tree(L"vfy_yes", kThree);
    ASSERT_TRUE(::DeleteFileW(tree.Source(L"a.bin").c_str()));
    ASSERT_TRUE(WriteBytes(tree.Mounted(L"deep\\c.bin"), Content(12289, 77)));
    uidriver::ScriptMessageBox(IDS_MSG_15247, IDYES);
    std::vector<std::wstring> clipped;
    bool pictured = false;
    orvfw::MessageBoxSeam::OnShow(IDS_MSG_15247, [&] {
        HWND dialog = uidriver::TryFindDialog(IDD_DATA_DISC_COMPARE);
        ::RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        pictured = uidriver::SaveDialogPng(dialog, IDD_DATA_DISC_COMPARE, "comparing");
        clipped = ClippedTexts(dialog);
    });

    SeamedCompDlg dlg;
    const Outcome out = Run(dlg, tree.disk(), 2);
    EXPECT_EQ(0u, out.result);
    std::vector<std::wstring> walk, shown;
    FilesOf(tree.disk(), MST_GetRootDatadiskFile(tree.disk()), L"T:", &walk);
    std::vector<UINT> boxes;
    for (const auto& f : out.files) {
        shown.push_back(f.second);
        if (f.second == tree.Mounted(L"a.bin"))
            boxes.insert(boxes.end(), {IDS_MSG_15242, IDS_MSG_15247});
        if (f.second == tree.Mounted(L"deep\\c.bin"))
            boxes.insert(boxes.end(), {IDS_MSG_15244, IDS_MSG_15247});
    }
    EXPECT_EQ(walk, shown);
    EXPECT_EQ(3u, shown.size());
    EXPECT_EQ(boxes, out.boxes);
    EXPECT_TRUE(pictured);
    EXPECT_EQ(std::vector<std::wstring>(), clipped);
}

// The chunk loop against a file that reads nothing before its end (it shrank after the size
// check, a damaged disc): that side's read fails, instead of a walk that never ends.
class ShortDevice : public devio::Device {
public:
    class File : public devio::OpenFile {
    public:
        DWORD Read(void* buffer, DWORD size, DWORD* done) override
        {
            const std::vector<uint8_t> data = Content(9000, 1);
            const DWORD n = offset_ >= 4096 ? 0 : size;
            memcpy(buffer, data.data() + offset_, n);
            offset_ += n;
            *done = n;
            return ERROR_SUCCESS;
        }
        DWORD Size(ULONGLONG* size) override
        {
            *size = 9000;
            return ERROR_SUCCESS;
        }

    private:
        DWORD offset_ = 0;
    };
    DWORD Open(DWORD, DWORD, DWORD, DWORD, std::unique_ptr<devio::OpenFile>* file) override
    {
        *file = std::make_unique<File>();
        return ERROR_SUCCESS;
    }
};

TEST_F(CompareDlgTest, ReadOfNothingBeforeTheEndFailsThatSide)
{
    const struct {
        bool source;
        int line;
        UINT which;
    } rows[] = {{true, 194, IDS_MSG_15174}, {false, 209, IDS_MSG_15175}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.source ? "source" : "disc");
        uidriver::EnableSeams();
        DiscTree tree(L"vfy_short", {{L"data.bin", 9000}});
        const std::wstring path = r.source ? tree.Source(L"data.bin") : tree.Mounted(L"data.bin");
        devio::InstallDevice(path, std::make_shared<ShortDevice>());
        uidriver::ScriptMessageBox(IDS_MSG_15247, IDNO);
        SeamedCompDlg dlg;
        const Outcome out = Run(dlg, tree.disk(), 2);
        devio::RemoveDevice(path);
        EXPECT_EQ(static_cast<DWORD>(COMPARE_READ_FAILED), out.result);
        EXPECT_EQ((std::vector<UINT>{IDS_MSG_15243, IDS_MSG_15247}), out.boxes);
        EXPECT_EQ(std::vector<std::wstring>{ReportCode(ERRSRC_DATA_DISC_COMP_DLG, r.line, COMPARE_READ_FAILED)},
                  Reports());
        const std::wstring text = uidriver::MessageBoxes()[0].text;
        EXPECT_NE(std::wstring::npos, text.find(LoadText(r.which) + L"\n" + path + L"\n\n"));
        EXPECT_EQ(0u, devio::OpenVirtualHandleCount());
    }
}

// The boot image's entry has no source and no file of its own on the disc: never compared.
TEST_F(CompareDlgTest, BootImageEntryIsNotCompared)
{
    DiscTree tree(L"vfy_boot", {{L"a.bin", 3000}});
    std::vector<uint8_t> image = Content(1474560, 5);
    image[510] = 0x55;
    image[511] = 0xAA;
    const std::wstring imagePath = uidriver::WorkDir() + L"\\vsrc\\boot.img";
    ASSERT_TRUE(WriteBytes(imagePath, image));
    ASSERT_EQ(ORV_OK, MST_ReadBootImageFile(tree.disk(), imagePath.c_str(), ORV_BOOT_FLOPPY_1440K, 0, 1));
    ASSERT_EQ(ORV_OK, MST_CreateBootImageFileEntry(tree.disk(), L"BOOT.IMG"));
    bool flagged = false;
    for (HDATADISKFILE n = MST_GetRootDatadiskFile(tree.disk()); n; n = MST_GetNextDatadiskFile(tree.disk(), n)) {
        WIN32_FIND_DATAW fd = {};
        MST_GetFindDataDatadiskFile(tree.disk(), n, &fd);
        flagged = flagged || (fd.dwFileAttributes & ORV_ATTR_BOOT_IMAGE);
    }
    ASSERT_TRUE(flagged);
    SeamedCompDlg dlg;
    const Outcome out = Run(dlg, tree.disk(), 2);
    EXPECT_EQ(0u, out.result);
    EXPECT_EQ(std::vector<UINT>(), out.boxes);
    EXPECT_EQ(1u, out.files.size());
}

// Cancel asks first. Yes before the thread starts or in mid-walk ends the walk with 4 at the
// next file; No lets it go on.
TEST_F(CompareDlgTest, CancelAsksAndStopsAtTheNextFile)
{
    const struct {
        const char* name;
        bool beforeStart;
        int answer;
        DWORD result;
        size_t files;  // shown, the one that ends the walk included
        std::vector<UINT> boxes;
    } rows[] = {
        {"BeforeStart", true, IDYES, COMPARE_CANCELLED, 1, {IDS_MSG_15240}},
        // The cancel question comes while the other is up, so it is answered first.
        {"MidWalk", false, IDYES, COMPARE_CANCELLED, 2, {IDS_MSG_15240, IDS_MSG_15247}},
        {"MidWalkNo", false, IDNO, 0, 3, {IDS_MSG_15240, IDS_MSG_15247, IDS_MSG_15247, IDS_MSG_15247}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        uidriver::EnableSeams();
        DiscTree tree(L"vfy_cancel", kThree);
        // Every file differs in size; the first question is where the person cancels.
        for (const DiscTree::File& f : kThree)
            ASSERT_TRUE(WriteBytes(tree.Mounted(f.rel), Content(10, 1)));
        uidriver::ScriptMessageBox(IDS_MSG_15247, IDYES);
        uidriver::ScriptMessageBox(IDS_MSG_15240, r.answer);
        HWND dialog = nullptr;
        auto cancel = [&] { ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); };
        if (!r.beforeStart)
            orvfw::MessageBoxSeam::OnShow(IDS_MSG_15247, cancel);
        SeamedCompDlg dlg;
        const Outcome out = Run(dlg, tree.disk(), 2, [&](HWND d) {
            dialog = d;
            if (r.beforeStart)
                cancel();
        });
        EXPECT_EQ(r.result, out.result);
        EXPECT_EQ(r.files, out.files.size());
        EXPECT_EQ(r.boxes, out.boxes);
    }
}

// The dialog ends only through the close timer the thread sets as its last step: a close tick
// while the walk still runs, the hidden OK and Enter change nothing. A close timer refused to the
// thread is set by the dialog itself on the thread's message.
TEST_F(CompareDlgTest, EndsOnlyAfterTheThreadsLastStep)
{
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused to the thread" : "set by the thread");
        uidriver::EnableSeams();
        DiscTree tree(L"vfy_close", kThree);
        ASSERT_TRUE(WriteBytes(tree.Mounted(L"deep\\c.bin"), Content(10, 1)));
        uidriver::ScriptMessageBox(IDS_MSG_15247, IDYES);
        bool alive = false;
        HWND dialog = nullptr;
        orvfw::MessageBoxSeam::OnShow(IDS_MSG_15247, [&] {
            ::SendMessageW(dialog, WM_TIMER, IDT_COMPARE_CLOSE, 0);
            ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            alive = ::IsWindow(dialog) && ::IsWindowVisible(dialog);
        });
        SeamedCompDlg dlg;
        dlg.refuseOtherThreads = refused;
        bool okHidden = false;
        const Outcome out = Run(dlg, tree.disk(), 2, [&](HWND d) {
            dialog = d;
            okHidden = !::IsWindowVisible(::GetDlgItem(d, IDOK));
            ::SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        });
        EXPECT_TRUE(okHidden);
        EXPECT_TRUE(alive);
        EXPECT_EQ(0u, out.result);
        EXPECT_EQ(3u, out.files.size());
        std::vector<std::string> calls;
        for (const SeamedCompDlg::TimerCall& t : dlg.Calls())
            calls.push_back(std::to_string(t.id) + "/" + std::to_string(t.elapse) + (t.fromDialogThread ? " ui" : " thread") +
                            (t.set ? " set" : " refused"));
        std::vector<std::string> expected = {"1000/1000 ui set", refused ? "2000/2000 thread refused" : "2000/2000 thread set"};
        if (refused)
            expected.push_back("2000/2000 ui set");
        EXPECT_EQ(expected, calls);
    }
}

// What the walk cannot start with.
TEST_F(CompareDlgTest, BadArgumentsEndTheWalk)
{
    DiscTree tree(L"vfy_bad", {{L"a.bin", 10}});
    CDataDiscCompDlg plain;
    EXPECT_EQ(0, plain.SetCompare(kDriveT, nullptr, 2));
    EXPECT_EQ(0, plain.SetCompare(kDriveT, static_cast<HDATADISK>(ORV_INVALID_HANDLE_VALUE), 2));
    for (int drive : {0, 27}) {
        SCOPED_TRACE(drive);
        SeamedCompDlg dlg;
        const Outcome out = Run(dlg, tree.disk(), 2, {}, drive);
        EXPECT_EQ(static_cast<DWORD>(ORV_ERR_INVALID_PARAMETER), out.result);
        EXPECT_TRUE(out.boxes.empty());
        EXPECT_TRUE(out.files.empty());
    }
    // A data disc gone by the time the walk starts.
    HDATADISK gone = MST_CreateDatadisk();
    SeamedCompDlg dlg;
    const Outcome out = Run(dlg, gone, 2, [&](HWND) { MST_DestroyDatadisk(gone); });
    EXPECT_EQ(static_cast<DWORD>(ORV_ERR_FAILED), out.result);
    EXPECT_EQ(std::vector<std::wstring>{ReportCode(ERRSRC_DATA_DISC_COMP_DLG, 485, ERRCAT_BAD_HANDLE)}, Reports());
}

}  // namespace
