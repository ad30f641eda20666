// Naming rules and editing the data-disc tree: labels, options, folders, finding, rename, move.
#include <string>
#include <vector>

#include "datadisk_test_util.h"

namespace orv {
namespace test {
namespace {

// A table drives the setter through accepted and refused labels. Capitals, digits and underscore
// pass, up to 32 characters, and 33 gives its own error code rather than the general one. An empty
// label is legal and is stored as empty, so it must not be mistaken for a refusal.
TEST_F(DatadiskTest, VolumeLabels)
{
    struct Row {
        const char* name;
        std::wstring label;
        unsigned long rc;
    };
    const Row rows[] = {
        {"capitals digits underscore", L"MYDISC_2024", ORV_OK},
        {"32 characters", std::wstring(32, L'X'), ORV_OK},
        {"33 characters", std::wstring(33, L'X'), ORV_ERR_NAME_TOO_LONG},
        {"empty", L"", ORV_OK},
        {"small letters", L"MyDisc", ORV_ERR_INVALID_PARAMETER},
        {"blank", L"MY DISC", ORV_ERR_INVALID_PARAMETER},
        {"hyphen", L"MY-DISC", ORV_ERR_INVALID_PARAMETER},
        {"dot", L"MY.DISC", ORV_ERR_INVALID_PARAMETER},
        {"tab", L"MY\tDISC", ORV_ERR_INVALID_PARAMETER},
        {"not in the code page", L"DISC\u4e00\u4e01\u0416", ORV_ERR_INVALID_PARAMETER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Seeds a known label so that a refused row can show the old value survived. It asserts
        // rather than expects because the check at the end of the loop means nothing if the seed
        // did not take.
        ASSERT_EQ(MST_SetVolumeLabel(disk_, L"BEFORE"), ORV_OK);
        // Clears the stored error, otherwise the code left by the previous refused row could
        // satisfy or spoil this row's check.
        MST_SetLastError(disk_, ORV_OK);
        EXPECT_EQ(MST_SetVolumeLabel(disk_, row.label.c_str()), row.rc);
        EXPECT_EQ(MST_GetLastError(disk_), row.rc);
        wchar_t label[66];
        ASSERT_EQ(MST_GetVolumeLabel(disk_, label), ORV_OK);
        EXPECT_EQ(std::wstring(label), row.rc == ORV_OK ? row.label : L"BEFORE");
    }
    EXPECT_EQ(MST_SetVolumeLabel(disk_, nullptr), ORV_ERR_INVALID_PARAMETER);
    EXPECT_EQ(MST_GetVolumeLabel(disk_, nullptr), ORV_ERR_INVALID_PARAMETER);
}

// Selectors 1 to 5 map to stored bits: 3 for ISO9660 with Joliet, 4 for UDF 1.02, 8 for UDF 2.50.
// The bridge formats are unions, 3 | 4 = 7 and 3 | 8 = 11. Selectors 0 and 6 lie just outside the
// range and must leave the starting 7 in place.
TEST_F(DatadiskTest, FileSystemSelectors)
{
    struct Row {
        const char* name;
        unsigned long selector;
        unsigned long rc;
        uint32_t bits;  // stored afterwards (starting from 7)
    };
    const Row rows[] = {
        {"ISO9660 + Joliet", 1, ORV_OK, 3},   {"UDF 1.02", 2, ORV_OK, 4},
        {"UDF 1.02 bridge", 3, ORV_OK, 7},    {"UDF 2.50", 4, ORV_OK, 8},
        {"UDF 2.50 bridge", 5, ORV_OK, 11},   {"0", 0, ORV_ERR_INVALID_PARAMETER, 7},
        {"6", 6, ORV_ERR_INVALID_PARAMETER, 7},
    };
    HDATADISKFILE folder = Folder(nullptr, L"f");
    DatadiskNode* file = ToNode(AddFile(folder, L"a"));
    DatadiskNode* boot = ToNode(AddFile(nullptr, L"BOOT", ORV_ATTR_BOOT_IMAGE));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Bits and layout are written again on each pass, since the call under test overwrites the
        // bits and zeroes the file's extents and sizes. Without this, later rows would find zeros
        // whether or not the call cleared anything.
        disc_->fileSystemBits = 7;
        file->extentAddress = 100;
        file->secondExtentAddress = 5;
        file->size = 2048;
        file->secondSize = 1;
        boot->extentAddress = 30;
        EXPECT_EQ(MST_SetFileSystem(disk_, row.selector), row.rc);
        EXPECT_EQ(disc_->fileSystemBits, row.bits);
        if (row.rc == ORV_OK) {
            // Round trip: the getter has to turn the stored bits back into the selector that was
            // passed in.
            EXPECT_EQ(MST_GetFileSystem(disk_), row.selector);
        }
        // The layout is cleared even when the change is refused; the boot entry keeps its own.
        EXPECT_EQ(file->extentAddress, 0u);
        EXPECT_EQ(file->secondExtentAddress, 0u);
        EXPECT_EQ(file->size, 0u);
        EXPECT_EQ(file->secondSize, 0u);
        EXPECT_EQ(boot->extentAddress, 30u);
    }
    // Stored bits read back; anything else is a failure.
    const struct {
        // Reading is looser than writing. Either low bit alone counts as ISO (1, 2 and 3 give
        // selector 1), and with bit 4 added they give the 1.02 bridge (5, 6 and 7 give 3). The
        // 2.50 bridge needs both low bits: 11 gives 5, but 9 = 8 | 1 is refused.
        uint32_t bits;
        unsigned long selector;
    } reads[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 3}, {6, 3}, {7, 3}, {8, 4}, {11, 5}, {9, 0}, {0, 0}};
    for (const auto& r : reads) {
        SCOPED_TRACE(r.bits);
        disc_->fileSystemBits = r.bits;
        MST_SetLastError(disk_, ORV_OK);
        EXPECT_EQ(MST_GetFileSystem(disk_), r.selector);
        // Selector 0 is the getter's failure value, so the last error has to be set along with it,
        // while a successful read leaves the error at ORV_OK.
        EXPECT_EQ(MST_GetLastError(disk_), r.selector ? ORV_OK : ORV_ERR_FAILED);
    }
}

// Once a session has been imported, the file system and data mode can no longer be changed. The
// lock needs more than an imported drive: the next writable address must be non-zero too, and
// 0xFFFFFFFF counts as such.
TEST_F(DatadiskTest, ImportLocksFileSystemAndDataMode)
{
    EXPECT_EQ(MST_SetDataMode(disk_, 2), ORV_OK);
    EXPECT_EQ(MST_GetDataMode(disk_), 2u);
    EXPECT_EQ(MST_SetDataMode(disk_, 1), ORV_OK);
    EXPECT_EQ(MST_SetDataMode(disk_, 0), ORV_ERR_INVALID_PARAMETER);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_INVALID_PARAMETER);

    // Only a non-null number standing in for a handle; no drive is opened here. It stays set for
    // the rest of the test, so the next writable address alone decides between locked and
    // unlocked.
    disc_->importedDrive = reinterpret_cast<HDRIVE>(0x44);
    disc_->importedNextWritable = 0;  // nothing imported yet: no lock
    EXPECT_EQ(MST_SetFileSystem(disk_, 1), ORV_OK);
    disc_->importedNextWritable = 0xFFFFFFFFu;  // closed disc imported
    EXPECT_EQ(MST_SetFileSystem(disk_, 1), ORV_ERR_EXISTING_DATA);
    EXPECT_EQ(MST_SetFileSystem(disk_, 9), ORV_ERR_EXISTING_DATA);  // the lock is tested first
    EXPECT_EQ(MST_SetDataMode(disk_, 2), ORV_ERR_EXISTING_DATA);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_EXISTING_DATA);
    // The two setters test in opposite order. File system selector 9 reports existing data because
    // the lock wins, whereas data mode 3 reports a bad parameter because the range wins. Swapping
    // either order changes the code a caller sees.
    EXPECT_EQ(MST_SetDataMode(disk_, 3), ORV_ERR_INVALID_PARAMETER);  // the range first
    // Still the 1 set before the lock, so neither refused call stored its value.
    EXPECT_EQ(MST_GetDataMode(disk_), 1u);

    // Written straight into the field because the setter would refuse 7. The getter must answer 0,
    // which is not a valid mode, and record a failure instead of passing the stray value on.
    disc_->dataMode = 7;
    MST_SetLastError(disk_, ORV_OK);
    EXPECT_EQ(MST_GetDataMode(disk_), 0u);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_FAILED);
}

// One illegal character must be refused with the same code by the bare check and by create, find
// and rename, both for single names and for the last part of a path.
TEST_F(DatadiskTest, IllegalCharacters)
{
    // The offending character sits at index 1 in these rows, which the backslash test in the loop
    // relies on. The control character row splits its literal because a hex escape would otherwise
    // take the following b as another digit.
    const struct {
        const char* name;
        const wchar_t* text;
    } rows[] = {
        {"backslash", L"a\\b"}, {"slash", L"a/b"},     {"colon", L"a:b"},
        {"asterisk", L"a*b"},   {"question", L"a?b"},  {"quote", L"a\"b"},
        {"less", L"a<b"},       {"greater", L"a>b"},   {"bar", L"a|b"},
        {"tab", L"a\tb"},       {"carriage return", L"a\rb"}, {"line feed", L"a\nb"},
        {"other control", L"a\x1f" L"b"},
    };
    HDATADISKFILE folder = Folder(nullptr, L"folder");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CheckIllegalCharacters(row.text), ORV_ERR_ILLEGAL_CHARACTER);
        MST_SetLastError(disk_, ORV_OK);
        EXPECT_EQ(MST_CreateDatadiskFolder(disk_, nullptr, row.text), kBad);
        EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_ILLEGAL_CHARACTER);
        EXPECT_EQ(MST_FindDatadiskFile(disk_, nullptr, row.text), kBad);
        EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_ILLEGAL_CHARACTER);
        // With the backslash row the path would be folder\a\b, three legal names. Creating it
        // would succeed and leave a child in the folder, which the final check expects to be
        // empty.
        if (row.text[1] != L'\\') {  // a backslash splits a path instead
            const std::wstring path = std::wstring(L"folder\\") + row.text;
            EXPECT_EQ(MST_CreateFullPathDatadiskFolder(disk_, path.c_str()), kBad);
            EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_ILLEGAL_CHARACTER);
            EXPECT_EQ(MST_FindFullPathDatadiskFile(disk_, path.c_str(), nullptr), kBad);
            EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_ILLEGAL_CHARACTER);
        }
        EXPECT_EQ(MST_RenameDatadiskFile(disk_, folder, row.text), kBad);
        EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_ILLEGAL_CHARACTER);
    }
    // The bare check lets null through as "nothing illegal", so rejecting null names is left to
    // the calls that use it. The semicolon also passes here, though it is replaced by an
    // underscore when the name is stored.
    EXPECT_EQ(CheckIllegalCharacters(nullptr), 0u);
    EXPECT_EQ(CheckIllegalCharacters(L"a;b.[x]&'~!#$%^()+=,"), 0u);
    // The single unchanged name at the root shows that the refused creates added nothing and the
    // refused renames did not touch the folder.
    EXPECT_EQ(Children(nullptr), std::vector<std::wstring>{L"folder"});
    EXPECT_EQ(Children(folder), std::vector<std::wstring>{});
}

// Names are unique within a folder regardless of case, only folders can take children, and the
// name stored may differ from the one asked for.
TEST_F(DatadiskTest, CreateFolder)
{
    HDATADISKFILE a = Folder(nullptr, L"New Folder");
    MST_SetLastError(disk_, ORV_OK);
    EXPECT_EQ(MST_CreateDatadiskFolder(disk_, nullptr, L"New Folder"), kBad);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_NAME_EXISTS);
    EXPECT_EQ(MST_CreateDatadiskFolder(disk_, nullptr, L"new folder"), kBad);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_NAME_EXISTS);
    EXPECT_EQ(MST_CreateDatadiskFolder(disk_, nullptr, L""), kBad);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_INVALID_PARAMETER);
    EXPECT_EQ(MST_CreateDatadiskFolder(disk_, nullptr, nullptr), kBad);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_INVALID_PARAMETER);
    // Files hold no children.
    HDATADISKFILE file = AddFile(a, L"f.txt");
    // A file given as parent is reported as not found, not as a bad parameter.
    EXPECT_EQ(MST_CreateDatadiskFolder(disk_, file, L"x"), kBad);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_NOT_FOUND);
    EXPECT_EQ(MST_GetChildDatadiskFile(disk_, file), nullptr);

    // The semicolon is stored as an underscore, so the find data, the disc path and later lookups
    // all use x_y.
    HDATADISKFILE sub = Folder(a, L"x;y");
    WIN32_FIND_DATAW fd{};
    ASSERT_EQ(MST_GetFindDataDatadiskFile(disk_, sub, &fd), ORV_OK);
    EXPECT_STREQ(fd.cFileName, L"x_y");
    EXPECT_EQ(fd.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(fd.nFileSizeLow, 0u);
    // A new folder is given a creation time. Testing the high half is enough, since it is non-zero
    // for any present-day FILETIME.
    EXPECT_NE(fd.ftCreationTime.dwHighDateTime, 0u);
    EXPECT_EQ(Path(sub), L"New Folder\\x_y");
    EXPECT_EQ(MST_GetParentDatadiskFile(disk_, sub), a);
    // Null stands for the root both as an argument and as a result, so a top-level node has a null
    // parent without that being an error.
    EXPECT_EQ(MST_GetParentDatadiskFile(disk_, a), nullptr);
    EXPECT_EQ(MST_FindDatadiskFile(disk_, a, L"X_Y"), sub);
    // A legal name that isn't there gives null, while a name that cannot be searched for gives
    // kBad with an error. Callers have to tell the two apart.
    EXPECT_EQ(MST_FindDatadiskFile(disk_, a, L"missing"), nullptr);
    EXPECT_EQ(MST_FindDatadiskFile(disk_, nullptr, L""), kBad);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_INVALID_PARAMETER);

    const std::wstring longName = std::wstring(130, L'L');
    // An overlong name is cut to 108 characters on creation without a refusal. Rename is stricter
    // and turns down 109.
    HDATADISKFILE cut = Folder(nullptr, longName);
    EXPECT_EQ(Name(cut), std::wstring(108, L'L'));
    ExpectConsistent();
}

// Path lookup and path creation treat separators differently. Lookup refuses a leading or doubled
// backslash, while creation skips them, so \a\\e\f makes a\e\f. Creation passes through folders
// that already exist but demands that the last part is new.
TEST_F(DatadiskTest, FullPaths)
{
    HDATADISKFILE c = MST_CreateFullPathDatadiskFolder(disk_, L"a\\b\\c");
    ASSERT_NE(c, kBad);
    EXPECT_EQ(Path(c), L"a\\b\\c");
    AddFile(MST_GetParentDatadiskFile(disk_, c), L"file.txt");

    struct Row {
        const char* name;
        const wchar_t* path;
        const wchar_t* found;  // disc path, or null when refused
        unsigned long error;
    };
    const Row finds[] = {
        {"exact", L"a\\b\\c", L"a\\b\\c", 0},
        {"any case", L"A\\B\\C", L"a\\b\\c", 0},
        {"a file", L"a\\b\\file.txt", L"a\\b\\file.txt", 0},
        {"leading backslash", L"\\a\\b", nullptr, ORV_ERR_NOT_FOUND},
        {"doubled backslash", L"a\\\\b", nullptr, ORV_ERR_NOT_FOUND},
        {"missing", L"a\\x", nullptr, ORV_ERR_NOT_FOUND},
        {"below a file", L"a\\b\\file.txt\\x", nullptr, ORV_ERR_NOT_FOUND},
        {"empty", L"", nullptr, ORV_ERR_NOT_FOUND},
        {"illegal last", L"a\\b?", nullptr, ORV_ERR_ILLEGAL_CHARACTER},
    };
    for (const Row& row : finds) {
        SCOPED_TRACE(row.name);
        MST_SetLastError(disk_, ORV_OK);
        WIN32_FIND_DATAW fd{};
        // Unlike the search within one folder, which returns null for a missing name, the path
        // search returns kBad and sets ORV_ERR_NOT_FOUND.
        HDATADISKFILE n = MST_FindFullPathDatadiskFile(disk_, row.path, &fd);
        if (row.found) {
            ASSERT_NE(n, kBad);
            EXPECT_EQ(Path(n), row.found);
            // The find data carries the stored spelling, so searching for A\B\C fills in "c".
            EXPECT_EQ(std::wstring(fd.cFileName), Name(n));
            EXPECT_EQ(MST_GetLastError(disk_), ORV_OK);
        } else {
            EXPECT_EQ(n, kBad);
            EXPECT_EQ(MST_GetLastError(disk_), row.error);
        }
    }
    EXPECT_EQ(MST_FindFullPathDatadiskFile(disk_, nullptr, nullptr), kBad);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_INVALID_PARAMETER);

    // A trailing backslash leaves an empty last part and is refused before a\new comes into being.
    // An existing file blocks the path both in the middle and at the end, the latter even in other
    // case.
    const Row creates[] = {
        {"existing last", L"a\\b", nullptr, ORV_ERR_NAME_EXISTS},
        {"a file on the way", L"a\\b\\file.txt\\d", nullptr, ORV_ERR_NAME_EXISTS},
        {"existing file as last", L"a\\b\\FILE.TXT", nullptr, ORV_ERR_NAME_EXISTS},
        {"trailing backslash", L"a\\new\\", nullptr, ORV_ERR_INVALID_PARAMETER},
        {"empty", L"", nullptr, ORV_ERR_INVALID_PARAMETER},
        {"illegal on the way", L"a\\x*y\\z", nullptr, ORV_ERR_ILLEGAL_CHARACTER},
        {"new under existing", L"a\\b\\d", L"a\\b\\d", 0},
        {"doubled and leading backslashes", L"\\a\\\\e\\f", L"a\\e\\f", 0},
    };
    for (const Row& row : creates) {
        SCOPED_TRACE(row.name);
        MST_SetLastError(disk_, ORV_OK);
        HDATADISKFILE n = MST_CreateFullPathDatadiskFolder(disk_, row.path);
        if (row.found) {
            ASSERT_NE(n, kBad);
            EXPECT_EQ(Path(n), row.found);
        } else {
            EXPECT_EQ(n, kBad);
            EXPECT_EQ(MST_GetLastError(disk_), row.error);
        }
    }
    // Nothing was made by the refused calls.
    EXPECT_EQ(Children(nullptr), std::vector<std::wstring>{L"a"});
    // Only b and e may be here: "new" would mean the trailing-backslash path was half built before
    // it was refused.
    EXPECT_EQ(Children(MST_FindFullPathDatadiskFile(disk_, L"a", nullptr)),
              (std::vector<std::wstring>{L"b", L"e"}));
    ExpectConsistent();
}

// The room for a new name is 256 minus the longest path that runs through the node, plus the
// node's present name length, capped at 108. For the deep file that is 256 - 250 + 10 = 16; for
// the root file it would be 256, so the cap applies.
TEST_F(DatadiskTest, PossibleRenameLength)
{
    // A file whose disc path has 250 characters and whose name has 10.
    HDATADISKFILE a = Folder(nullptr, std::wstring(100, L'a'));
    HDATADISKFILE b = Folder(a, std::wstring(100, L'b'));
    HDATADISKFILE c = Folder(b, std::wstring(37, L'c'));
    HDATADISKFILE deep = AddFile(c, L"0123456789");
    // 100 + 1 + 100 + 1 + 37 + 1 + 10 = 250. The expected lengths in the table are worked out from
    // this sum, so the test stops if it is off.
    ASSERT_EQ(Path(deep).size(), 250u);
    HDATADISKFILE root = AddFile(nullptr, L"abcdefghij");
    struct Row {
        const char* name;
        HDATADISKFILE node;
        unsigned short length;
    };
    const Row rows[] = {
        {"deep file", deep, 16},
        {"root file", root, 108},
        {"folder over the deep file: 256 - 250 + 37", c, 43},
        {"top folder: 256 - 250 + 100", a, 106},
        {"empty folder at the root", Folder(nullptr, L"empty"), 108},
        {"null", nullptr, 0},
        {"all ones", kBad, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MST_GetPossibleRenameLength(row.node), row.length);
    }
}

TEST_F(DatadiskTest, RenameRefusals)
{
    HDATADISKFILE folder = Folder(nullptr, L"folder");
    HDATADISKFILE file = AddFile(folder, L"file.txt");
    AddFile(folder, L"other.txt");
    struct Row {
        const char* name;
        std::wstring newName;
        unsigned long error;
    };
    const Row rows[] = {
        {"own name", L"file.txt", ORV_ERR_NAME_EXISTS},
        {"own name other case", L"FILE.TXT", ORV_ERR_NAME_EXISTS},
        {"sibling's name", L"Other.txt", ORV_ERR_NAME_EXISTS},
        {"109 characters", std::wstring(109, L'n'), ORV_ERR_PATH_TOO_LONG},
        {"empty", L"", ORV_ERR_INVALID_PARAMETER},
        {"illegal", L"a<b", ORV_ERR_ILLEGAL_CHARACTER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MST_SetLastError(disk_, ORV_OK);
        EXPECT_EQ(MST_RenameDatadiskFile(disk_, file, row.newName.c_str()), kBad);
        EXPECT_EQ(MST_GetLastError(disk_), row.error);
        EXPECT_EQ(Name(file), L"file.txt");
    }
    EXPECT_EQ(MST_RenameDatadiskFile(disk_, file, nullptr), kBad);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Children(folder), (std::vector<std::wstring>{L"file.txt", L"other.txt"}));
    ExpectConsistent();
}

TEST_F(DatadiskTest, RenameResortsAndCarriesTheSubtree)
{
    HDATADISKFILE a = Folder(nullptr, L"a");
    Folder(nullptr, L"m");
    HDATADISKFILE sub = Folder(a, L"sub");
    HDATADISKFILE leaf = AddFile(sub, L"leaf.txt");

    // Rename returns the same handle, so handles held by callers stay usable while the node moves
    // to its new sorted place and the paths below it change.
    EXPECT_EQ(MST_RenameDatadiskFile(disk_, a, L"z"), a);
    EXPECT_EQ(Children(nullptr), (std::vector<std::wstring>{L"m", L"z"}));
    EXPECT_EQ(Path(leaf), L"z\\sub\\leaf.txt");

    // The children follow the stored name, not the name asked for.
    EXPECT_EQ(MST_RenameDatadiskFile(disk_, a, L"a;b"), a);
    EXPECT_EQ(Name(a), L"a_b");
    EXPECT_EQ(Path(sub), L"a_b\\sub");
    EXPECT_EQ(Path(leaf), L"a_b\\sub\\leaf.txt");
    EXPECT_EQ(MST_FindFullPathDatadiskFile(disk_, L"a_b\\sub\\leaf.txt", nullptr), leaf);

    // A changed name that clashes by hash gets a counter.
    HDATADISKFILE other = Folder(nullptr, L"other");
    // Asking for a taken name outright is refused, but here a;b becomes a_b only through
    // substitution, and that clash is resolved by appending 0 instead of failing.
    EXPECT_EQ(MST_RenameDatadiskFile(disk_, other, L"a;b"), other);
    EXPECT_EQ(Name(other), L"a_b0");
    EXPECT_EQ(Children(nullptr), (std::vector<std::wstring>{L"a_b", L"a_b0", L"m"}));
    ExpectConsistent();
}

TEST_F(DatadiskTest, RenameUndoneWhenTheCounterPushesAPathOverTheLimit)
{
    // folder "x;y" (stored x_y) holds a leaf path of exactly 256 characters; a sibling "x_y" makes
    // a rename to "x;y" end as "x_y0", one character longer.
    HDATADISKFILE clash = Folder(nullptr, L"x_y");
    HDATADISKFILE f = Folder(nullptr, L"xyz");
    HDATADISKFILE mid = Folder(f, std::wstring(100, L'm'));
    HDATADISKFILE leafFolder = Folder(mid, std::wstring(100, L'n'));
    // Leaves 50 characters for the file name: 3 + 1 + 100 + 1 + 100 + 1 + 50 = 256, exactly at the
    // limit.
    HDATADISKFILE leaf = AddFile(leafFolder, std::wstring(256 - 3 - 1 - 100 - 1 - 100 - 1, L'l'));
    ASSERT_EQ(Path(leaf).size(), 256u);
    const std::wstring oldLeafPath = Path(leaf);

    // "x;y" is as long as "xyz", so the requested name fits by itself. The limit is crossed only
    // once the clash turns it into x_y0, giving 257, and by then name, paths and sort position all
    // have to be back as they were.
    EXPECT_EQ(MST_RenameDatadiskFile(disk_, f, L"x;y"), kBad);
    EXPECT_EQ(MST_GetLastError(disk_), ORV_ERR_PATH_TOO_LONG);
    EXPECT_EQ(Name(f), L"xyz");
    EXPECT_EQ(Path(leaf), oldLeafPath);
    EXPECT_EQ(Children(nullptr), (std::vector<std::wstring>{L"x_y", L"xyz"}));
    (void)clash;
    ExpectConsistent();
}

// Each row breaks one rule of the move and must leave the node's path as it was. The path row has
// to stay last, because the error names read after the loop belong to it.
TEST_F(DatadiskTest, MoveRefusals)
{
    HDATADISKFILE a = Folder(nullptr, L"a");
    HDATADISKFILE sub = Folder(a, L"sub");
    HDATADISKFILE subsub = Folder(sub, L"subsub");
    HDATADISKFILE file = AddFile(a, L"file.txt");
    HDATADISKFILE b = Folder(nullptr, L"b");
    AddFile(b, L"FILE.TXT");
    HDATADISKFILE longB = Folder(b, std::wstring(100, L'L'));
    HDATADISKFILE longC = Folder(longB, std::wstring(100, L'M'));
    // Moved under longC, whose path has 1 + 1 + 100 + 1 + 100 = 203 characters, this folder alone
    // would fit at 203 + 1 + 50 = 254. Its 10-character file pushes the total to 265, so the check
    // must look at the whole subtree.
    HDATADISKFILE bigSub = Folder(a, std::wstring(50, L'S'));
    AddFile(bigSub, std::wstring(10, L'q'));

    struct Row {
        const char* name;
        HDATADISKFILE node;
        HDATADISKFILE target;
        bool nullFindData;
        unsigned long rc;
    };
    const Row rows[] = {
        {"into its own folder", file, a, false, ORV_ERR_MOVE_SAME_FOLDER},
        {"root node to the root", a, nullptr, false, ORV_ERR_MOVE_SAME_FOLDER},
        {"into itself", sub, sub, false, ORV_ERR_MOVE_INTO_ITSELF},
        {"into its subfolder", a, subsub, false, ORV_ERR_MOVE_INTO_ITSELF},
        {"onto a file", sub, file, false, ORV_ERR_MOVE_TARGET_NOT_FOLDER},
        {"name taken in the target", file, b, false, ORV_ERR_NAME_EXISTS},
        {"null find data", sub, b, true, ORV_ERR_INVALID_PARAMETER},
        {"path too long", bigSub, longC, false, ORV_ERR_PATH_TOO_LONG},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MST_SetLastError(disk_, ORV_OK);
        WIN32_FIND_DATAW fd{};
        // The move takes find data for the node, so it is fetched afresh per row; the null row
        // passes a null pointer in its place to an otherwise legal move.
        MST_GetFindDataDatadiskFile(disk_, row.node, &fd);
        const std::wstring before = Path(row.node);
        EXPECT_EQ(MST_MoveDatadiskFile(disk_, row.node, row.target, row.nullFindData ? nullptr : &fd), row.rc);
        EXPECT_EQ(MST_GetLastError(disk_), row.rc);
        EXPECT_EQ(Path(row.node), before);
    }
    wchar_t src[260], dst[260];
    MST_GetErrorFileName(disk_, src);
    MST_GetErrorTargetPath(disk_, dst);
    EXPECT_EQ(std::wstring(src), std::wstring(50, L'S'));
    // Both error strings describe the node that was to be moved: its bare name, then its current
    // disc path under a, not a path below the target.
    EXPECT_EQ(std::wstring(dst), L"a\\" + std::wstring(50, L'S'));
    ExpectConsistent();
}

// Moving a folder takes its contents along, sorts it among its new siblings and rewrites the paths
// below it, while the handles stay the same.
TEST_F(DatadiskTest, MoveCarriesTheSubtree)
{
    HDATADISKFILE a = Folder(nullptr, L"a");
    HDATADISKFILE sub = Folder(a, L"sub");
    HDATADISKFILE leaf = AddFile(sub, L"leaf.txt");
    HDATADISKFILE b = Folder(nullptr, L"b");
    AddFile(b, L"zz");
    AddFile(b, L"aa");
    WIN32_FIND_DATAW fd{};

    ASSERT_EQ(MST_GetFindDataDatadiskFile(disk_, sub, &fd), ORV_OK);
    ASSERT_EQ(MST_MoveDatadiskFile(disk_, sub, b, &fd), ORV_OK);
    EXPECT_EQ(Children(b), (std::vector<std::wstring>{L"aa", L"sub", L"zz"}));
    EXPECT_EQ(Children(a), std::vector<std::wstring>{});
    EXPECT_EQ(MST_GetParentDatadiskFile(disk_, sub), b);
    EXPECT_EQ(Path(leaf), L"b\\sub\\leaf.txt");

    // The find data still describes sub, whose name has not changed, so it can serve a second
    // time. A null target means the root.
    ASSERT_EQ(MST_MoveDatadiskFile(disk_, sub, nullptr, &fd), ORV_OK);
    EXPECT_EQ(Children(nullptr), (std::vector<std::wstring>{L"a", L"b", L"sub"}));
    EXPECT_EQ(Path(leaf), L"sub\\leaf.txt");

    // Another node is moved now, so the find data has to be filled again.
    ASSERT_EQ(MST_GetFindDataDatadiskFile(disk_, leaf, &fd), ORV_OK);
    ASSERT_EQ(MST_MoveDatadiskFile(disk_, leaf, a, &fd), ORV_OK);
    EXPECT_EQ(Path(leaf), L"a\\leaf.txt");
    // Taking out its last child leaves the folder itself in place, just empty.
    EXPECT_EQ(MST_GetChildDatadiskFile(disk_, sub), nullptr);

    // A root folder with children moved into a folder: the longest leaf path is what counts.
    HDATADISKFILE deepTarget = Folder(Folder(nullptr, std::wstring(100, L'T')), std::wstring(100, L'U'));
    HDATADISKFILE root = Folder(nullptr, std::wstring(30, L'R'));
    AddFile(root, std::wstring(20, L'x'));  // 30 + 1 + 20 = 51; 201 + 1 + 51 = 253
    ASSERT_EQ(MST_GetFindDataDatadiskFile(disk_, root, &fd), ORV_OK);
    EXPECT_EQ(MST_MoveDatadiskFile(disk_, root, deepTarget, &fd), ORV_OK);
    HDATADISKFILE root2 = Folder(nullptr, std::wstring(30, L'W'));
    AddFile(root2, std::wstring(30, L'x'));  // 201 + 1 + 61 = 263
    ASSERT_EQ(MST_GetFindDataDatadiskFile(disk_, root2, &fd), ORV_OK);
    // The folder alone would fit, 201 + 1 + 30 = 232, so the refusal comes from the file inside
    // it. Its name differs from the folder moved there before, which rules out a name clash as the
    // cause.
    EXPECT_EQ(MST_MoveDatadiskFile(disk_, root2, deepTarget, &fd), ORV_ERR_PATH_TOO_LONG);
    ExpectConsistent();
}

}  // namespace
}  // namespace test
}  // namespace orv
