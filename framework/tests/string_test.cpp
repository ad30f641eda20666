/*
 * Checks the framework's CString against tables of inputs and expected texts, covering formatting,
 * string-table loading, searching, slicing, editing in place, buffer access and tokenizing. Many
 * comparisons pass both sides through Narrow, so a failure prints readable ASCII. Where a row has
 * to build its own string, the table holds a captureless lambda that the loop calls under
 * SCOPED_TRACE, which names the failing row.
 */
#include <gtest/gtest.h>

#include "afxwin.h"
#include "test_res.h"

#include <string>

namespace {

std::string Narrow(const CString& s)
{
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) {
        wchar_t c = s[i];
        if (c >= 32 && c < 127) out += (char)c;
        else {
            // Backslash, u, at most eight hex digits and the terminator make 11, so 12 is enough
            // for a wchar_t of 16 or 32 bits.
            char buf[12];
            snprintf(buf, sizeof buf, "\\u%04X", (unsigned)c);
            out += buf;
        }
    }
    return out;
}

// make is a plain function pointer, so the lambdas in the table may not capture. A null expected
// means that the length and the tail are checked instead of the full text.
struct FormatCase {
    const char* name;
    CString (*make)();
    const wchar_t* expected;
};

// Passes a variable argument list on to FormatV. Nothing converts the arguments, so their types
// must match the format. f has to stay a plain pointer, since va_start on a reference is
// undefined.
CString Fmt(const wchar_t* f, ...)
{
    CString s;
    va_list a;
    va_start(a, f);
    s.FormatV(f, a);
    va_end(a);
    return s;
}

TEST(CStringTest, FormatUsesTheWindowsRuntimeSemantics)
{
    // Rows pin down where the Windows runtime differs from standard C: in a wide format %s takes a
    // wide string, and I64 marks a 64-bit integer. The value 4700000000 lies above 4294967296, so
    // an argument cut to 32 bits would print 405032704.
    const FormatCase cases[] = {
        {"wide %s", [] { return Fmt(L"[%s]", L"disc \u00e9"); }, L"[disc \u00e9]"},
        {"%c is a wide character", [] { return Fmt(L"%c:\\", (wchar_t)L'R'); }, L"R:\\"},
        {"%d negative", [] { return Fmt(L"%d", -42); }, L"-42"},
        {"%02X pads", [] { return Fmt(L"%02X", 0x5); }, L"05"},
        {"%02X wider value", [] { return Fmt(L"%02X", 0x1AB); }, L"1AB"},
        {"%08X", [] { return Fmt(L"Error Code: %08X", 0x08000010u); }, L"Error Code: 08000010"},
        {"%I64u above 4 GB", [] { return Fmt(L"%I64u bytes", 4700000000ULL); }, L"4700000000 bytes"},
        {"%I64u max", [] { return Fmt(L"%I64u", 18446744073709551615ULL); }, L"18446744073709551615"},
        {"mixed", [] { return Fmt(L"(%c:) %s %s (%s)", (wchar_t)L'E', L"VEND", L"PRODUCT", L"1.00"); }, L"(E:) VEND PRODUCT (1.00)"},
        {"%% and width", [] { return Fmt(L"%3d%%", 7); }, L"  7%"},
        {"long result", [] { return Fmt(L"%0300d", 1); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CString got = c.make();
        if (c.expected) {
            EXPECT_EQ(Narrow(got), Narrow(CString(c.expected)));
        } else {
            // The number 1 padded to 300 places is 299 zeros and a 1, which is why the last two
            // characters are 01.
            EXPECT_EQ(got.GetLength(), 300);
            EXPECT_EQ(got.Right(2), L"01");
        }
    }
}

TEST(CStringTest, FormatFromStringTableAndAppend)
{
    CString s;
    // This overload takes the format from the string table, and the arguments must follow the
    // placeholders of that string.
    s.Format(IDS_FORMAT, L"Disc", 3);
    EXPECT_EQ(Narrow(s), "Disc has 3 items");
    s.AppendFormat(L"; %02d:%02d", 5, 7);
    EXPECT_EQ(Narrow(s), "Disc has 3 items; 05:07");
}

TEST(CStringTest, LoadStringFromTheStringTable)
{
    struct Case {
        const char* name;
        UINT id;
        BOOL ok;
        const wchar_t* text;
    } cases[] = {
        {"ascii", IDS_HELLO, TRUE, L"Hello, framework"},
        {"utf-8 source, Japanese", IDS_JAPANESE, TRUE, L"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8"},
        {"utf-8 source, Korean", IDS_KOREAN, TRUE, L"\ud55c\uad6d\uc5b4 \u2713"},
        {"a single space", IDS_EMPTYISH, TRUE, L" "},
        {"missing id", 9999, FALSE, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from "old" shows that a load replaces the text and that a failed load empties
        // it instead of leaving it alone.
        CString s(L"old");
        EXPECT_EQ(s.LoadString(c.id), c.ok);
        EXPECT_EQ(Narrow(s), Narrow(CString(c.text)));
    }
    // The id travels inside the pointer value; the constructor has to recognise that and load the
    // string, not read the pointer as text.
    CString fromId(MAKEINTRESOURCEW(IDS_HELLO));
    EXPECT_EQ(Narrow(fromId), "Hello, framework");
}

TEST(CStringTest, FindAndReverseFind)
{
    // Positions count from 0, so "disc" sits at 3 and a search from 4 misses it. A start outside
    // the text gives -1; it is not clamped as Mid does with its first argument.
    struct Case {
        const char* name;
        const wchar_t* hay;
        const wchar_t* needle;
        int start;
        int expected;
    } cases[] = {
        {"found", L"C:\\disc\\file.iso", L"disc", 0, 3},
        {"from start past it", L"C:\\disc\\file.iso", L"disc", 4, -1},
        {"empty needle", L"abc", L"", 0, 0},
        {"start beyond end", L"abc", L"a", 9, -1},
        {"negative start", L"abc", L"a", -1, -1},
        {"not found", L"abc", L"x", 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CString(c.hay).Find(c.needle, c.start), c.expected);
    }
    CString path(L"C:\\disc\\file.iso");
    EXPECT_EQ(path.Find(L'\\'), 2);
    EXPECT_EQ(path.Find(L'\\', 3), 7);
    EXPECT_EQ(path.ReverseFind(L'\\'), 7);
    EXPECT_EQ(path.ReverseFind(L'/'), -1);
    // The result is the earliest position of any character in the set: the backslash at 2 comes
    // before the dot at 12.
    EXPECT_EQ(path.FindOneOf(L".\\"), 2);
}

TEST(CStringTest, MidLeftRightClampTheirArguments)
{
    // Out-of-range arguments are pulled into range. Mid(4, 10) on six characters returns the two
    // that remain, and Mid(-3, 2) starts at 0 with the count still 2, giving "ab". Negative counts
    // give an empty string.
    struct Case {
        const char* name;
        CString got;
        const wchar_t* expected;
    } cases[] = {
        {"Mid", CString(L"abcdef").Mid(2, 3), L"cde"},
        {"Mid to end", CString(L"abcdef").Mid(4), L"ef"},
        {"Mid count too long", CString(L"abcdef").Mid(4, 10), L"ef"},
        {"Mid first beyond end", CString(L"abcdef").Mid(10, 2), L""},
        {"Mid negative first", CString(L"abcdef").Mid(-3, 2), L"ab"},
        {"Mid negative count", CString(L"abcdef").Mid(1, -1), L""},
        {"Left", CString(L"abcdef").Left(2), L"ab"},
        {"Left too long", CString(L"abc").Left(9), L"abc"},
        {"Right", CString(L"abcdef").Right(2), L"ef"},
        {"Right too long", CString(L"abc").Right(9), L"abc"},
        {"Right negative", CString(L"abc").Right(-1), L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Narrow(c.got), Narrow(CString(c.expected)));
    }
}

TEST(CStringTest, TrimCaseDeleteAndReplace)
{
    // These operations change the string in place, so each lambda builds its own and returns it.
    // Trimming removes a whole run: both trailing backslashes go, and "--==" goes in whatever
    // order the set lists its characters. Replace does not scan what it has just inserted, so "aa"
    // becomes "aaaa" and the call ends.
    struct Case {
        const char* name;
        CString (*op)();
        const wchar_t* expected;
    } cases[] = {
        {"Trim whitespace", [] { CString s(L" \t disc \r\n"); s.Trim(); return s; }, L"disc"},
        {"Trim all blank", [] { CString s(L"   "); s.Trim(); return s; }, L""},
        {"TrimRight backslash", [] { CString s(L"C:\\Temp\\\\"); s.TrimRight(L'\\'); return s; }, L"C:\\Temp"},
        {"TrimLeft set", [] { CString s(L"--==x=-"); s.TrimLeft(L"-="); return s; }, L"x=-"},
        {"MakeUpper", [] { CString s(L"abc\u00e9"); s.MakeUpper(); return s; }, L"ABC\u00c9"},
        {"MakeLower", [] { CString s(L"ABC"); s.MakeLower(); return s; }, L"abc"},
        {"Delete middle", [] { CString s(L"abcdef"); s.Delete(1, 2); return s; }, L"adef"},
        {"Delete past end", [] { CString s(L"abc"); s.Delete(2, 9); return s; }, L"ab"},
        {"Delete beyond", [] { CString s(L"abc"); s.Delete(5, 1); return s; }, L"abc"},
        {"Insert", [] { CString s(L"ac"); s.Insert(1, L"b"); return s; }, L"abc"},
        {"Replace text", [] { CString s(L"a.b.c"); s.Replace(L".", L"\\"); return s; }, L"a\\b\\c"},
        {"Replace growing", [] { CString s(L"aa"); s.Replace(L"a", L"aa"); return s; }, L"aaaa"},
        {"Remove", [] { CString s(L"a b c"); s.Remove(L' '); return s; }, L"abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Narrow(c.op()), Narrow(CString(c.expected)));
    }
}

TEST(CStringTest, BufferAndComparisons)
{
    CString s;
    // The pointer is for writing only until ReleaseBuffer, which without an argument finds the new
    // length from the terminator: 15 here.
    LPWSTR p = s.GetBuffer(MAX_PATH);
    wcscpy(p, L"C:\\Windows\\Temp");
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetLength(), 15);
    EXPECT_EQ(s, L"C:\\Windows\\Temp");
    // Asking for 0 keeps the present text writable. ReleaseBuffer(3) then sets the length itself
    // and cuts the string to "C:/".
    p = s.GetBuffer(0);
    p[2] = L'/';
    s.ReleaseBuffer(3);
    EXPECT_EQ(s, L"C:/");

    EXPECT_TRUE(CString(L"abc") == L"abc");
    EXPECT_TRUE(CString(L"abc") != CString(L"abd"));
    EXPECT_TRUE(CString(L"abc") < CString(L"abd"));
    EXPECT_EQ(CString(L"ABC").CompareNoCase(L"abc"), 0);
    EXPECT_NE(CString(L"ABC").Compare(L"abc"), 0);
    EXPECT_EQ(CString(L"x") + L"y" + CString(L'z', 2), L"xyzz");

    // pos carries the progress from call to call, so the three calls must run in this order. The
    // empty piece between the two semicolons is skipped, and once the tokens are used up pos
    // becomes -1.
    int pos = 0;
    CString list(L"a;;b;c");
    CString t1 = list.Tokenize(L";", pos), t2 = list.Tokenize(L";", pos), t3 = list.Tokenize(L";", pos);
    EXPECT_EQ(t1, L"a");
    EXPECT_EQ(t2, L"b");
    EXPECT_EQ(t3, L"c");
    EXPECT_TRUE(list.Tokenize(L";", pos).IsEmpty());
    EXPECT_EQ(pos, -1);
}

}  // namespace
