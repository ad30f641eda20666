// The file-progress dialog with the engine's own workers, its questions and the data-disc
// notices. The dialogs run on a user-interface thread of their own; the test thread answers
// them through the UI driver as a person would.
#include "controller_rig.h"

#include "controllers/orv_data_ctrl.h"
#include "jobs/data_disc_notices.h"
#include "jobs/file_progress_dlg.h"
#include "jobs/name_conflict_dlgs.h"
#include "jobscript/jobscript.h"
#include "resource.h"
#include "shell/error_sources.h"
#include "vdrive/discs.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using vdrive::CdDisc;
using vdrive::DriveConfig;

namespace {

std::wstring Dir() { return uidriver::WorkDir() + L"\\fpd"; }

// Creates each level of the path in turn, since CreateDirectoryW makes only the last one. Its
// results are ignored on purpose of the loop: a level that exists already just fails and the next
// one is tried. A folder that could not be made shows up later, when a file is written into it.
void MakeDirs(const std::wstring& path)
{
    // The search starts at index 3 to pass over the drive root: for C:\a\b the first backslash
    // found is the one after "a", so C:\a is made in the loop and C:\a\b after it.
    for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
        ::CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    ::CreateDirectoryW(path.c_str(), nullptr);
}

// Makes the parent folders itself, so callers may name a file in a folder that does not exist yet.
// A file already there is emptied first.
void WriteText(const std::wstring& path, const std::string& text)
{
    MakeDirs(path.substr(0, path.rfind(L'\\')));
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // ASSERT_NE leaves only this function, which is why the helper returns void; the calling test
    // goes on with the failure recorded.
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << std::string(path.begin(), path.end());
    DWORD written = 0;
    ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(h);
}

// Loads the expected text from the string table, so the tests compare with the program's own
// resources instead of copies of them. An id without a string gives an empty text.
std::wstring Text(UINT id)
{
    CString s;
    s.LoadString(id);
    return std::wstring(static_cast<LPCWSTR>(s));
}

// The count is that of the whole name with its extension: Name(108) is 104 letters and ".txt". It
// must be at least 4, because the subtraction is unsigned and would wrap.
std::wstring Name(size_t chars) { return std::wstring(chars - 4, L'm') + L".txt"; }
// Names the disc cannot take: longer than 108 characters.
const std::wstring kLong1 = std::wstring(116, L'a') + L".txt";
// Both names have 120 characters, 12 over the limit. They differ from the first letter on, so a
// test can still tell which source an item came from after the name has been shortened.
const std::wstring kLong2 = std::wstring(116, L'b') + L".txt";

// One answer of the person: the dialog it goes to, a name typed into the rename question first
// (null: none), the button, and whether the dialog must stay open after it.
struct Answer {
    // The id of the dialog template, by which the window is found; two notices made from one
    // template share it.
    UINT dialog;
    int button;
    const wchar_t* typed = nullptr;
    bool staysOpen = false;
    const char* png = nullptr;  // saves dialog<id>_<png>.png before answering
};

// Gives the answers as their dialogs come up. Answers to one dialog go in order; answers to
// different dialogs may come in whichever order the worker asks.
void Give(uidriver::UiThread& ui, std::vector<Answer> answers)
{
    // Each round gives one answer and takes it off the list, so an empty list returns at once. A
    // failed ASSERT leaves only this function, and the caller still goes on to join its thread.
    for (int step = 1; !answers.empty(); ++step) {
        SCOPED_TRACE("answer " + std::to_string(step));
        HWND h = nullptr;
        size_t which = 0;
        // The lambda is tried again until it returns true. It hands its result out through h and
        // which, so these two mean something only after the wait has succeeded.
        const bool found = uidriver::WaitUntil(
            [&] {
                h = nullptr;
                for (which = 0; which < answers.size(); ++which) {
                    // Only the first answer due to a dialog may go: a dialog that comes up while
                    // the list is looked through must not get a later answer first.
                    bool due = true;
                    // An answer is due when no earlier one in the list is for the same dialog.
                    // With duplication, duplication, rename the entries 0 and 2 are due; entry 1
                    // has to wait until entry 0 has been given and erased.
                    for (size_t k = 0; k < which && due; ++k)
                        due = answers[k].dialog != answers[which].dialog;
                    if (due && (h = uidriver::TryFindDialog(answers[which].dialog)) != nullptr)
                        return true;
                }
                return false;
            },
            uidriver::kDefaultTimeoutMs, "dialog " + std::to_string(answers[0].dialog) + " comes up");
        ASSERT_TRUE(found);
        // A copy is needed, because erase moves the later answers down and a reference would then
        // name another one or none.
        const Answer a = answers[which];
        answers.erase(answers.begin() + static_cast<std::ptrdiff_t>(which));
        // The test is for null and not for empty text: an empty string is typed as well and clears
        // the field, which is how the refusal of an empty name is tried.
        if (a.typed)
            uidriver::SetText(h, IDC_RENAME_NEW_NAME, a.typed);
        if (a.png)
            uidriver::SaveDialogPng(h, a.dialog, a.png);
        uidriver::Click(h, a.button);
        if (a.staysOpen) {
            // The dialog is looked at only after the user-interface thread has been drained, so
            // that the check concerns its state after the click and not before it.
            ASSERT_TRUE(ui.Drain());
            EXPECT_TRUE(::IsWindowVisible(h)) << "dialog " << a.dialog << " closed on button " << a.button;
        } else {
            // The window must be gone before the next round. Otherwise the next answer for the
            // same template could find this dialog while it is still closing and be lost on it.
            ASSERT_TRUE(uidriver::WaitUntil([h] { return !::IsWindow(h); }, uidriver::kDefaultTimeoutMs,
                                            "dialog " + std::to_string(a.dialog) + " closes"));
        }
    }
}

// A dialog of this process made from the template, shown or not yet shown.
HWND AnyDialog(UINT id)
{
    // Carries the wanted id into the enumeration callback and the window found back out, since the
    // callback has no other way to its caller than the one LPARAM.
    struct Search {
        UINT id;
        HWND found;
    } search = {id, nullptr};
    ::EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            DWORD pid = 0;
            ::GetWindowThreadProcessId(h, &pid);
            // EnumWindows goes through the top-level windows of other programs too, so the process
            // is compared before the template id is asked for.
            if (pid == ::GetCurrentProcessId() && uidriver::DialogTemplateId(h) == s->id) {
                s->found = h;
                // FALSE ends the enumeration at the first match; if no window matches, the result
                // stays null.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Gives each test a virtual drive R with a disc in it and a controller with a new, empty
// compilation. Tests either go through the controller by AddAnswering or hand disk_ to a
// CFileProgressDlg of their own, and then read the compilation back with Children and SourceOf.
class FileProgressTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        MakeDirs(Dir());
        drive_ = AddDrive('R', DriveConfig::CdRw());
        // The disc goes in before the compilation is created, because RecreateDataDisc is called
        // for this drive.
        drive_->Insert(CdDisc::R().Open());
        ctrl_ = std::make_unique<CORVDataCtrl>();
        ASSERT_TRUE(ctrl_->RecreateDataDisc(DriveNumber('R')));
        // The handle is copied and not followed: a test that calls RecreateDataDisc again has to
        // read m_hDataDisk again before it uses disk_ or the helpers that rest on it.
        disk_ = ctrl_->m_hDataDisk;
        ASSERT_NE(nullptr, disk_);
    }
    void TearDown() override
    {
        // The controller goes first, while the drive and the rest of the rig that the base class
        // set up still exist.
        ctrl_.reset();
        ControllerTest::TearDown();
    }

    // The controller's AddItems on a user-interface thread while the answers are given.
    BOOL AddAnswering(CMapStringToString& items, const std::vector<Answer>& answers)
    {
        // Starts as neither TRUE nor FALSE, so a comparison with either value fails if AddItems
        // did not return.
        BOOL added = -1;
        // AddItems blocks its thread while its dialogs are up, so it needs a thread other than the
        // one that answers. The lambda writes to a local variable by reference, which is why the
        // thread is joined before this function returns.
        uidriver::UiThread ui([&] { added = ctrl_->AddItems(&items); });
        Give(ui, answers);
        EXPECT_TRUE(ui.Join(60000));
        return added;
    }

    // A source folder of the case with these files; the map that drops it as disc folder `as`.
    std::wstring Source(const std::wstring& name, const std::vector<std::wstring>& files, const std::string& text = "x")
    {
        // The files all get the same text; the folder path that comes back serves as the key of
        // the item map and as the start of the paths expected later from SourceOf.
        const std::wstring folder = Dir() + L"\\" + name;
        MakeDirs(folder);
        for (const std::wstring& f : files)
            WriteText(folder + L"\\" + f, text);
        return folder;
    }

    // Names of the items in a disc folder ("" the root).
    std::vector<std::wstring> Children(const std::wstring& folder)
    {
        std::vector<std::wstring> names;
        // GetRoot already gives the first item of the root level and the walk can start from it. A
        // named folder has to be looked up and entered with GetChild first.
        HDATADISKFILE node = ctrl_->GetRoot();
        if (!folder.empty()) {
            // A folder that is not in the compilation gives an empty list, just as an empty folder
            // does, so a check for an empty list does not tell the two apart.
            HDATADISKFILE parent = MST_FindFullPathDatadiskFile(disk_, folder.c_str(), nullptr);
            if (!parent || parent == INVALID_HANDLE_VALUE)
                return names;
            node = ctrl_->GetChild(parent);
        }
        // Both null and INVALID_HANDLE_VALUE are taken as the end of the list.
        for (; node && node != INVALID_HANDLE_VALUE; node = ctrl_->GetNext(node)) {
            wchar_t name[MAX_PATH + 1] = {};
            MST_GetDatadiskFilename(disk_, node, name, sizeof(name));
            const wchar_t* slash = wcsrchr(name, L'\\');  // the engine names the item by its disc path
            names.push_back(slash ? slash + 1 : name);
        }
        // Sorting frees the tests from the engine's order; lists of expected names must therefore
        // be written in sorted order.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Tells which file on the hard disk an item would be read from. This is how the tests see who
    // won a clash, as the item's name is the same either way. An item that is not there gives an
    // empty string.
    std::wstring SourceOf(const std::wstring& discPath)
    {
        HDATADISKFILE node = MST_FindFullPathDatadiskFile(disk_, discPath.c_str(), nullptr);
        wchar_t source[MAX_PATH + 1] = {};
        if (node && node != INVALID_HANDLE_VALUE)
            ctrl_->GetSourcePath(node, source);
        return source;
    }

    std::shared_ptr<vdrive::VirtualDrive> drive_;
    std::unique_ptr<CORVDataCtrl> ctrl_;
    // Belongs to ctrl_ and is never released here.
    HDATADISK disk_ = nullptr;
};

// ---------------------------------------------------------------- names the disc cannot take

struct RenameCase {
    const char* name;
    std::vector<std::wstring> files;
    std::vector<Answer> answers;
    BOOL added;
    std::vector<std::wstring> expected;  // the folder's items afterwards; empty: see check
    // When set, this judges the names in place of the comparison with expected. It serves the
    // cases where the engine picks the final name and the test can state only its limits.
    std::function<void(const std::vector<std::wstring>&)> check;
};

// All cases add to the same compilation, each into a disc folder of its own (rename1, rename2 and
// so on), so an earlier case leaves nothing that a later one would count or clash with.
TEST_F(FileProgressTest, RenameQuestionAnswers)
{
    // Kept in a variable that outlives the table, because an Answer holds only the bare pointer
    // from c_str().
    const std::wstring n108 = Name(108);
    const RenameCase cases[] = {
        // The refused manual names and the buffer they leave are the rename question's own test.
        {"manual 108 accepted", {kLong1}, {{IDD_FILE_RENAME, IDC_RENAME_MANUAL, n108.c_str(), false, "long_name"}}, TRUE,
         {n108}, nullptr},
        // Auto hands the name back as it was: the engine makes it fit.
        {"auto leaves the name to the engine", {kLong1}, {{IDD_FILE_RENAME, IDC_RENAME_AUTO}}, TRUE, {},
         [](const std::vector<std::wstring>& names) {
             // The count is asserted before names[0] is read; on failure ASSERT leaves just this
             // lambda.
             ASSERT_EQ(1u, names.size());
             EXPECT_LE(names[0].size(), 108u);
             // Position 0 means that the name still begins with the letters of kLong1: it was
             // shortened, not replaced.
             EXPECT_EQ(0u, names[0].find(L"aaaa"));
         }},
        {"cancel skips one", {kLong1, kLong2}, {{IDD_FILE_RENAME, IDC_RENAME_SKIP}, {IDD_FILE_RENAME, IDC_RENAME_AUTO}},
         TRUE, {}, [](const std::vector<std::wstring>& names) { EXPECT_EQ(1u, names.size()); }},
        {"auto to all asks once", {kLong1, kLong2}, {{IDD_FILE_RENAME, IDC_RENAME_AUTO_ALL}}, TRUE, {},
         [](const std::vector<std::wstring>& names) { EXPECT_EQ(2u, names.size()); }},
        {"cancel to all stops the job", {kLong1, kLong2}, {{IDD_FILE_RENAME, IDCANCEL}}, FALSE, {},
         [](const std::vector<std::wstring>& names) {
             // Only the item the question was about must be missing. An empty folder passes as
             // well, since the loop then has nothing to look at.
             for (const std::wstring& n : names)
                 EXPECT_EQ(std::wstring::npos, n.find(L"aaaa"));
         }},
    };
    int i = 0;
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring disc = L"rename" + std::to_wstring(++i);
        CMapStringToString items;
        // The map's key is the source path on the hard disk and its value the path the item gets
        // on the disc.
        items.SetAt(Source(disc, c.files).c_str(), disc.c_str());
        EXPECT_EQ(c.added, AddAnswering(items, c.answers));
        const std::vector<std::wstring> names = Children(disc);
        if (c.check)
            c.check(names);
        else
            EXPECT_EQ(c.expected, names);
    }
    // Neither skipping a name nor cancelling the job counts as an error, so no case may have left
    // a report.
    EXPECT_TRUE(Reports().empty());
}

// Refused manual names keep the worker's question open and leave its buffer as it was, so the
// Auto after them gets the original name back: each refusal must neither end the question nor
// count as an answer.
TEST_F(FileProgressTest, RefusedManualNamesKeepTheWorkersQuestionOpen)
{
    // With its folder part this text is 116 characters long, but the 109 after the backslash are
    // what gets it refused; the 108 rule is applied to the last part alone.
    const std::wstring n109 = Name(109), deep109 = L"folder\\" + n109;
    CMapStringToString items;
    items.SetAt(Source(L"refused", {kLong1}).c_str(), L"refused");
    // The first three answers set staysOpen, so Give checks after each that the question is still
    // there. Only Auto lets the worker go on, and the TRUE shows that the job then ran to its end.
    EXPECT_TRUE(AddAnswering(items, {{IDD_FILE_RENAME, IDC_RENAME_MANUAL, L"", true},
                                     {IDD_FILE_RENAME, IDC_RENAME_MANUAL, n109.c_str(), true},
                                     {IDD_FILE_RENAME, IDC_RENAME_MANUAL, deep109.c_str(), true},
                                     {IDD_FILE_RENAME, IDC_RENAME_AUTO}}));
    const std::vector<std::wstring> names = Children(L"refused");
    ASSERT_EQ(1u, names.size());
    EXPECT_LE(names[0].size(), 108u);
    EXPECT_EQ(0u, names[0].find(L"aaaa"));
    EXPECT_TRUE(Reports().empty());
}

// ---------------------------------------------------------------- name clashes

struct ClashCase {
    const char* name;
    std::vector<Answer> answers;
    BOOL added;
    bool replaced;    // same.txt now comes from the second source
    bool longAdded;   // the second source's bad name was added
};

// Every case first fills the disc folder D from source one without a clash and then adds source
// two to the same place. Source two holds a file of the same name and a name that is too long, so
// one job can raise the folder clash, the file clash and the rename question.
TEST_F(FileProgressTest, ClashAnswersAndTheSharedToAllAnswer)
{
    const ClashCase cases[] = {
        {"yes merges, yes replaces",
         {{IDD_FILE_DUPLICATION, IDYES, nullptr, false, "folder"}, {IDD_FILE_DUPLICATION, IDYES},
          {IDD_FILE_RENAME, IDC_RENAME_AUTO}},
         TRUE, true, true},
        {"yes merges, no keeps",
         {{IDD_FILE_DUPLICATION, IDYES}, {IDD_FILE_DUPLICATION, IDNO}, {IDD_FILE_RENAME, IDC_RENAME_AUTO}}, TRUE, false,
         true},
        // One remembered 1: replace every clash and skip every bad name without asking.
        {"yes to all replaces and skips the bad name", {{IDD_FILE_DUPLICATION, IDC_REPLACE_YES_ALL}}, TRUE, true, false},
        // A remembered 0 keeps the existing folder: nothing of the second source comes in.
        {"no to all keeps", {{IDD_FILE_DUPLICATION, IDC_REPLACE_NO_ALL}}, TRUE, false, false},
        {"cancel stops", {{IDD_FILE_DUPLICATION, IDCANCEL}}, FALSE, false, false},
    };
    int i = 0;
    for (const ClashCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring disc = L"clash" + std::to_wstring(++i);
        // Both sources end in a folder D with a same.txt, so the disc paths are equal and only the
        // folders one and two in the source path tell them apart.
        const std::wstring first = Source(disc + L"\\one\\D", {L"same.txt"}, "first");
        const std::wstring second = Source(disc + L"\\two\\D", {L"same.txt", kLong1}, "second");
        CMapStringToString items;
        items.SetAt(first.c_str(), (disc + L"\\D").c_str());
        // With no answers given, a dialog that came up here would keep AddItems from returning and
        // the join in AddAnswering would fail. So this also shows that a first add asks nothing.
        ASSERT_TRUE(AddAnswering(items, {}));
        items.RemoveAll();
        items.SetAt(second.c_str(), (disc + L"\\D").c_str());
        EXPECT_EQ(c.added, AddAnswering(items, c.answers));
        // The parentheses matter: the folder is chosen first and the file name added to either
        // choice. In "yes merges, no keeps" the path under one must still be there.
        EXPECT_EQ((c.replaced ? second : first) + L"\\same.txt", SourceOf(disc + L"\\D\\same.txt"));
        // Two items are same.txt and the shortened long name; one is same.txt alone. Since D was
        // filled beforehand, the count is 1 and not 0 even when the second job is cancelled.
        EXPECT_EQ(c.longAdded ? 2u : 1u, Children(disc + L"\\D").size());
    }
    EXPECT_TRUE(Reports().empty());
}

TEST_F(FileProgressTest, BootImageClashIsKeptAfterYesToAll)
{
    std::vector<uint8_t> image(2048, 0);
    // Bytes 510 and 511 end the first 512 bytes of the image, the place where a PC boot sector
    // carries its 55 AA signature.
    image[510] = 0x55;
    image[511] = 0xAA;
    const std::wstring imagePath = Dir() + L"\\boot.bin";
    WriteText(imagePath, std::string(image.begin(), image.end()));
    ASSERT_EQ(ORV_OK, MST_ReadBootImageFile(disk_, imagePath.c_str(), ORV_BOOT_NO_EMULATION, 0x7C0, 4));
    ASSERT_EQ(ORV_OK, MST_CreateBootImageFileEntry(disk_, L"boot.img"));
    // A folder clash answered Yes to All, then a file of the boot image's name: the folder's
    // name is picked so that the map hands the folder out first.
    const std::wstring bootFile = Source(L"bootclash\\two", {L"boot.img"}, "not a boot image") + L"\\boot.img";
    CMapStringToString items;
    std::wstring name, second;
    // CMapStringToString hands its entries out by hash and not in the order they were put in, so
    // the order cannot simply be set. The loop tries folder names from D to Z until the folder is
    // the first entry, and stops with items still holding that very pair, which is used further
    // down.
    for (wchar_t letter = L'D'; letter <= L'Z' && name.empty(); ++letter) {
        const std::wstring candidate(1, letter);
        // The full final path has to be used in the trial, because it is the key that is hashed.
        // The folder itself does not need to exist yet; it is made once the name is settled.
        const std::wstring path = Dir() + L"\\bootclash\\two\\" + candidate;
        items.RemoveAll();
        items.SetAt(path.c_str(), candidate.c_str());
        items.SetAt(bootFile.c_str(), L"");
        POSITION pos = items.GetStartPosition();
        CString key, value;
        items.GetNextAssoc(pos, key, value);
        if (std::wstring(static_cast<LPCWSTR>(key)) == path) {
            name = candidate;
            second = path;
        }
    }
    ASSERT_FALSE(name.empty());
    Source(L"bootclash\\two\\" + name, {L"same.txt"});
    CMapStringToString first;
    // Puts a folder of the chosen name into the compilation beforehand, so that the folder in
    // items meets a clash and the Yes to All can be given there.
    first.SetAt(Source(L"bootclash\\one\\" + name, {L"same.txt"}).c_str(), name.c_str());
    ASSERT_TRUE(AddAnswering(first, {}));
    // The answer to the message box is laid down before the job starts, because Give handles only
    // the dialogs made from templates.
    uidriver::ScriptMessageBox(IDS_MSG_15262, IDOK);
    ASSERT_TRUE(AddAnswering(items, {{IDD_FILE_DUPLICATION, IDC_REPLACE_YES_ALL}}));
    const std::vector<uidriver::ShownBox> boxes = uidriver::MessageBoxes();
    // Exactly one box: the remembered Yes covers the folder and same.txt silently, while the clash
    // with the boot image is still told to the person.
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(Text(IDS_MSG_15262) + L"boot.img", boxes[0].text);
    EXPECT_EQ(Text(AFX_IDS_APP_TITLE), boxes[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_ICONEXCLAMATION), boxes[0].type & MB_ICONMASK);
    WIN32_FIND_DATAW fd = {};
    ASSERT_NE(nullptr, MST_FindFullPathDatadiskFile(disk_, L"boot.img", &fd));
    // The name alone would not prove anything, as the added file is called boot.img too. The
    // attribute shows that the entry is still the boot image.
    EXPECT_TRUE(fd.dwFileAttributes & ORV_ATTR_BOOT_IMAGE);
    // The counter-check: the same Yes to All did replace the ordinary file, so the boot image was
    // kept as an exception and not because the answer had no effect.
    EXPECT_EQ(second + L"\\same.txt", SourceOf(name + L"\\same.txt"));
}

// ---------------------------------------------------------------- notices during adding

TEST_F(FileProgressTest, DiscPathOverTheLimitAsksAndSkips)
{
    const std::wstring longName = std::wstring(100, L'L') + L".txt";
    const std::wstring folder = Source(L"deep\\deep", {L"short.txt", longName});
    const std::wstring target = std::wstring(80, L'p') + L"\\" + std::wstring(80, L'q') + L"\\deep";
    CMapStringToString items;
    items.SetAt(folder.c_str(), target.c_str());
    EXPECT_TRUE(AddAnswering(items, {{IDD_FILE_PATH_ERROR, IDOK, nullptr, false, "path_length"}}));
    EXPECT_EQ(std::vector<std::wstring>{L"short.txt"}, Children(target));
}

TEST_F(FileProgressTest, ScriptedQuestionsOfNoAttributesAndAReadError)
{
    // Real workers cannot lose a source's attributes on demand: a scripted job asks first.
    jobscript::ScriptedFileJob job({"notices",
                                    {{ORV_FILEMSG_NO_ATTRIBUTES, L"C:\\gone\\name.txt"},
                                     {ORV_FILEMSG_SOURCE_MISSING, L"C:\\gone\\read.txt"},
                                     {ORV_FILEMSG_NO_ATTRIBUTES, L"C:\\gone\\cancel.txt"},
                                     {ORV_FILEMSG_NAME_EXISTS, L"never\\asked.txt"}}});
    // Takes effect while this object is in scope, so it is made before the job starts and lives
    // until the job has been joined.
    jobscript::FileJobInterposition interposition(job);
    const std::wstring folder = Source(L"scripted", {L"a.txt"});
    CMapStringToString items;
    items.SetAt(folder.c_str(), L"scripted");
    BOOL added = -1;
    // The thread is run by hand here instead of through AddAnswering, because the texts of the
    // dialogs must be read between one answer and the next.
    uidriver::UiThread ui([&] { added = ctrl_->AddItems(&items); });
    HWND prohibit = uidriver::FindDialog(IDD_FILE_NAME_PROHIBIT);
    ASSERT_NE(nullptr, prohibit);
    EXPECT_EQ(L"C:\\gone\\name.txt", uidriver::GetText(uidriver::Control(prohibit, IDC_FILE_NAME)));
    Give(ui, {{IDD_FILE_NAME_PROHIBIT, IDOK, nullptr, false, "name"}});
    HWND reading = uidriver::FindDialog(IDD_FILE_PATH_ERROR);
    ASSERT_NE(nullptr, reading);
    // The missing source uses the same template as the path length notice; the caption and message
    // read here are what sets the two apart.
    EXPECT_EQ(Text(IDS_MSG_15282), uidriver::GetText(reading));
    EXPECT_EQ(Text(IDS_MSG_15283), uidriver::GetText(uidriver::Control(reading, IDC_PATH_ERROR_MESSAGE)));
    Give(ui, {{IDD_FILE_PATH_ERROR, IDOK, nullptr, false, "reading_error"}, {IDD_FILE_NAME_PROHIBIT, IDCANCEL}});
    ASSERT_TRUE(ui.Join(60000));
    EXPECT_FALSE(added);
    const jobscript::FileRecord record = job.Record();
    // Continue skips (1), Cancel stops (-1), and every later question is answered -1 unasked.
    EXPECT_EQ((std::vector<LONG_PTR>{1, 1, -1, -1}), record.replies);
    // The cancelled script also kept the real adding from happening, although a.txt was there to
    // be added.
    EXPECT_TRUE(Children(L"scripted").empty());
}

// ---------------------------------------------------------------- several items

TEST_F(FileProgressTest, SecondItemThatFailsToStartEndsTheRun)
{
    CMapStringToString items;
    std::vector<std::wstring> order;
    for (int n = 0; n < 4; ++n) {
        const std::wstring name = L"item" + std::to_wstring(n);
        items.SetAt(Source(L"items\\" + name, {L"f.txt"}).c_str(), name.c_str());
    }
    // Walks the map to learn the order in which it hands out its entries. The map is not changed
    // afterwards, so AddItems meets the items in this same order.
    for (POSITION pos = items.GetStartPosition(); pos;) {
        CString key, value;
        items.GetNextAssoc(pos, key, value);
        order.push_back(static_cast<LPCWSTR>(value));
        // The source is taken away from the second item and not the first or last, so that the
        // test can see both what came before the failure and what was left out after it.
        if (order.size() == 2) {
            const std::wstring source = static_cast<LPCWSTR>(key);
            // The file goes first, because RemoveDirectoryW removes only an empty folder.
            ASSERT_TRUE(::DeleteFileW((source + L"\\f.txt").c_str()));
            ASSERT_TRUE(::RemoveDirectoryW(source.c_str()));
        }
    }
    EXPECT_FALSE(AddAnswering(items, {}));
    const std::vector<std::wstring> reports = Reports();
    ASSERT_EQ(1u, reports.size());
    // One report for four items: the run ended at the failure, and the items after it were not
    // tried and reported in turn.
    EXPECT_EQ(ReportCode(ERRSRC_FILE_PROGRESS_DLG, 416, ORV_ERR_SOURCE_MISSING), reports[0]);
    const std::vector<uidriver::ShownBox> boxes = uidriver::MessageBoxes();
    EXPECT_NE(std::wstring::npos, boxes[0].text.find(Text(IDS_MSG_15242) + Text(IDS_MSG_15174) + L"\n"));
    EXPECT_NE(std::wstring::npos, boxes[0].text.find(L"\\items\\" + order[1] + L"\n\n"));
    // The first is in, the failed one and the rest are not.
    EXPECT_EQ(std::vector<std::wstring>{order[0]}, Children(L""));
}

// The calls run on the test thread itself, with nobody to answer. Each must therefore return -1
// before it opens a dialog, or the test would hang there.
TEST_F(FileProgressTest, EntryPointsRefuseBadArguments)
{
    CMapStringToString items;
    CDataFileErrorDlg errors;
    // Real handles are made so that each call below has just one bad argument and its -1 can come
    // from that argument alone.
    HFILEPROGRESS fp = PRG_CreateFileProgress();
    HDRIVE drive = DRV_OpenDrive(DriveNumber('R'));
    const HANDLE bad = INVALID_HANDLE_VALUE;
    CFileProgressDlg dlg;
    EXPECT_EQ(-1, dlg.AddItems(nullptr, &items));
    EXPECT_EQ(-1, dlg.AddItems(static_cast<HDATADISK>(bad), &items));
    EXPECT_EQ(-1, dlg.AddItems(disk_, nullptr));
    EXPECT_EQ(-1, dlg.AddItems(disk_, &items));  // empty: ends at once
    EXPECT_EQ(-1, dlg.ReadFileSystem(disk_, nullptr, fp));
    EXPECT_EQ(-1, dlg.ReadFileSystem(disk_, drive, static_cast<HFILEPROGRESS>(bad)));
    EXPECT_EQ(-1, dlg.LoadProject(disk_, nullptr, fp));
    EXPECT_EQ(-1, dlg.ExistCheck(disk_, drive, nullptr, fp));
    EXPECT_EQ(-1, dlg.ExistCheck(disk_, static_cast<HDRIVE>(bad), &errors, fp));
    // Refused arguments are told to the caller by the return value only, without a message to the
    // person.
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
    PRG_DestroyFileProgress(fp);
    DRV_CloseDrive(drive);
}

// ---------------------------------------------------------------- existence check

TEST_F(FileProgressTest, CheckListsMissingFiles)
{
    const std::wstring folder = Source(L"check\\src", {L"keep.txt", L"gone1.txt", L"gone2.txt"});
    CMapStringToString items;
    items.SetAt(folder.c_str(), L"src");
    ASSERT_TRUE(AddAnswering(items, {}));
    // The files are deleted after they were added, so the compilation still lists them while their
    // sources are gone.
    ASSERT_TRUE(::DeleteFileW((folder + L"\\gone1.txt").c_str()));
    ASSERT_TRUE(::DeleteFileW((folder + L"\\gone2.txt").c_str()));

    CDataFileErrorDlg errors;
    HFILEPROGRESS fp = PRG_CreateFileProgress();
    HDRIVE drive = DRV_OpenDrive(DriveNumber('R'));
    // No job in these tests is expected to return -2, so a value that was not set cannot pass for
    // a result.
    int result = -2;
    {
        uidriver::UiThread ui([&] {
            CFileProgressDlg dlg;
            result = dlg.ExistCheck(disk_, drive, &errors, fp);
        });
        ASSERT_TRUE(ui.Join(60000));
    }
    // Missing files do not make the check itself fail: it ends with 0 and the findings are in the
    // error list.
    EXPECT_EQ(0, result);
    // PRG_DestroyFileProgress hands back the worker's result as a pointer, so the expected code is
    // cast to one. The handle is used up by this call and must not be needed by a running job any
    // more.
    EXPECT_EQ(reinterpret_cast<void*>(static_cast<uintptr_t>(ORV_OK)), PRG_DestroyFileProgress(fp));
    DRV_CloseDrive(drive);
    // The check does more than list: the items whose sources are missing are taken out of the
    // compilation.
    EXPECT_EQ(std::vector<std::wstring>{L"keep.txt"}, Children(L"src"));
    ASSERT_EQ(2, errors.GetCount());

    int shown = -2;
    // The same object that the check filled is now shown, on a new thread since the first one has
    // ended.
    uidriver::UiThread ui([&] { shown = static_cast<int>(errors.DoModal()); });
    HWND h = uidriver::FindDialog(IDD_DATA_FILE_ERROR);
    ASSERT_NE(nullptr, h);
    std::vector<std::vector<std::wstring>> rows = uidriver::ReadListView(uidriver::Control(h, IDC_ERROR_FILE_LIST));
    // Sorted like the expected rows, so the order in which the check found the files does not
    // matter.
    std::sort(rows.begin(), rows.end());
    // A row holds the source path, the path on the disc with the drive letter in front, and the
    // reason.
    const std::vector<std::vector<std::wstring>> expected = {
        {folder + L"\\gone1.txt", L"R:\\src\\gone1.txt", Text(IDS_MSG_15074)},
        {folder + L"\\gone2.txt", L"R:\\src\\gone2.txt", Text(IDS_MSG_15074)}};
    EXPECT_EQ(expected, rows);
    uidriver::SaveDialogPng(h, IDD_DATA_FILE_ERROR, "two_missing");
    uidriver::Click(h, IDCANCEL);
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(IDCANCEL, shown);
}

TEST_F(FileProgressTest, CancelledCheckEndsWithTwoAndTheWorkersOwnResult)
{
    // This question holds the worker still, so that Cancel is sure to be pressed before any of the
    // 2000 events that follow.
    std::vector<jobscript::FileEvent> events = {{ORV_FILEMSG_NO_ATTRIBUTES, L"C:\\held.txt"}};
    for (int n = 0; n < 2000; ++n)
        events.push_back({ORV_FILEMSG_CHECKING, L"C:\\checking\\" + std::to_wstring(n) + L".txt"});
    jobscript::ScriptedFileJob job({"long check", events});
    const std::wstring folder = Source(L"cancelcheck", {L"a.txt"});
    CMapStringToString items;
    items.SetAt(folder.c_str(), L"c");
    // The real worker does this adding; the script is put in its place only afterwards, or it
    // would be used up here.
    ASSERT_TRUE(AddAnswering(items, {}));
    jobscript::FileJobInterposition interposition(job);
    // Adding has pauses of its own, so the counts are cleared to leave only the sleeps of the
    // check.
    clock_->ClearCounts();

    CDataFileErrorDlg errors;
    HFILEPROGRESS fp = PRG_CreateFileProgress();
    HDRIVE drive = DRV_OpenDrive(DriveNumber('R'));
    int result = -2;
    uidriver::UiThread ui([&] {
        CFileProgressDlg dlg;
        result = dlg.ExistCheck(disk_, drive, &errors, fp);
    });
    // The worker waits on its first question while Cancel is pressed.
    HWND question = uidriver::FindDialog(IDD_FILE_NAME_PROHIBIT);
    ASSERT_NE(nullptr, question);
    // AnyDialog is used because the question is the first event of the script, and the progress
    // dialog need not be visible at that point.
    HWND progress = AnyDialog(IDD_FILE_PROGRESS);
    ASSERT_NE(nullptr, progress);
    EXPECT_EQ(Text(AFX_IDS_APP_TITLE), uidriver::GetText(progress));
    uidriver::Click(progress, IDCANCEL);
    ASSERT_TRUE(ui.Drain());
    // Cancel hides the dialog at once, although the worker is still held by its question and the
    // call has not returned.
    EXPECT_FALSE(::IsWindowVisible(progress));
    Give(ui, {{IDD_FILE_NAME_PROHIBIT, IDOK}});
    ASSERT_TRUE(ui.Join(60000));
    EXPECT_EQ(IDCANCEL, result);
    // The worker stopped by itself at the next question, so its own result comes back.
    EXPECT_EQ(reinterpret_cast<void*>(static_cast<uintptr_t>(ORV_ERR_CANCELLED)), PRG_DestroyFileProgress(fp));
    DRV_CloseDrive(drive);
    const jobscript::FileRecord record = job.Record();
    // One reply for the held question and 2000 for the checking events. The question was answered
    // with Continue, so the replies of -1 come to exactly 2000.
    ASSERT_EQ(2001u, record.replies.size());
    EXPECT_EQ(2000, std::count(record.replies.begin(), record.replies.end(), -1));
    EXPECT_EQ(0, errors.GetCount());
    // No 1-s pause after a cancelled check.
    EXPECT_EQ(0u, clock_->SleepsOf(1000));
}

// ---------------------------------------------------------------- the dialog of each job

// Each job shows the dialog with the item in work while the worker waits on a question (a
// scripted one: real workers ask nothing on demand); the answered job then ends as it should.
TEST_F(FileProgressTest, EachJobShowsTheItemInWork)
{
    const std::wstring folder = Source(L"jobs\\src", {L"a.txt"});
    const std::wstring more = Source(L"jobs\\more", {L"b.txt"});
    CMapStringToString items;
    items.SetAt(folder.c_str(), L"src");
    ASSERT_TRUE(AddAnswering(items, {}));
    const std::wstring project = Dir() + L"\\jobs\\saved.kvp";
    // Saved while the compilation holds only src, before the second case adds more; the checks at
    // the end of the test rely on this.
    ASSERT_TRUE(ctrl_->SaveProject(project.c_str()));
    HDRIVE drive = DRV_OpenDrive(DriveNumber('R'));
    ASSERT_TRUE(drive && drive != INVALID_HANDLE_VALUE);

    struct Case {
        const char* name;
        UINT event;  // the event that names the item
        // Set for the project, so that what the compilation holds afterwards can only have come
        // from the file.
        bool fresh;  // on a new compilation
        // Runs on the user-interface thread with a dialog made there. AddItems takes no progress
        // handle, so its case leaves that argument unused.
        std::function<int(CFileProgressDlg&, HFILEPROGRESS)> run;
        std::wstring title;
    };
    CMapStringToString moreItems;
    moreItems.SetAt(more.c_str(), L"more");
    CDataFileErrorDlg errors;
    // The lambdas reach disk_ through the fixture when they are called and not when the table is
    // built, so the project case loads into the compilation that was recreated just before it.
    const Case cases[] = {
        {"check", ORV_FILEMSG_CHECKING, false,
         [&](CFileProgressDlg& d, HFILEPROGRESS fp) { return d.ExistCheck(disk_, drive, &errors, fp); },
         Text(AFX_IDS_APP_TITLE)},
        {"adding", ORV_FILEMSG_ADDING, false,
         [&](CFileProgressDlg& d, HFILEPROGRESS) { return d.AddItems(disk_, &moreItems); }, L""},
        {"project", ORV_FILEMSG_ADDING, true,
         [&](CFileProgressDlg& d, HFILEPROGRESS fp) { return d.LoadProject(disk_, project.c_str(), fp); }, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring item = L"C:\\in work\\" + std::wstring(c.name, c.name + strlen(c.name)) + L".txt";
        if (c.fresh) {
            ASSERT_TRUE(ctrl_->RecreateDataDisc(DriveNumber('R')));
            disk_ = ctrl_->m_hDataDisk;
        }
        // The first event only puts the item's path on the dialog; the second opens a question and
        // so holds the worker while the dialog is looked at. After the script the real work is
        // still done, which is why b.txt arrives in the adding case.
        jobscript::ScriptedFileJob job({c.name, {{c.event, item}, {ORV_FILEMSG_NO_ATTRIBUTES, item}}});
        jobscript::FileJobInterposition interposition(job);
        HFILEPROGRESS fp = PRG_CreateFileProgress();
        int result = -2;
        uidriver::UiThread ui([&] {
            CFileProgressDlg dlg;
            result = c.run(dlg, fp);
        });
        // Waiting for the question first puts the test after the event that names the item, since
        // the events are sent in order. The path can then be read without a race.
        HWND question = uidriver::FindDialog(IDD_FILE_NAME_PROHIBIT);
        ASSERT_NE(nullptr, question);
        HWND progress = uidriver::FindDialog(IDD_FILE_PROGRESS);
        ASSERT_NE(nullptr, progress);
        EXPECT_EQ(item, uidriver::GetText(uidriver::Control(progress, IDC_FILE_PATH)));
        if (!c.title.empty()) {
            EXPECT_EQ(c.title, uidriver::GetText(progress));
        }
        // The question stands over the dialog: moved below it, the dialog is seen whole.
        RECT r = {};
        ::GetWindowRect(progress, &r);
        ::SetWindowPos(question, nullptr, r.left, r.bottom + 8, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        // The redraw is run on the thread that owns the dialog, and RDW_UPDATENOW paints before it
        // returns, so the picture is not taken with the part under the question still unpainted.
        ASSERT_TRUE(ui.Invoke([progress] {
            ::RedrawWindow(progress, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        }));
        uidriver::SaveDialogPng(progress, IDD_FILE_PROGRESS, c.name);
        Give(ui, {{IDD_FILE_NAME_PROHIBIT, IDOK}});
        ASSERT_TRUE(ui.Join(60000));
        EXPECT_EQ(0, result);
        // The event that names the item is answered 0 and the question's Continue 1.
        EXPECT_EQ((std::vector<LONG_PTR>{0, 1}), job.Record().replies);
        // Released only after the join, when neither the dialog nor its worker can use it any
        // more.
        PRG_DestroyFileProgress(fp);
        if (std::string(c.name) == "adding") {
            EXPECT_EQ(std::vector<std::wstring>{L"b.txt"}, Children(L"more"));
        }
    }
    DRV_CloseDrive(drive);
    // The project brought back what was saved, on its own.
    EXPECT_EQ(std::vector<std::wstring>{L"a.txt"}, Children(L"src"));
    // The adding case did put more into the old compilation, but that one was replaced and the
    // project had been saved earlier.
    EXPECT_TRUE(Children(L"more").empty());
    EXPECT_EQ(0, errors.GetCount());
    EXPECT_TRUE(Reports().empty());
}

// ---------------------------------------------------------------- projects

TEST_F(FileProgressTest, ProjectReloadsAndABadHeaderIsReported)
{
    const std::wstring folder = Source(L"project\\src", {L"a.txt", L"b.txt"});
    CMapStringToString items;
    items.SetAt(folder.c_str(), L"src");
    ASSERT_TRUE(AddAnswering(items, {}));
    const std::wstring project = Dir() + L"\\project\\saved.kvp";
    ASSERT_TRUE(ctrl_->SaveProject(project.c_str()));

    // Starts from an empty compilation, so the names found after the load prove that the project
    // file brought them.
    ASSERT_TRUE(ctrl_->RecreateDataDisc(DriveNumber('R')));
    disk_ = ctrl_->m_hDataDisk;
    // The adding above also runs the progress dialog, and its pauses must not be counted with
    // those of the load.
    clock_->ClearCounts();
    HFILEPROGRESS fp = PRG_CreateFileProgress();
    int result = -2;
    {
        uidriver::UiThread ui([&] {
            CFileProgressDlg dlg;
            result = dlg.LoadProject(disk_, project.c_str(), fp);
        });
        ASSERT_TRUE(ui.Join(60000));
    }
    PRG_DestroyFileProgress(fp);
    EXPECT_EQ(0, result);
    EXPECT_EQ((std::vector<std::wstring>{L"a.txt", L"b.txt"}), Children(L"src"));
    // The dialog stays a second after the worker's end.
    EXPECT_EQ(1u, clock_->SleepsOf(1000));

    const std::wstring bad = Dir() + L"\\project\\bad.kvp";
    WriteText(bad, "not a project\r\n");
    // A new handle is needed, as the one of the first load has been destroyed.
    fp = PRG_CreateFileProgress();
    {
        uidriver::UiThread ui([&] {
            CFileProgressDlg dlg;
            result = dlg.LoadProject(disk_, bad.c_str(), fp);
        });
        ASSERT_TRUE(ui.Join(60000));
    }
    PRG_DestroyFileProgress(fp);
    // The variable still holds 0 from the good load, so a second call that never set it would fail
    // here as well.
    EXPECT_NE(0, result);
    const std::vector<std::wstring> reports = Reports();
    ASSERT_EQ(1u, reports.size());
    // The report must carry the very code that LoadProject returned, whatever error the engine
    // chose for the file.
    EXPECT_EQ(ReportCode(ERRSRC_FILE_PROGRESS_DLG, 915, static_cast<DWORD>(result)), reports[0]);
    // The project that failed left the earlier contents of the compilation untouched.
    EXPECT_EQ((std::vector<std::wstring>{L"a.txt", L"b.txt"}), Children(L"src"));
}

// ---------------------------------------------------------------- the dialogs themselves

TEST_F(KelvasTest, RenameQuestionManualRules)
{
    struct Case {
        const char* name;
        std::wstring typed;
        int result;  // 0: stays open
        std::wstring buffer;
    };
    const std::wstring original = kLong1;
    const std::wstring n108 = Name(108), n109 = Name(109);
    const Case cases[] = {
        {"108 accepted", n108, IDC_RENAME_MANUAL, n108},
        {"109 refused", n109, 0, original},
        {"empty refused", L"", 0, original},
        {"judged after the last backslash", L"folder\\" + n108, IDC_RENAME_MANUAL, L"folder\\" + n108},
        {"backslash then 109", L"folder\\" + n109, 0, original},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Works in both directions: it brings the original name in, and an accepted name is
        // written back into it. The dialog keeps using it, so it must live until the thread has
        // been joined.
        wchar_t buffer[260] = {};
        lstrcpynW(buffer, original.c_str(), 260);
        INT_PTR result = -2;
        uidriver::UiThread ui([&] {
            CFileReNameDlg dlg;
            dlg.SetFileName(buffer);
            result = dlg.DoModal();
        });
        HWND h = uidriver::FindDialog(IDD_FILE_RENAME);
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(original, uidriver::GetText(uidriver::Control(h, IDC_RENAME_OLD_NAME)));
        // The field for the new name starts with the old one, so the person can shorten it instead
        // of typing it anew.
        EXPECT_EQ(original, uidriver::GetText(uidriver::Control(h, IDC_RENAME_NEW_NAME)));
        // A result of 0 in the table stands for a refusal: the dialog must stay open, and only
        // accepted names get a picture.
        Give(ui, {{IDD_FILE_RENAME, IDC_RENAME_MANUAL, c.typed.c_str(), c.result == 0,
                   c.result == 0 ? nullptr : "shown"}});
        // A refused question would stay up for ever, so Auto ends it. For the 109 case this gives
        // IDC_RENAME_AUTO as the result, with the 120 characters of the original still in the
        // buffer.
        if (c.result == 0)
            Give(ui, {{IDD_FILE_RENAME, IDC_RENAME_AUTO}});
        ASSERT_TRUE(ui.Join());
        EXPECT_EQ(c.result == 0 ? IDC_RENAME_AUTO : c.result, result);
        EXPECT_EQ(c.buffer, std::wstring(buffer));
    }
    CFileReNameDlg dlg;
    EXPECT_EQ(0, dlg.SetFileName(nullptr));
}

// Each case is shown on its own thread, compared with its texts, answered with one button and
// joined before the next begins, so that only one dialog of a template is up at a time.
TEST_F(KelvasTest, NoticesShowTheirTexts)
{
    struct Case {
        const char* name;
        UINT id;
        // Makes the dialog object, sets it up and runs it, all on the user-interface thread; what
        // it returns is the result of DoModal.
        std::function<INT_PTR()> show;
        std::vector<std::pair<int, std::wstring>> texts;  // control (0: caption), text
        int button;
        INT_PTR result;
    };
    int always = -1;
    const std::wstring path = L"C:\\folder\\name.txt";
    const Case cases[] = {
        {"replace", IDD_FILE_DUPLICATION,
         [&] {
             CFileDuplicationDlg d;
             d.m_strFilePath = L"folder\\name.txt";
             return d.DoModal();
         },
         {{0, L"Confirm File/Folder Replace"}, {IDC_FILE_PATH, L"folder\\name.txt"}}, IDC_REPLACE_NO_ALL,
         IDC_REPLACE_NO_ALL},
        {"prohibited", IDD_FILE_NAME_PROHIBIT,
         [&] {
             CFileNameProHibitDlg d;
             d.SetFileName(path.c_str());
             return d.DoModal();
         },
         {{0, L"Illegal file/folder name"}, {IDC_FILE_NAME, path}}, IDCANCEL, IDCANCEL},
        {"path length", IDD_FILE_PATH_ERROR,
         [&] {
             CFilePathErrorDlg d;
             d.SetFileName(path.c_str());
             d.SetTexts(L"", L"");
             return d.DoModal();
         },
         {{0, L"Length limitiation of file path"},
          {IDC_PATH_ERROR_MESSAGE, L"If the following file/folder is added, the length limitation of the file path "
                                   L"will be exceeded. File/folder cannot be added."},
          {IDC_FILE_NAME, path}},
         IDOK, IDOK},
        {"reading error", IDD_FILE_PATH_ERROR,
         [&] {
             CFilePathErrorDlg d;
             d.SetFileName(path.c_str());
             d.SetTexts(Text(IDS_MSG_15282).c_str(), Text(IDS_MSG_15283).c_str());
             return d.DoModal();
         },
         {{0, L"File reading error"}, {IDC_PATH_ERROR_MESSAGE, Text(IDS_MSG_15283)}}, IDOK, IDOK},
        {"dl note", IDD_DATA_FORMAT4, [] { return CDataFormat4Dlg().DoModal(); },
         {{0, L"About DVD-R DL"}, {IDC_DL_NOTE_3, L"Do you want to begin recording data on the DVD-R DL disc?"}}, IDCANCEL,
         IDCANCEL},
        {"merge yes ticked", IDD_DATA_IMG_MERGE,
         [&] {
             CDataImgMargeDlg d;
             HWND h = nullptr;
             (void)h;
             const INT_PTR r = d.DoModal();
             // Read after DoModal has returned but while the object still exists; the value is
             // carried out through a variable of the test.
             always = d.m_nAlwaysMerge;
             return r;
         },
         {{0, L"Append data merge"}}, IDYES, IDYES},
        {"project", IDD_DATA_PROJECT_CTL,
         [] {
             CDataProjectCtlDlg d;
             return d.DoModal();
         },
         {{0, L"Reading of project file"}, {IDC_PROJECT_TEXT_1, Text(IDS_MSG_15299)},
          {IDC_PROJECT_TEXT_2, Text(IDS_MSG_15300)}},
         IDNO, IDNO},
        {"project appendable", IDD_DATA_PROJECT_CTL,
         [] {
             CDataProjectCtlDlg d;
             // Must be set before DoModal, because it decides which pair of texts the dialog
             // shows.
             d.m_bAppendableDisc = 1;
             return d.DoModal();
         },
         {{IDC_PROJECT_TEXT_1, Text(IDS_MSG_15301)}, {IDC_PROJECT_TEXT_2, Text(IDS_MSG_15302)}}, IDCANCEL, IDCANCEL},
    };
    // One name for each case, in the order of the table; a new case needs its entry at the same
    // place. Cases that share a template need different names, or one picture would overwrite the
    // other.
    const char* pngs[] = {"shown", "shown", "own_texts", "reading_error", "shown", "shown", "prepared", "appendable"};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        INT_PTR result = -2;
        uidriver::UiThread ui([&] { result = c.show(); });
        HWND h = uidriver::FindDialog(c.id);
        ASSERT_NE(nullptr, h);
        for (const auto& t : c.texts)
            EXPECT_EQ(t.second, uidriver::GetText(t.first ? uidriver::Control(h, t.first) : h)) << t.first;
        // BM_SETCHECK ticks the box without sending the dialog a click, so the dialog has to read
        // the box itself when the button is pressed.
        if (c.id == IDD_DATA_IMG_MERGE)
            ::SendMessageW(uidriver::Control(h, IDC_MERGE_ALWAYS), BM_SETCHECK, BST_CHECKED, 0);
        uidriver::SaveDialogPng(h, c.id, pngs[n++]);
        uidriver::Click(h, c.button);
        ASSERT_TRUE(ui.Join());
        EXPECT_EQ(c.result, result);
    }
    EXPECT_EQ(1, always);
    // No, or Yes with the box clear, leaves the always-merge result 0.
    for (int button : {IDNO, IDYES}) {
        // Starts at -1, so the 0 expected below must really have come from the dialog.
        int merge = -1;
        uidriver::UiThread ui([&] {
            CDataImgMargeDlg d;
            d.DoModal();
            merge = d.m_nAlwaysMerge;
        });
        HWND h = uidriver::FindDialog(IDD_DATA_IMG_MERGE);
        ASSERT_NE(nullptr, h);
        // The box is ticked for No and left clear for Yes, so each round lacks exactly one of the
        // two things that the result 1 needs.
        if (button == IDNO)
            ::SendMessageW(uidriver::Control(h, IDC_MERGE_ALWAYS), BM_SETCHECK, BST_CHECKED, 0);
        uidriver::Click(h, button);
        ASSERT_TRUE(ui.Join());
        EXPECT_EQ(0, merge);
    }
    // The list can be filled and counted before it has a window, which the existence check depends
    // on: it adds its entries first and the dialog is shown later.
    CDataFileErrorDlg list;
    EXPECT_EQ(0, list.GetCount());
    EXPECT_EQ(1, list.AddEntry({L"C:\\a", L"R:\\a", Text(IDS_MSG_15087).c_str()}));
    EXPECT_EQ(1, list.GetCount());
}

}  // namespace
