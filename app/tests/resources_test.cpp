// The program's resources: every bitmap at its size, the main menu and accelerators, the
// dialogs of the shell with their controls, the string table's fixed texts.
#include "kelvas_fixture.h"

#include "afxwin.h"
#include "resource.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// A run of consecutive resource ids whose bitmaps share one size. Both ends belong to the run, so
// a single bitmap has first equal to last.
struct BitmapRange {
    const char* name;
    UINT first, last;
    int width, height;
};

// Walks each range id by id and compares the loaded size with the row's. The trace names the row
// and the id, because the checks inside the loop would not tell which bitmap failed.
TEST(Resources, EveryBitmapLoadsAtItsSize)
{
    // Ids that lie side by side are split into rows wherever the width changes: 5013 is 31 wide,
    // 5014 and 5015 are 26, and 5016 is 31 again. The rows need not be in id order. A new bitmap
    // of another size needs its own row.
    const BitmapRange ranges[] = {
        {"previous and next faces", 5013, 5013, 31, 23},
        {"play, stop, mute, pause faces", 5014, 5015, 26, 23},
        {"next face", 5016, 5016, 31, 23},
        {"mute, pause, sound faces", 5017, 5019, 26, 23},
        {"previous focus", 5057, 5057, 31, 23},
        {"player focus", 5058, 5059, 26, 23},
        {"next focus", 5060, 5060, 31, 23},
        {"player focus 2", 5061, 5063, 26, 23},
        {"previous pressed", 5064, 5064, 31, 23},
        {"player pressed", 5065, 5066, 26, 23},
        {"next pressed", 5067, 5067, 31, 23},
        {"player pressed 2", 5068, 5070, 26, 23},
        {"previous disabled", 5071, 5071, 31, 23},
        {"player disabled", 5072, 5073, 26, 23},
        {"next disabled", 5074, 5074, 31, 23},
        {"disc and settings buttons", 5078, 5101, 26, 23},
        {"mode images", 5047, 5051, 16, 16},
        {"top band", 5169, 5169, 1, 19},
        {"top band end", 5170, 5170, 65, 19},
        {"standard start-up picture", 5029, 5029, 421, 342},
        {"advanced start-up picture", 5030, 5030, 421, 492},
        {"mode buttons", 5031, 5042, 389, 38},
        {"pressed mode buttons", 5052, 5056, 389, 38},
        {"footer faces", 5177, 5179, 67, 21},
        {"splitter add and delete", 5027, 5028, 28, 37},
        {"splitter faces", 5125, 5128, 28, 37},
        {"order buttons", 5010, 5011, 70, 17},
        {"order button hot, pressed", 5139, 5140, 70, 17},
        {"order button hot, pressed 2", 5142, 5143, 70, 17},
        {"Write button", 5004, 5004, 55, 55},
        {"Write and Make Image faces", 5117, 5123, 55, 55},
    };
    // A null name gives the module of the running executable, so the program's resources must be
    // linked into the test program itself.
    HINSTANCE inst = ::GetModuleHandleW(nullptr);
    for (const BitmapRange& r : ranges) {
        for (UINT id = r.first; id <= r.last; ++id) {
            SCOPED_TRACE(std::string(r.name) + " " + std::to_string(id));
            // Zero for width and height, without LR_DEFAULTSIZE, makes LoadImage keep the
            // resource's own size. Passing the expected size here would scale the bitmap and make
            // the checks below pass for a wrong picture.
            HBITMAP bmp = (HBITMAP)::LoadImageW(inst, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR);
            // A missing id ends the whole test here. Going on would only compare the zeros of an
            // unfilled BITMAP.
            ASSERT_NE(nullptr, bmp);
            BITMAP info{};
            ::GetObjectW(bmp, sizeof info, &info);
            EXPECT_EQ(r.width, info.bmWidth);
            EXPECT_EQ(r.height, info.bmHeight);
            ::DeleteObject(bmp);
        }
    }
}

// Hot, pressed and disabled faces of a tool-bar button differ from its normal face, and the
// footer's edge columns from its stretched middle.
TEST(Resources, FacesOfOneButtonDiffer)
{
    HINSTANCE inst = ::GetModuleHandleW(nullptr);
    // Returns the colours row by row from the top, left to right, so the pixel at (x, y) stands at
    // index y * width + x. The result is empty when the bitmap does not load, and callers check
    // for that before they index it.
    auto pixels = [&](UINT id) {
        // A DIB section keeps the colours stored in the resource. A bitmap converted to the
        // display's format could make two close shades equal on a display of low depth.
        HBITMAP bmp = (HBITMAP)::LoadImageW(inst, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
        std::vector<COLORREF> out;
        if (!bmp) return out;
        HDC dc = ::CreateCompatibleDC(nullptr);
        // The object selected before is put back after the reading, since a bitmap cannot be
        // deleted while a device context holds it.
        HGDIOBJ old = ::SelectObject(dc, bmp);
        BITMAP info{};
        ::GetObjectW(bmp, sizeof info, &info);
        for (int y = 0; y < info.bmHeight; ++y)
            for (int x = 0; x < info.bmWidth; ++x) out.push_back(::GetPixel(dc, x, y));
        ::SelectObject(dc, old);
        ::DeleteDC(dc);
        ::DeleteObject(bmp);
        return out;
    };
    // Erase: normal, pressed, hot, disabled.
    std::vector<std::vector<COLORREF>> faces = {pixels(5078), pixels(5080), pixels(5079), pixels(5081)};
    // Compares each pair once, j starting after i: four faces give six comparisons.
    for (size_t i = 0; i < faces.size(); ++i) {
        // An empty face would count as different from a loaded one, so a bitmap that failed to
        // load must stop the test before its comparisons can pass.
        ASSERT_FALSE(faces[i].empty());
        for (size_t j = i + 1; j < faces.size(); ++j) EXPECT_NE(faces[i], faces[j]) << i << " vs " << j;
    }
    // The three footer bitmaps are read through their top row, which is indexes 0 to 66 at a width
    // of 67.
    for (UINT id : {5177u, 5178u, 5179u}) {
        std::vector<COLORREF> f = pixels(id);
        // 67 by 21 makes 1407 pixels. The check also covers the fixed indexes used below.
        ASSERT_EQ(67u * 21u, f.size());
        // The first and last columns match, the second column differs from the first, and column
        // 33 in the middle has the colour of the second. That is one column of edge on either side
        // of an even middle.
        EXPECT_EQ(f[0], f[66]) << id;
        EXPECT_NE(f[0], f[1]) << id;
        EXPECT_EQ(f[1], f[33]) << id;
    }
    // Index 30 lies in the top row's middle part, so these two lines compare the middles of
    // neighbouring bitmaps and not their edges.
    EXPECT_NE(pixels(5177)[30], pixels(5178)[30]);
    EXPECT_NE(pixels(5178)[30], pixels(5179)[30]);
}

TEST(Resources, IconHasBothSizes)
{
    HINSTANCE inst = ::GetModuleHandleW(nullptr);
    // The size asked for is passed to LoadImage, unlike for the bitmaps above, because one icon
    // resource can hold several images.
    for (int size : {16, 32}) {
        HICON icon = (HICON)::LoadImageW(inst, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, size, size, 0);
        ASSERT_NE(nullptr, icon) << size;
        ICONINFO ii{};
        // GetIconInfo hands out new copies of the icon's bitmaps. They belong to the caller and
        // are deleted below, apart from the icon itself.
        ASSERT_TRUE(::GetIconInfo(icon, &ii));
        BITMAP bm{};
        ::GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof bm, &bm);
        // Only the width is compared. An icon without a colour bitmap keeps both its masks one
        // above the other in hbmMask, so its height would be twice the size while its width stays
        // right.
        EXPECT_EQ(size, bm.bmWidth);
        if (ii.hbmColor) ::DeleteObject(ii.hbmColor);
        ::DeleteObject(ii.hbmMask);
        ::DestroyIcon(icon);
    }
}

// Flattens the loaded menu into rows of path, id and text, and compares them one by one with the
// table. An entry that is moved, renamed, added or removed therefore has to be changed here too.
TEST(Resources, MainMenuMatchesItsTable)
{
    // The path holds zero-based positions from the menu bar down: {1, 0, 4} is position 4 in the
    // submenu at position 0 of the second top-level menu.
    struct Row {
        std::vector<int> path;
        // 0 marks a row that opens a submenu and so has no command of its own.
        UINT id;
        const wchar_t* text;
    };
    // A submenu's row stands before the rows of its entries, in the order ReadMenu returns them.
    // Some positions have no row, such as {0, 5} between {0, 4} and {0, 6}, yet they count in the
    // numbering of the entries after them.
    const Row expected[] = {
        {{0}, 0, L"&File"},
        {{0, 0}, ID_MODE_AUDIO_CD, L"&Audio CD"},
        {{0, 1}, ID_MODE_DATA_DISC, L"&Data CD/DVD"},
        {{0, 2}, ID_MODE_DISC_BACKUP, L"Disc &BackUp"},
        {{0, 3}, ID_MODE_DISC_TO_IMAGE, L"Disc &To Image"},
        {{0, 4}, ID_MODE_IMAGE_TO_DISC, L"&Image To Disc"},
        {{0, 6}, ID_SAVE_DATA_PROJECT, L"&Save Data Project"},
        {{0, 7}, ID_OPEN_DATA_PROJECT, L"&Open Data Project"},
        {{0, 9}, ID_APP_EXIT, L"E&xit"},
        {{1}, 0, L"&View"},
        {{1, 0}, 0, L"&Source Pane"},
        {{1, 0, 0}, ID_SOURCE_VIEW_ICONS, L"&Icon"},
        {{1, 0, 1}, ID_SOURCE_VIEW_LIST, L"&List"},
        {{1, 0, 2}, ID_SOURCE_VIEW_DETAILS, L"&Details"},
        {{1, 0, 4}, ID_SOURCE_SHOW_TREE, L"Show &Tree"},
        {{1, 0, 5}, ID_SOURCE_UP_FOLDER, L"&Up Folder"},
        {{1, 1}, 0, L"&Target Pane"},
        {{1, 1, 0}, ID_TARGET_VIEW_ICONS, L"&Icon"},
        {{1, 1, 1}, ID_TARGET_VIEW_LIST, L"&List"},
        {{1, 1, 2}, ID_TARGET_VIEW_DETAILS, L"&Details"},
        {{1, 1, 4}, ID_TARGET_SHOW_TREE, L"Show &Tree"},
        {{1, 1, 5}, ID_TARGET_UP_FOLDER, L"&Up Folder"},
        {{1, 2}, ID_DIVIDE_CENTER, L"Divide in &center"},
        {{1, 4}, 59392, L"Show/Hide T&ool Bar"},
        {{1, 5}, 59393, L"Show/Hide Status &Bar"},
        {{1, 7}, ID_REFRESH, L"&Refresh"},
        {{2}, 0, L"&Disc"},
        {{2, 0}, ID_DISC_INFO, L"Disc &Information"},
        {{2, 1}, ID_EJECT_DISC, L"&Eject Disc"},
        {{2, 2}, ID_BOOTABLE_DISC, L"&Bootable Disc"},
        {{2, 4}, ID_RECORD_TO_DISC, L"&Record to Disc"},
        {{2, 5}, ID_CREATE_IMAGE_FILE, L"&Create Image File"},
        {{2, 7}, ID_ERASE_DISC, L"E&rase Disc"},
        {{3}, 0, L"&Settings"},
        {{3, 0}, 0, L"Settings for &Each Mode"},
        {{3, 0, 0}, ID_SETTINGS_AUDIO_CD, L"&Audio CD"},
        {{3, 0, 1}, ID_SETTINGS_DATA_DISC, L"&Data CD/DVD"},
        {{3, 0, 2}, ID_SETTINGS_DISC_BACKUP, L"Disc &Backup"},
        {{3, 0, 3}, ID_SETTINGS_IMAGE_TO_DISC, L"&Image To Disc"},
        {{3, 1}, ID_APP_OPTION, L"Settings for &Application"},
        {{4}, 0, L"&Help"},
        {{4, 0}, ID_APP_HELP, L"&Help"},
        {{4, 2}, 57664, L"&About VORANTE Platterforge..."},
    };
    HMENU menu = ::LoadMenuW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
    ASSERT_NE(nullptr, menu);
    // The rows outlive the menu, which is destroyed before the first check that could leave the
    // test early.
    std::vector<uidriver::MenuRow> rows = uidriver::ReadMenu(menu);
    ::DestroyMenu(menu);
    // The counts must agree before the loop, which uses one index for both lists and would
    // otherwise read past the end of the table.
    ASSERT_EQ(sizeof expected / sizeof expected[0], rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].path, rows[i].path);
        EXPECT_EQ(expected[i].id, rows[i].id);
        EXPECT_EQ(std::wstring(expected[i].text), rows[i].text);
    }
}

// Compares the accelerators as sets of key, modifiers and command, so their order in the resource
// does not matter, while a missing or an extra key does.
TEST(Resources, AcceleratorsMatchTheirTable)
{
    struct Key {
        WORD key;
        BYTE mods;  // FCONTROL, FSHIFT, FALT
        WORD id;
    };
    // One command may have several keys: ID_EDIT_UNDO is on Ctrl+Z and on Alt+Backspace, and both
    // rows stay separate in the set because their keys differ.
    const Key expected[] = {
        {'A', FCONTROL, ID_SELECT_ALL},   {'C', FCONTROL, ID_LIST_COPY},      {'V', FCONTROL, ID_LIST_PASTE},
        {'X', FCONTROL, ID_LIST_CUT},     {'N', FCONTROL, ID_FILE_NEW},       {'O', FCONTROL, ID_FILE_OPEN},
        {'S', FCONTROL, ID_FILE_SAVE},    {'Z', FCONTROL, ID_EDIT_UNDO},      {VK_BACK, FALT, ID_EDIT_UNDO},
        {VK_DELETE, FSHIFT, ID_EDIT_CUT}, {VK_INSERT, FCONTROL, ID_EDIT_COPY}, {VK_INSERT, FSHIFT, ID_EDIT_PASTE},
        {VK_F6, 0, ID_NEXT_PANE},         {VK_F6, FSHIFT, ID_PREV_PANE},
    };
    HACCEL accel = ::LoadAcceleratorsW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
    ASSERT_NE(nullptr, accel);
    ACCEL table[32];
    // Copies at most 32 entries and returns the number copied, which bounds the loop below. The
    // expected table has 14.
    int n = ::CopyAcceleratorTableW(accel, table, 32);
    ::DestroyAcceleratorTable(accel);
    std::set<std::pair<std::pair<WORD, BYTE>, WORD>> got, want;
    for (int i = 0; i < n; ++i) {
        // With FVIRTKEY the key is a virtual key code, as the table's VK_ constants need. The
        // letters fit as well, since the code of a letter key equals its capital letter.
        EXPECT_TRUE(table[i].fVirt & FVIRTKEY);
        // The mask keeps the three modifier bits and drops FVIRTKEY and FNOINVERT, which the table
        // does not list. Ctrl+A stored as FVIRTKEY | FCONTROL | FNOINVERT is 0x0B and becomes
        // 0x08, plain FCONTROL.
        got.insert({{table[i].key, (BYTE)(table[i].fVirt & (FCONTROL | FSHIFT | FALT))}, table[i].cmd});
    }
    for (const Key& k : expected) want.insert({{k.key, k.mods}, k.id});
    EXPECT_EQ(want, got);
}

TEST(Resources, FixedTextsOfTheStringTable)
{
    struct Row {
        UINT id;
        const wchar_t* text;
    };
    // Blanks and newlines are part of the texts. String 128 has the seven newline-separated fields
    // of an MFC document template, three of them empty, so losing one newline would shift the
    // fields after it. In ID_PLAY_NEXT the part before the newline is the status bar prompt and
    // the part after it the tool tip.
    const Row rows[] = {
        {57344, L"VORANTE Platterforge"},
        {128, L"Kelvas\n\nKelvas\n\n\nKelvas.Document\nKelvas.Document"},
        {IDS_REG_SETTINGS_KEY, L"Software\\Vorante\\Quorvane\\Kelvas\\Settings"},
        {IDS_REG_CURRENTWRITEMODE, L"CurrentWriteMode"},
        {IDS_REG_DATAHDDVDFILESYSTEM, L"DataHDDVDFileSystem"},
        {IDS_REG_BINARYIMGKELVASDIRPATHSIZE, L"BinaryImgKelvasDirPathSize"},
        {IDS_SWITCH_AUDIO, L"SendTo:AD"},
        {IDS_SWITCH_IMAGE, L"SendTo:ITD"},
        {IDS_MODE_DISC_TO_IMAGE, L"Disc to Image"},
        {IDS_ERR_UNEXPECTED, L"Unexpected error occurred.\n\n"},
        {IDS_ADVICE_GENERIC,
         L"Unexpected error occurred.\nPlease refer to the \"If an error occurred...\" chapter in the on-line help.\n"},
        {IDS_ERROR_CODE, L"Error Code:"},
        {ID_PLAY_NEXT, L"Moves to the next music file. \nNext"},
        {IDS_ADD_TO_TARGET, L"Adds data to target."},
        {IDS_ELAPSED_TIME, L"Elapsed time: "},
        {IDS_SIZE_AUTO_SCALE, L"Auto Scale"},
        {IDS_SIZE_DVD_85, L"DVD 8.5GB"},
        {IDS_USED_RATE, L"Used Rate:"},
        {IDC_WRITE_ORDER_DOWN, L"Down one in the order"},
        {IDS_TIP_BACKUP, L"Starting to backup the disc."},
    };
    for (const Row& r : rows) {
        CString s;
        // A missing string makes LoadString return false. The loop goes on, so one run reports
        // each row that is wrong.
        EXPECT_TRUE(s.LoadString(r.id)) << r.id;
        EXPECT_STREQ(r.text, (LPCWSTR)s) << r.id;
    }
}

// Each shell dialog opens from its template with its controls; a picture of each is kept.
TEST_F(KelvasTest, ShellDialogsOpenWithTheirControls)
{
    // The listed controls must exist, but a dialog may have more. The caption must match exactly,
    // including the blank at the end of "Reading Boot Image ".
    struct Dlg {
        UINT id;
        std::vector<int> controls;
        const wchar_t* caption;
    };
    const Dlg dialogs[] = {
        {IDD_ABOUTBOX, {IDOK}, L"About VORANTE Platterforge"},
        {IDD_MODE_SELECT,
         {IDC_MODE_PICTURE_ADVANCED, IDC_MODE_PICTURE_STANDARD, IDC_MODE_ADVANCED, IDCANCEL, IDC_MODE_AUDIO_CD,
          IDC_MODE_DATA_DISC, IDC_MODE_DISC_BACKUP, IDC_MODE_DISC_TO_IMAGE, IDC_MODE_IMAGE_TO_DISC, IDC_MODE_DONT_SHOW,
          IDC_MODE_TITLE, IDC_MODE_DESCRIPTION, IDC_MODE_STANDARD_LABEL, IDC_MODE_ADVANCED_LABEL, IDC_MODE_SPACER},
         L"VORANTE Platterforge - Startup Menu"},
        {IDD_APP_OPTION,
         {IDC_OPTION_TEMP_PATH, IDC_OPTION_BROWSE, IDC_OPTION_USE_WIN_TEMP, IDC_OPTION_HIDE_HIDDEN, IDC_OPTION_INITIALIZE,
          IDOK, IDCANCEL},
         L"Option settings"},
        {IDD_COMMON_CANCEL, {IDOK, IDCANCEL}, L"VORANTE Platterforge"},
        {IDD_DATA_WRITE_SET,
         {IDC_DATASET_DVD_BRIDGE, IDC_DATASET_DVD_UDF, IDC_DATASET_CD_JOLIET, IDC_DATASET_CD_BRIDGE, IDC_DATASET_MODE1,
          IDC_DATASET_MODE2, IDC_DATASET_TARGET_DRIVE, IDC_SETTINGS_VERIFY, IDC_DATASET_FILE_OPEN,
          IDC_DATASET_FULL_COMPARE, IDC_DATASET_CLOSE_DISC, IDC_DATASET_DEFAULT, IDOK, IDCANCEL},
         L"Data CD/DVD Settings"},
        {IDD_BOOT_DISC_SET,
         {IDC_BOOT_EMULATION, IDC_BOOT_FROM_FLOPPY, IDC_BOOT_FROM_FILE, IDC_BOOT_READ_FILE, IDC_BOOT_BROWSE,
          IDC_BOOT_PATH_LABEL, IDC_BOOT_PATH, IDC_BOOT_SHOW_FILE, IDC_BOOT_SAVE_TEXT, IDC_BOOT_SAVE,
          IDC_BOOT_SAVE_LABEL, IDC_BOOT_SAVE_PATH, IDC_BOOT_RESET, IDC_BOOT_NOTE, IDOK, IDCANCEL},
         L"Bootable Disc Settings"},
        {IDD_BOOT_IMAGE_PROGRESS, {IDC_BOOT_IMAGE_PROGRESS, IDC_BOOT_IMAGE_TEXT, IDCANCEL}, L"Reading Boot Image "},
        {IDD_COPY_WRITE_SET, {IDC_SETTINGS_VERIFY, IDOK, IDCANCEL}, L"Disc Backup Setting"},
        {IDD_COPY_RIGHT, {IDC_COPYRIGHT_DONT_SHOW, IDOK}, L"Copyright Information"},
    };
    for (const Dlg& d : dialogs) {
        SCOPED_TRACE(d.id);
        INT_PTR result = 0;
        // DoModal returns only when the dialog closes, so it runs on a thread of its own while
        // this thread finds, examines and closes the dialog.
        uidriver::UiThread ui([&] {
            // A plain CDialog shows the template as it stands, without the start-up code of the
            // program's own dialog classes.
            CDialog dlg(d.id);
            result = dlg.DoModal();
        });
        HWND h = uidriver::FindDialog(d.id);
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(std::wstring(d.caption), uidriver::GetText(h));
        for (int c : d.controls) EXPECT_NE(nullptr, uidriver::Control(h, c)) << c;
        EXPECT_TRUE(uidriver::SaveDialogPng(h, d.id, "open"));
        uidriver::Command(h, IDCANCEL);
        // The other thread writes result, so it may be read only after the join.
        ASSERT_TRUE(ui.Join());
        EXPECT_EQ(IDCANCEL, result);
    }
}

}  // namespace
