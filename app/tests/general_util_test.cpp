// The shared helpers: elapsed time, media and track names, audio types, file names, shell item
// IDs and special folders, the ANSI double-byte test, full-width mapping, the document lookup,
// the COM pointer and the free-space query. Run twice: ANSI code page 1252 and 932.
#include "kelvas_fixture.h"

#include "afxdlgs.h"
#include "resource.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"

#include <string>

namespace {

// Gives 0 when the variable is unset, and also when its text does not start with a number, because
// _wtoi then yields 0. The caller reads 0 as "no page was asked for".
UINT ExpectedAcp()
{
    wchar_t buf[16] = L"";
    return ::GetEnvironmentVariableW(L"ORV_EXPECT_ACP", buf, 16) ? (UINT)_wtoi(buf) : 0;
}

TEST(GeneralUtil, RunsUnderTheExpectedCodePage)
{
    // Without an expected page nothing is compared and the test passes, so the suite can also run
    // outside the two prepared code pages.
    if (UINT acp = ExpectedAcp()) {
        EXPECT_EQ(acp, ::GetACP());
    }
}

TEST(GeneralUtil, ElapsedTime)
{
    // The label is the UI language's own (Japanese in the 932 run); the figures are the same in all.
    CString label;
    ASSERT_TRUE(label.LoadString(IDS_ELAPSED_TIME));
    // The figures are milliseconds cut down to whole seconds: 3725000 is 3725 s, or 1 h 2 min 5 s,
    // and 599999 stays at 09:59. Hours appear once there is at least one. In the wrapped row, 4096
    // ms pass up to the wrap and 14096 ms after it; unsigned subtraction gives 18192 ms, hence
    // 00:18.
    struct Row {
        DWORD start, end;
        const wchar_t* time;
    } rows[] = {
        {0, 3725000, L"1:02:05"},
        {1000, 66000, L"01:05"},
        {0, 25u * 3600000u, L"1:00:00"},
        {0, 0, L"00:00"},
        {0, 599999, L"09:59"},
        {0xFFFFF000u, 0x00001000u + 10000u, L"00:18"},  // tick count wrapped
    };
    for (const Row& r : rows) EXPECT_STREQ((LPCWSTR)(label + r.time), (LPCWSTR)FormatElapsedTime(r.start, r.end)) << r.end;
}

TEST(GeneralUtil, MediaAndTrackNames)
{
    CGeneralUtil util;
    // The argument is matched as one exact value, not tested as a mask: 0x3 combines two named
    // bits and still gives the unknown name. 0x40 and 0x80 share a name, and 0x40000 has none
    // although its neighbours do.
    struct Row {
        DWORD bit;
        const wchar_t* name;
    } rows[] = {
        {0x1, L"CD-ROM"}, {0x2, L"CD-R"}, {0x4, L"CD-RW"}, {0x8, L"DVD-ROM"}, {0x10, L"DVD-R"},
        {0x20, L"DVD-RAM"}, {0x40, L"DVD-RW"}, {0x80, L"DVD-RW"}, {0x100, L"DVD+RW"}, {0x200, L"DVD+R"},
        {0x400, L"DDCD-ROM"}, {0x800, L"DDCD-R"}, {0x1000, L"DDCD-RW"}, {0x2000, L"DVD+R DL"},
        {0x4000, L"DVD-R DL (Disc-at-Once)"}, {0x8000, L"DVD-R DL (Layer Jump)"}, {0x10000, L"HD DVD-ROM"},
        {0x20000, L"HD DVD-R"}, {0x40000, L"*unknown*"}, {0x80000, L"HD DVD-R DL"}, {0, L"*unknown*"},
        {0x3, L"*unknown*"},
    };
    for (const Row& r : rows) EXPECT_STREQ(r.name, util.MediaTypeName(r.bit)) << std::hex << r.bit;
    EXPECT_STREQ(L"MODE1", util.TrackModeName(1));
    EXPECT_STREQ(L"MODE2", util.TrackModeName(2));
    EXPECT_STREQ(L"AUDIO", util.TrackModeName(3));
    EXPECT_STREQ(L"*unknown*", util.TrackModeName(0));
    EXPECT_STREQ(L"*unknown*", util.TrackModeName(4));
}

TEST(GeneralUtil, AudioFileTypeByExtension)
{
    CGeneralUtil util;
    // 3 + 254 characters come before the last backslash, so the dot sits at index 259. The first
    // 259 characters, the most a MAX_PATH buffer holds beside its terminator, end just before it,
    // and the row expects type 0.
    std::wstring deep = L"C:\\" + std::wstring(254, L'a') + L"\\b.mp3";  // extension beyond 259 characters
    // What decides is the last extension of the last path component, in either case and with
    // either slash. A folder called x.wav, an inner .wav before .bak, or a name without a dot must
    // not count, and a null path gives 0 instead of being read.
    struct Row {
        const wchar_t* path;
        int type;
    } rows[] = {
        {nullptr, 0},
        {L"C:\\Music\\a.WMA", 1},
        {L"C:\\Music\\a.wav", 2},
        {L"C:\\Music\\a.Mp3", 3},
        {L"D:\\Track01.cda", 4},
        {L"C:\\x.wav\\song.mp3", 3},      // a folder named like a WAV file
        {L"C:\\x.mp3\\notes.txt", 0},
        {L"C:\\a.wav.bak", 0},
        {L"C:\\music\\wav", 0},
        {L"C:/music/a.wma", 1},
        {deep.c_str(), 0},
    };
    for (const Row& r : rows) EXPECT_EQ(r.type, util.AudioFileType(r.path)) << (r.path ? r.path : L"(null)");
}

TEST(GeneralUtil, ValidFileNames)
{
    CGeneralUtil util;
    // Device names are refused as whole, upper-case names, so con and CON.txt pass, and COM0 to
    // COM9 differ from COM10. One leading dot is accepted but two are not. The empty name counts
    // as valid, so a caller that needs some text has to check for that itself.
    struct Row {
        const wchar_t* name;
        BOOL valid;
    } rows[] = {
        {L"track01.wav", TRUE}, {L"a.b", TRUE}, {L"CON", FALSE}, {L"con", TRUE}, {L"CON.txt", TRUE},
        {L"COM0", FALSE}, {L"COM9", FALSE}, {L"COM10", TRUE}, {L"LPT1", FALSE}, {L"PRN", FALSE},
        {L"AUX", FALSE}, {L"NUL", FALSE}, {L"..hidden", FALSE}, {L".profile", TRUE}, {L"a\\b", FALSE},
        {L"a?b", FALSE}, {L"a<b", FALSE}, {L"a>b", FALSE}, {L"a\"b", FALSE}, {L"a/b", FALSE},
        {L"a:b", FALSE}, {L"a|b", FALSE}, {L"a*b", FALSE}, {L"", TRUE},
    };
    for (const Row& r : rows) EXPECT_EQ(r.valid, util.IsValidFileName(CString(r.name))) << r.name;
}

// Lead bytes are those of the system's ANSI code page: Japanese text has them under 932 only,
// and Western accented letters never do.
TEST(GeneralUtil, DbcsLeadByteFollowsTheAnsiCodePage)
{
    CGeneralUtil util;
    bool japanese = ::GetACP() == 932;
    // EXPECT_EQ compares the BOOL itself, so the helper has to return exactly TRUE here and not
    // merely some non-zero value.
    EXPECT_EQ(japanese ? TRUE : FALSE, util.HasDbcsLeadByte(CString(L"\u3042\u3044")));  // hiragana a, i
    EXPECT_EQ(japanese ? TRUE : FALSE, util.HasDbcsLeadByte(CString(L"abc\u4E00")));     // kanji one
    // This letter is byte 0xE9 in code page 1252, a value that 932 uses as a lead byte. A check on
    // byte values that ignored the active code page would get this row wrong.
    EXPECT_FALSE(util.HasDbcsLeadByte(CString(L"\u00E9t\u00E9")));                      // e acute
    EXPECT_FALSE(util.HasDbcsLeadByte(CString(L"plain ASCII")));
    EXPECT_FALSE(util.HasDbcsLeadByte(CString(L"")));
}

TEST(GeneralUtil, FullWidthMapping)
{
    CGeneralUtil util;
    // Full-width forms lie 0xFEE0 above their ASCII characters: 'A' 0x41 becomes 0xFF21 and '1'
    // 0x31 becomes 0xFF11. The upper-case call below shows that the flag is passed through rather
    // than fixed to one mapping.
    EXPECT_STREQ(L"\uFF21\uFF42\uFF43\uFF11", (LPCWSTR)util.LocaleMapString(L"Abc1", LCMAP_FULLWIDTH));
    EXPECT_STREQ(L"", (LPCWSTR)util.LocaleMapString(L"", LCMAP_FULLWIDTH));
    EXPECT_STREQ(L"ABC", (LPCWSTR)util.LocaleMapString(L"abc", LCMAP_UPPERCASE));
}

class ShellTest : public ::testing::Test {
protected:
    // S_FALSE, returned when COM is already initialised on the thread, passes SUCCEEDED as well,
    // and it too needs its own CoUninitialize. TearDown supplies that one matching call.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(::CoInitialize(nullptr))); }
    void TearDown() override { ::CoUninitialize(); }
};

TEST_F(ShellTest, PathToItemIdList)
{
    struct Row {
        const char* name;
        std::wstring path;
        bool found;
    } rows[] = {
        {"system drive", L"C:\\", true},
        {"the rig's CD letter", L"R:\\", true},
        {"missing path", L"C:\\no such folder\\nothing here.txt", false},
        {"empty", L"", false},
        {"32,000 characters", L"C:\\" + std::wstring(31997, L'a'), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The caller owns the returned list and frees it with CoTaskMemFree. Null is the answer
        // for anything the shell cannot resolve, including the path of 3 + 31997 = 32000
        // characters.
        ITEMIDLIST* pidl = PathToItemIdList(CString(r.path.c_str()));
        EXPECT_EQ(r.found, pidl != nullptr);
        if (pidl) {
            wchar_t back[MAX_PATH] = L"";
            EXPECT_TRUE(::SHGetPathFromIDListW(pidl, back));
            // The comparison ignores case because the path comes back in the shell's own spelling,
            // which need not match the letters passed in.
            EXPECT_EQ(0, _wcsicmp(r.path.c_str(), back));
            ::CoTaskMemFree(pidl);
        }
    }
}

TEST_F(ShellTest, SpecialFolders)
{
    CGeneralUtil util;
    // Having a CSIDL is not what makes a folder special: Documents and My Computer have one and
    // still give TRUE. Of the folders tried, the Control Panel, the Recycle Bin and the Internet
    // folder give FALSE.
    struct Row {
        const char* name;
        int csidl;
        BOOL notSpecial;
    } rows[] = {
        {"Control Panel", CSIDL_CONTROLS, FALSE},
        {"Recycle Bin", CSIDL_BITBUCKET, FALSE},
        {"Internet", CSIDL_INTERNET, FALSE},
        {"Documents", CSIDL_PERSONAL, TRUE},
        {"My Computer", CSIDL_DRIVES, TRUE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ITEMIDLIST* pidl = nullptr;
        ASSERT_TRUE(SUCCEEDED(::SHGetSpecialFolderLocation(nullptr, r.csidl, &pidl)));
        EXPECT_EQ(r.notSpecial, util.IsNotSpecialFolder(pidl));
        ::CoTaskMemFree(pidl);
    }
    ITEMIDLIST* drive = PathToItemIdList(CString(L"C:\\"));
    ASSERT_NE(nullptr, drive);
    EXPECT_TRUE(util.IsNotSpecialFolder(drive));
    ::CoTaskMemFree(drive);
}

// Counts its own references: released exactly once by the holder.
struct CountedUnknown : IUnknown {
    // The count starts at 1, like an interface handed out with a reference the receiver must
    // release. Release does not delete, because the objects live on the test's stack and are
    // inspected afterwards.
    LONG refs = 1;
    int releases = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ++releases;
        return (ULONG)--refs;
    }
};

TEST(GeneralUtil, AutoComPointerReleasesExactlyOnce)
{
    CountedUnknown obj;
    {
        // The holder takes over the existing reference. If it added one of its own, the single
        // release at the end of the block would leave refs at 1 rather than 0.
        CAutoComPointer<IUnknown> p(&obj);
        EXPECT_EQ(&obj, p.Get());
    }
    EXPECT_EQ(1, obj.releases);
    EXPECT_EQ(0, obj.refs);
    {
        CAutoComPointer<IUnknown> empty;
        EXPECT_EQ(nullptr, empty.Get());
    }
    CountedUnknown other;
    {
        // Taking the holder's address gives access to the raw pointer inside, as an out parameter
        // needs. Whatever is stored that way is released by the destructor like a pointer passed
        // to the constructor.
        CAutoComPointer<IUnknown> p;
        *&p = &other;  // filled by a function that hands out an interface
    }
    EXPECT_EQ(1, other.releases);
}

TEST_F(KelvasTest, FreeDiskSpaceThroughTheSeam)
{
    CGeneralUtil util;
    // The three sizes differ so that a mix-up shows: the helper has to report the first, 5 GiB,
    // and not the third, 6 GiB. The query for a subfolder is answered by the script for its drive
    // root.
    orvfw::DiskSpaceSeam::Script(L"C:\\", 5ull << 30, 100ull << 30, 6ull << 30);
    ULONGLONG freeBytes = 0;
    EXPECT_TRUE(util.GetFreeDiskSpace(L"C:\\temp\\", &freeBytes));
    EXPECT_EQ(5ull << 30, freeBytes);
    // Preset to 1 so that the check after the failed query can tell an untouched output from one
    // set to zero.
    freeBytes = 1;
    EXPECT_FALSE(util.GetFreeDiskSpace(L"Q:\\", &freeBytes));  // unscripted: the query fails
    EXPECT_EQ(1u, freeBytes);
    EXPECT_TRUE(uidriver::MessageBoxes().empty());

    // Missing arguments are reported (file 24, lines 307 and 312).
    EXPECT_FALSE(util.GetFreeDiskSpace(nullptr, &freeBytes));
    EXPECT_FALSE(util.GetFreeDiskSpace(L"C:\\", nullptr));
    // The list was empty just before the two calls with null arguments, so both boxes belong to
    // them, in call order. A query that fails for a valid path shows no box.
    std::vector<uidriver::ShownBox> boxes = uidriver::MessageBoxes();
    ASSERT_EQ(2u, boxes.size());
    EXPECT_NE(std::wstring::npos, boxes[0].text.find(L"Error Code: 180133-F0-"));
    EXPECT_NE(std::wstring::npos, boxes[1].text.find(L"Error Code: 180138-F0-"));
}

// The document of the first template, once there is one.
TEST(GeneralUtil, AppDocumentAfterTheTemplate)
{
    struct App : CWinApp {
    } app;
    EXPECT_EQ(nullptr, GetAppDocument());
    // The template is not deleted here: once added, it belongs to the application's document
    // manager, which deletes it when app goes out of scope.
    CSingleDocTemplate* tmpl = new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CKelvasDoc), RUNTIME_CLASS(CFrameWnd), nullptr);
    app.AddDocTemplate(tmpl);
    EXPECT_EQ(nullptr, GetAppDocument());  // a template without a document yet
    CKelvasDoc* doc = static_cast<CKelvasDoc*>(tmpl->CreateNewDocument());
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(doc, GetAppDocument());
    // Detaching the document first clears the template's pointer to it, so the last lookup finds
    // nothing instead of a deleted object.
    tmpl->RemoveDocument(doc);
    delete doc;
    EXPECT_EQ(nullptr, GetAppDocument());
}

}  // namespace
