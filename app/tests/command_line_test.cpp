// The start command line: SendTo switches, paths and what they select.
#include <gtest/gtest.h>

#include "shell/modes.h"
#include "shell/my_command_line_info.h"

#include <vector>

// Runs each command line through ParseStartCommandLine and compares all that it fills in. With a
// switch present, the last one alone sets the mode; without one, the number of paths and the
// extension of a single path decide.
TEST(CommandLine, StartRequests)
{
    struct Case {
        const char* name;
        const wchar_t* cmdLine;
        // The expected return value: FALSE for the bare program name, TRUE as soon as a switch or
        // path follows, even an unknown switch.
        BOOL named;
        int mode;
        // Set in the table for a single project path without a switch; after the unknown switch
        // the same kind of file is an ordinary parameter.
        const wchar_t* project;
        std::vector<const wchar_t*> params;
    };
    const Case cases[] = {
        {"nothing", L"Kelvas.exe", FALSE, 0, L"", {}},
        {"audio switch with two files", L"Kelvas.exe /SendTo:AD a.mp3 b.wav", TRUE, MODE_AUDIO_CD, L"", {L"a.mp3", L"b.wav"}},
        {"data switch", L"Kelvas.exe /SendTo:DD x.txt", TRUE, MODE_DATA_DISC, L"", {L"x.txt"}},
        {"image switch after a slash", L"Kelvas.exe /SendTo:ITD c.iso", TRUE, MODE_IMAGE_TO_DISC, L"", {L"c.iso"}},
        {"image switch after a dash", L"Kelvas.exe -SendTo:ITD c.iso", TRUE, MODE_IMAGE_TO_DISC, L"", {L"c.iso"}},
        {"switch in lower case is unknown", L"Kelvas.exe /sendto:itd c.iso", TRUE, 0, L"", {L"c.iso"}},
        {"unknown switch", L"Kelvas.exe /p a.kvp", TRUE, 0, L"", {L"a.kvp"}},
        {"two switches: the last decides", L"Kelvas.exe /SendTo:ITD /SendTo:AD a.wav", TRUE, MODE_AUDIO_CD, L"", {L"a.wav"}},
        {"framework switch counts as the last", L"Kelvas.exe /SendTo:AD /Embedding", TRUE, 0, L"", {}},
        {"one image", L"Kelvas.exe \"C:\\My Discs\\d.iso\"", TRUE, MODE_IMAGE_TO_DISC, L"", {L"C:\\My Discs\\d.iso"}},
        {"one own image", L"Kelvas.exe d.KVI", TRUE, MODE_IMAGE_TO_DISC, L"", {L"d.KVI"}},
        {"one project in upper case", L"Kelvas.exe C:\\p\\Work.KVP", TRUE, MODE_DATA_DISC, L"C:\\p\\Work.KVP", {L"C:\\p\\Work.KVP"}},
        {"one file without extension", L"Kelvas.exe C:\\dir.v2\\README", TRUE, MODE_DATA_DISC, L"", {L"C:\\dir.v2\\README"}},
        {"one other file", L"Kelvas.exe notes.txt", TRUE, MODE_DATA_DISC, L"", {L"notes.txt"}},
        {"several paths", L"Kelvas.exe a.iso b.kvp", TRUE, MODE_DATA_DISC, L"", {L"a.iso", L"b.kvp"}},
    };
    // The trace names the failing row, since the checks are the same for all of them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartRequest r;
        EXPECT_EQ(c.named, ParseStartCommandLine(c.cmdLine, &r));
        EXPECT_EQ(c.mode, r.nMode);
        EXPECT_EQ(CString(c.project), r.strProjectPath);
        // Stops before the loop below would index past a shorter parameter list.
        ASSERT_EQ(c.params.size(), r.params.size());
        for (size_t i = 0; i < c.params.size(); ++i) EXPECT_EQ(CString(c.params[i]), r.params[i]);
    }
}

// Looks one level lower, at the parser object itself and the raw strings it gathers.
TEST(CommandLine, JoinedParametersAndLastSwitch)
{
    CMyCommandLineInfo info;
    AfxParseCommandLineText(info, L"Kelvas.exe /SendTo:AD a.mp3 b.wav");
    // Every parameter is followed by a line feed, the last one too.
    EXPECT_EQ(CString(L"a.mp3\nb.wav\n"), info.GetParameters());
    // The switch is kept without its slash and in its original case.
    EXPECT_EQ(CString(L"SendTo:AD"), info.GetLastSwitch());
    EXPECT_EQ(1, info.m_bSwitchSeen);

    // The framework still sees its own switches.
    CMyCommandLineInfo reg;
    AfxParseCommandLineText(reg, L"Kelvas.exe /RegServer");
    // Shows that the parser hands switches on to its base class, while still recording them as the
    // last switch.
    EXPECT_EQ(CCommandLineInfo::AppRegister, reg.m_nShellCommand);
    EXPECT_EQ(CString(L"RegServer"), reg.GetLastSwitch());
    EXPECT_TRUE(reg.GetParameters().IsEmpty());
}
