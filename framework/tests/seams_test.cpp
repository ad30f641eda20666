#include <gtest/gtest.h>

#include "afxdlgs.h"
#include "orvfw_seams.h"
#include "test_res.h"

#include <string>
#include <vector>

namespace {

TEST(SeamsTest, FileDialogAnswersFromTheScript)
{
    orvfw::FileDialogSeam::Clear();
    orvfw::FileDialogSeam::Enable();
    // Answers are used up in the order they were queued: these three serve the first three DoModal
    // calls, and the fourth finds nothing left.
    orvfw::FileDialogSeam::Script(IDOK, {L"C:\\images\\disc.iso"});
    orvfw::FileDialogSeam::Script(IDOK, {L"C:\\a\\one.wav", L"C:\\a\\two.mp3"});
    orvfw::FileDialogSeam::Script(IDCANCEL);

    CFileDialog open(TRUE, L"iso", nullptr, OFN_FILEMUSTEXIST, L"Images (*.iso)|*.iso|All files (*.*)|*.*||");
    ASSERT_EQ(open.DoModal(), IDOK);
    // The four getters split one scripted path: the extension comes without its dot, the title is
    // the name without the extension, and the folder has no trailing backslash.
    EXPECT_EQ(open.GetPathName(), L"C:\\images\\disc.iso");
    EXPECT_EQ(open.GetFileName(), L"disc.iso");
    EXPECT_EQ(open.GetFileExt(), L"iso");
    EXPECT_EQ(open.GetFileTitle(), L"disc");
    EXPECT_EQ(open.GetFolderPath(), L"C:\\images");

    CFileDialog multi(TRUE, nullptr, nullptr, OFN_ALLOWMULTISELECT);
    ASSERT_EQ(multi.DoModal(), IDOK);
    std::vector<CString> got;
    // GetNextPathName moves p on and leaves it null after the last path, which ends the loop.
    for (POSITION p = multi.GetStartPosition(); p;) got.push_back(multi.GetNextPathName(p));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], L"C:\\a\\two.mp3");

    CFileDialog save(FALSE, L"kvp", L"project");
    EXPECT_EQ(save.DoModal(), IDCANCEL);
    // The initial name "project" does not show up as a result after a cancel.
    EXPECT_TRUE(save.GetPathName().IsEmpty());
    CFileDialog unscripted(TRUE);
    EXPECT_EQ(unscripted.DoModal(), IDCANCEL) << "an empty script cancels";

    auto rec = orvfw::FileDialogSeam::Records();
    // Three answers were scripted but four dialogs shown: a dialog that finds no answer is
    // recorded too.
    ASSERT_EQ(rec.size(), 4u);
    EXPECT_TRUE(rec[0].bOpen);
    EXPECT_EQ(rec[0].filter, L"Images (*.iso)|*.iso|All files (*.*)|*.*||");
    EXPECT_EQ(rec[0].defExt, L"iso");
    EXPECT_TRUE(rec[0].flags & OFN_FILEMUSTEXIST);
    EXPECT_FALSE(rec[2].bOpen);
    EXPECT_EQ(rec[2].fileName, L"project");
    orvfw::FileDialogSeam::Disable();
    orvfw::FileDialogSeam::Clear();
}

TEST(SeamsTest, FileDialogCallerBufferAndChosenType)
{
    orvfw::FileDialogSeam::Clear();
    orvfw::FileDialogSeam::Enable();
    // The trailing 2 is the file type the user is taken to have picked; the next answer names
    // none.
    orvfw::FileDialogSeam::Script(IDOK, {L"C:\\out\\disc.kvi"}, 2);
    orvfw::FileDialogSeam::Script(IDOK, {L"C:\\a-name-longer-than-the-buffer.iso"});
    const wchar_t* filter = L"ISO (*.iso)|*.iso|Own (*.kvi)|*.kvi||";
    // Sixteen elements are an exact fit for the first answer: C:\out\disc.kvi has 15 characters,
    // and the terminator takes the last place. The second answer is longer and cannot fit.
    wchar_t name[16] = L"start.iso";
    struct Row {
        int result;
        DWORD type;        // the type the dialog reports, the caller's 1 when the answer names none
        const wchar_t* buffer;
    } rows[] = {
        {IDOK, 2, L"C:\\out\\disc.kvi"},
        // A name the buffer cannot hold fails, as the system's dialog does, and the buffer stays.
        {IDCANCEL, 1, L"C:\\out\\disc.kvi"},
    };
    for (const Row& r : rows) {
        CFileDialog save(FALSE, L"iso", nullptr, OFN_OVERWRITEPROMPT, filter);
        // The dialog now reads its starting name from the caller's array and writes the chosen
        // path back into it. Both rows share the array, so the second row still expects the path
        // left by the first.
        save.m_ofn.lpstrFile = name;
        save.m_ofn.nMaxFile = 16;
        save.m_ofn.nFilterIndex = 1;
        EXPECT_EQ(r.result, save.DoModal());
        EXPECT_EQ(r.type, save.m_ofn.nFilterIndex);
        EXPECT_STREQ(r.buffer, name);
    }
    auto rec = orvfw::FileDialogSeam::Records();
    ASSERT_EQ(rec.size(), 2u);
    // The record holds the name as it was when the dialog opened; the array itself has been
    // overwritten by now.
    EXPECT_EQ(rec[0].fileName, L"start.iso");
    EXPECT_EQ(rec[0].nMaxFile, 16u);
    orvfw::FileDialogSeam::Disable();
    orvfw::FileDialogSeam::Clear();
}

TEST(SeamsTest, FolderBrowserAndFreeSpace)
{
    orvfw::FolderBrowserSeam::Clear();
    orvfw::FolderBrowserSeam::Enable();
    orvfw::FolderBrowserSeam::Script(IDOK, L"T:\\work");
    // An accepted answer with an empty path differs from a cancel: the call returns IDOK and
    // empties the caller's string.
    orvfw::FolderBrowserSeam::Script(IDOK, L"");
    CString path(L"unchanged");
    EXPECT_EQ(OrvBrowseForFolder(nullptr, BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE, nullptr, L"C:\\Temp", path), IDOK);
    EXPECT_EQ(path, L"T:\\work");
    EXPECT_EQ(OrvBrowseForFolder(nullptr, 0, nullptr, nullptr, path), IDOK);
    EXPECT_TRUE(path.IsEmpty()) << "a folder outside the file system has no path";
    // Both scripted answers are used up, so the third call is cancelled, yet it still counts among
    // the records below.
    EXPECT_EQ(OrvBrowseForFolder(nullptr, 0, nullptr, nullptr, path), IDCANCEL);
    auto rec = orvfw::FolderBrowserSeam::Records();
    ASSERT_EQ(rec.size(), 3u);
    EXPECT_EQ(rec[0].flags, (UINT)(BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE));
    EXPECT_EQ(rec[0].initialFolder, L"C:\\Temp");
    orvfw::FolderBrowserSeam::Disable();

    orvfw::DiskSpaceSeam::Clear();
    orvfw::DiskSpaceSeam::Enable();
    // The first number is what comes back as freeBytes. The last entry adds a FALSE result and the
    // error code the caller should then see.
    orvfw::DiskSpaceSeam::Script(L"C:\\", 1000, 5000, 1200);
    orvfw::DiskSpaceSeam::Script(L"C:\\Temp\\Full", 0, 5000, 0);
    orvfw::DiskSpaceSeam::Script(L"R:\\", 0, 0, 0, FALSE, ERROR_NOT_READY);
    struct Case {
        const char* name;
        const wchar_t* path;
        BOOL ok;
        ULONGLONG freeBytes;
        DWORD err;
    } cases[] = {
        {"root", L"C:\\", TRUE, 1000, 0},
        {"below the root, any case", L"c:\\temp\\x", TRUE, 1000, 0},
        {"longest prefix wins", L"C:\\Temp\\Full\\y", TRUE, 0, 0},
        {"scripted failure", L"R:\\", FALSE, 0, ERROR_NOT_READY},
        {"unscripted drive", L"Q:\\", FALSE, 0, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ULARGE_INTEGER freeBytes{}, total{}, totalFree{};
        ::SetLastError(0);
        // The last error was zeroed just before, so a code left by an earlier row cannot satisfy
        // the check of a failing one.
        BOOL ok = OrvGetDiskFreeSpaceEx(c.path, &freeBytes, &total, &totalFree);
        EXPECT_EQ(ok, c.ok);
        if (ok) EXPECT_EQ(freeBytes.QuadPart, c.freeBytes);
        else EXPECT_EQ(::GetLastError(), c.err);
    }
    // Failed and unscripted queries are logged as well: five rows, five queries.
    EXPECT_EQ(orvfw::DiskSpaceSeam::Queries().size(), 5u);
    orvfw::DiskSpaceSeam::Disable();
    // This reaches the system, so the machine running the test needs a T: drive.
    ULARGE_INTEGER real{};
    EXPECT_TRUE(OrvGetDiskFreeSpaceEx(L"T:\\", &real, nullptr, nullptr)) << "switched off: the real query";
    orvfw::DiskSpaceSeam::Clear();
}

// A user acts while a box is up (a disc swapped, a file removed), before the button is pressed.
TEST(SeamsTest, MessageBoxActionsRunBeforeTheAnswer)
{
    orvfw::MessageBoxSeam::Clear();
    orvfw::MessageBoxSeam::Enable();
    // The actions capture this vector by reference, so none may stay registered after the test
    // returns; the final Clear takes care of that.
    std::vector<std::string> seen;
    orvfw::MessageBoxSeam::OnShow(IDS_PROCEED, [&] {
        seen.push_back("first swap");
        // Scripted from inside the action: the box being shown takes it.
        orvfw::MessageBoxSeam::ScriptNext(IDCANCEL);
    });
    // Two actions for one id queue up, and each showing of the box runs just the next one.
    orvfw::MessageBoxSeam::OnShow(IDS_PROCEED, [&] { seen.push_back("second swap"); });
    orvfw::MessageBoxSeam::OnShow(IDS_ERASE_Q, [&] { seen.push_back("erase"); });

    // Named by id; then matched by its text inside a composed message; then none left.
    EXPECT_EQ(IDCANCEL, OrvMessageBox(nullptr, L"Do you want to proceed?", L"T", MB_OKCANCEL, IDS_PROCEED));
    EXPECT_EQ(std::vector<std::string>{"first swap"}, seen);
    // With no answer scripted, an MB_OKCANCEL box is answered IDOK.
    EXPECT_EQ(IDOK, OrvMessageBox(nullptr, L"Disc R:\n\nDo you want to proceed?", L"T", MB_OKCANCEL, 0));
    EXPECT_EQ(2u, seen.size());
    EXPECT_EQ(IDOK, OrvMessageBox(nullptr, L"Do you want to proceed?", L"T", MB_OKCANCEL, IDS_PROCEED));
    EXPECT_EQ(2u, seen.size()) << "each action runs once";
    EXPECT_EQ(IDOK, OrvMessageBox(nullptr, L"Something else", L"T", MB_OK, 0));
    EXPECT_EQ(2u, seen.size());

    // Clear forgets the actions not yet run.
    orvfw::MessageBoxSeam::Clear();
    EXPECT_EQ(IDYES, AfxMessageBox(IDS_ERASE_Q, MB_YESNO));
    // Still 2: the "erase" action registered before the Clear did not run for this box.
    EXPECT_EQ(2u, seen.size());
    orvfw::MessageBoxSeam::OnShow(IDS_ERASE_Q, [&] { seen.push_back("erase"); });
    EXPECT_EQ(IDYES, AfxMessageBox(IDS_ERASE_Q, MB_YESNO));
    EXPECT_EQ("erase", seen.back());
    // Four boxes were shown before the Clear and two after it, so 2 shows that Clear empties the
    // records but leaves the seam enabled.
    EXPECT_EQ(2u, orvfw::MessageBoxSeam::Records().size());
    orvfw::MessageBoxSeam::Disable();
    orvfw::MessageBoxSeam::Clear();
}

}  // namespace

// A held box stays up on its thread until released; other boxes answer at once meanwhile.
TEST(SeamsTest, MessageBoxHeldOpenUntilReleased)
{
    orvfw::MessageBoxSeam::Clear();
    orvfw::MessageBoxSeam::Enable();
    // IDNO is chosen because an unscripted MB_YESNO box gives IDYES, so the result tells whether
    // the script was used.
    orvfw::MessageBoxSeam::Script(IDS_ERASE_Q, IDNO);
    // The hold must be in place before the thread starts, or the box would answer straight away.
    orvfw::MessageBoxSeam::Hold(IDS_ERASE_Q);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "Release" : "Clear");
        // CreateThread needs a plain WINAPI function; a static member of a local struct provides
        // one inside the test body.
        struct Box {
            static DWORD WINAPI Show(LPVOID p)
            {
                *static_cast<int*>(p) = OrvMessageBox(nullptr, L"Erase?", L"T", MB_YESNO, IDS_ERASE_Q);
                return 0;
            }
        };
        // Written by the box thread and read here only after the wait has seen that thread end.
        int answer = 0;
        HANDLE thread = ::CreateThread(nullptr, 0, &Box::Show, &answer, 0, nullptr);
        ASSERT_NE(nullptr, thread);
        // Recorded before it is held; the thread stays inside the box.
        while (orvfw::MessageBoxSeam::OpenCount() == 0) ASSERT_EQ(WAIT_TIMEOUT, ::WaitForSingleObject(thread, 10));
        EXPECT_EQ(1u, orvfw::MessageBoxSeam::Records().size());
        EXPECT_EQ(WAIT_TIMEOUT, ::WaitForSingleObject(thread, 0));
        EXPECT_EQ(IDOK, OrvMessageBox(nullptr, L"Other", L"T", MB_OK, IDS_PROCEED));
        if (round == 0)
            orvfw::MessageBoxSeam::Release();
        else
            orvfw::MessageBoxSeam::Clear();
        // The limit turns a box that never comes down into a failed check instead of a hung test
        // run.
        EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(thread, 30000));
        ::CloseHandle(thread);
        // In the second round Clear removes the script too, yet the held box still returns IDNO:
        // its answer was settled before that.
        EXPECT_EQ(IDNO, answer);
        EXPECT_EQ(0, orvfw::MessageBoxSeam::OpenCount());
        // Release forgets the hold: the same box now answers at once.
        EXPECT_EQ(round == 0 ? IDNO : IDYES, OrvMessageBox(nullptr, L"Erase?", L"T", MB_YESNO, IDS_ERASE_Q));
        // The script survives Release, hence IDNO just above in round 0, but not Clear, hence
        // IDYES in round 1. Script and hold are then set anew for the next round.
        orvfw::MessageBoxSeam::Clear();
        orvfw::MessageBoxSeam::Script(IDS_ERASE_Q, IDNO);
        orvfw::MessageBoxSeam::Hold(IDS_ERASE_Q);
    }
    orvfw::MessageBoxSeam::Disable();
    orvfw::MessageBoxSeam::Clear();
}
