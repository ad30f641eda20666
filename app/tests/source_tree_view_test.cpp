// The source folder tree on Wine's real shell and registry: the start folder of each mode and
// its round trip through the settings key, the stored blobs that are refused, the refresh of a
// folder that went away, hidden folders, the plain navigation by name, the dragged block, the
// context menus and a picture of a deep folder.
#include "frame_rig.h"

#include "panes/source_frame_wnd.h"
#include "panes/source_tree_view.h"
#include "shell/modes.h"

#include <uidriver/uidriver.h>

#include <shlobj.h>
#include <shlwapi.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The key is opened relative to HKEY_CURRENT_USER by the helpers below, so the tests read and
// write the same per-user place as the tree.
const wchar_t kSettingsKey[] = L"Software\\Vorante\\Quorvane\\Kelvas\\Settings";
// Each name stands for a pair of values: the item ID list as binary data under the name itself,
// and its byte count as a DWORD under the name with "Size" appended.
const wchar_t* const kValues[] = {L"BinaryAudioDirPath", L"BinaryDataDirPath", L"BinaryImgKelvasDirPath"};

// Deletes both values of each pair and leaves the key itself in place. A missing key or value
// already is the wanted state, so those results are not checked.
void DeleteStoredFolders()
{
    HKEY h = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) return;
    for (const wchar_t* v : kValues) {
        ::RegDeleteValueW(h, v);
        ::RegDeleteValueW(h, (std::wstring(v) + L"Size").c_str());
    }
    ::RegCloseKey(h);
}

// Creates the key when it is not there yet, because a test may store a value before a tree has
// ever written one. The fatal assertion leaves only this helper, so the calling test runs on after
// a failure.
void StoreValue(const std::wstring& name, DWORD type, const void* data, DWORD cb)
{
    HKEY h = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, ::RegSetValueExW(h, name.c_str(), 0, type, static_cast<const BYTE*>(data), cb));
    ::RegCloseKey(h);
}

// The stored bytes of a value; empty when it is missing.
std::vector<BYTE> StoredValue(const std::wstring& name, DWORD* type = nullptr)
{
    HKEY h = nullptr;
    std::vector<BYTE> out;
    // A missing key gives the same empty result as a missing value, and so does a value of zero
    // length. The type is not written in the first two cases, so callers set it to 0 beforehand.
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &h) != ERROR_SUCCESS) return out;
    DWORD t = 0, cb = 0;
    // The first query passes no buffer and only learns the size; the second one fills the vector
    // that was sized from it.
    if (::RegQueryValueExW(h, name.c_str(), nullptr, &t, nullptr, &cb) == ERROR_SUCCESS) {
        out.resize(cb);
        ::RegQueryValueExW(h, name.c_str(), nullptr, &t, out.data(), &cb);
        if (type) *type = t;
    }
    ::RegCloseKey(h);
    return out;
}

// Without a trailing backslash except at a drive's root: Wine gives My Documents' path with one.
std::wstring PathOf(const ITEMIDLIST* pidl)
{
    wchar_t path[MAX_PATH] = L"";
    // Folders without a place in the file system, such as My Computer, have no path and give an
    // empty string, just as a null list does. Compare those with SameItem instead.
    if (!pidl || !::SHGetPathFromIDListW(pidl, path)) return L"";
    std::wstring out = path;
    // "T:\" has 3 characters and keeps its backslash, while "T:\a\" has 5 and becomes "T:\a".
    if (out.size() > 3 && out.back() == L'\\') out.pop_back();
    return out;
}

std::wstring SpecialPath(int csidl)
{
    // Starts as an empty string because the result of the call is not looked at. Unlike PathOf,
    // this helper does not trim a trailing backslash.
    wchar_t path[MAX_PATH] = L"";
    ::SHGetFolderPathW(nullptr, csidl, nullptr, 0, path);
    return path;
}

// Lets the shell compare two absolute lists, since lists for one folder may differ in their bytes.
// Both are relative to the desktop, so the desktop folder has to do the comparing. A null on
// either side counts as different, even when both are null.
bool SameItem(const ITEMIDLIST* a, const ITEMIDLIST* b)
{
    IShellFolder* desktop = nullptr;
    if (!a || !b || FAILED(::SHGetDesktopFolder(&desktop))) return false;
    const HRESULT hr = desktop->CompareIDs((LPARAM)SHCIDS_CANONICALONLY, a, b);
    desktop->Release();
    // CompareIDs puts the order in the code part of a successful HRESULT, where 0 means equal;
    // SUCCEEDED alone would also accept "less" and "greater".
    return SUCCEEDED(hr) && HRESULT_CODE(hr) == 0;
}

// An owned item ID list.
struct Pidl {
    ITEMIDLIST* p = nullptr;
    // Takes over the list and frees it with ILFree, so it must not be given a list that somebody
    // else still owns, such as the one Selected returns.
    explicit Pidl(ITEMIDLIST* q = nullptr) : p(q) {}
    // The folder has to exist at this moment, otherwise the list is null. The tests therefore call
    // MakeDirs first and keep the list when they delete the folder later.
    explicit Pidl(const std::wstring& path) : p(::ILCreateFromPathW(path.c_str())) {}
    ~Pidl() { ::ILFree(p); }
    // A copy would free the same list twice. Returning a Pidl by value still works because the
    // result is constructed directly in the caller's object.
    Pidl(const Pidl&) = delete;
    Pidl& operator=(const Pidl&) = delete;
    // Counts the two-byte terminator too, so the desktop's empty list has size 2.
    UINT Size() const { return ::ILGetSize(p); }
};

// The list starts as null and stays a valid argument for the destructor if the shell does not
// deliver one.
Pidl Special(int csidl)
{
    ITEMIDLIST* p = nullptr;
    ::SHGetSpecialFolderLocation(nullptr, csidl, &p);
    return Pidl(p);
}

// Creates the missing folders on the way as well, and leaves existing ones as they are.
void MakeDirs(const std::wstring& path) { ::SHCreateDirectoryExW(nullptr, path.c_str(), nullptr); }

void RemoveTree(const std::wstring& path)
{
    // SHFileOperation reads a list of names that ends with two zeros. The appended zero and the
    // one from c_str() make up that pair; with only one, the shell would go on reading behind the
    // string.
    std::wstring from = path + L'\0';
    SHFILEOPSTRUCTW op = {};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    // Keeps the shell from opening a question, progress or error window that would hold up the
    // run. A folder that is not there is no problem, which lets WorkFolder clear its path before
    // the first use.
    op.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    ::SHFileOperationW(&op);
}

// A folder of this test's own in the work folder, removed again at the end.
class WorkFolder {
public:
    explicit WorkFolder(const std::wstring& name) : path_(uidriver::WorkDir() + L"\\" + name)
    {
        // Clears what an aborted run may have left, so the tree does not list folders that the
        // test did not make. Each test needs a name of its own for this.
        RemoveTree(path_);
        MakeDirs(path_);
    }
    ~WorkFolder() { RemoveTree(path_); }
    // Only joins the two parts; nothing is created until the result goes to MakeDirs.
    std::wstring operator/(const std::wstring& rest) const { return path_ + L"\\" + rest; }
    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
};

// Starts and ends each test without stored folders and gives it short ways to build, drive and
// read the tree. Without that, a folder stored by one test would become the start folder of the
// next.
class SourceTreeTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        uidriver::EnableSeams();
        DeleteStoredFolders();
    }
    void TearDown() override
    {
        // The base class goes first: a tree writes its folders when it is destroyed, so deleting
        // the values any earlier could leave new ones behind.
        FrameTest::TearDown();
        DeleteStoredFolders();
    }
    // The main window with the real tree, built as the frame builds it: the first update, then
    // a mode.
    CSourceTreeView& MakeTree(int nMode = 0)
    {
        // Made only when there is none, so that a test can call this again after DestroyFrame to
        // get a second tree.
        if (!doc_) MakeDoc();
        MakeFrame();
        CSourceTreeView* tree = Tree();
        tree->SendMessage(WM_INITIALUPDATE);
        // With the default of 0 no mode is set, and the test makes the first SetMode call itself.
        if (nMode) tree->SetMode(nMode);
        // Drops the calls logged while the window was being built, so that the log holds only what
        // the test causes.
        PaneLog().calls.clear();
        return *tree;
    }
    // The error reports of the tree's own file (42 = 0x2A).
    std::vector<std::wstring> TreeReports() const
    {
        std::vector<std::wstring> out;
        for (const std::wstring& r : Reports())
            if (r.compare(0, 2, L"2A") == 0) out.push_back(r);
        return out;
    }
    // Looks the pane up on each call instead of keeping a pointer, because DestroyFrame and
    // MakeTree replace the tree within one test.
    CSourceTreeView* Tree() { return dynamic_cast<CSourceTreeView*>(main_->GetPane(PANE_SOURCE_TREE)); }
    const ITEMIDLIST* Selected()
    {
        CSourceTreeView* tree = Tree();
        return tree->GetItemIdList(tree->GetTreeCtrl().GetSelectedItem());
    }
    std::wstring SelectedPath() { return PathOf(Selected()); }
    // Sends the tree to a folder with action 1, which reads the folders anew; action 0 is the
    // plain navigation by name. The return value 1 means that the tree took the request, whereas
    // it answers 0 for another pane's kind.
    void Refresh(const ITEMIDLIST* pidl)
    {
        tagVIEWUPDATEPARAM request;
        request.pidl = const_cast<ITEMIDLIST*>(pidl);
        request.nKind = VIEWUPDATE_SOURCE_TREE;
        request.nAction = 1;
        EXPECT_EQ(1, Tree()->NavigateTo(&request));
    }
    // Sends the key straight to the tree's window, so neither the focus nor a message loop
    // matters.
    void PressF5()
    {
        Tree()->SendMessage(WM_KEYDOWN, VK_F5, 0);
    }
    // Looks at direct children only and returns the first exact match. Children that the tree has
    // not filled in yet are not found, so expand the parent first.
    HTREEITEM ChildNamed(HTREEITEM parent, const std::wstring& text)
    {
        CTreeCtrl& tree = Tree()->GetTreeCtrl();
        for (HTREEITEM h = tree.GetChildItem(parent); h; h = tree.GetNextSiblingItem(h))
            if (std::wstring((LPCWSTR)tree.GetItemText(h)) == text) return h;
        return nullptr;
    }
};

// ---------------------------------------------------------------- start folders and the registry

TEST_F(SourceTreeTest, StartFoldersPerModeAndTheirRoundTripThroughTheRegistry)
{
    WorkFolder work(L"tree_modes");
    MakeDirs(work / L"audio");
    MakeDirs(work / L"data");
    CSourceTreeView& tree = MakeTree();

    // First run: My Music for Audio CD, My Documents for the others.
    const std::wstring music = SpecialPath(CSIDL_MYMUSIC), documents = SpecialPath(CSIDL_PERSONAL);
    // Makes sure that the music folder is one of its own. If it were the same as the documents
    // folder, the rows below could not tell the modes apart.
    EXPECT_EQ(L"Music", std::wstring(::PathFindFileNameW(music.c_str())));
    const struct {
        int mode;
        std::wstring folder;
    } firstRun[] = {{MODE_AUDIO_CD, music}, {MODE_DATA_DISC, documents}, {MODE_IMAGE_TO_DISC, documents}};
    for (const auto& r : firstRun) {
        SCOPED_TRACE(r.mode);
        // Puts the list somewhere else before each mode change; otherwise the list check below
        // could pass on a folder left from the previous row.
        MoveSourceListAway(*main_);
        EXPECT_EQ(0, tree.SetMode(r.mode));
        EXPECT_EQ(r.folder, SelectedPath());
        // The list shows the folder.
        EXPECT_EQ(r.folder, SourceListFolder(*main_));
    }
    // Disc backup has no folder to browse, and SetMode says so with 1 where the browsing modes
    // give 0.
    EXPECT_EQ(1, tree.SetMode(MODE_DISC_BACKUP));

    // Each browsing mode returns to its own last folder; nothing is stored yet.
    Pidl audio(work / L"audio"), data(work / L"data"), desktop(Special(CSIDL_DESKTOP));
    // Gives the three modes three different folders, so that a folder remembered under the wrong
    // mode shows up below.
    tree.SetMode(MODE_AUDIO_CD);
    Refresh(audio.p);
    tree.SetMode(MODE_DATA_DISC);
    Refresh(data.p);
    tree.SetMode(MODE_IMAGE_TO_DISC);
    Refresh(desktop.p);
    // Audio comes first and again last, so one mode is also returned to after the other two have
    // been visited on the way.
    const struct {
        int mode;
        const ITEMIDLIST* folder;
    } back[] = {{MODE_AUDIO_CD, audio.p}, {MODE_DATA_DISC, data.p}, {MODE_IMAGE_TO_DISC, desktop.p}, {MODE_AUDIO_CD, audio.p}};
    for (const auto& r : back) {
        SCOPED_TRACE(r.mode);
        tree.SetMode(r.mode);
        EXPECT_TRUE(SameItem(r.folder, Selected()));
        EXPECT_TRUE(SameItem(r.folder, tree.GetRememberedFolder(r.mode)));
    }
    for (const wchar_t* v : kValues) EXPECT_TRUE(StoredValue(v).empty()) << v;

    // Destroying the tree stores the three folders; the desktop as its bare terminator.
    DestroyFrame();
    const struct {
        const wchar_t* value;
        const ITEMIDLIST* folder;
    } stored[] = {{L"BinaryAudioDirPath", audio.p}, {L"BinaryDataDirPath", data.p}, {L"BinaryImgKelvasDirPath", desktop.p}};
    for (const auto& r : stored) {
        SCOPED_TRACE(testing::Message() << r.value);
        DWORD type = 0, sizeType = 0;
        std::vector<BYTE> blob = StoredValue(r.value, &type), size = StoredValue(std::wstring(r.value) + L"Size", &sizeType);
        EXPECT_EQ((DWORD)REG_BINARY, type);
        EXPECT_EQ((DWORD)REG_DWORD, sizeType);
        // Fatal, because the next check reads the blob as an item ID list and would run past the
        // end of one cut short.
        ASSERT_EQ(::ILGetSize(r.folder), blob.size());
        EXPECT_TRUE(SameItem(reinterpret_cast<const ITEMIDLIST*>(blob.data()), r.folder));
        ASSERT_EQ(4u, size.size());
        DWORD n = 0;
        memcpy(&n, size.data(), 4);
        EXPECT_EQ(blob.size(), n);
    }
    EXPECT_EQ(2u, StoredValue(L"BinaryImgKelvasDirPath").size());

    // A new tree starts where the last one ended.
    CSourceTreeView& again = MakeTree();
    // Only the new reference may be used from here on; the first tree went away with its frame.
    for (const auto& r : back) {
        SCOPED_TRACE(r.mode);
        again.SetMode(r.mode);
        EXPECT_TRUE(SameItem(r.folder, Selected()));
    }
    EXPECT_EQ(std::vector<std::wstring>{}, TreeReports());
}

TEST_F(SourceTreeTest, ImageModeStartsInTheCommandLineImagesFolder)
{
    WorkFolder work(L"tree_cmdline");
    MakeDirs(work / L"images");
    const std::wstring image = work / L"images\\disc.iso";
    WriteBytes(image, Content(16, 1));
    app_->SetCommandLineText((L"Kelvas.exe \"" + image + L"\"").c_str());
    app_->SelectStartMode();
    // Checks that the command line was understood, since without start parameters the folder below
    // would come from the ordinary choice.
    ASSERT_FALSE(app_->GetStartParameters().empty());
    // A folder other than the image's own, so that the last check can tell which of the two
    // sources was used.
    Pidl remembered(work.Path());
    CSourceTreeView& tree = MakeTree();
    EXPECT_EQ(0, tree.SetMode(MODE_IMAGE_TO_DISC));
    EXPECT_EQ(work / L"images", SelectedPath());
    // Once the start-up command has taken the paths, the remembered folder counts again.
    Refresh(remembered.p);
    app_->TakeStartParameters();
    // Goes through another mode so that the return to image mode is a real change and the start
    // folder is chosen again.
    tree.SetMode(MODE_DATA_DISC);
    tree.SetMode(MODE_IMAGE_TO_DISC);
    EXPECT_EQ(work.Path(), SelectedPath());
}

// A stored blob is taken only when it is one complete item ID list of the stored size.
TEST_F(SourceTreeTest, StoredBlobsThatAreRefused)
{
    WorkFolder work(L"tree_blobs");
    Pidl folder(work.Path());
    // A plain byte copy of the list including its terminator, the form in which the tree stores
    // it.
    const std::vector<BYTE> valid((const BYTE*)folder.p, (const BYTE*)folder.p + folder.Size());
    // Cuts off exactly the two zero bytes of the terminator, so the last item ends where the data
    // ends.
    std::vector<BYTE> noTerminator(valid.begin(), valid.end() - 2);
    std::vector<BYTE> pastEnd = valid;
    // The first two bytes are the first item's length, low byte first. For a blob of 100 bytes the
    // length becomes 101, one byte past the end. This holds for lists of up to 254 bytes, as only
    // the low byte carries the value.
    pastEnd[0] = (BYTE)(valid.size() + 1);
    pastEnd[1] = 0;
    const struct {
        const char* name;
        std::vector<BYTE> blob;
        int sizeDelta;  // the size value minus the blob's size
        bool restored;
    } rows[] = {
        {"a valid blob", valid, 0, true},
        {"the desktop", {0, 0}, 0, true},
        {"size value one more", valid, 1, false},
        {"size value one less", valid, -1, false},
        {"no terminator", noTerminator, 0, false},
        {"an item length past the end", pastEnd, 0, false},
        {"a length of 0 at the start", {0, 0, 0, 0}, 0, false},
        {"an item length of 2", {2, 0, 0, 0}, 0, false},
        {"one byte", {0}, 0, false},
    };
    SYSTEM_INFO si;
    ::GetSystemInfo(&si);
    const DWORD page = si.dwPageSize;
    // Reserves two neighbouring pages without access, and only the first is committed below. A
    // check that reads even one byte behind the blob then faults instead of passing by luck.
    BYTE* pages = static_cast<BYTE*>(::VirtualAlloc(nullptr, page * 2, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(nullptr, pages);
    ASSERT_NE(nullptr, ::VirtualAlloc(pages, page, MEM_COMMIT, PAGE_READWRITE));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // At the end of a committed page, a no-access page behind it.
        BYTE* at = pages + page - r.blob.size();
        memcpy(at, r.blob.data(), r.blob.size());
        // A size value that disagrees refuses a blob that is complete in itself.
        EXPECT_EQ(r.restored || r.sizeDelta != 0, !!IsCompleteItemIdList(at, (UINT)r.blob.size()));

        StoreValue(L"BinaryDataDirPath", REG_BINARY, r.blob.data(), (DWORD)r.blob.size());
        // Calculated as a signed number so that a delta of -1 works: 100 bytes give a size value
        // of 99.
        const DWORD n = (DWORD)((int)r.blob.size() + r.sizeDelta);
        StoreValue(L"BinaryDataDirPathSize", REG_DWORD, &n, sizeof n);
        // The object never gets a window here; the remembered folder can be asked for without one.
        CSourceTreeView tree;
        const ITEMIDLIST* got = tree.GetRememberedFolder(MODE_DATA_DISC);
        // Fatal, so that the byte comparison below does not run on a null list.
        ASSERT_EQ(r.restored, got != nullptr);
        if (got) {
            EXPECT_EQ(0, memcmp(got, r.blob.data(), r.blob.size()));
        }
        // Only the data folder was stored, so nothing may turn up under another mode.
        EXPECT_EQ(nullptr, tree.GetRememberedFolder(MODE_AUDIO_CD));
    }
    // A binary value of another type is not read either.
    const DWORD two = 2;
    StoreValue(L"BinaryDataDirPath", REG_DWORD, &two, sizeof two);
    StoreValue(L"BinaryDataDirPathSize", REG_DWORD, &two, sizeof two);
    // The temporary tree lives until the end of the whole statement, so the pointer is compared
    // while its tree still exists.
    EXPECT_EQ(nullptr, CSourceTreeView().GetRememberedFolder(MODE_DATA_DISC));
    ::VirtualFree(pages, 0, MEM_RELEASE);
}

// ---------------------------------------------------------------- refresh

TEST_F(SourceTreeTest, RefreshEndsOnTheNearestFolderThatIsStillThere)
{
    WorkFolder work(L"tree_refresh");
    // Three levels, so that two can vanish at once and one remains as the nearest folder for the
    // tree to end on.
    MakeDirs(work / L"a\\b\\c");
    CSourceTreeView& tree = MakeTree(MODE_DATA_DISC);
    Pidl deep(work / L"a\\b\\c");
    Refresh(deep.p);
    ASSERT_EQ(work / L"a\\b\\c", SelectedPath());

    // The folder and its parent go; F5 ends on the grandparent, which the list then shows.
    RemoveTree(work / L"a\\b");
    MoveSourceListAway(*main_);
    PressF5();
    EXPECT_EQ(work / L"a", SelectedPath());
    EXPECT_EQ(work / L"a", SourceListFolder(*main_));

    // The same from the Refresh command.
    RemoveTree(work / L"a");
    tree.SendMessage(WM_COMMAND, ID_SOURCE_TREE_REFRESH);
    EXPECT_EQ(work.Path(), SelectedPath());
    EXPECT_EQ(std::vector<std::wstring>{}, TreeReports());
}

TEST_F(SourceTreeTest, RefreshOnACdLetterWhoseDiscWasRemovedEndsOnMyComputer)
{
    // R: is linked to the work drive's cdrom-r folder; without that folder the letter has no disc.
    const std::wstring disc = L"T:\\cdrom-r", away = L"T:\\cdrom-r.away";
    MakeDirs(disc + L"\\music\\album");
    CSourceTreeView& tree = MakeTree(MODE_AUDIO_CD);
    // Made while the disc is still there, because a path that cannot be reached gives no list.
    Pidl onDisc(std::wstring(L"R:\\music\\album"));
    ASSERT_NE(nullptr, onDisc.p);
    Refresh(onDisc.p);
    ASSERT_EQ(L"R:\\music\\album", SelectedPath());
    EXPECT_TRUE(IsFolderReachable(onDisc.p));

    // Renaming the linked folder stands for taking out the disc. It is fatal, as without it the
    // refresh would find the album again.
    ASSERT_TRUE(::MoveFileW(disc.c_str(), away.c_str()));
    EXPECT_FALSE(IsFolderReachable(onDisc.p));
    MoveSourceListAway(*main_);
    PressF5();
    ::MoveFileW(away.c_str(), disc.c_str());
    // Removes only the music folder; the linked folder itself has to stay, or R: would have no
    // disc for later tests.
    RemoveTree(disc + L"\\music");
    Pidl computer(Special(CSIDL_DRIVES));
    EXPECT_TRUE(SameItem(computer.p, Selected()));
    // Compared as an item and not as a path, since My Computer has no path. The list may also have
    // no current folder, hence the null check below.
    const ITEMIDLIST* listed = SourceListOf(*main_).GetCurrentFolder();
    EXPECT_TRUE(listed && SameItem(computer.p, listed));
    (void)tree;
}

// ---------------------------------------------------------------- items

TEST_F(SourceTreeTest, HiddenFoldersFollowTheOptionAndKeepTheirButton)
{
    WorkFolder work(L"tree_hidden");
    // The inner folder gives the hidden one something to expand, which the button check below
    // relies on.
    MakeDirs(work / L"hidden\\inside");
    MakeDirs(work / L"plain");
    ASSERT_TRUE(::SetFileAttributesW((work / L"hidden").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
    Pidl folder(work.Path());
    for (int hide : {1, 0}) {
        SCOPED_TRACE(hide);
        CSourceTreeView& tree = MakeTree(MODE_DATA_DISC);
        // Set after the tree is built and before the refresh, which reads the folder under the new
        // option.
        main_->m_appOptions.bHideHiddenFiles = hide;
        Refresh(folder.p);
        HTREEITEM hFolder = tree.GetTreeCtrl().GetSelectedItem();
        tree.GetTreeCtrl().Expand(hFolder, TVE_EXPAND);
        EXPECT_NE(nullptr, ChildNamed(hFolder, L"plain"));
        HTREEITEM hHidden = ChildNamed(hFolder, L"hidden");
        // With the option at 1 the folder must be missing, with 0 it must be listed.
        EXPECT_EQ(!hide, hHidden != nullptr);
        if (hHidden) {
            TVITEMW item = {};
            item.mask = TVIF_CHILDREN | TVIF_STATE;
            item.stateMask = TVIS_CUT;
            item.hItem = hHidden;
            ASSERT_TRUE(tree.GetTreeCtrl().GetItem(&item));
            EXPECT_EQ(1, item.cChildren);
            // The cut state would draw the item faded, so a hidden folder is expected to look like
            // a normal one.
            EXPECT_EQ(0u, item.state & TVIS_CUT);
        }
        DestroyFrame();
    }
}

TEST_F(SourceTreeTest, PlainNavigationToANameThatOccursTwiceSelectsTheFirst)
{
    // A folder on the desktop named like the first desktop item.
    CSourceTreeView& tree = MakeTree();
    CTreeCtrl& ctrl = tree.GetTreeCtrl();
    HTREEITEM hFirst = ctrl.GetChildItem(ctrl.GetRootItem());
    ASSERT_NE(nullptr, hFirst);
    const std::wstring name = (LPCWSTR)ctrl.GetItemText(hFirst);
    // The first desktop item's name used for a real folder in the user's desktop directory, which
    // gives two siblings the same text.
    const std::wstring twin = SpecialPath(CSIDL_DESKTOPDIRECTORY) + L"\\" + name;
    MakeDirs(twin);
    tree.SetMode(MODE_DATA_DISC);
    // Reads the desktop anew so that the new folder gets an item. The temporary list stays alive
    // until the call returns.
    Refresh(Pidl(Special(CSIDL_DESKTOP)).p);
    HTREEITEM hSecond = nullptr;
    // Starts at the second child, so the first item cannot be found as its own twin.
    for (HTREEITEM h = ctrl.GetNextSiblingItem(ctrl.GetChildItem(ctrl.GetRootItem())); h; h = ctrl.GetNextSiblingItem(h))
        if (name == (LPCWSTR)ctrl.GetItemText(h)) hSecond = h;
    ASSERT_NE(nullptr, hSecond) << "the twin is listed";

    Pidl twinPidl(twin);
    tagVIEWUPDATEPARAM request;
    request.pidl = twinPidl.p;
    request.nKind = VIEWUPDATE_SOURCE_TREE;
    request.nAction = 0;
    MoveSourceListAway(*main_);
    EXPECT_EQ(1, tree.NavigateTo(&request));
    // The request names the second item by its list, yet the first one with that text is selected,
    // because action 0 goes by name.
    EXPECT_EQ(ctrl.GetChildItem(ctrl.GetRootItem()), ctrl.GetSelectedItem());
    EXPECT_FALSE(SourceListStayedAway(*main_));
    EXPECT_TRUE(SourceListShowsTreeFolder(*main_));
    // Another kind is not the tree's.
    request.nKind = VIEWUPDATE_SOURCE_LIST;
    EXPECT_EQ(0, tree.NavigateTo(&request));
    RemoveTree(twin);
}

// The dragged block: a DROPFILES header of 20 bytes, then the wide path and two zeros.
TEST_F(SourceTreeTest, DragBlockHoldsTheFoldersPath)
{
    WorkFolder work(L"tree_drag");
    // The rows hold functions instead of lists because a Pidl cannot be copied; each list is made
    // when its row runs.
    const struct {
        const char* name;
        std::function<Pidl()> pidl;
        std::wstring path;
    } rows[] = {
        {"a folder", [&] { return Pidl(work.Path()); }, work.Path()},
        {"My Computer", [] { return Special(CSIDL_DRIVES); }, L""},
        {"the desktop", [] { return Special(CSIDL_DESKTOP); }, SpecialPath(CSIDL_DESKTOPDIRECTORY)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Pidl pidl = r.pidl();
        HGLOBAL h = CSourceTreeView::MakeDropBlock(pidl.p);
        ASSERT_NE(nullptr, h);
        const size_t textLength = r.path.size() + 1;
        // The text with its zero takes two bytes per character; 22 adds the header's 20 bytes and
        // the closing zero's 2. "T:\a" gives 5 * 2 + 22 = 32, and an empty path gives 24.
        EXPECT_EQ(textLength * 2 + 22, ::GlobalSize(h));
        const BYTE* p = static_cast<const BYTE*>(::GlobalLock(h));
        const DROPFILES* drop = reinterpret_cast<const DROPFILES*>(p);
        EXPECT_EQ(20u, drop->pFiles);
        EXPECT_TRUE(drop->fWide);
        EXPECT_FALSE(drop->fNC);
        // The text: the path, its zero, the list's closing zero.
        const wchar_t* text = reinterpret_cast<const wchar_t*>(p + 20);
        EXPECT_EQ(r.path, std::wstring(text));
        // With "T:\a" the path fills 0 to 3, its own zero is at 4 and the closing one at 5.
        EXPECT_EQ(0, text[r.path.size() + 1]);
        // The shell's own reading of a non-empty list (Wine counts the empty one as one empty name).
        if (!r.path.empty()) {
            // This index asks for the number of names instead of one of them.
            EXPECT_EQ(1u, ::DragQueryFileW((HDROP)h, 0xFFFFFFFF, nullptr, 0));
            wchar_t got[MAX_PATH] = L"";
            ::DragQueryFileW((HDROP)h, 0, got, MAX_PATH);
            EXPECT_EQ(r.path, got);
        }
        ::GlobalUnlock(h);
        ::GlobalFree(h);
    }
}

// ---------------------------------------------------------------- menus

WNDPROC g_oldProc = nullptr;
// Runs while a context menu is open. It is empty at other times, and LookingProc then just passes
// the message on.
std::function<void()> g_inMenu;
const UINT kLookAtMenu = WM_APP + 0x3A7;

// Stands in for the main window's procedure. An open menu runs its own message loop, which still
// delivers posted messages, so this is the way to run code between the opening and closing of a
// menu. All messages also go on to the old procedure.
LRESULT CALLBACK LookingProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == kLookAtMenu && g_inMenu) g_inMenu();
    return ::CallWindowProcW(g_oldProc, h, m, w, l);
}

// One menu line as the test compares it. A separator is entered with id 0 and no flags, whatever
// the menu reports for it.
struct MenuEntry {
    UINT id;
    bool grayed, checked;
    bool operator==(const MenuEntry& o) const { return id == o.id && grayed == o.grayed && checked == o.checked; }
};
// Lets the test framework print a line in readable form when two menus differ.
std::ostream& operator<<(std::ostream& os, const MenuEntry& e)
{
    return os << e.id << (e.grayed ? " grayed" : "") << (e.checked ? " checked" : "");
}

TEST_F(SourceTreeTest, ContextMenusByModeAndPlace)
{
    CSourceTreeView& tree = MakeTree(MODE_DATA_DISC);
    CTreeCtrl& ctrl = tree.GetTreeCtrl();
    // Fixed sizes leave the tree large enough to have both an item and an empty area to click on.
    main_->MoveWindow(0, 0, 900, 600);
    main_->ShowWindow(SW_SHOW);
    main_->GetSplitter().MoveWindow(0, 0, 880, 560);
    main_->GetSplitter().RecalcLayout();
    tree.GetParent()->MoveWindow(0, 0, 860, 540);
    tree.MoveWindow(0, 0, 300, 400);
    uidriver::Pump();
    g_oldProc = (WNDPROC)::SetWindowLongPtrW(main_->m_hWnd, GWLP_WNDPROC, (LONG_PTR)LookingProc);

    HTREEITEM hRoot = ctrl.GetRootItem();
    CRect itemRect;
    ASSERT_TRUE(ctrl.GetItemRect(hRoot, &itemRect, TRUE));
    const CPoint onItem = itemRect.CenterPoint();
    CRect client;
    tree.GetClientRect(&client);
    // Five pixels in from the bottom right corner: a client area of 300 by 400 gives (295, 395).
    // The check below makes sure that no item lies there.
    const CPoint empty(client.right - 5, client.bottom - 5);
    ASSERT_EQ(nullptr, ctrl.HitTest(empty));

    const std::vector<MenuEntry> dataItem = {{ID_SOURCE_TREE_ADD_FOLDER, false, false}, {0, false, false},
                                             {ID_SOURCE_TREE_EXPAND, false, false}, {ID_SOURCE_TREE_COLLAPSE, false, false}};
    const std::vector<MenuEntry> otherItem = {{ID_SOURCE_TREE_EXPAND, false, false}, {ID_SOURCE_TREE_COLLAPSE, false, false}};
    // The check mark follows the treeShown flag in the browsing modes. In the disc backup row the
    // flag is TRUE and the entry is still expected unchecked.
    const struct {
        int mode;
        bool onItem;
        BOOL treeShown;
        std::vector<MenuEntry> entries;
    } rows[] = {
        {MODE_DATA_DISC, true, TRUE, dataItem},
        {MODE_AUDIO_CD, true, TRUE, otherItem},
        {MODE_IMAGE_TO_DISC, true, TRUE, otherItem},
        {MODE_DATA_DISC, false, TRUE, {{ID_SOURCE_SHOW_TREE, false, true}, {0, false, false}, {ID_SOURCE_TREE_REFRESH, false, false}}},
        {MODE_AUDIO_CD, false, FALSE, {{ID_SOURCE_SHOW_TREE, false, false}, {0, false, false}, {ID_SOURCE_TREE_REFRESH, false, false}}},
        {MODE_DISC_BACKUP, false, TRUE, {{ID_SOURCE_SHOW_TREE, false, false}, {0, false, false}, {ID_SOURCE_TREE_REFRESH, false, false}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.mode << (r.onItem ? " item" : " empty") << r.treeShown);
        tree.SetMode(r.mode);
        main_->m_bSourceTreeShown = r.treeShown;
        // The root's rectangle is read again for each row, as a mode change may have moved the
        // item; the first position serves only if that fails.
        CPoint at = r.onItem ? CPoint(ctrl.GetItemRect(ctrl.GetRootItem(), &itemRect, TRUE) ? itemRect.CenterPoint() : onItem) : empty;
        // The right-click notification carries no position, so the place is given through the
        // cursor, which needs screen coordinates.
        tree.ClientToScreen(&at);
        ::SetCursorPos(at.x, at.y);
        std::vector<MenuEntry> seen;
        bool shown = false;
        g_inMenu = [&] {
            // "#32768" is the system's window class for menus. If no such window exists, shown
            // stays false and the assertion after the click reports it.
            HWND h = ::FindWindowW(L"#32768", nullptr);
            if (!h) return;
            shown = true;
            HMENU hMenu = (HMENU)::SendMessageW(h, MN_GETHMENU, 0, 0);
            for (int i = 0; hMenu && i < ::GetMenuItemCount(hMenu); ++i) {
                const UINT state = ::GetMenuState(hMenu, i, MF_BYPOSITION);
                if (state & MF_SEPARATOR)
                    seen.push_back({0u, false, false});
                else
                    seen.push_back({::GetMenuItemID(hMenu, i), !!(state & MF_GRAYED), !!(state & MF_CHECKED)});
            }
            ::EndMenu();
        };
        // Has to be posted, and before the click: the notification below does not return while the
        // menu is open, so nothing after it could look at the menu or close it.
        main_->PostMessage(kLookAtMenu);
        NMHDR nm = {tree.m_hWnd, (UINT_PTR)::GetDlgCtrlID(tree.m_hWnd), (UINT)NM_RCLICK};
        tree.GetParent()->SendMessage(WM_NOTIFY, nm.idFrom, (LPARAM)&nm);
        // The function refers to this round's local variables and must not be called after they
        // are gone.
        g_inMenu = nullptr;
        ASSERT_TRUE(shown);
        EXPECT_EQ(r.entries, seen);
    }

    // Expand and Collapse work on the clicked item.
    tree.SetMode(MODE_DATA_DISC);
    CPoint at = onItem;
    tree.ClientToScreen(&at);
    ::SetCursorPos(at.x, at.y);
    // This time the menu is only closed without a choice; the two commands are then sent by hand
    // to the item that was clicked.
    g_inMenu = [] { ::EndMenu(); };
    main_->PostMessage(kLookAtMenu);
    NMHDR nm = {tree.m_hWnd, (UINT_PTR)::GetDlgCtrlID(tree.m_hWnd), (UINT)NM_RCLICK};
    tree.GetParent()->SendMessage(WM_NOTIFY, nm.idFrom, (LPARAM)&nm);
    g_inMenu = nullptr;
    ::SetWindowLongPtrW(main_->m_hWnd, GWLP_WNDPROC, (LONG_PTR)g_oldProc);
    tree.SendMessage(WM_COMMAND, ID_SOURCE_TREE_COLLAPSE);
    EXPECT_EQ(0u, ctrl.GetItemState(ctrl.GetRootItem(), TVIS_EXPANDED) & TVIS_EXPANDED);
    tree.SendMessage(WM_COMMAND, ID_SOURCE_TREE_EXPAND);
    EXPECT_NE(0u, ctrl.GetItemState(ctrl.GetRootItem(), TVIS_EXPANDED) & TVIS_EXPANDED);
    EXPECT_EQ(ctrl.GetRootItem(), ctrl.GetSelectedItem());
}

// ---------------------------------------------------------------- focus and a picture

TEST_F(SourceTreeTest, FocusReportAndADeepFolderPicture)
{
    WorkFolder work(L"tree_picture");
    MakeDirs(work / L"Albums\\2006\\Live\\Disc 1");
    CSourceTreeView& tree = MakeTree(MODE_AUDIO_CD);
    main_->MoveWindow(0, 0, 900, 600);
    main_->ShowWindow(SW_SHOW);
    main_->GetSplitter().MoveWindow(0, 0, 880, 560);
    tree.MoveWindow(0, 0, 320, 520);
    Pidl deep(work / L"Albums\\2006\\Live\\Disc 1");
    Refresh(deep.p);
    EXPECT_EQ(work / L"Albums\\2006\\Live\\Disc 1", SelectedPath());
    // Every folder on the way is open, the chosen one too after an expansion.
    CTreeCtrl& ctrl = tree.GetTreeCtrl();
    for (HTREEITEM h = ctrl.GetParentItem(ctrl.GetSelectedItem()); h; h = ctrl.GetParentItem(h))
        EXPECT_NE(0u, ctrl.GetItemState(h, TVIS_EXPANDED) & TVIS_EXPANDED) << (LPCWSTR)ctrl.GetItemText(h);
    tree.SetFocus();
    // Checked while the tree has a width; the end of the test does the same with a width of 0.
    EXPECT_EQ(FOCUS_SOURCE_TREE, main_->m_nFocusView);
    // The picture is taken of the tree alone on top of the screen, then it goes back.
    HWND hParent = ::GetParent(tree.m_hWnd);
    tree.SetParent(nullptr);
    // SetParent does not change the style bits, so a window without a parent has to be turned from
    // a child into a popup by hand.
    tree.ModifyStyle(WS_CHILD, WS_POPUP | WS_VISIBLE);
    ::SetWindowPos(tree.m_hWnd, HWND_TOP, 0, 0, 320, 520, SWP_SHOWWINDOW | SWP_FRAMECHANGED);
    // Paints everything before the call returns, so that the picture does not catch a half-drawn
    // tree.
    tree.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    uidriver::Pump();
    EXPECT_TRUE(uidriver::SaveWindowPng(tree.m_hWnd, "source_tree_deep_folder"));
    tree.ShowWindow(SW_HIDE);
    // On the way back the child style is set before the parent, the reverse of the order used
    // above.
    tree.ModifyStyle(WS_POPUP, WS_CHILD);
    ::SetParent(tree.m_hWnd, hParent);
    // A hidden column hands the focus report to the list.
    main_->SetFocus();
    // The focus was moved off the tree just before; otherwise the next SetFocus would change
    // nothing and bring no new report.
    tree.MoveWindow(0, 0, 0, 520);
    tree.SetFocus();
    EXPECT_EQ(FOCUS_SOURCE_LIST, main_->m_nFocusView);
}

// Copies what the tree stored, value for value with its type, to a key of its own: every test
// starts by deleting the settings key, so the outside reading after the tests looks there.
TEST_F(SourceTreeTest, StoresTheThreeFoldersForTheOutsideCheck)
{
    CSourceTreeView& tree = MakeTree();
    // Visiting each mode once gives each of them a remembered folder, so that all three pairs are
    // there to be stored.
    for (int mode : {MODE_AUDIO_CD, MODE_DATA_DISC, MODE_IMAGE_TO_DISC}) tree.SetMode(mode);
    DestroyFrame();
    // Lies beside the settings key and not under it, so TearDown leaves the copy alone.
    const wchar_t hostKey[] = L"Software\\Vorante\\Quorvane\\Kelvas\\SourceTreeHostCheck";
    ::SHDeleteKeyW(HKEY_CURRENT_USER, hostKey);
    HKEY h = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, hostKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr));
    for (const wchar_t* v : kValues) {
        for (const std::wstring& name : {std::wstring(v), std::wstring(v) + L"Size"}) {
            DWORD type = 0;
            std::vector<BYTE> data = StoredValue(name, &type);
            // The name is narrowed character by character for the message, which works because the
            // value names are plain ASCII.
            EXPECT_FALSE(data.empty()) << std::string(name.begin(), name.end());
            ::RegSetValueExW(h, name.c_str(), 0, type, data.data(), (DWORD)data.size());
        }
    }
    ::RegCloseKey(h);
}

}  // namespace
