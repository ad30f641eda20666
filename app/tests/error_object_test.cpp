// Error reports through the message-box seam: the "Error Code:" line, the advice by sense code,
// the owner and caption rules, and texts that hold format characters.
#include "kelvas_fixture.h"

#include "resource.h"
#include "shell/error_object.h"

namespace {

CString Load(UINT id)
{
    CString s;
    s.LoadString(id);
    return s;
}

TEST_F(KelvasTest, GeneralReportText)
{
    struct Row {
        const char* name;
        int file, line;
        DWORD category;
        const wchar_t* message;
        DWORD lastError;
        const wchar_t* expectedEnd;
        UINT firstString;  // the text starts with this string (0: with the message)
    } rows[] = {
        {"the example of a failed Windows call", 54, 0x123, ERRCAT_API, L"Failed.", 5, L"Error Code: 360123-F0-00000005\n", 0},
        {"empty message", 24, 307, ERRCAT_API, L"", 0, L"Error Code: 180133-F0-00000000\n", IDS_ERR_UNEXPECTED},
        {"engine code shows its low byte", 50, 0x2A, 0x08000026, L"x", 0x57, L"Error Code: 32002A-26-00000057\n", 0},
        {"bad handle, wide line", 77, 0x12345, ERRCAT_BAD_HANDLE, L"x", 6, L"Error Code: 4D12345-F1-00000006\n", 0},
        {"message with format characters", 1, 2, ERRCAT_API, L"C:\\100% %s %d\\", 0, L"Error Code: 010002-F0-00000000\n", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        orvfw::MessageBoxSeam::Clear();
        // The temporary is gone at the end of this statement, so its box is already recorded when
        // the seam is read.
        CErrorObject(r.file, r.line, r.category, CString(r.message), r.lastError, nullptr);
        std::vector<uidriver::ShownBox> boxes = uidriver::MessageBoxes();
        ASSERT_EQ(1u, boxes.size());
        const std::wstring& text = boxes[0].text;
        std::wstring end = r.expectedEnd;
        // Stops the test before the subtraction below can wrap round on a text shorter than the
        // ending.
        ASSERT_GE(text.size(), end.size());
        EXPECT_EQ(end, text.substr(text.size() - end.size()));
        std::wstring start = r.firstString ? std::wstring((LPCWSTR)Load(r.firstString)) : std::wstring(r.message);
        EXPECT_EQ(start, text.substr(0, start.size()));
        // Start and ending must fill the whole text, which rules out anything between them, even a
        // line break.
        EXPECT_EQ(start.size() + end.size(), text.size());
        EXPECT_EQ((UINT)(MB_ICONWARNING | MB_OK), boxes[0].type);
    }
}

// Advice follows from the low word of the command error, with the ASC in its upper byte:
// 0x00023A00 gives 3Ah, no disc. The last rows pin the edges: 02FFh and 7400h fall outside the
// range, 3Eh lies inside it, and all three get the generic advice.
TEST_F(KelvasTest, DriveCommandReportAdvice)
{
    struct Row {
        const char* name;
        DWORD commandError;
        UINT advice;
    } rows[] = {
        {"write error 0C", 0x2A030C00, IDS_ADVICE_RECORDING},
        {"03h", 0x2A030300, IDS_ADVICE_RECORDING},
        {"09h", 0x2A030900, IDS_ADVICE_RECORDING},
        {"not ready 04h", 0x00020401, IDS_ADVICE_NOT_READY},
        {"unrecovered read 11h", 0x28031100, IDS_ADVICE_READING},
        {"reset 29h", 0x00062900, IDS_ADVICE_RESET},
        {"incompatible 30h", 0x2A053000, IDS_ADVICE_INCOMPATIBLE},
        {"format 31h", 0x04033100, IDS_ADVICE_FORMATTING},
        {"no medium 3Ah", 0x00023A00, IDS_ADVICE_NO_DISC},
        {"power calibration 73h", 0x2A057303, IDS_ADVICE_POWER_CALIBRATION},
        {"3Eh gets the generic advice", 0x00043E01, IDS_ADVICE_GENERIC},
        {"below 0300h whatever the ASC", 0x000502FF, IDS_ADVICE_GENERIC},
        {"above 73FFh", 0x00057400, IDS_ADVICE_GENERIC},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.advice, CErrorObject::AdviceFor(r.commandError));
        orvfw::MessageBoxSeam::Clear();
        // The last field of the code line is the command error here; the 123 passed before it
        // appears nowhere in the expected text. File 56 is 38h, hence 3801F4-30.
        CErrorObject(56, 0x1F4, 0x08000030, 123, r.commandError, CString(L"Writing failed."), nullptr);
        std::vector<uidriver::ShownBox> boxes = uidriver::MessageBoxes();
        ASSERT_EQ(1u, boxes.size());
        CString code;
        code.Format(L"Error Code: 3801F4-30-%08X\n", (unsigned)r.commandError);
        std::wstring expected = std::wstring(L"Writing failed.\n") + (LPCWSTR)Load(r.advice) + L"\n" + (LPCWSTR)code;
        EXPECT_EQ(expected, boxes[0].text);
        EXPECT_EQ(r.advice, boxes[0].stringId);
    }
}

// Owner given: that owner and the system's caption; none with a main window: the main window
// and the program's title; none without: no owner.
TEST_F(KelvasTest, ReportOwnerAndCaption)
{
    HWND own = ::CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, own);
    CErrorObject(1, 1, ERRCAT_API, CString(L"a"), 0, own);
    // All ones counts as no owner given, just as null does further down.
    CErrorObject(1, 2, ERRCAT_API, CString(L"b"), 0, (HWND)INVALID_HANDLE_VALUE);
    std::vector<uidriver::ShownBox> boxes = uidriver::MessageBoxes();
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ(own, boxes[0].owner);
    EXPECT_EQ(L"", boxes[0].caption);
    EXPECT_EQ(nullptr, boxes[1].owner);  // all ones and no main window
    EXPECT_EQ(L"", boxes[1].caption);

    // A thread with a main window.
    orvfw::MessageBoxSeam::Clear();
    {
        CWinThread thread;
        CWnd frame;
        frame.Attach(own);
        thread.m_pMainWnd = &frame;
        // Null and all ones, one through each constructor form, must both fall back to the main
        // window.
        CErrorObject(1, 3, ERRCAT_API, CString(L"c"), 0, nullptr);
        CErrorObject(1, 4, ERRCAT_API, 0, 0x00023A00, CString(L"d"), (HWND)INVALID_HANDLE_VALUE);
        // Cleared while frame still exists, because frame is destroyed before thread and would
        // leave this pointer dangling.
        thread.m_pMainWnd = nullptr;
        // Lets go of the handle so that frame's destructor does not destroy a window the test
        // destroys itself.
        frame.Detach();
    }
    boxes = uidriver::MessageBoxes();
    ASSERT_EQ(2u, boxes.size());
    for (const uidriver::ShownBox& b : boxes) {
        EXPECT_EQ(own, b.owner);
        EXPECT_EQ(L"VORANTE Platterforge", b.caption);
    }
    ::DestroyWindow(own);
}

// Runs without the fixture, so it switches the seams on itself.
TEST(ErrorObject, EmptyAndTraceObjectsShowNothing)
{
    uidriver::EnableSeams();
    {
        // The block ends both objects before the check, so a box shown on destruction would be
        // caught too.
        CErrorObject empty;
        CTraceObject trace(1, "player.cpp", "CMusicPlayer::Play", 10, 5, CString(L"%s"), 0);
    }
    EXPECT_TRUE(uidriver::MessageBoxes().empty());
}

}  // namespace
