// Project files: the bytes a save writes, save -> load -> save, both text forms, and damaged
// files refused with nothing added.
#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/replacing_file.h"
#include "datadisk_test_util.h"
#include "file_progress_window.h"
#include "progress/progress.h"
#include "work_folder.h"

namespace orv {
namespace test {
namespace {

// 48 characters, so the label token starts at byte 96 in UTF-16. The literal's own NUL is not part
// of the file, hence the sizeof - 1 where it is used.
const char kHead[] = "VORANTE PLATTERFORGE PROJECTFILE    \r\n1.0.0.0 \r\n";

// Writes the low byte first and adds no byte-order mark, which is the form a save produces. An
// embedded NUL is kept, since the string carries its length.
std::string Utf16(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>((c >> 8) & 0xFF);
    }
    return out;
}

// Keeps the low byte of each character, so it suits ASCII text; the test with Japanese and Chinese
// names converts through the code page instead.
std::string Ansi(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text) out += static_cast<char>(c);
    return out;
}

// A project file's text: head, label line and lines, as UTF-16 (with the token's NUL) or ANSI.
std::wstring ProjectText(const std::wstring& label, const std::wstring& lines, bool withNul = true)
{
    std::wstring head(kHead, kHead + sizeof kHead - 1);
    std::wstring text = head + L":VolumeLabel";
    // Appended as a single character, because a NUL inside a wide literal would end the text
    // there.
    if (withNul) text += L'\0';
    return text + L" " + label + L"\r\n" + lines;
}

// Save and Load each create their own progress object, run one export on a file in the work folder
// and return its final code. Tree and Label then reduce a disc to values that can be compared. The
// disc itself comes from the base fixture, while tests that load into a clean one create and
// destroy it themselves.
class ProjectTest : public DatadiskTest {
protected:
    void SetUp() override
    {
        DatadiskTest::SetUp();
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite and test name together give each test a folder of its own, so files of one test
        // cannot turn up in another.
        const std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        work_.reset(new WorkFolder(std::wstring(name.begin(), name.end())));
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp: first the work folder, then the base fixture's
        // disc.
        work_.reset();
        DatadiskTest::TearDown();
    }

    // A file node with a given source, as the adding code makes it (the source need not exist).
    HDATADISKFILE Node(HDATADISKFILE parent, const std::wstring& name, const std::wstring& source, DWORD attributes)
    {
        // Fills the node directly instead of going through the adding export, so no source is
        // looked up. Name and source must fit the node's fixed buffers, since wcscpy checks no
        // length.
        DatadiskNode* node = AllocNode(disc_);
        node->findData.dwFileAttributes = attributes;
        wcscpy(node->findData.cFileName, name.c_str());
        wcscpy(node->sourcePath, source.c_str());
        // A failed insert is reported, but the handle is returned all the same.
        EXPECT_EQ(InsertNode(disc_, ToNode(parent), node), 0u);
        return ToHandle(node);
    }

    unsigned long Save(HDATADISK disk, const std::wstring& name, ScriptWindow* window = nullptr)
    {
        HFILEPROGRESS fp = PRG_CreateFileProgress();
        if (window) PRG_SetFileProgressMessage(fp, window->Handle(), kFileProgressMessage);
        const unsigned long rc = MST_SaveProjectDatadisk(disk, fp, work_->Path(name).c_str());
        // With a window, the save must also announce its end there, and the progress object must
        // hold the same code as the return value. The lookup has to come before the progress
        // object is destroyed.
        if (window) {
            EXPECT_TRUE(window->RunUntilFinished());
            EXPECT_EQ(static_cast<unsigned long>(LookupFileProgress(fp)->result), rc);
        }
        PRG_DestroyFileProgress(fp);
        return rc;
    }

    // Loads a project answered by a window: the export's result when it refused, else the
    // worker's.
    unsigned long Load(HDATADISK disk, const std::wstring& name, ScriptWindow& window, bool* started = nullptr)
    {
        // Loading has two stages. The export checks head and label and may refuse at once; if it
        // returns ORV_OK, a worker goes on and its code is the real result. started tells the
        // caller which stage gave the answer.
        HFILEPROGRESS fp = PRG_CreateFileProgress();
        EXPECT_EQ(PRG_SetFileProgressMessage(fp, window.Handle(), kFileProgressMessage), ORV_OK);
        // Clears what the window recorded, so that one window can serve several loads in a test.
        window.Reset();
        unsigned long rc = MST_LoadProjectDatadisk(disk, fp, work_->Path(name).c_str());
        if (started) *started = rc == ORV_OK;
        if (rc == ORV_OK) {
            EXPECT_TRUE(window.RunUntilFinished());
            // The finish message can arrive before the thread has ended, so the worker is waited
            // for before its code is read.
            WaitForSingleObject(LookupFileProgress(fp)->worker, 30000);
            rc = PRG_GetFileProgressErrorCode(fp);
        } else {
            // Without a worker the progress object has no result of its own to give, and that
            // shows as an invalid handle.
            EXPECT_EQ(PRG_GetFileProgressErrorCode(fp), ORV_ERR_INVALID_HANDLE);  // no worker started
        }
        PRG_DestroyFileProgress(fp);
        return rc;
    }

    // Maps disc path to source. The map sorts by path, so two trees compare equal whatever the
    // order of their siblings; tests about order look at the nodes or the saved bytes.
    std::map<std::wstring, std::wstring> Tree(HDATADISK disk)
    {
        std::map<std::wstring, std::wstring> paths;
        ForEachNode(ToDisc(disk)->root, [&](DatadiskNode* n) { paths[n->discPath] = n->sourcePath; });
        return paths;
    }

    std::wstring Label(HDATADISK disk)
    {
        wchar_t label[66] = {};
        MST_GetVolumeLabel(disk, label);
        return label;
    }

    // A pointer, because the folder's name is known only once SetUp can ask for the running test.
    std::unique_ptr<WorkFolder> work_;
};

TEST_F(ProjectTest, SaveWritesTheDocumentedBytes)
{
    ASSERT_EQ(MST_SetVolumeLabel(disk_, L"DATA_2024"), ORV_OK);
    Node(nullptr, L"a.txt", L"D:\\a.txt", FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_NE(MST_CreateDatadiskFolder(disk_, nullptr, L"Empty"), kBad);
    ScriptWindow window;
    ASSERT_EQ(Save(disk_, L"example.kvp", &window), ORV_OK);
    // A file line is source, tab, disc path. An empty folder without a source puts a bar in the
    // source field and another behind its path.
    const std::string expected = Utf16(ProjectText(L"DATA_2024", L"D:\\a.txt\ta.txt\r\n|\tEmpty|\r\n"));
    const std::string written = work_->ReadBytes(L"example.kvp");
    EXPECT_EQ(written, expected);
    // The head ends at 96, the token with its NUL takes 26 bytes to 122, and the blank brings it
    // to 124; the size check keeps substr within the text.
    ASSERT_GE(written.size(), 124u);
    EXPECT_EQ(written.substr(96, 26), Utf16(std::wstring(L":VolumeLabel") + L'\0'));
    // A save asks nothing and reports no single nodes: the finish is the one message.
    EXPECT_EQ(window.Codes(), (std::vector<UINT>{ORV_FILEMSG_FINISHED}));
}

TEST_F(ProjectTest, SaveWalksDepthFirstAndNamesOnlyLeaves)
{
    // An empty label still leaves the token and its blank on the line.
    ASSERT_EQ(MST_SetVolumeLabel(disk_, L""), ORV_OK);
    // b is added before a.txt, yet a.txt is written first, as siblings go by name. b and inner get
    // no line, since the paths below them already name them; deep is empty and needs one.
    HDATADISKFILE b = Folder(nullptr, L"b");
    Node(b, L"z.txt", L"C:\\z.txt", 0);
    HDATADISKFILE inner = Folder(b, L"inner");
    Folder(inner, L"deep");
    Node(nullptr, L"a.txt", L"C:\\a.txt", 0);
    Node(nullptr, L"c.txt", L"C:\\c.txt", 0);
    ASSERT_EQ(Save(disk_, L"order.kvp"), ORV_OK);
    EXPECT_EQ(work_->ReadBytes(L"order.kvp"),
              Utf16(ProjectText(L"", L"C:\\a.txt\ta.txt\r\n|\tb\\inner\\deep|\r\nC:\\z.txt\tb\\z.txt\r\n"
                                     L"C:\\c.txt\tc.txt\r\n")));
}

TEST_F(ProjectTest, SaveFailures)
{
    ScriptWindow window;
    // An empty tree is refused, and the window still hears that the save has finished.
    EXPECT_EQ(Save(disk_, L"empty.kvp", &window), ORV_ERR_NOT_FOUND);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_NOT_FOUND);
    Node(nullptr, L"a.txt", L"C:\\a.txt", 0);
    // An imported node has no source on the machine that a line could name. By name it sorts
    // between the two others, so the save stops after one good line and later.txt is not reached.
    Node(nullptr, L"imp.txt", L"", ORV_ATTR_IMPORTED);
    Node(nullptr, L"later.txt", L"C:\\later.txt", 0);
    window.Reset();
    EXPECT_EQ(Save(disk_, L"imported.kvp", &window), ORV_ERR_IMPORTED_NODE);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_IMPORTED_NODE);
    // The lines before the imported node stay in the file.
    const std::string partial = work_->ReadBytes(L"imported.kvp");
    // Compares just the tail: the file must end with the line of a.txt.
    EXPECT_EQ(partial.substr(partial.size() - Utf16(L"C:\\a.txt\ta.txt\r\n").size()), Utf16(L"C:\\a.txt\ta.txt\r\n"));

    HFILEPROGRESS fp = PRG_CreateFileProgress();
    // A null disc has no last error to look at, so the return value is the only check here.
    EXPECT_EQ(MST_SaveProjectDatadisk(nullptr, fp, L"x.kvp"), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(MST_SaveProjectDatadisk(disk_, fp, work_->Path(L"a?b.kvp").c_str()), ORV_ERR_ILLEGAL_CHARACTER);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_ILLEGAL_CHARACTER);
    EXPECT_EQ(MST_SaveProjectDatadisk(disk_, nullptr, work_->Path(L"ok.kvp").c_str()), ORV_ERR_INVALID_HANDLE);
    // A missing folder is not created by the save; the file in it cannot be opened.
    EXPECT_EQ(MST_SaveProjectDatadisk(disk_, fp, work_->Path(L"no\\such\\folder.kvp").c_str()), ORV_ERR_CREATE_FILE);
    EXPECT_EQ(MST_SaveProjectDatadisk(disk_, fp, nullptr), ORV_ERR_INVALID_PARAMETER);
    PRG_DestroyFileProgress(fp);
}

// The project goes through a file beside the target that takes its name only when complete: a
// save that cannot finish leaves the previous project and no temporary file.
TEST_F(ProjectTest, FailedSaveKeepsThePreviousProject)
{
    Node(nullptr, L"a.txt", L"C:\\a.txt", 0);
    work_->WriteBytes(L"kept.kvp", "the previous project");
    {
        // Another program holds the file and shares nothing: it cannot be replaced.
        HANDLE holder = CreateFileW(work_->Path(L"kept.kvp").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // Share mode 0 keeps others from replacing or deleting the file while the handle is open.
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        EXPECT_EQ(Save(disk_, L"kept.kvp"), ORV_ERR_CREATE_FILE);
        CloseHandle(holder);
    }
    EXPECT_EQ(work_->ReadBytes(L"kept.kvp"), "the previous project");
    {
        // A write that breaks off half way.
        ReplacingFile file;
        // Works on ReplacingFile itself, since a save gives no way to break off in the middle.
        // Discard has to drop the 4 bytes written without touching the target.
        ASSERT_EQ(file.Open(work_->Path(L"kept.kvp").c_str()), ORV_OK);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.Handle(), "half", 4, &written, nullptr));
        file.Discard();
    }
    EXPECT_EQ(work_->ReadBytes(L"kept.kvp"), "the previous project");
    WIN32_FIND_DATAW fd;
    // An invalid handle means that no file matches the pattern, which is the result wanted here.
    HANDLE f = FindFirstFileW(work_->Path(L"orv*.tmp").c_str(), &fd);
    EXPECT_EQ(f, INVALID_HANDLE_VALUE) << "a temporary file is left";
    if (f != INVALID_HANDLE_VALUE) FindClose(f);
    // After both failures the same target must still accept a normal save. The test sets no label,
    // so the expected text takes the disc's own.
    ASSERT_EQ(Save(disk_, L"kept.kvp"), ORV_OK);
    EXPECT_EQ(work_->ReadBytes(L"kept.kvp"), Utf16(ProjectText(Label(disk_), L"C:\\a.txt\ta.txt\r\n")));
}

// Windows takes forward slashes as folder separators; only the file-name part is checked.
TEST_F(ProjectTest, ForwardSlashPaths)
{
    // Turns the whole path around, drive and folders included, so no backslash is left to find the
    // file name by.
    auto slashed = [&](const std::wstring& name) {
        std::wstring p = work_->Path(name);
        std::replace(p.begin(), p.end(), L'\\', L'/');
        return p;
    };
    Node(nullptr, L"a.txt", L"C:\\a.txt", 0);
    HFILEPROGRESS fp = PRG_CreateFileProgress();
    EXPECT_EQ(MST_SaveProjectDatadisk(disk_, fp, slashed(L"slashed.kvp").c_str()), ORV_OK);
    EXPECT_EQ(MST_SaveProjectDatadisk(disk_, fp, slashed(L"a?b.kvp").c_str()), ORV_ERR_ILLEGAL_CHARACTER);
    // The drive's colon at the front is accepted, while the one in c:d.kvp is refused: the check
    // has to start behind the last separator, whichever kind that is.
    EXPECT_EQ(MST_SaveProjectDatadisk(disk_, fp, (work_->Path(L"") + L"/c:d.kvp").c_str()), ORV_ERR_ILLEGAL_CHARACTER);
    EXPECT_EQ(MST_LoadProjectDatadisk(disk_, fp, slashed(L"p|.kvp").c_str()), ORV_ERR_ILLEGAL_CHARACTER);
    PRG_DestroyFileProgress(fp);
    EXPECT_NE(work_->ReadBytes(L"slashed.kvp").find(Utf16(L"C:\\a.txt\ta.txt\r\n")), std::string::npos);

    // A project with a label and no lines is valid and adds nothing.
    work_->WriteBytes(L"empty.kvp", Utf16(ProjectText(L"P", L"")));
    ScriptWindow window;
    fp = PRG_CreateFileProgress();
    ASSERT_EQ(PRG_SetFileProgressMessage(fp, window.Handle(), kFileProgressMessage), ORV_OK);
    // Done by hand because Load builds its path with backslashes.
    ASSERT_EQ(MST_LoadProjectDatadisk(disk_, fp, slashed(L"empty.kvp").c_str()), ORV_OK);
    EXPECT_TRUE(window.RunUntilFinished());
    WaitForSingleObject(LookupFileProgress(fp)->worker, INFINITE);
    EXPECT_EQ(PRG_GetFileProgressErrorCode(fp), ORV_OK);
    PRG_DestroyFileProgress(fp);
}

TEST_F(ProjectTest, SaveLoadSaveGivesTheSameBytes)
{
    const std::wstring photos = work_->Dir(L"src\\Photos");
    work_->File(L"src\\Photos\\a.jpg");
    work_->File(L"src\\Photos\\trip\\b.jpg");
    work_->Dir(L"src\\Photos\\blank");
    const std::wstring note = work_->File(L"src\\note.txt");
    // The folder is added with its contents, so the tree holds nested files and an empty folder
    // that came from a real directory. note.txt gets a disc name that differs from its source
    // name, and New Folder has no source.
    ASSERT_NE(MST_AddDatadiskFile(disk_, photos.c_str(), L"Photos"), kBad);
    HDATADISKFILE renamed = MST_AddDatadiskFile(disk_, note.c_str(), L"Docs");
    ASSERT_NE(MST_RenameDatadiskFile(disk_, renamed, L"readme.txt"), kBad);
    Folder(nullptr, L"New Folder");
    ASSERT_EQ(MST_SetVolumeLabel(disk_, L"HOLIDAY_2024"), ORV_OK);
    ASSERT_EQ(Save(disk_, L"first.kvp"), ORV_OK);

    HDATADISK second = MST_CreateDatadisk();
    // No answers are scripted; the count below shows that no question came up, not even where
    // several lines share the folder Photos.
    ScriptWindow window;
    EXPECT_EQ(Load(second, L"first.kvp", window), ORV_OK);
    EXPECT_EQ(window.Count(ORV_FILEMSG_NAME_EXISTS) + window.Count(ORV_FILEMSG_SOURCE_MISSING), 0u);
    // Folders with children come back as folders of the tree; every leaf keeps its source.
    std::map<std::wstring, std::wstring> expected = Tree(disk_);
    // A save names leaves only, so a folder with children comes back without its source path. The
    // expected tree drops those sources before the comparison.
    ForEachNode(disc_->root, [&](DatadiskNode* n) {
        if (n->firstChild) expected[n->discPath] = L"";
    });
    EXPECT_EQ(Tree(second), expected);
    EXPECT_EQ(Label(second), L"HOLIDAY_2024");
    ASSERT_EQ(Save(second, L"second.kvp"), ORV_OK);
    // Equal bytes show that order, label and line forms survive the round trip, beyond what the
    // tree comparison can see.
    EXPECT_EQ(work_->ReadBytes(L"second.kvp"), work_->ReadBytes(L"first.kvp"));
    MST_DestroyDatadisk(second);
}

TEST_F(ProjectTest, AnsiAndUtf16FilesLoad)
{
    const std::wstring a = work_->File(L"Photos\\a.jpg");
    // 32 characters is the longest label accepted; 33 are refused in the damaged-file test.
    const std::wstring label32(32, L'L');
    const std::wstring lines = a + L"\tPhotos\\b.jpg\r\n|\tKeep\\Empty|\r\n";
    struct Row {
        const char* name;
        std::string bytes;
    };
    // A reader cannot tell the forms by a byte-order mark, since none is written, so each text
    // form is tried with and without the NUL behind the token.
    const Row rows[] = {
        {"UTF-16 with the NUL", Utf16(ProjectText(label32, lines))},
        {"UTF-16 without the NUL", Utf16(ProjectText(label32, lines, false))},
        {"ANSI without the NUL", Ansi(ProjectText(label32, lines, false))},
        {"ANSI with the NUL", Ansi(ProjectText(label32, lines))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs a new disc, as a load adds to the tree it is given.
        HDATADISK disk = MST_CreateDatadisk();
        work_->WriteBytes(L"p.kvp", row.bytes);
        ScriptWindow window;
        EXPECT_EQ(Load(disk, L"p.kvp", window), ORV_OK);
        // The name on the disc comes from the line's disc path, not from the source.
        const std::map<std::wstring, std::wstring> expected = {
            {L"Photos", L""}, {L"Photos\\b.jpg", a}, {L"Keep", L""}, {L"Keep\\Empty", L""}};
        EXPECT_EQ(Tree(disk), expected);
        EXPECT_EQ(Label(disk), label32);
        // Two lines give two messages; the folders Photos and Keep, made on the way, are not
        // announced.
        EXPECT_EQ(window.Count(ORV_FILEMSG_ADDING), 2u);
        MST_DestroyDatadisk(disk);
    }
}

TEST_F(ProjectTest, MissingSourcesAreAskedAbout)
{
    const std::wstring here = work_->File(L"here.txt");
    const std::wstring gone = work_->Path(L"gone.txt");
    // A file line with an empty source after an empty-folder line is a file, asked about.
    const std::wstring lines = here + L"\there.txt\r\n|\tE|\r\n\tnosource.txt\r\n" + gone + L"\tgone.txt\r\n";
    work_->WriteBytes(L"p.kvp", Utf16(ProjectText(L"P", lines)));
    // Replies read as 0 to go on, 1 to leave the file out and -1 to cancel. A missing source is
    // asked about first, and only going on leads to the second question about its attributes.
    struct Row {
        const char* name;
        LRESULT missing;     // reply to ORV_FILEMSG_SOURCE_MISSING
        LRESULT attributes;  // reply to ORV_FILEMSG_NO_ATTRIBUTES
        unsigned long rc;
        std::vector<std::wstring> names;
        std::vector<UINT> missingEvents;
    };
    // Events come in file order, nosource.txt before gone.txt, while names lists the root in name
    // order. When both questions are answered with 0, each of the two files causes both, which
    // makes four events. A cancel keeps what was added before it: here.txt and E.
    const Row rows[] = {
        {"drop", 1, 0, ORV_OK, {L"E", L"here.txt"}, {ORV_FILEMSG_SOURCE_MISSING, ORV_FILEMSG_SOURCE_MISSING}},
        {"go on, then skip at the attributes", 0, 1, ORV_OK, {L"E", L"here.txt"},
         {ORV_FILEMSG_SOURCE_MISSING, ORV_FILEMSG_NO_ATTRIBUTES, ORV_FILEMSG_SOURCE_MISSING, ORV_FILEMSG_NO_ATTRIBUTES}},
        {"go on twice keeps them", 0, 0, ORV_OK, {L"E", L"gone.txt", L"here.txt", L"nosource.txt"},
         {ORV_FILEMSG_SOURCE_MISSING, ORV_FILEMSG_NO_ATTRIBUTES, ORV_FILEMSG_SOURCE_MISSING, ORV_FILEMSG_NO_ATTRIBUTES}},
        {"cancel at the attributes", 0, -1, ORV_ERR_CANCELLED, {L"E", L"here.txt"},
         {ORV_FILEMSG_SOURCE_MISSING, ORV_FILEMSG_NO_ATTRIBUTES}},
        {"cancel at the first missing source", -1, 0, ORV_ERR_CANCELLED, {L"E", L"here.txt"},
         {ORV_FILEMSG_SOURCE_MISSING}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HDATADISK disk = MST_CreateDatadisk();
        ScriptWindow window([&](UINT code, wchar_t*) -> LRESULT {
            if (code == ORV_FILEMSG_SOURCE_MISSING) return row.missing;
            if (code == ORV_FILEMSG_NO_ATTRIBUTES) return row.attributes;
            return 0;
        });
        EXPECT_EQ(Load(disk, L"p.kvp", window), row.rc);
        std::vector<std::wstring> names;
        // Walking next alone covers the whole tree, because the lines put everything at the root.
        for (DatadiskNode* n = ToDisc(disk)->root; n; n = n->next) names.push_back(n->Name());
        EXPECT_EQ(names, row.names);
        std::vector<UINT> missing;
        for (const FileEvent& e : window.Events())
            if (e.code == ORV_FILEMSG_SOURCE_MISSING || e.code == ORV_FILEMSG_NO_ATTRIBUTES) missing.push_back(e.code);
        EXPECT_EQ(missing, row.missingEvents);
        // The finish message comes last after a cancel too, so a waiting window is always released
        // in these rows.
        EXPECT_EQ(window.Events().back().code, static_cast<UINT>(ORV_FILEMSG_FINISHED));
        if (row.rc != ORV_OK) {
            EXPECT_EQ(MST_GetLastError(disk), row.rc);
        }
        MST_DestroyDatadisk(disk);
    }
}

TEST_F(ProjectTest, DamagedFilesAreRefusedWithNothingAdded)
{
    // In the rows that reach the worker a valid line comes first. That the tree stays empty shows
    // the lines are checked before the first one is added.
    const std::wstring good = work_->File(L"good.txt") + L"\tgood.txt\r\n";
    const std::wstring src = work_->File(L"x.txt");
    struct Row {
        const char* name;
        std::string bytes;
        unsigned long rc;
        // Faults in the head or label line are refused by the export, faults in the lines below by
        // the worker.
        bool beforeWorker;        // refused by the export itself
        std::wstring errorPath;   // the bad line's disc path, named in the error paths
    };
    const std::string head = Utf16(std::wstring(kHead, kHead + sizeof kHead - 1));
    // Label limits differ by stage: 33 characters can be read but are too long for a label, while
    // 39 overrun the line itself and give another code. In the last row a single byte follows the
    // text, half of a UTF-16 character.
    const Row rows[] = {
        {"byte-order mark", "\xFF\xFE" + Utf16(ProjectText(L"P", good)), ORV_ERR_BAD_FORMAT, true, L""},
        {"header misspelt", Utf16(L"VORANTE PLATTERFORGE PROJECTFILE   \r\n1.0.0.0 \r\n:VolumeLabel P\r\n"),
         ORV_ERR_BAD_FORMAT, true, L""},
        {"other version", Utf16(L"VORANTE PLATTERFORGE PROJECTFILE    \r\n2.0.0.0 \r\n:VolumeLabel P\r\n"),
         ORV_ERR_BAD_FORMAT, true, L""},
        {"cut in the header", head.substr(0, 60), ORV_ERR_BAD_FORMAT, true, L""},
        {"empty file", "", ORV_ERR_BAD_FORMAT, true, L""},
        {"other token", head + Utf16(L":Label P\r\n" + good), ORV_ERR_BAD_FORMAT, true, L""},
        {"token without blank", head + Utf16(L":VolumeLabel\r\n" + good), ORV_ERR_BAD_FORMAT, true, L""},
        {"overlong token", head + Utf16(std::wstring(45, L'T') + L" P\r\n"), ORV_ERR_BAD_FORMAT, true, L""},
        {"small letters in the label", Utf16(ProjectText(L"Data", good)), ORV_ERR_INVALID_PARAMETER, true, L""},
        {"label of 33 characters", Utf16(ProjectText(std::wstring(33, L'L'), good)), ORV_ERR_NAME_TOO_LONG, true, L""},
        {"label line of 40 characters", Utf16(ProjectText(std::wstring(39, L'L'), good)), ORV_ERR_INVALID_PARAMETER,
         true, L""},
        {"ANSI label of 33 characters", Ansi(ProjectText(std::wstring(33, L'L'), good, false)), ORV_ERR_NAME_TOO_LONG,
         true, L""},
        {"dot-dot", Utf16(ProjectText(L"P", good + src + L"\tdocs\\..\\x.txt\r\n")), ORV_ERR_INVALID_PARAMETER, false,
         L"docs\\..\\x.txt"},
        {"a drive as folder", Utf16(ProjectText(L"P", good + src + L"\tC:\\x.txt\r\n")), ORV_ERR_ILLEGAL_CHARACTER,
         false, L"C:\\x.txt"},
        {"wildcard folder", Utf16(ProjectText(L"P", good + src + L"\ta*\\x.txt\r\n")), ORV_ERR_ILLEGAL_CHARACTER, false,
         L"a*\\x.txt"},
        {"leading backslash", Utf16(ProjectText(L"P", good + src + L"\t\\x.txt\r\n")), ORV_ERR_INVALID_PARAMETER, false,
         L"\\x.txt"},
        {"control character", Utf16(ProjectText(L"P", good + src + L"\tx\ry.txt\r\n")), ORV_ERR_ILLEGAL_CHARACTER, false,
         L"x\ry.txt"},
        {"folder name of 109 characters", Utf16(ProjectText(L"P", good + src + L"\t" + std::wstring(109, L'f') +
                                                                          L"\\x.txt\r\n")),
         ORV_ERR_NAME_TOO_LONG, false, std::wstring(109, L'f') + L"\\x.txt"},
        {"device path", Utf16(ProjectText(L"P", good + L"\\\\.\\C:\tx.txt\r\n")), ORV_ERR_INVALID_PARAMETER, false,
         L"x.txt"},
        {"long-path namespace", Utf16(ProjectText(L"P", good + L"\\\\?\\" + src + L"\tx.txt\r\n")),
         ORV_ERR_INVALID_PARAMETER, false, L"x.txt"},
        {"wildcard source", Utf16(ProjectText(L"P", good + work_->Path(L"*.txt") + L"\tx.txt\r\n")),
         ORV_ERR_INVALID_PARAMETER, false, L"x.txt"},
        {"source field of 260 characters", Utf16(ProjectText(L"P", good + std::wstring(260, L's') + L"\tx.txt\r\n")),
         ORV_ERR_INVALID_PARAMETER, false, L""},
        {"ANSI disc path of 520 bytes", Ansi(ProjectText(L"P", good + src + L"\t" + std::wstring(520, L'd') + L"\r\n", false)),
         ORV_ERR_INVALID_PARAMETER, false, L""},
        {"line without a tab", Utf16(ProjectText(L"P", good + src + L"\r\n")), ORV_ERR_BAD_FORMAT, false, L""},
        {"cut in the last line", Utf16(ProjectText(L"P", good + src + L"\tx.t")), ORV_ERR_BAD_FORMAT, false, L"x.t"},
        {"cut in a character", Utf16(ProjectText(L"P", good)) + "x", ORV_ERR_BAD_FORMAT, false, L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HDATADISK disk = MST_CreateDatadisk();
        // Every file that gets as far as a label names another one, so a label applied too early
        // would show up below.
        ASSERT_EQ(MST_SetVolumeLabel(disk, L"BEFORE"), ORV_OK);
        work_->WriteBytes(L"bad.kvp", row.bytes);
        ScriptWindow window;
        bool started = false;
        EXPECT_EQ(Load(disk, L"bad.kvp", window, &started), row.rc);
        EXPECT_EQ(started, !row.beforeWorker);
        EXPECT_EQ(MST_GetLastError(disk), row.rc);
        // Neither nodes nor label may change when a file is refused, and no node may have been
        // announced.
        EXPECT_EQ(ToDisc(disk)->root, nullptr);
        EXPECT_EQ(Label(disk), L"BEFORE");
        EXPECT_EQ(window.Count(ORV_FILEMSG_ADDING), 0u);
        // An empty errorPath means that the row makes no claim about the error path, not that the
        // path must be empty.
        if (!row.errorPath.empty()) {
            wchar_t errorPath[300] = {};
            MST_GetErrorTargetPath(disk, errorPath);
            EXPECT_EQ(std::wstring(errorPath), row.errorPath);
        }
        MST_DestroyDatadisk(disk);
    }
}

TEST_F(ProjectTest, LoadArguments)
{
    // A valid file, so the refusals with it are due to the null handles alone.
    work_->WriteBytes(L"p.kvp", Utf16(ProjectText(L"P", L"")));
    HFILEPROGRESS fp = PRG_CreateFileProgress();
    EXPECT_EQ(MST_LoadProjectDatadisk(nullptr, fp, work_->Path(L"p.kvp").c_str()), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(MST_LoadProjectDatadisk(disk_, nullptr, work_->Path(L"p.kvp").c_str()), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(MST_LoadProjectDatadisk(disk_, fp, work_->Path(L"p|.kvp").c_str()), ORV_ERR_ILLEGAL_CHARACTER);
    EXPECT_EQ(MST_LoadProjectDatadisk(disk_, fp, work_->Path(L"none.kvp").c_str()), ORV_ERR_CREATE_FILE);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_CREATE_FILE);
    // The same progress object went through several refused calls, and none of them started a
    // worker.
    EXPECT_EQ(PRG_GetFileProgressErrorCode(fp), ORV_ERR_INVALID_HANDLE);
    PRG_DestroyFileProgress(fp);
    // A file that ends inside the label line keeps the label and loads nothing.
    work_->WriteBytes(L"cut.kvp", Utf16(std::wstring(kHead, kHead + sizeof kHead - 1) + L":VolumeLabel NEW"));
    ASSERT_EQ(MST_SetVolumeLabel(disk_, L"OLD"), ORV_OK);
    ScriptWindow window;
    EXPECT_EQ(Load(disk_, L"cut.kvp", window), ORV_OK);
    EXPECT_EQ(Label(disk_), L"OLD");
}

TEST_F(ProjectTest, CancelDuringLoadLeavesAConsistentTree)
{
    // Six files in one folder leave lines both before and after the point of the cancel.
    std::wstring lines;
    for (int i = 0; i < 6; ++i) {
        const std::wstring name = L"f" + std::to_wstring(i) + L".txt";
        lines += work_->File(L"src\\" + name) + L"\tdir\\" + name + L"\r\n";
    }
    work_->WriteBytes(L"p.kvp", Utf16(ProjectText(L"P", lines)));
    int adding = 0;
    ScriptWindow window([&](UINT code, wchar_t*) -> LRESULT {
        // The counter moves for adding messages only. The fourth belongs to f3.txt, and the answer
        // -1 stops the load before that file is added.
        if (code == ORV_FILEMSG_ADDING && ++adding == 4) return -1;
        return 0;
    });
    EXPECT_EQ(Load(disk_, L"p.kvp", window), ORV_ERR_CANCELLED);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_CANCELLED);
    // Staying at 4 shows that no further file was announced after the cancel.
    EXPECT_EQ(adding, 4);
    // The files before the cancel stay in the tree, so its links are checked as well as its names.
    EXPECT_EQ(Children(MST_FindFullPathDatadiskFile(disk_, L"dir", nullptr)),
              (std::vector<std::wstring>{L"f0.txt", L"f1.txt", L"f2.txt"}));
    ExpectConsistent();
}

// Under the ANSI code pages 932 and 936 (engine_tests_cp932, engine_tests_cp936): sources, disc
// paths, the label and the project file's own path in Japanese or Chinese, saved as UTF-16 and
// loaded back, and the same project in the ANSI form of the code page, whose Shift_JIS trail
// bytes 0x5C ("表示", "ソフト") must not split a path. An ANSI label is limited in bytes first
// (79 before the line feed), then in converted characters (32).
TEST_F(ProjectTest, CjkNamesInBothForms)
{
    struct Names {
        UINT codePage;
        std::wstring folder, file, label32, project;
    };
    const Names table[] = {
        {932, L"\u8868\u793A\u30BD\u30D5\u30C8", L"\u97F3\u697D\u306E\u30C7\u30A3\u30B9\u30AF\u8868.wav",
         L"\u97F3\u697D\u306E\u30C7\u30A3\u30B9\u30AF\u8868\u793A\u30BD\u30D5\u30C8\u97F3\u697D\u306E\u30C7"
         L"\u97F3\u697D\u306E\u30C7\u30A3\u30B9\u30AF\u8868\u793A\u30BD\u30D5\u30C8\u97F3\u697D\u306E\u30C7",
         L"\u30BD\u30D5\u30C8.kvp"},
        {936, L"\u5149\u76D8\u523B\u5F55\u8AA0", L"\u97F3\u4E50\u5149\u76D8.wav",
         L"\u5149\u76D8\u523B\u5F55\u97F3\u4E50\u8AA0\u5B9E\u5149\u76D8\u523B\u5F55\u97F3\u4E50\u8AA0\u5B9E"
         L"\u5149\u76D8\u523B\u5F55\u97F3\u4E50\u8AA0\u5B9E\u5149\u76D8\u523B\u5F55\u97F3\u4E50\u8AA0\u5B9E",
         L"\u523B\u5F55.kvp"},
    };
    const Names* row = nullptr;
    // One row matches at most; on other code pages the names could not be written in ANSI form, so
    // the test is skipped.
    for (const Names& r : table)
        if (r.codePage == GetACP()) row = &r;
    if (!row) GTEST_SKIP() << "needs ANSI code page 932 or 936";
    // The limits tested below depend on a label of exactly 32 characters, which is hard to see in
    // the escapes.
    ASSERT_EQ(row->label32.size(), 32u);

    const std::wstring folder = work_->Dir(L"src\\" + row->folder);
    const std::wstring file = work_->File(L"src\\" + row->folder + L"\\" + row->file);
    // Adding the folder brings the file along. The expected map below shows the folder without a
    // source, as it comes back from a load.
    ASSERT_NE(MST_AddDatadiskFile(disk_, folder.c_str(), row->folder.c_str()), kBad);
    ASSERT_EQ(MST_SetVolumeLabel(disk_, row->label32.c_str()), ORV_OK);
    ASSERT_EQ(Save(disk_, row->project), ORV_OK);
    const std::map<std::wstring, std::wstring> expected = {
        {row->folder, L""}, {row->folder + L"\\" + row->file, file}};

    auto ansi = [](const std::wstring& text) {
        // The first call measures, the second converts. A character missing from the code page
        // would become a question mark, which none of these texts contains, so finding one means
        // the test data does not fit.
        const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
        std::string out(size_t(n > 0 ? n : 0), '\0');
        if (n > 0) WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
        EXPECT_EQ(out.find('?'), std::string::npos) << "not in the code page";
        return out;
    };
    const std::wstring lines = file + L"\t" + row->folder + L"\\" + row->file + L"\r\n";
    struct Form {
        const char* name;
        std::string bytes;
        unsigned long result;
        std::wstring label;
    };
    // The characters take 2 bytes each. 33 of them are 66 bytes, below the byte limit, and fail on
    // the character count after conversion; 40 are 80 bytes and fail on the byte limit before any
    // conversion.
    const Form forms[] = {
        {"UTF-16 as saved", work_->ReadBytes(row->project), ORV_OK, row->label32},
        {"ANSI, 32-character label", ansi(ProjectText(row->label32, lines, false)), ORV_OK, row->label32},
        {"ANSI, 33 characters in 66 bytes", ansi(ProjectText(row->label32 + row->label32.substr(0, 1), lines, false)),
         ORV_ERR_NAME_TOO_LONG, L""},
        {"ANSI, 80 bytes", ansi(ProjectText(row->label32 + row->label32.substr(0, 8), lines, false)),
         ORV_ERR_INVALID_PARAMETER, L""},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        HDATADISK disk = MST_CreateDatadisk();
        // The new disc's label is read first, so that the refused rows can check it has not
        // changed.
        const std::wstring before = Label(disk);
        work_->WriteBytes(L"\u8868\u793A.kvp", form.bytes);
        ScriptWindow window;
        EXPECT_EQ(Load(disk, L"\u8868\u793A.kvp", window), form.result);
        if (form.result == ORV_OK) {
            EXPECT_EQ(Tree(disk), expected);
            EXPECT_EQ(window.Count(ORV_FILEMSG_SOURCE_MISSING), 0u);
        } else {
            // The lines are valid in every form, so an empty tree shows that the label alone
            // stopped the load.
            EXPECT_TRUE(Tree(disk).empty());
        }
        // A refused label leaves the disc's own.
        EXPECT_EQ(Label(disk), form.result == ORV_OK ? form.label : before);
        MST_DestroyDatadisk(disk);
    }
}

}  // namespace
}  // namespace test
}  // namespace orv
