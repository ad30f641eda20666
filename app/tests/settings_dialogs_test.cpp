// The data, copy and bootable-disc settings, and the copyright notice: what each shows of the
// stored values, what OK and Cancel keep, and what the holders leave in the settings key.
#include "frame_rig.h"

#include "datadisc/boot_image.h"
#include "jobs/boot_disc_set_dlg.h"
#include "jobs/copy_right_dlg.h"
#include "jobs/copy_write_set_dlg.h"
#include "jobs/data_write_set_dlg.h"
#include "mountsim/floppy.h"
#include "orvfw_seams.h"
#include "shell/modes.h"
#include "uidriver/uidriver.h"

#include <commdlg.h>
#include <dbt.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// The key below HKEY_CURRENT_USER that the tests fill and read back. It has to stay the same text
// as the string IDS_REG_SETTINGS_KEY, which the resource test pins.
const wchar_t kKey[] = L"Software\\Vorante\\Quorvane\\Kelvas\\Settings";

// Writes one value as the program would find it from an earlier run. The key is created when it
// does not exist yet, so this also works right after the key was deleted.
void Store(const wchar_t* name, DWORD value)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                               nullptr));
    ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    ::RegCloseKey(key);
}

// -1 when the value is missing.
long long Stored(const wchar_t* name)
{
    DWORD value = 0, size = sizeof value, type = 0;
    // The type filter makes a value of another type fail like a missing one. A DWORD fits into
    // long long without a sign, so -1 cannot be mistaken for a stored number.
    if (::RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_REG_DWORD, &type, &value, &size) != ERROR_SUCCESS)
        return -1;
    return value;
}

bool Checked(HWND dlg, int id) { return ::IsDlgButtonChecked(dlg, id) == BST_CHECKED; }
bool Enabled(HWND dlg, int id) { return ::IsWindowEnabled(::GetDlgItem(dlg, id)) != FALSE; }
// Reads the control's own style bit. IsWindowVisible would also depend on whether the dialog
// around it is shown.
bool Visible(HWND dlg, int id) { return (::GetWindowLongW(::GetDlgItem(dlg, id), GWL_STYLE) & WS_VISIBLE) != 0; }
// Sets the state only: no BN_CLICKED reaches the dialog, and the other radio buttons of a group
// keep their state. Tests therefore clear one radio and set the other themselves.
void Check(HWND dlg, int id, bool on) { ::CheckDlgButton(dlg, id, on ? BST_CHECKED : BST_UNCHECKED); }

// Shows a dialog on a user-interface thread, lets act work on it from here, and returns the
// dialog's result.
INT_PTR RunDialog(UINT id, const std::function<INT_PTR()>& show, const std::function<void(HWND, uidriver::UiThread&)>& act)
{
    // A value that is neither IDOK nor IDCANCEL, so a result that was never set stands out in the
    // caller's check.
    INT_PTR result = -99;
    // The thread holds references to result and show, which stay alive because the function does
    // not return before the join.
    uidriver::UiThread ui([&] { result = show(); });
    HWND h = uidriver::FindDialog(id);
    EXPECT_NE(nullptr, h);
    // act runs on the test's thread and must leave the dialog closed or closing, or else the join
    // below has nothing to wait for but the dialog.
    if (h)
        act(h, ui);
    EXPECT_TRUE(ui.Join());
    return result;
}

// CB_SETCURSEL does not notify the parent, so the notification is posted by hand as if the user
// had chosen the entry. The function returns before the dialog has handled it: call Drain before
// checking what it did.
void SelectCombo(HWND dlg, int id, int index)
{
    HWND combo = ::GetDlgItem(dlg, id);
    ::SendMessageW(combo, CB_SETCURSEL, index, 0);
    ::PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
}

class SettingsTest : public FrameTest {};

// ---------------------------------------------------------------- data settings

struct DataRow {
    const char* name;
    // Values written before the dialog opens. Names left out are missing from the key, which shows
    // what the dialog falls back on.
    std::map<std::wstring, DWORD> stored;
    // shown: DVD UDF, DVD bridge, CD bridge, CD Joliet, MODE1, MODE2, verify, file open, full compare, radios enabled
    std::vector<bool> shown;
    // Runs after the first look and before OK. Null means that OK is pressed on the dialog as it
    // opened.
    std::function<void(HWND)> change;
    // after OK: DVD, HD DVD, CD, CD mode, verify, close
    std::vector<int> after;
};

// Takes each row the whole way: values into the key, the controls compared, an optional change,
// OK, the dialog's members compared, and the key read again once the dialog object is gone.
TEST_F(SettingsTest, DataSettingsShowAndStore)
{
    // The DVD and HD DVD values move as a pair when a DVD radio is checked. With 2 stored and no
    // HD DVD value, UDF is checked and OK gives (2, 4). With (1, 7) neither radio is checked and
    // the pair comes back as it was. Verify mode 3 opens like 1 and is stored as 1, while 0 leaves
    // File Open checked but disabled.
    const DataRow rows[] = {
        {"empty key", {}, {0, 1, 0, 1, 1, 0, 1, 1, 0, 1}, nullptr, {3, 5, 1, 1, 1, 0}},
        {"DVD 1 checks neither DVD radio and OK keeps the pair",
         {{L"DataDVDFileSystem", 1}, {L"DataHDDVDFileSystem", 7}},
         {0, 0, 0, 1, 1, 0, 1, 1, 0, 1},
         nullptr,
         {1, 7, 1, 1, 1, 0}},
        {"verify 3 shows File Open", {{L"DataVerifyMode", 3}}, {0, 1, 0, 1, 1, 0, 1, 1, 0, 1}, nullptr, {3, 5, 1, 1, 1, 0}},
        {"verify 0 disables the radios", {{L"DataVerifyMode", 0}}, {0, 1, 0, 1, 1, 0, 0, 1, 0, 0}, nullptr, {3, 5, 1, 1, 0, 0}},
        {"stored UDF, CD bridge, MODE2, full compare, closed",
         {{L"DataDVDFileSystem", 2}, {L"DataCDFileSystem", 3}, {L"DataCDWriteMode", 2}, {L"DataVerifyMode", 2},
          {L"ChkDataDiscClose", 1}},
         {1, 0, 1, 0, 0, 1, 1, 0, 1, 1},
         nullptr,
         {2, 4, 3, 2, 2, 1}},
        {"UDF chosen stores the pair (2, 4)",
         {},
         {0, 1, 0, 1, 1, 0, 1, 1, 0, 1},
         [](HWND h) {
             // Both radios of a pair are set by hand. With UDF and bridge both checked, the
             // outcome would depend on which one the dialog reads first.
             Check(h, IDC_DATASET_DVD_BRIDGE, false);
             Check(h, IDC_DATASET_DVD_UDF, true);
             Check(h, IDC_DATASET_FILE_OPEN, false);
             Check(h, IDC_DATASET_FULL_COMPARE, true);
             Check(h, IDC_DATASET_CLOSE_DISC, true);
         },
         {2, 4, 1, 1, 2, 1}},
        {"bridge chosen stores the pair (3, 5)",
         {{L"DataDVDFileSystem", 2}, {L"DataHDDVDFileSystem", 4}},
         {1, 0, 0, 1, 1, 0, 1, 1, 0, 1},
         [](HWND h) {
             // Starts from the stored pair (2, 4), so the (3, 5) after OK can only come from the
             // bridge radio. Clearing the verification gives mode 0 whichever comparison is
             // checked.
             Check(h, IDC_DATASET_DVD_UDF, false);
             Check(h, IDC_DATASET_DVD_BRIDGE, true);
             Check(h, IDC_SETTINGS_VERIFY, false);
         },
         {3, 5, 1, 1, 0, 0}},
    };
    // The order must match the first nine flags of DataRow::shown. The tenth is added separately,
    // because it is about being enabled and not about being checked.
    const int shownIds[] = {IDC_DATASET_DVD_UDF, IDC_DATASET_DVD_BRIDGE, IDC_DATASET_CD_BRIDGE, IDC_DATASET_CD_JOLIET,
                            IDC_DATASET_MODE1,   IDC_DATASET_MODE2,      IDC_SETTINGS_VERIFY,   IDC_DATASET_FILE_OPEN,
                            IDC_DATASET_FULL_COMPARE};
    AddStandardDrives();
    CKelvasDoc& doc = *MakeDoc();
    // The key is deleted at the start of each row, so nothing that the row before left behind
    // passes for a fallback value.
    for (const DataRow& r : rows) {
        SCOPED_TRACE(r.name);
        ::SHDeleteKeyW(HKEY_CURRENT_USER, kKey);
        for (const auto& v : r.stored)
            Store(v.first.c_str(), v.second);
        {
            // Lives in a block of its own, because the key is compared after the dialog object is
            // destroyed.
            CDataWriteSetDlg dlg;
            const INT_PTR result = RunDialog(IDD_DATA_WRITE_SET, [&] { return dlg.ShowModal(doc.GetDriveList()); },
                                             [&](HWND h, uidriver::UiThread&) {
                                                 std::vector<bool> shown;
                                                 for (int id : shownIds)
                                                     shown.push_back(Checked(h, id));
                                                 // One flag stands for both radios and is true only
                                                 // when both are enabled.
                                                 shown.push_back(Enabled(h, IDC_DATASET_FILE_OPEN) &&
                                                                 Enabled(h, IDC_DATASET_FULL_COMPARE));
                                                 EXPECT_EQ(r.shown, shown);
                                                 // Pictures are taken only in rows without a change,
                                                 // with the controls as the dialog set them.
                                                 if (!r.change)
                                                     uidriver::SaveDialogPng(h, IDD_DATA_WRITE_SET, "open");
                                                 if (r.change)
                                                     r.change(h);
                                                 uidriver::Click(h, IDOK);
                                             });
            EXPECT_EQ(IDOK, result);
            // The members are compared before the key, so a failure tells whether OK or the later
            // storing went wrong.
            EXPECT_EQ(r.after, (std::vector<int>{dlg.nDvdFileSystem, dlg.nHdDvdFileSystem, dlg.nCdFileSystem,
                                                 dlg.nCdDataMode, dlg.nVerifyMode, dlg.bCloseDisc}));
            // The document's target is preselected.
            EXPECT_EQ(doc.GetTargetDrive(), dlg.nTargetDrive);
        }
        // The six values as they were at destruction.
        EXPECT_EQ((std::vector<long long>{r.after[0], r.after[1], r.after[2], r.after[3], r.after[4], r.after[5]}),
                  (std::vector<long long>{Stored(L"DataDVDFileSystem"), Stored(L"DataHDDVDFileSystem"),
                                          Stored(L"DataCDFileSystem"), Stored(L"DataCDWriteMode"),
                                          Stored(L"DataVerifyMode"), Stored(L"ChkDataDiscClose")}));
    }
}

// Uses one dialog object for two showings, cancelled and then confirmed, to see what carries over.
// A second object that never had a drive list follows.
TEST_F(SettingsTest, DataSettingsDriveChangeCancelDefaultAndNoDrives)
{
    AddStandardDrives();
    CKelvasDoc& doc = *MakeDoc();
    CDataWriteSetDlg dlg;
    // The combo lists the writers; a drive change drops radio changes not yet confirmed.
    RunDialog(IDD_DATA_WRITE_SET, [&] { return dlg.ShowModal(doc.GetDriveList()); },
              [&](HWND h, uidriver::UiThread& ui) {
                  const uidriver::ComboContents combo = uidriver::ReadCombo(::GetDlgItem(h, IDC_DATASET_TARGET_DRIVE));
                  ASSERT_EQ(2u, combo.items.size());
                  // Only the first five characters, the drive letter in brackets, are compared.
                  // The rest of the entry is left out of the check.
                  EXPECT_EQ(L"(U:) ", combo.items[0].substr(0, 5));
                  EXPECT_EQ(L"(V:) ", combo.items[1].substr(0, 5));
                  Check(h, IDC_DATASET_MODE1, false);
                  Check(h, IDC_DATASET_MODE2, true);
                  SelectCombo(h, IDC_DATASET_TARGET_DRIVE, 1);
                  // The selection change was only posted. Without the drain the radios would be
                  // read before the dialog had reacted to the new drive.
                  ui.Drain();
                  // MODE2 was checked but not confirmed by OK, so the drive change brings MODE1
                  // back.
                  EXPECT_TRUE(Checked(h, IDC_DATASET_MODE1));
                  EXPECT_FALSE(Checked(h, IDC_DATASET_MODE2));
                  // Default sets the controls: the first drive again, verification on.
                  Check(h, IDC_SETTINGS_VERIFY, false);
                  uidriver::Click(h, IDC_DATASET_DEFAULT);
                  ui.Drain();
                  EXPECT_TRUE(Checked(h, IDC_SETTINGS_VERIFY));
                  EXPECT_TRUE(Enabled(h, IDC_DATASET_FULL_COMPARE));
                  // Index 0 is U:, although V: was selected before Default was pressed.
                  EXPECT_EQ(0, ::SendMessageW(::GetDlgItem(h, IDC_DATASET_TARGET_DRIVE), CB_GETCURSEL, 0, 0));
                  // Moves to V: once more, so that the cancel has a changed drive to drop as well
                  // as a changed radio.
                  SelectCombo(h, IDC_DATASET_TARGET_DRIVE, 1);
                  // Cancel keeps nothing of this showing.
                  Check(h, IDC_DATASET_MODE2, true);
                  Check(h, IDC_DATASET_MODE1, false);
                  uidriver::Click(h, IDCANCEL);
              });
    // Had Cancel kept the radio, this would be 2, the value that MODE2 has in the table of the
    // test above.
    EXPECT_EQ(0, dlg.nCdDataMode);
    EXPECT_EQ(0, dlg.nTargetDrive);
    // OK on V: makes it the target.
    RunDialog(IDD_DATA_WRITE_SET, [&] { return dlg.ShowModal(nullptr); },
              [&](HWND h, uidriver::UiThread&) {
                  // The second showing of the same object must not remember the MODE2 tick that
                  // was cancelled.
                  EXPECT_FALSE(Checked(h, IDC_DATASET_MODE2));
                  SelectCombo(h, IDC_DATASET_TARGET_DRIVE, 1);
                  uidriver::Click(h, IDOK);
              });
    // No list was passed this time, yet index 1 still means V:. The object goes on using the list
    // from its first showing, which is also why no message appears.
    EXPECT_EQ(DriveNumber('V'), dlg.nTargetDrive);
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
    // Without drives: the message, an empty list, and the target kept.
    CDataWriteSetDlg bare;
    // Set beforehand, so that a target kept through OK can be told from one that was never set.
    bare.nTargetDrive = DriveNumber('V');
    RunDialog(IDD_DATA_WRITE_SET, [&] { return bare.ShowModal(nullptr); },
              [&](HWND h, uidriver::UiThread&) {
                  EXPECT_EQ(0, ::SendMessageW(::GetDlgItem(h, IDC_DATASET_TARGET_DRIVE), CB_GETCOUNT, 0, 0));
                  uidriver::Click(h, IDOK);
              });
    // Exactly one message, although the dialog was both opened and confirmed without a drive.
    EXPECT_EQ(std::vector<UINT>{IDS_MSG_15028}, uidriver::MessageBoxIds());
    EXPECT_EQ(DriveNumber('V'), bare.nTargetDrive);
}

// ---------------------------------------------------------------- copy settings and notice

TEST_F(SettingsTest, CopySettingsOneFlagForBothModes)
{
    // The two stored values differ on purpose. The dialog has one flag for both modes, and 0 for
    // backup with 1 for image to disc must give 1.
    Store(L"ChkBackUpVerify", 0);
    Store(L"ChkImgKelvasVerify", 1);
    {
        CCopyWriteSetDlg dlg;
        EXPECT_EQ(1, dlg.m_bVerify);
        // The mode picks the caption. The data mode has no caption here, and its null png means
        // that no picture is kept.
        const struct {
            int mode;
            const wchar_t* caption;
            const char* png;
        } modes[] = {{MODE_DISC_BACKUP, L"Disc Backup Setting", "backup"},
                     {MODE_IMAGE_TO_DISC, L"Image to Disc Setting", "image_to_disc"},
                     {MODE_DATA_DISC, L"", nullptr}};
        for (const auto& m : modes) {
            SCOPED_TRACE(m.mode);
            const INT_PTR result = RunDialog(IDD_COPY_WRITE_SET, [&] { return dlg.ShowModal(m.mode); },
                                             [&](HWND h, uidriver::UiThread& ui) {
                                                 ::RedrawWindow(h, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_UPDATENOW);
                                                 // Waits until the dialog's thread has worked off its
                                                 // messages, so the picture is not taken from a
                                                 // half-painted window.
                                                 ui.Drain();
                                                 EXPECT_EQ(std::wstring(m.caption), uidriver::GetText(h));
                                                 // The same object is shown three times and cancelled
                                                 // each time, so the flag must still be set at each
                                                 // opening.
                                                 EXPECT_TRUE(Checked(h, IDC_SETTINGS_VERIFY));
                                                 if (m.png)
                                                     uidriver::SaveDialogPng(h, IDD_COPY_WRITE_SET, m.png);
                                                 uidriver::Click(h, IDCANCEL);
                                             });
            EXPECT_EQ(IDCANCEL, result);
        }
        // Off in the backup settings is off for image to disc as well.
        RunDialog(IDD_COPY_WRITE_SET, [&] { return dlg.ShowModal(MODE_DISC_BACKUP); },
                  [&](HWND h, uidriver::UiThread&) {
                      Check(h, IDC_SETTINGS_VERIFY, false);
                      uidriver::Click(h, IDOK);
                  });
        EXPECT_EQ(0, dlg.m_bVerify);
    }
    // The object is gone by now and has written both values. Image to disc went from 1 to 0
    // although only the backup settings were confirmed, which shows the shared flag.
    EXPECT_EQ(0, Stored(L"ChkBackUpVerify"));
    EXPECT_EQ(0, Stored(L"ChkImgKelvasVerify"));
}

TEST_F(SettingsTest, CopyrightNotice)
{
    // The third row ticks the box and then leaves with Esc: the tick must not count, so dontShow
    // is 0 there.
    const struct {
        const char* name;
        bool tick;
        int button;
        INT_PTR result;
        int dontShow;
    } rows[] = {{"ticked", true, IDOK, IDOK, 1}, {"clear", false, IDOK, IDOK, 0}, {"Esc", true, IDCANCEL, IDCANCEL, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A new object for each row, so a tick from the row before cannot carry over.
        CCopyRightDlg dlg;
        const INT_PTR result = RunDialog(IDD_COPY_RIGHT, [&] { return dlg.DoModal(); },
                                         [&](HWND h, uidriver::UiThread&) {
                                             // The picture is taken in the row that leaves the box
                                             // clear, which shows the notice as it first opens.
                                             if (r.tick)
                                                 Check(h, IDC_COPYRIGHT_DONT_SHOW, true);
                                             else
                                                 uidriver::SaveDialogPng(h, IDD_COPY_RIGHT, "open");
                                             // A command and not a click, because the Esc row
                                             // needs IDCANCEL and the resource test lists no such
                                             // button for this dialog.
                                             uidriver::Command(h, r.button);
                                         });
        EXPECT_EQ(r.result, result);
        EXPECT_EQ(r.dontShow, dlg.m_bDontShowAgain);
    }
}

// The notice says what it means: no copying without the owner's consent.
TEST_F(SettingsTest, CopyrightNoticeText)
{
    RunDialog(IDD_COPY_RIGHT, [&] { CCopyRightDlg dlg; return dlg.DoModal(); },
              [&](HWND h, uidriver::UiThread&) {
                  std::wstring all;
                  // Goes through the dialog's direct children, from the first through its siblings
                  // until none is left. The newline after each text keeps the end of one control
                  // and the start of the next from forming a match together.
                  for (HWND c = ::GetWindow(h, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
                      all += uidriver::GetText(c) + L"\n";
                  EXPECT_NE(std::wstring::npos, all.find(L"copyrighted work without the consent of the owner"));
                  // The opposite wording must not appear in any control, not even beside the right
                  // one.
                  EXPECT_EQ(std::wstring::npos, all.find(L"with the consent"));
                  uidriver::Command(h, IDOK);
              });
}

// ---------------------------------------------------------------- bootable disc

class FakeDrives : public LogicalDriveSource {
public:
    // One bit for each drive letter, bit 0 being A:, as GetLogicalDrives returns them. A test
    // changes mask while a dialog is open to add or remove the floppy drive.
    DWORD Mask() override { return mask; }
    DWORD mask = 0;
};

// Makes a repeatable image, so a test can build the expected bytes again instead of keeping them.
// The size must be at least 512, since bytes 510 and 511 are written without a check.
std::vector<uint8_t> ImageBytes(size_t bytes)
{
    std::vector<uint8_t> data(bytes);
    // The first term repeats every 256 bytes, and the second adds one per 512-byte sector so that
    // neighbouring sectors differ. Byte 0 is 0, while byte 512 is 6656 + 1, which is 1 after the
    // mask. A copy with swapped or repeated neighbours therefore shows.
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<uint8_t>((i * 13 + i / 512) & 0xFF);
    // 0x55 and 0xAA at the end of the first sector are the signature of a PC boot sector.
    data[510] = 0x55;
    data[511] = 0xAA;
    return data;
}

std::wstring WriteImage(const std::wstring& name, size_t bytes)
{
    // The folder is shared by the tests. Creating it again fails without harm, so the result is
    // not looked at.
    const std::wstring dir = uidriver::WorkDir() + L"\\boot_images";
    ::CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring path = dir + L"\\" + name;
    const std::vector<uint8_t> data = ImageBytes(bytes);
    // CREATE_ALWAYS replaces a file of the same name, so an image from an earlier run cannot show
    // through.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    ::CloseHandle(h);
    return path;
}

std::vector<uint8_t> ReadAll(const std::wstring& path)
{
    std::vector<uint8_t> data;
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened gives an empty result, which a comparison with the expected
    // bytes then reports.
    if (h == INVALID_HANDLE_VALUE)
        return data;
    data.resize(::GetFileSize(h, nullptr));
    DWORD got = 0;
    ::ReadFile(h, data.data(), static_cast<DWORD>(data.size()), &got, nullptr);
    ::CloseHandle(h);
    // Cut to what was really read, so a short read is not hidden behind trailing zeros.
    data.resize(got);
    return data;
}

// The prefix's A: behind the engine; the first read waits for the test, so that the progress
// dialog is surely seen.
HANDLE g_floppyGate = nullptr;
// Runs on the reading side and waits for an event that the test sets. The event must exist before
// a device is read and must be set at some point, because the wait has no time limit.
class GatedFloppy : public mountsim::WineFloppy {
public:
    bool Read(uint8_t* buffer, uint32_t bytes, uint32_t* got) override
    {
        // The count is raised after the comparison, so only the first read of each device waits.
        // With no gate the read goes straight through.
        if (!read_++ && g_floppyGate)
            ::WaitForSingleObject(g_floppyGate, INFINITE);
        return mountsim::WineFloppy::Read(buffer, bytes, got);
    }

private:
    int read_ = 0;
};
// The engine takes a plain function as its factory, which is why the gate is a global and not a
// member of the fixture.
std::unique_ptr<orv::FloppyDevice> MakeGatedFloppy() { return std::unique_ptr<orv::FloppyDevice>(new GatedFloppy); }

// Adds replaceable logical drives, a floppy device that can be held, and a document with a data
// disc to the settings fixture. The drives and the factory are global hooks, so SetUp keeps the
// earlier ones and TearDown puts them back.
class BootSettingsTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        previousDrives_ = SetLogicalDriveSource(&drives_);
        // Manual reset and closed at first: once a test sets it, it stays open for each later read
        // and device.
        g_floppyGate = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        previousFloppy_ = orv::SetFloppyDeviceFactory(MakeGatedFloppy);
        AddStandardDrives();
        doc_ = MakeDoc();
        // The boot image and its entry go into a data disc layout, so each of these tests starts
        // from a new one for U:.
        ASSERT_TRUE(doc_->m_dataCtrl.RecreateDataDisc(DriveNumber('U')));
        // Drops messages recorded during the preparation. The tests compare whole lists of message
        // ids.
        orvfw::MessageBoxSeam::Clear();
    }
    void TearDown() override
    {
        ::SetEvent(g_floppyGate);
        // The gate was opened just before, so a read still waiting can end. The factory goes back
        // before the handle is closed, so no new gated device can be made in between.
        orv::SetFloppyDeviceFactory(previousFloppy_);
        ::CloseHandle(g_floppyGate);
        g_floppyGate = nullptr;
        // drives_ is a member of the fixture, so the hook must not point at it after the test.
        SetLogicalDriveSource(previousDrives_);
        SettingsTest::TearDown();
    }
    // Shows the dialog and lets act work on it; the dialog's result.
    INT_PTR Show(CBootDiscSetDlg& dlg, const std::function<void(HWND, uidriver::UiThread&)>& act)
    {
        return RunDialog(IDD_BOOT_DISC_SET, [&] { return dlg.DoModal(); }, act);
    }
    // Chooses a file with Browse.
    static void Browse(HWND h, uidriver::UiThread& ui, const std::wstring& path)
    {
        // The answer must be ready before the click, because the file dialog is asked for while
        // the click is handled.
        orvfw::FileDialogSeam::Script(IDOK, {CString(path.c_str())});
        uidriver::Click(h, IDC_BOOT_BROWSE);
        ui.Drain();
    }

    FakeDrives drives_;
    LogicalDriveSource* previousDrives_ = nullptr;
    orv::FloppyDeviceFactory previousFloppy_ = nullptr;
    CKelvasDoc* doc_ = nullptr;
};

// The file route: a wrong size is refused, a name already in the root is refused, a good image
// is loaded under its own name, saved equal to itself, and kept by OK.
TEST_F(BootSettingsTest, ImageFileRoute)
{
    // 1228800 bytes are 2400 sectors and 1474560 are 2880, the size of a 1.44 MB floppy. The first
    // file is wrong only in its size.
    const std::wstring small = WriteImage(L"small.img", 1228800);
    const std::wstring good = WriteImage(L"good.img", 1474560);
    const std::wstring clash = WriteImage(L"TAKEN.IMG", 1474560);
    // A folder in the root takes the name. TAKEN.IMG has the right size, so its refusal can only
    // come from the name.
    ASSERT_NE(nullptr, doc_->m_dataCtrl.CreateFolder(nullptr, L"TAKEN.IMG"));
    const std::wstring saved = FreshFolder(L"boot_saved") + L"\\saved.img";
    // Two messages are expected, in this order: first the size, then the name.
    uidriver::ScriptMessageBox(IDS_MSG_15268, IDOK);
    uidriver::ScriptMessageBox(IDS_MSG_15269, IDOK);
    CBootDiscSetDlg dlg;
    const INT_PTR result = Show(dlg, [&](HWND h, uidriver::UiThread& ui) {
        // No floppy drive: the file route only.
        EXPECT_FALSE(Enabled(h, IDC_BOOT_FROM_FLOPPY));
        EXPECT_TRUE(Checked(h, IDC_BOOT_FROM_FILE));
        // Entry 3 is the 1.44 MB emulation, which the size check below depends on.
        EXPECT_EQ(3, ::SendMessageW(::GetDlgItem(h, IDC_BOOT_EMULATION), CB_GETCURSEL, 0, 0));
        uidriver::SaveDialogPng(h, IDD_BOOT_DISC_SET, "file");
        Browse(h, ui, small);
        EXPECT_EQ(std::vector<UINT>{IDS_MSG_15268}, uidriver::MessageBoxIds());
        EXPECT_FALSE(doc_->IsBootImage(0));
        Browse(h, ui, clash);
        // The list grows with each refusal, so comparing all of it also shows that no other
        // message came up in between.
        EXPECT_EQ((std::vector<UINT>{IDS_MSG_15268, IDS_MSG_15269}), uidriver::MessageBoxIds());
        EXPECT_FALSE(doc_->IsBootImage(0));
        Browse(h, ui, good);
        EXPECT_TRUE(doc_->IsBootImage(0));
        EXPECT_EQ(good, uidriver::GetText(::GetDlgItem(h, IDC_BOOT_PATH)));
        // One file only: no multiple selection.
        const std::vector<orvfw::FileDialogRecord> opens = orvfw::FileDialogSeam::Records();
        // One record each for the small, the clashing and the good file: a refusal comes only
        // after a file was chosen.
        ASSERT_EQ(3u, opens.size());
        for (const orvfw::FileDialogRecord& r : opens) {
            EXPECT_EQ(0u, r.flags & OFN_ALLOWMULTISELECT);
            EXPECT_TRUE(r.bOpen);
            EXPECT_EQ(CString(L"1.44FD Image file(*.img)|*.img|all files(*.*)|*.*||"), r.filter);
        }
        // A second image is refused until Reset, before any file is asked for.
        uidriver::Click(h, IDC_BOOT_BROWSE);
        ui.Drain();
        // Still three records, so the refusal came before a file dialog was opened.
        EXPECT_EQ(3u, orvfw::FileDialogSeam::Records().size());
        EXPECT_EQ(IDS_MSG_15047, uidriver::MessageBoxIds().back());
        orvfw::FileDialogSeam::Script(IDOK, {CString(saved.c_str())});
        uidriver::Click(h, IDC_BOOT_SAVE);
        ui.Drain();
        EXPECT_EQ(saved, uidriver::GetText(::GetDlgItem(h, IDC_BOOT_SAVE_PATH)));
        uidriver::Click(h, IDOK);
    });
    EXPECT_EQ(IDOK, result);
    // The saved file went through the whole route, from the file into the document and out again,
    // and must equal the generated pattern byte for byte.
    EXPECT_EQ(ImageBytes(1474560), ReadAll(saved));
    EXPECT_TRUE(doc_->IsBootImage(0));
    EXPECT_NE(nullptr, doc_->FindDataFullPath(L"good.img"));
    EXPECT_EQ(1, dlg.m_bAccepted);
    // Reopened and cancelled: the confirmed image stays.
    Show(dlg, [&](HWND h, uidriver::UiThread&) {
        // The path is shown again on reopening, so the same dialog object keeps it together with
        // the confirmed image.
        EXPECT_EQ(good, uidriver::GetText(::GetDlgItem(h, IDC_BOOT_PATH)));
        uidriver::Click(h, IDCANCEL);
    });
    EXPECT_TRUE(doc_->IsBootImage(0));
}

// Cancel drops an image read in this showing; an image confirmed by an OK with its file hidden
// is kept when the dialog is reopened and cancelled.
TEST_F(BootSettingsTest, CancelKeepsOnlyConfirmedImages)
{
    const std::wstring good = WriteImage(L"hidden.img", 1474560);
    CBootDiscSetDlg dlg;
    // First showing: the image is loaded, then dropped by Cancel.
    Show(dlg, [&](HWND h, uidriver::UiThread& ui) {
        Browse(h, ui, good);
        uidriver::Click(h, IDCANCEL);
    });
    EXPECT_FALSE(doc_->IsBootImage(0));
    Show(dlg, [&](HWND h, uidriver::UiThread& ui) {
        // Cleared before browsing, so the image is taken in with its file already marked as
        // hidden.
        Check(h, IDC_BOOT_SHOW_FILE, false);
        Browse(h, ui, good);
        uidriver::Click(h, IDOK);
    });
    ASSERT_TRUE(doc_->IsBootImage(0));
    // The image is set but has no entry under its name. Finding the file is thus no way to tell
    // whether an image was confirmed.
    EXPECT_EQ(nullptr, doc_->FindDataFullPath(L"hidden.img"));
    Show(dlg, [&](HWND h, uidriver::UiThread&) { uidriver::Click(h, IDCANCEL); });
    EXPECT_TRUE(doc_->IsBootImage(0));
}

// Changing the emulation with an image set asks first; No keeps the image and the choice.
TEST_F(BootSettingsTest, EmulationChangeAsksBeforeDroppingTheImage)
{
    // 4096 bytes would be a wrong size for a floppy image. Without emulation it is accepted, so
    // the size rule belongs to the emulation.
    const std::wstring image = WriteImage(L"exe.img", 4096);
    CBootDiscSetDlg dlg;
    uidriver::ScriptMessageBox(IDS_MSG_15049, IDNO);
    Show(dlg, [&](HWND h, uidriver::UiThread& ui) {
        SelectCombo(h, IDC_BOOT_EMULATION, 0);
        ui.Drain();
        // No emulation: the floppy controls go.
        EXPECT_FALSE(Visible(h, IDC_BOOT_FROM_FLOPPY));
        EXPECT_FALSE(Visible(h, IDC_BOOT_READ_FILE));
        // m_nEmulation holds the string id of the chosen emulation and not its index in the list.
        EXPECT_EQ(IDS_MSG_15041, dlg.m_nEmulation);
        Browse(h, ui, image);
        ASSERT_TRUE(doc_->IsBootImage(0));
        EXPECT_EQ(CString(L"Executable File(*.com;*.exe)|*.com;*.exe|all files(*.*)|*.*||"),
                  orvfw::FileDialogSeam::Records().back().filter);
        // Asks for another emulation while an image is set. The scripted answer is No.
        SelectCombo(h, IDC_BOOT_EMULATION, 2);
        ui.Drain();
        EXPECT_EQ(std::vector<UINT>{IDS_MSG_15049}, uidriver::MessageBoxIds());
        EXPECT_TRUE(doc_->IsBootImage(0));
        // The list had already moved to entry 2, so the dialog must set it back to 0 for the
        // display and m_nEmulation to agree.
        EXPECT_EQ(0, ::SendMessageW(::GetDlgItem(h, IDC_BOOT_EMULATION), CB_GETCURSEL, 0, 0));
        EXPECT_EQ(IDS_MSG_15041, dlg.m_nEmulation);
        uidriver::Click(h, IDOK);
    });
    EXPECT_TRUE(doc_->IsBootImage(0));
    // Reopening selects the 1.44 MB emulation again: the question comes at once, and Yes drops it.
    orvfw::MessageBoxSeam::Clear();
    uidriver::ScriptMessageBox(IDS_MSG_15049, IDYES);
    Show(dlg, [&](HWND h, uidriver::UiThread&) {
        // The choice is not remembered between showings: entry 3 is selected again although entry
        // 0 was confirmed. That counts as a change of emulation and brings up the question.
        EXPECT_EQ(3, ::SendMessageW(::GetDlgItem(h, IDC_BOOT_EMULATION), CB_GETCURSEL, 0, 0));
        uidriver::Click(h, IDOK);
    });
    EXPECT_FALSE(doc_->IsBootImage(0));
    // OK without an image leaves the flag at 0, whereas the file route above ends with 1.
    EXPECT_EQ(0, dlg.m_bAccepted);
}

// The floppy route: A: read through the progress dialog, the entry numbered past the names in
// the root; a removed drive turns the dialog to the file route, and without one Read refuses.
TEST_F(BootSettingsTest, FloppyRoute)
{
    // Bit 0 stands for A:, so the dialog finds a floppy drive and offers that route.
    drives_.mask = 1;
    ASSERT_TRUE(mountsim::InsertFloppy(WriteImage(L"floppy.img", 1474560)));
    // Both the plain name and the first numbered one are taken, so the new entry has to become
    // BOOTDISK(2).IMG.
    ASSERT_NE(nullptr, doc_->m_dataCtrl.CreateFolder(nullptr, L"BOOTDISK.IMG"));
    ASSERT_NE(nullptr, doc_->m_dataCtrl.CreateFolder(nullptr, L"BOOTDISK(1).IMG"));
    CBootDiscSetDlg dlg;
    Show(dlg, [&](HWND h, uidriver::UiThread& ui) {
        EXPECT_TRUE(Enabled(h, IDC_BOOT_FROM_FLOPPY));
        uidriver::Click(h, IDC_BOOT_FROM_FLOPPY);
        // Both radios are set as well, since Check does not clear the partner.
        Check(h, IDC_BOOT_FROM_FLOPPY, true);
        Check(h, IDC_BOOT_FROM_FILE, false);
        ui.Drain();
        EXPECT_TRUE(Enabled(h, IDC_BOOT_READ_FILE));
        EXPECT_FALSE(Enabled(h, IDC_BOOT_BROWSE));
        uidriver::SaveDialogPng(h, IDD_BOOT_DISC_SET, "floppy");
        uidriver::Click(h, IDC_BOOT_READ_FILE);
        // The first read is held at the gate, so the progress dialog cannot be gone before it is
        // looked for. The gate is opened only after it was found.
        HWND progress = uidriver::FindDialog(IDD_BOOT_IMAGE_PROGRESS);
        ASSERT_NE(nullptr, progress);
        ::SetEvent(g_floppyGate);
        // Once the progress dialog is gone its loop is over; the rest of Read runs without one.
        uidriver::WaitUntil([&] { return !::IsWindow(progress); }, uidriver::kDefaultTimeoutMs, "the floppy is read");
        // The image is set after the progress dialog has closed, so the main dialog needs time to
        // finish before the document is checked.
        ui.Drain();
        EXPECT_TRUE(doc_->IsBootImage(0));
        EXPECT_EQ(CString(L"BOOTDISK(2).IMG"), dlg.m_strEntryName);
        uidriver::Click(h, IDOK);
    });
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
    EXPECT_NE(nullptr, doc_->FindDataFullPath(L"BOOTDISK(2).IMG"));

    // Reset, then the drive goes away while the dialog is open.
    uidriver::ScriptMessageBox(IDS_MSG_15049, IDYES);
    // Starts with the confirmed floppy image. Reset asks before dropping it and gets the scripted
    // Yes.
    Show(dlg, [&](HWND h, uidriver::UiThread& ui) {
        uidriver::Click(h, IDC_BOOT_RESET);
        ui.Drain();
        EXPECT_FALSE(doc_->IsBootImage(0));
        Check(h, IDC_BOOT_FROM_FLOPPY, true);
        Check(h, IDC_BOOT_FROM_FILE, false);
        // The mask must change before the message is sent, so that a dialog that looks at the
        // drives again finds A: gone.
        drives_.mask = 0;
        // Sent, as the system does: a device event is never posted.
        DEV_BROADCAST_HDR removed = {sizeof removed, DBT_DEVTYP_VOLUME, 0};
        ::SendMessageW(h, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&removed));
        // SendMessage returns after the dialog has handled the event, so no drain is needed before
        // these checks.
        EXPECT_FALSE(Enabled(h, IDC_BOOT_FROM_FLOPPY));
        EXPECT_TRUE(Checked(h, IDC_BOOT_FROM_FILE));
        EXPECT_TRUE(Enabled(h, IDC_BOOT_BROWSE));
        EXPECT_FALSE(Enabled(h, IDC_BOOT_READ_FILE));
        ::PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDC_BOOT_READ_FILE, BN_CLICKED), 0);
        // The button is disabled, so its command was posted directly. This reaches the handler's
        // own refusal, the message checked after the dialog closes.
        ui.Drain();
        uidriver::Click(h, IDCANCEL);
    });
    EXPECT_EQ(IDS_MSG_15012, uidriver::MessageBoxIds().back());
    EXPECT_FALSE(doc_->IsBootImage(0));
    // Takes the image out again, so that later tests start with an empty drive.
    mountsim::RemoveFloppy();
}

}  // namespace
