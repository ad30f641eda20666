// Adding files and folders of the computer, the questions of the file events and the replies
// that steer the worker, and the existence check.
#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "datadisc/datadisk_add.h"
#include "datadisk_test_util.h"
#include "file_progress_window.h"
#include "progress/progress.h"
#include "work_folder.h"

namespace orv {
namespace test {
namespace {

// Adds real files and folders to a data disc and checks the tree, the last error and the messages
// that the engine sends. The synchronous calls have nobody to ask and settle clashes on their own;
// the progress form runs on a worker that waits for a window, sends it each question and acts on
// the returned value. AddWithWindow runs that whole cycle, with a ScriptWindow giving the scripted
// replies. The existence check follows the same pattern. HeldStart replaces the engine's thread
// starter in the last test, so that a job stays unfinished while the disc is tested.
class AddTest : public DatadiskTest {
protected:
    void SetUp() override
    {
        DatadiskTest::SetUp();
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder is named after suite and test, so that tests don't meet each other's files.
        const std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        work_.reset(new WorkFolder(std::wstring(name.begin(), name.end())));
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order: the work folder goes first, then the base fixture.
        work_.reset();
        DatadiskTest::TearDown();
    }

    // Runs one add on a worker answered by the window; returns the worker's node result.
    HDATADISKFILE AddWithWindow(const std::wstring& source, const std::wstring& discPath, ScriptWindow& window)
    {
        HFILEPROGRESS fp = PRG_CreateFileProgress();
        // The window is bound before the add, so the worker has somebody to ask from its first
        // message on.
        EXPECT_EQ(PRG_SetFileProgressMessage(fp, window.Handle(), kFileProgressMessage), ORV_OK);
        // One window may serve several adds in a test, so it's reset before each.
        window.Reset();
        const unsigned long rc = MST_AddDatadiskFileProgress(disk_, source.c_str(), discPath.c_str(), fp);
        EXPECT_EQ(rc, ORV_OK);
        HDATADISKFILE result = nullptr;
        if (rc == ORV_OK) {
            EXPECT_TRUE(window.RunUntilFinished());
            // Destroying the progress object hands out the worker's result, for an add the node.
            // This is done after the finish message, when the result is known.
            result = static_cast<HDATADISKFILE>(PRG_DestroyFileProgress(fp));
        } else {
            PRG_DestroyFileProgress(fp);
        }
        return result;
    }

    std::wstring Source(HDATADISKFILE node)
    {
        wchar_t buf[300] = {};
        // The size is given in bytes, 600 for the 300 wide characters.
        EXPECT_EQ(MST_GetSourceFilename(disk_, node, buf, sizeof buf), ORV_OK);
        return buf;
    }

    // Every disc path of the tree with its source, in tree order.
    std::map<std::wstring, std::wstring> Paths()
    {
        std::map<std::wstring, std::wstring> paths;
        // The map sorts by disc path, so comparisons don't depend on the order of the walk.
        ForEachNode(disc_->root, [&](DatadiskNode* n) { paths[n->discPath] = n->sourcePath; });
        return paths;
    }

    // Gives kBad for a path that isn't on the disc, which the existence tests use to see whether a
    // node is still there.
    HDATADISKFILE Find(const std::wstring& path) { return MST_FindFullPathDatadiskFile(disk_, path.c_str(), nullptr); }

    std::unique_ptr<WorkFolder> work_;
};

// Checks the rules that apply when nobody can be asked: hidden files go in like others, a
// semicolon becomes an underscore, and a name of 109 characters is cut to 108 by shortening the
// part before the extension from 105 to 104.
TEST_F(AddTest, FolderTreeWithoutWindow)
{
    const std::wstring folder = work_->Dir(L"folder");
    work_->File(L"folder\\a.txt");
    work_->File(L"folder\\sub\\b.txt");
    work_->File(L"folder\\sub\\.hidden");
    work_->File(L"folder\\hidden.txt", "h", FILE_ATTRIBUTE_HIDDEN);
    work_->File(L"folder\\x;y.txt");
    work_->Dir(L"folder\\empty");
    const std::wstring longName = std::wstring(105, L'n') + L".txt";  // 109 characters
    work_->File(L"folder\\" + longName);

    // Trailing backslashes on the source and the disc path give no doubled backslashes.
    HDATADISKFILE top = MST_AddDatadiskFile(disk_, (folder + L"\\").c_str(), L"docs\\folder\\");
    ASSERT_NE(top, kBad) << std::hex << MST_GetLastError(disk_);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_OK);
    // For a folder the disc path names the folder itself; for a file, as further down, it names
    // the folder that receives it.
    EXPECT_EQ(Path(top), L"docs\\folder");
    const std::wstring cut = std::wstring(104, L'n') + L".txt";
    // The folder docs has no source because it was only made on the way to the target.
    const std::map<std::wstring, std::wstring> expected = {
        {L"docs", L""},
        {L"docs\\folder", folder},
        {L"docs\\folder\\a.txt", folder + L"\\a.txt"},
        {L"docs\\folder\\hidden.txt", folder + L"\\hidden.txt"},
        {L"docs\\folder\\x_y.txt", folder + L"\\x;y.txt"},
        {L"docs\\folder\\empty", folder + L"\\empty"},
        {L"docs\\folder\\" + cut, folder + L"\\" + longName},
        {L"docs\\folder\\sub", folder + L"\\sub"},
        {L"docs\\folder\\sub\\b.txt", folder + L"\\sub\\b.txt"},
        {L"docs\\folder\\sub\\.hidden", folder + L"\\sub\\.hidden"},
    };
    EXPECT_EQ(Paths(), expected);
    ExpectConsistent();
    // A file goes into the target folder under its own name.
    HDATADISKFILE file = MST_AddDatadiskFile(disk_, (folder + L"\\a.txt").c_str(), L"docs");
    ASSERT_NE(file, kBad);
    EXPECT_EQ(Path(file), L"docs\\a.txt");
    EXPECT_EQ(Source(file), folder + L"\\a.txt");
    // At the root level.
    EXPECT_EQ(Path(MST_AddDatadiskFile(disk_, (folder + L"\\a.txt").c_str(), L"")), L"a.txt");
}

TEST_F(AddTest, CollidingNamesWithoutWindow)
{
    const std::wstring a = work_->File(L"one\\a.txt");
    const std::wstring b = work_->File(L"two\\A.TXT");
    const std::wstring semi = work_->File(L"three\\a;b.txt");
    const std::wstring under = work_->File(L"four\\a_b.txt");
    ASSERT_NE(MST_AddDatadiskFile(disk_, a.c_str(), L""), kBad);
    // Without a window a clash is a failure, case-insensitively.
    EXPECT_EQ(MST_AddDatadiskFile(disk_, b.c_str(), L""), kBad);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_NAME_EXISTS);
    // A changed name gets a counter instead.
    ASSERT_NE(MST_AddDatadiskFile(disk_, under.c_str(), L""), kBad);
    // The semicolon turns a;b.txt into a_b.txt, which is taken, so 0 goes in before the extension.
    // Only a name the engine changed itself gets this treatment; an unchanged name that clashes,
    // like A.TXT above, is refused.
    HDATADISKFILE counted = MST_AddDatadiskFile(disk_, semi.c_str(), L"");
    ASSERT_NE(counted, kBad);
    EXPECT_EQ(Name(counted), L"a_b0.txt");
    EXPECT_EQ(Children(nullptr), (std::vector<std::wstring>{L"a.txt", L"a_b.txt", L"a_b0.txt"}));
}

TEST_F(AddTest, DiscPathsOverTheLimitAreRefusedItemByItem)
{
    const std::wstring folder = work_->Dir(L"deep");
    work_->File(L"deep\\short.txt");
    const std::wstring longName = std::wstring(100, L'L') + L".txt";
    const std::wstring longSource = work_->File(L"deep\\" + longName);
    // 166 characters of target folders leave room for short names only.
    const std::wstring target = std::wstring(80, L'p') + L"\\" + std::wstring(80, L'q') + L"\\deep";
    // With a backslash, short.txt brings the path to 176 characters, which fits, and the long name
    // brings it to 271, which doesn't.
    HDATADISKFILE top = MST_AddDatadiskFile(disk_, folder.c_str(), target.c_str());
    ASSERT_NE(top, kBad);
    EXPECT_EQ(Children(top), (std::vector<std::wstring>{L"short.txt"}));
    // The folder node is returned although an item was refused, so a caller learns of the refusal
    // from the last error.
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_PATH_TOO_LONG);
    // The refused path has 271 characters and the first 259 are kept, so its last 12 are missing
    // here.
    wchar_t errorPath[300] = {};
    MST_GetErrorTargetPath(disk_, errorPath);
    // The error path field holds 259 characters: the over-long path is kept cut, not overrun.
    EXPECT_EQ(std::wstring(errorPath), (target + L"\\" + longName).substr(0, 259));
    ExpectConsistent();

    // With a window the item is asked about with its disc path; any reply but cancel skips it.
    ScriptWindow window([](UINT, wchar_t*) -> LRESULT { return 0; });
    HDATADISKFILE skipped = AddWithWindow(longSource, target, window);
    EXPECT_EQ(skipped, kBad);
    EXPECT_EQ(window.Count(ORV_FILEMSG_PATH_TOO_LONG), 1u);
    // The last event is the finish message, so the question is the one before it.
    EXPECT_EQ(window.Events()[window.Events().size() - 2].text, target + L"\\" + longName);
    window.SetScript([](UINT code, wchar_t*) -> LRESULT { return code == ORV_FILEMSG_PATH_TOO_LONG ? -1 : 0; });
    AddWithWindow(longSource, target, window);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_CANCELLED);
    ExpectConsistent();
}

TEST_F(AddTest, ExportChecksArguments)
{
    const std::wstring file = work_->File(L"f.txt");
    HFILEPROGRESS fp = PRG_CreateFileProgress();
    struct Row {
        const char* name;
        HDATADISK disk;
        std::wstring source;
        std::wstring discPath;
        HFILEPROGRESS fp;
        unsigned long rc;
        unsigned long syncRc = 0;  // MST_AddDatadiskFile reads the attributes first (0: as rc)
    };
    const HDATADISK badDisk = static_cast<HDATADISK>(ORV_INVALID_HANDLE_VALUE);
    const Row rows[] = {
        {"bad disc", badDisk, file, L"", fp, ORV_ERR_INVALID_HANDLE},
        {"no file progress", disk_, file, L"", nullptr, ORV_ERR_INVALID_HANDLE},
        {"bad file progress", disk_, file, L"", static_cast<HFILEPROGRESS>(ORV_INVALID_HANDLE_VALUE),
         ORV_ERR_INVALID_HANDLE},
        {"wildcard in the source's name", disk_, work_->Path(L"*.txt"), L"", fp, ORV_ERR_ILLEGAL_CHARACTER,
         ORV_ERR_SOURCE_MISSING},
        {"missing source", disk_, work_->Path(L"gone.txt"), L"", fp, ORV_ERR_SOURCE_MISSING},
        {"illegal character in the target", disk_, file, L"docs\\a:b", fp, ORV_ERR_ILLEGAL_CHARACTER},
        {"illegal character on the way", disk_, file, L"a*b\\docs", fp, ORV_ERR_ILLEGAL_CHARACTER},
        {"dot-dot on the way", disk_, file, L"docs\\..\\x", fp, ORV_ERR_INVALID_PARAMETER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A marker value shows whether the call wrote the last error. Refusals for a bad handle
        // leave it as it was, even when the disc itself is valid, and the others replace it with
        // their own code.
        MST_SetLastError(disk_, 0x1234);
        EXPECT_EQ(MST_AddDatadiskFileProgress(row.disk, row.source.c_str(), row.discPath.c_str(), row.fp), row.rc);
        if (row.disk == disk_ && row.rc != ORV_ERR_INVALID_HANDLE) {
            EXPECT_EQ(MST_GetLastError(disk_), row.rc);
        } else {
            EXPECT_EQ(MST_GetLastError(disk_), 0x1234u);
        }
        EXPECT_EQ(PRG_GetFileProgressErrorCode(fp), ORV_ERR_INVALID_HANDLE);  // no worker started
        // The synchronous form refuses the same inputs.
        if (row.disk == disk_ && row.rc != ORV_ERR_INVALID_HANDLE) {
            EXPECT_EQ(MST_AddDatadiskFile(disk_, row.source.c_str(), row.discPath.c_str()), kBad);
            EXPECT_EQ(MST_GetLastError(disk_), row.syncRc ? row.syncRc : row.rc);
        }
    }
    wchar_t errorFile[300] = {};
    MST_AddDatadiskFileProgress(disk_, work_->Path(L"gone.txt").c_str(), L"", fp);
    MST_GetErrorFileName(disk_, errorFile);
    EXPECT_EQ(std::wstring(errorFile), work_->Path(L"gone.txt"));
    // No refused row may leave a node behind, not even a folder on the way to its target.
    EXPECT_EQ(disc_->root, nullptr);
    PRG_DestroyFileProgress(fp);
}

TEST_F(AddTest, WorkerUsesItsOwnCopiesOfTheStrings)
{
    const std::wstring file = work_->File(L"copy.txt");
    wchar_t source[MAX_PATH], target[MAX_PATH];
    wcscpy(source, file.c_str());
    wcscpy(target, L"target");
    HFILEPROGRESS fp = PRG_CreateFileProgress();
    ASSERT_EQ(MST_AddDatadiskFileProgress(disk_, source, target, fp), ORV_OK);
    // The worker waits for its window; the caller's buffers are gone by then.
    wmemset(source, L'Z', MAX_PATH - 1);
    wmemset(target, L'Z', MAX_PATH - 1);
    ScriptWindow window;
    ASSERT_EQ(PRG_SetFileProgressMessage(fp, window.Handle(), kFileProgressMessage), ORV_OK);
    ASSERT_TRUE(window.RunUntilFinished());
    HDATADISKFILE node = static_cast<HDATADISKFILE>(PRG_DestroyFileProgress(fp));
    ASSERT_NE(node, kBad);
    EXPECT_EQ(Path(node), L"target\\copy.txt");
    EXPECT_EQ(Source(node), file);
    // One file gives one adding message, with its source path, although the folder named target
    // had to be made as well.
    EXPECT_EQ(window.Codes(), (std::vector<UINT>{ORV_FILEMSG_ADDING, ORV_FILEMSG_FINISHED}));
    EXPECT_EQ(window.Events()[0].text, file);
}

TEST_F(AddTest, AddingRepliesAddSkipAndCancel)
{
    const std::wstring folder = work_->Dir(L"tree");
    for (const wchar_t* name : {L"a.txt", L"b.txt", L"c.txt", L"d.txt"}) work_->File(std::wstring(L"tree\\") + name);
    // Skip b.txt, cancel at c.txt.
    ScriptWindow window([](UINT code, wchar_t* text) -> LRESULT {
        if (code != ORV_FILEMSG_ADDING) return 0;
        const std::wstring s = text;
        // The length check keeps the subtraction from wrapping below zero for shorter texts. 1
        // skips the item and -1 ends the whole add.
        if (s.size() >= 5 && s.compare(s.size() - 5, 5, L"b.txt") == 0) return 1;
        if (s.size() >= 5 && s.compare(s.size() - 5, 5, L"c.txt") == 0) return -1;
        return 0;
    });
    HDATADISKFILE top = AddWithWindow(folder, L"tree", window);
    // The cancel ends the walk but doesn't undo it: the folder and the files already added stay.
    ASSERT_NE(top, kBad);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_CANCELLED);
    EXPECT_EQ(window.Codes().back(), static_cast<UINT>(ORV_FILEMSG_FINISHED));
    // Whatever the listing order, b and c are never in the tree, the folder is, and d only when
    // it came before c.
    std::set<std::wstring> asked;
    for (const FileEvent& e : window.Events())
        if (e.code == ORV_FILEMSG_ADDING) asked.insert(e.text.substr(e.text.rfind(L'\\') + 1));
    EXPECT_TRUE(asked.count(L"c.txt"));
    // If the listing came as a, b, c, d, only a.txt is expected; with d ahead of c, d.txt is
    // expected too.
    std::vector<std::wstring> expected;
    for (const wchar_t* name : {L"a.txt", L"d.txt"})
        if (asked.count(name)) expected.push_back(name);
    EXPECT_EQ(Children(top), expected);
    ExpectConsistent();
}

TEST_F(AddTest, NameExistsReplies)
{
    const std::wstring first = work_->File(L"one\\same.txt", "first");
    const std::wstring second = work_->File(L"two\\same.txt", "second");
    ASSERT_NE(MST_AddDatadiskFile(disk_, first.c_str(), L"d"), kBad);
    HDATADISKFILE old = Find(L"d\\same.txt");

    struct Row {
        const char* name;
        LRESULT reply;
        uint32_t lastError;
        std::wstring sourceAfter;
        bool resultIsOld;
    };
    // The rows work on the same tree. The three that leave the old file in place come first, and
    // replace, which changes the source for good, comes last.
    const Row rows[] = {
        {"keep", 0, ORV_ERR_KEPT_EXISTING, first, true},
        {"outside the protocol keeps", 5, ORV_ERR_KEPT_EXISTING, first, true},
        {"cancel", -1, ORV_ERR_CANCELLED, first, false},
        {"replace", 1, ORV_OK, second, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptWindow window([&](UINT code, wchar_t*) -> LRESULT { return code == ORV_FILEMSG_NAME_EXISTS ? row.reply : 0; });
        HDATADISKFILE result = AddWithWindow(second, L"d", window);
        // For a clash this question is asked in place of the adding message, so a reply of 1
        // replaces without a second question.
        EXPECT_EQ(window.Codes(), (std::vector<UINT>{ORV_FILEMSG_NAME_EXISTS, ORV_FILEMSG_FINISHED}));
        EXPECT_EQ(window.Events()[0].text, L"d\\same.txt");
        EXPECT_EQ(MST_GetLastError(disk_), row.lastError);
        // Looked up again because replacing may give the item another node than old.
        HDATADISKFILE now = Find(L"d\\same.txt");
        EXPECT_EQ(Source(now), row.sourceAfter);
        if (row.resultIsOld) {
            EXPECT_EQ(result, old);
        }
        if (row.reply == -1) {
            EXPECT_EQ(result, kBad);
        }
        if (row.reply == 1) {
            EXPECT_EQ(result, now);
        }
        EXPECT_EQ(Children(Find(L"d")).size(), 1u);
    }
    ExpectConsistent();
}

TEST_F(AddTest, FolderOverFolderMergesOrKeeps)
{
    const std::wstring one = work_->Dir(L"one\\pics");
    work_->File(L"one\\pics\\a.jpg");
    const std::wstring two = work_->Dir(L"two\\pics");
    work_->File(L"two\\pics\\b.jpg");
    work_->File(L"two\\pics\\inner\\c.jpg");
    ASSERT_NE(MST_AddDatadiskFile(disk_, one.c_str(), L"pics"), kBad);

    // Keep: nothing of the second folder goes in.
    ScriptWindow keep([](UINT code, wchar_t*) -> LRESULT { return code == ORV_FILEMSG_NAME_EXISTS ? 0 : 0; });
    AddWithWindow(two, L"pics", keep);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_KEPT_EXISTING);
    EXPECT_EQ(Children(Find(L"pics")), (std::vector<std::wstring>{L"a.jpg"}));

    // Replace merges the second folder's contents into the first.
    ScriptWindow merge([](UINT code, wchar_t*) -> LRESULT { return code == ORV_FILEMSG_NAME_EXISTS ? 1 : 0; });
    HDATADISKFILE merged = AddWithWindow(two, L"pics", merge);
    // A merge keeps the existing folder node and its source, and only the contents of the second
    // folder are added to it.
    EXPECT_EQ(merged, Find(L"pics"));
    EXPECT_EQ(Children(Find(L"pics")), (std::vector<std::wstring>{L"a.jpg", L"b.jpg", L"inner"}));
    EXPECT_EQ(Children(Find(L"pics\\inner")), (std::vector<std::wstring>{L"c.jpg"}));
    EXPECT_EQ(Source(Find(L"pics")), one);
    ExpectConsistent();
}

TEST_F(AddTest, KeptFileEarlierDoesNotStopAFreshFolder)
{
    const std::wstring file = work_->File(L"f\\x.txt");
    ASSERT_NE(MST_AddDatadiskFile(disk_, file.c_str(), L""), kBad);
    const std::wstring folder = work_->Dir(L"fresh");
    work_->File(L"fresh\\inside.txt");
    ScriptWindow window([](UINT, wchar_t*) -> LRESULT { return 0; });
    AddWithWindow(file, L"", window);  // kept: the last error now reads ORV_ERR_KEPT_EXISTING
    ASSERT_EQ(MST_GetLastError(disk_), ORV_ERR_KEPT_EXISTING);
    // The folder add starts from a cleared error; the folder is new and is descended.
    HDATADISKFILE top = AddWithWindow(folder, L"fresh", window);
    ASSERT_NE(top, kBad);
    EXPECT_EQ(Children(top), (std::vector<std::wstring>{L"inside.txt"}));
    // Also when the kept item's error is still there: a folder's own outcome decides.
    MST_SetLastError(disk_, ORV_ERR_KEPT_EXISTING);
    const std::wstring other = work_->Dir(L"other");
    work_->File(L"other\\o.txt");
    // Calls the walk directly, so that nothing clears the error set above first. The returned
    // outcome, not the last error, has to tell whether the folder was kept.
    AddResult r = AddFolderTree(disc_, other.c_str(), L"other", nullptr, nullptr);
    EXPECT_EQ(r.outcome, AddOutcome::Added);
    EXPECT_EQ(Children(ToHandle(r.node)), (std::vector<std::wstring>{L"o.txt"}));
}

TEST_F(AddTest, FileOverFolderIsNotDroppedInSilence)
{
    const std::wstring folder = work_->Dir(L"a\\name");
    work_->File(L"a\\name\\keep.txt");
    const std::wstring file = work_->File(L"b\\name");
    ASSERT_NE(MST_AddDatadiskFile(disk_, folder.c_str(), L"name"), kBad);
    ScriptWindow window([](UINT code, wchar_t*) -> LRESULT { return code == ORV_FILEMSG_NAME_EXISTS ? 1 : 0; });
    // Even with the reply to replace, a file doesn't take the place of a folder: the folder keeps
    // its contents and the add fails with the source file's name in the error.
    EXPECT_EQ(AddWithWindow(file, L"", window), kBad);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_NAME_EXISTS);
    wchar_t errorFile[300] = {};
    MST_GetErrorFileName(disk_, errorFile);
    EXPECT_EQ(std::wstring(errorFile), file);
    EXPECT_EQ(Children(Find(L"name")), (std::vector<std::wstring>{L"keep.txt"}));
    // A folder over a file replaces the file.
    const std::wstring plain = work_->File(L"c\\thing");
    const std::wstring thing = work_->Dir(L"d\\thing");
    work_->File(L"d\\thing\\in.txt");
    ASSERT_NE(MST_AddDatadiskFile(disk_, plain.c_str(), L""), kBad);
    // The same script answers replace here, and in this direction the reply is carried out.
    HDATADISKFILE replaced = AddWithWindow(thing, L"thing", window);
    ASSERT_NE(replaced, kBad);
    EXPECT_EQ(Children(replaced), (std::vector<std::wstring>{L"in.txt"}));
    ExpectConsistent();
}

// Reply 0 lets the engine mend the name, 1 skips the item, 2 takes the name written into the
// message text and -1 cancels. A new name is judged like the first: if it's empty or has a
// forbidden character, or a semicolon, the question comes again.
TEST_F(AddTest, BadNameReplies)
{
    const std::wstring longName = std::wstring(116, L'x') + L".txt";  // 120 characters
    const std::wstring longFile = work_->File(L"src\\" + longName);
    const std::wstring semiFile = work_->File(L"src\\semi;colon.txt");
    struct Row {
        const char* name;
        std::wstring source;
        std::vector<std::pair<LRESULT, std::wstring>> replies;  // reply and the name written
        std::wstring stored;                                    // empty: not added
        uint32_t lastError;
        size_t questions;
    };
    const Row rows[] = {
        {"long name: go on cuts it", longFile, {{0, L""}}, std::wstring(104, L'x') + L".txt", ORV_OK, 1},
        {"long name: rename", longFile, {{2, L"short.txt"}}, L"short.txt", ORV_OK, 1},
        {"long name: skip", longFile, {{1, L""}}, L"", ORV_ERR_NAME_SKIPPED, 1},
        {"long name: cancel", longFile, {{-1, L""}}, L"", ORV_ERR_CANCELLED, 1},
        {"long name renamed with ';' is asked again", longFile, {{2, L"a;b.txt"}, {2, L"ab.txt"}}, L"ab.txt", ORV_OK, 2},
        {"renamed to a forbidden name is asked again", longFile, {{2, L"a/b.txt"}, {2, L"ok.txt"}}, L"ok.txt", ORV_OK, 2},
        {"renamed to nothing, then go on: the old name", semiFile, {{2, L""}, {0, L""}}, L"semi_colon.txt", ORV_OK, 2},
        {"semicolon: go on replaces it", semiFile, {{0, L""}}, L"semi_colon.txt", ORV_OK, 1},
        {"semicolon: rename", semiFile, {{2, L"plain.txt"}}, L"plain.txt", ORV_OK, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        size_t asked = 0;
        std::wstring shown;
        ScriptWindow window([&](UINT code, wchar_t* text) -> LRESULT {
            if (code != ORV_FILEMSG_BAD_NAME) return 0;
            if (asked == 0) shown = text;
            // Questions beyond the script get its last reply again instead of reading past its
            // end; the count checked below then gives the surplus away.
            const auto& step = row.replies[std::min(asked, row.replies.size() - 1)];
            ++asked;
            // The new name goes back through the buffer that came with the message.
            if (step.first == 2) wcscpy(text, step.second.c_str());
            return step.first;
        });
        HDATADISKFILE node = AddWithWindow(row.source, L"", window);
        EXPECT_EQ(asked, row.questions);
        EXPECT_EQ(shown, row.source.substr(row.source.rfind(L'\\') + 1));
        EXPECT_EQ(MST_GetLastError(disk_), row.lastError);
        if (row.stored.empty()) {
            EXPECT_EQ(node, kBad);
            EXPECT_EQ(disc_->root, nullptr);
        } else {
            ASSERT_NE(node, kBad);
            EXPECT_EQ(Name(node), row.stored);
            EXPECT_EQ(Source(node), row.source);
            // Takes the node out again, since the skip and cancel rows expect an empty tree.
            EXPECT_EQ(MST_DeleteDatadiskFile(disk_, node), ORV_OK);
        }
    }
}

TEST_F(AddTest, ExistenceCheck)
{
    const std::wstring keep = work_->File(L"k.txt");
    const std::wstring gone = work_->File(L"g.txt");
    // A missing file's full path, longer than 130 characters.
    const std::wstring longGone = work_->File(L"sub\\" + std::wstring(150, L'y') + L".txt");
    ASSERT_NE(MST_AddDatadiskFile(disk_, keep.c_str(), L"d"), kBad);
    ASSERT_NE(MST_AddDatadiskFile(disk_, gone.c_str(), L"d"), kBad);
    ASSERT_NE(MST_AddDatadiskFile(disk_, longGone.c_str(), L""), kBad);
    ASSERT_NE(MST_CreateDatadiskFolder(disk_, nullptr, L"Empty"), kBad);
    // Only g.txt disappears. The file with the long path stays in place and has to pass the check.
    ASSERT_TRUE(DeleteFileW(gone.c_str()));

    // Without a file-progress object a missing source ends the check, named in the error paths.
    EXPECT_EQ(MST_ExistCheckDatadiskFile(disk_, nullptr), ORV_ERR_SOURCE_MISSING);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_SOURCE_MISSING);
    wchar_t errorFile[300] = {}, errorPath[300] = {};
    MST_GetErrorFileName(disk_, errorFile);
    MST_GetErrorTargetPath(disk_, errorPath);
    EXPECT_EQ(std::wstring(errorFile), gone);
    EXPECT_EQ(std::wstring(errorPath), L"d\\g.txt");

    struct Row {
        const char* name;
        UINT cancelAt;         // the event answered with -1 (0: none)
        LRESULT missingReply;  // the reply to ORV_FILEMSG_SOURCE_MISSING
        uint32_t result;
        bool goneStays;
    };
    // The rows share the tree, so the one that drops the node comes last.
    const Row rows[] = {
        {"keep the missing file", 0, 0, ORV_OK, true},
        {"cancel at the missing file", ORV_FILEMSG_SOURCE_MISSING, -1, ORV_ERR_CANCELLED, true},
        {"cancel at the first check", ORV_FILEMSG_CHECKING, 0, ORV_ERR_CANCELLED, true},
        {"drop the missing file", 0, 1, ORV_OK, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptWindow window([&](UINT code, wchar_t*) -> LRESULT {
            // Tested first, so a cancel at the missing file is answered with -1 before
            // missingReply is looked at.
            if (code == row.cancelAt) return -1;
            return code == ORV_FILEMSG_SOURCE_MISSING ? row.missingReply : 0;
        });
        HFILEPROGRESS fp = PRG_CreateFileProgress();
        ASSERT_EQ(PRG_SetFileProgressMessage(fp, window.Handle(), kFileProgressMessage), ORV_OK);
        ASSERT_EQ(MST_ExistCheckDatadiskFile(disk_, fp), ORV_OK);
        ASSERT_TRUE(window.RunUntilFinished());
        // For an existence check the worker's result is an error code carried as a pointer, not a
        // node.
        EXPECT_EQ(PRG_DestroyFileProgress(fp), reinterpret_cast<void*>(static_cast<uintptr_t>(row.result)));
        EXPECT_EQ(Find(L"d\\g.txt") != kBad, row.goneStays);
        if (row.cancelAt == ORV_FILEMSG_CHECKING) {
            EXPECT_EQ(window.Codes(), (std::vector<UINT>{ORV_FILEMSG_CHECKING, ORV_FILEMSG_FINISHED}));
        } else {
            // Level by level: the root file first, then the two files in d; folders are not checked.
            EXPECT_EQ(window.Count(ORV_FILEMSG_CHECKING), row.cancelAt ? 2u : 3u);
            EXPECT_EQ(window.Count(ORV_FILEMSG_SOURCE_MISSING), 1u);
            EXPECT_EQ(window.Events()[0].text, longGone);
        }
    }
    // The check over a tree whose missing file was dropped passes.
    EXPECT_EQ(MST_ExistCheckDatadiskFile(disk_, nullptr), ORV_OK);
}

TEST_F(AddTest, ExistenceCheckWithAGoneWindowKeepsNothingMissing)
{
    const std::wstring gone = work_->File(L"g.txt");
    ASSERT_NE(MST_AddDatadiskFile(disk_, gone.c_str(), L""), kBad);
    ASSERT_TRUE(DeleteFileW(gone.c_str()));
    HFILEPROGRESS fp = PRG_CreateFileProgress();
    {
        ScriptWindow window;
        ASSERT_EQ(PRG_SetFileProgressMessage(fp, window.Handle(), kFileProgressMessage), ORV_OK);
    }  // the window is gone before the check runs
    ASSERT_EQ(MST_ExistCheckDatadiskFile(disk_, fp), ORV_OK);
    // Taken from the engine's own record, as the test has to wake and await the thread itself.
    HANDLE worker = LookupFileProgress(fp)->worker;
    // The worker waits for a window: give it one that the engine cannot see as its own.
    ScriptWindow unbound;
    ResumeThread(worker);
    ASSERT_EQ(WaitForSingleObject(worker, 30000), WAIT_OBJECT_0);
    // With no window left to answer, the check ends as it does without a progress object, and the
    // node isn't dropped.
    EXPECT_EQ(PRG_GetFileProgressErrorCode(fp), ORV_ERR_SOURCE_MISSING);
    EXPECT_NE(Find(L"g.txt"), kBad);
    EXPECT_TRUE(unbound.Events().empty());
    PRG_DestroyFileProgress(fp);
}

TEST_F(AddTest, ExistenceCheckArguments)
{
    EXPECT_EQ(MST_ExistCheckDatadiskFile(nullptr, nullptr), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(MST_ExistCheckDatadiskFile(disk_, static_cast<HFILEPROGRESS>(ORV_INVALID_HANDLE_VALUE)),
              ORV_ERR_INVALID_HANDLE);
    // An empty disc has nothing to check and gives an error instead of success.
    EXPECT_EQ(MST_ExistCheckDatadiskFile(disk_, nullptr), ORV_ERR_NOT_FOUND);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_NOT_FOUND);
}

// Holds every job thread that the engine starts until the gate opens.
struct HeldStart {
    static HANDLE& Gate()
    {
        // A manual reset event stays open for every thread once it's set, so it has to be closed
        // with ResetEvent before each row.
        static HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        return gate;
    }
    struct Call {
        LPTHREAD_START_ROUTINE routine;
        void* parameter;
    };
    static DWORD WINAPI Trampoline(void* p)
    {
        const Call call = *static_cast<Call*>(p);
        // The values were copied out, so the block allocated in Starter is freed here, before a
        // wait of unknown length.
        delete static_cast<Call*>(p);
        WaitForSingleObject(Gate(), INFINITE);
        return call.routine(call.parameter);
    }
    static HANDLE Starter(LPTHREAD_START_ROUTINE routine, void* parameter)
    {
        // The thread starts suspended, so a job is held twice: it has to be resumed and then meets
        // the gate in Trampoline.
        return CreateThread(nullptr, 0, Trampoline, new Call{routine, parameter}, CREATE_SUSPENDED, nullptr);
    }
};

// While a job of the disc runs, the disc and its nodes stay: destroy and delete answer busy.
TEST_F(AddTest, DiscWithARunningJobIsNeitherDestroyedNorPruned)
{
    const std::wstring source = work_->File(L"job\\a.txt");
    const HDATADISKFILE mine = Folder(nullptr, L"mine");
    struct Row {
        const char* name;
        // Each row starts one job and uses just one of the two progress objects, so the other
        // keeps no worker.
        std::function<unsigned long(HFILEPROGRESS, HPROGRESS)> start;
    } rows[] = {
        {"adding", [&](HFILEPROGRESS fp, HPROGRESS) {
             return MST_AddDatadiskFileProgress(disk_, source.c_str(), L"added.txt", fp);
         }},
        {"existence check", [&](HFILEPROGRESS fp, HPROGRESS) { return MST_ExistCheckDatadiskFile(disk_, fp); }},
        {"image", [&](HFILEPROGRESS, HPROGRESS p) {
             return MST_CreateISOImage(work_->Path(L"job.iso").c_str(), disk_, p, TRUE);
         }},
        {"project image", [&](HFILEPROGRESS, HPROGRESS p) {
             return MST_CreateDiskImage(work_->Path(L"job.kvi").c_str(), disk_, p, TRUE);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        HFILEPROGRESS fp = PRG_CreateFileProgress();
        HPROGRESS p = PRG_CreateProgress();
        ResetEvent(HeldStart::Gate());
        // The starter is in place only while the job is started, and put back before the ASSERT,
        // so a failed start doesn't leave it behind for other tests.
        const ThreadStarter previous = SetThreadStarter(HeldStart::Starter);
        const unsigned long started = r.start(fp, p);
        SetThreadStarter(previous);
        ASSERT_EQ(started, ORV_OK);
        // The job can't have ended yet because its thread is still behind the gate.
        EXPECT_EQ(MST_DestroyDatadisk(disk_), ORV_ERR_BUSY);
        EXPECT_EQ(MST_DeleteDatadiskFile(disk_, mine), ORV_ERR_BUSY);
        EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_BUSY);
        // The job runs to its end; then the disc is free again.
        ScriptWindow window;
        EXPECT_EQ(PRG_SetFileProgressMessage(fp, window.Handle(), kFileProgressMessage), ORV_OK);
        SetEvent(HeldStart::Gate());
        // The image jobs don't use the file progress, so its worker is null and no finish message
        // will come.
        if (LookupFileProgress(fp)->worker) {
            EXPECT_TRUE(window.RunUntilFinished());
        }
        HANDLE worker = LookupFileProgress(fp)->worker ? LookupFileProgress(fp)->worker : LookupProgress(p)->worker;
        if (worker) {
            // The finish message is sent while the thread still runs, so the thread's end is
            // awaited before the objects go.
            EXPECT_EQ(WaitForSingleObject(worker, 30000), WAIT_OBJECT_0);
        }
        PRG_DestroyFileProgress(fp);
        PRG_DestroyProgress(p);
    }
    // Each job has to release the disc at its end, or this would still answer busy.
    EXPECT_EQ(MST_DeleteDatadiskFile(disk_, mine), ORV_OK);
}

}  // namespace
}  // namespace test
}  // namespace orv
