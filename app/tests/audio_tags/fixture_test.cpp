// Real files written by sox and ffmpeg, against what ffprobe reads from them (expected.tsv, made by
// tag_fixtures.sh), and the texts that depend on the ANSI code page.
#include "harness.h"
#include "jobs/audio_tag_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

using namespace tagtest;

namespace {

// Runs the conversion twice, first to measure and then to fill. The length is passed explicitly,
// so no terminator is counted; an empty text measures 0 and comes back empty.
std::wstring Wide(const std::string& utf8)
{
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), (int)utf8.size(), nullptr, 0);
    std::wstring w((size_t)(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), (int)utf8.size(), &w[0], n);
    return w;
}

// What a text becomes through the ANSI code page (characters it lacks turn into its default).
CString ThroughAcp(const std::wstring& w)
{
    // The conversion call fails for a source length of 0, so an empty text has to return before
    // it.
    if (w.empty()) return CString();
    int n = ::WideCharToMultiByte(CP_ACP, 0, w.c_str(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string a((size_t)n, '\0');
    ::WideCharToMultiByte(CP_ACP, 0, w.c_str(), (int)w.size(), &a[0], n, nullptr, nullptr);
    // The narrow constructor widens the bytes again, so the result is what survives the round
    // trip: under code page 1252 a kana comes back as a question mark.
    return CString(a.c_str());
}

using Row = std::map<std::string, std::string>;

// Turns each line after the header into a map from column name to cell, so the tests don't depend
// on column order. A file that can't be opened gives no rows rather than an error.
std::vector<Row> ExpectedRows()
{
    std::wstring path = WorkRoot() + L"audio_tags\\expected.tsv";
    std::ifstream in(path.c_str());
    std::vector<Row> rows;
    std::string line;
    std::vector<std::string> head;
    while (std::getline(in, line)) {
        // Otherwise a carriage return would stick to the last column's name, and a lookup by that
        // name would fail.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t')) cells.push_back(cell);
        // getline yields nothing after a final tab: "a", tab, "b", tab gives two cells, and the
        // empty third is added here.
        if (line.size() && line.back() == '\t') cells.push_back("");
        if (head.empty()) {
            head = cells;
            continue;
        }
        Row r;
        // A short line gets empty texts for its missing columns, so at() finds each header column
        // in each row; surplus cells are dropped.
        for (size_t i = 0; i < head.size(); ++i) r[head[i]] = i < cells.size() ? cells[i] : "";
        rows.push_back(r);
    }
    return rows;
}

// An empty cell counts as 0, while a column absent from the header makes at() throw.
unsigned long Num(const Row& r, const char* key) { return std::strtoul(r.at(key).c_str(), nullptr, 10); }

TEST(CodePage, IsTheOneThisRunExpects)
{
    char want[16] = {0};
    // A return of 0 means the variable is missing or empty; then there is nothing to compare with.
    if (::GetEnvironmentVariableA("ORV_EXPECT_ACP", want, sizeof(want)) == 0) GTEST_SKIP() << "ORV_EXPECT_ACP not set";
    EXPECT_EQ(std::strtoul(want, nullptr, 10), (unsigned long)::GetACP());
}

TEST(AudioFixtures, EveryFileReadsAsFfprobeReadsIt)
{
    std::vector<Row> rows = ExpectedRows();
    // Without rows the loop below would check nothing and pass.
    ASSERT_EQ(15u, rows.size()) << "expected.tsv missing or incomplete";
    CAudioTagReader reader;
    for (const Row& r : rows) {
        const std::string& name = r.at("name");
        SCOPED_TRACE(name);
        std::wstring path = WorkRoot() + Wide(r.at("dir")) + L"\\" + Wide(name);
        // Fresh for each file, while the reader is shared by them all, so values seen here were
        // set for this file.
        tagAUDIOFILEINFO info;
        ASSERT_TRUE(reader.ReadFileInfo(path.c_str(), &info));
        // Takes a dot and three lower-case letters for granted; a name under four characters would
        // make substr throw.
        const std::string ext = name.substr(name.size() - 4);
        const CString title = ThroughAcp(Wide(r.at("title"))), artist = ThroughAcp(Wide(r.at("artist"))),
                      album = ThroughAcp(Wide(r.at("album")));
        if (ext == ".mp3") {
            // Rows with another value here skip the stream checks, but their tags are still
            // compared below.
            if (r.at("sync_in_tag") == "0") {
                EXPECT_EQ(0, info.strFormat.Find(L"MPEG"));
                EXPECT_EQ(Num(r, "rate"), info.dwSampleRate);
                // The channel mode: 3 exactly for one channel.
                if (Num(r, "channels") == 1)
                    EXPECT_EQ(3u, info.dwChannels);
                else
                    EXPECT_LT(info.dwChannels, 3u);
                // A VBR file's first frame is its Xing frame, whose rate is not the average.
                if (r.at("vbr") == "0") {
                    // For MP3 the reader gives thousands of bits per second, 128 where ffprobe
                    // says 128000. The other formats are compared unscaled.
                    EXPECT_EQ(Num(r, "bitrate"), info.dwBitRate * 1000);
                }
            }
            const unsigned long v2 = Num(r, "id3v2");
            const bool v2Text = v2 == 2 || v2 == 3;  // ffmpeg writes v2.4 text as UTF-8: not read
            // ID3v2 texts go to the strId3 fields and ID3v1 texts to the plain ones, so a file
            // with both tags is checked twice. A tag that is absent or not read must leave its
            // fields empty.
            EXPECT_EQ(v2Text ? title : CString(), info.strId3Title);
            EXPECT_EQ(v2Text ? artist : CString(), info.strId3Artist);
            EXPECT_EQ(v2Text ? album : CString(), info.strId3Album);
            const bool v1 = r.at("id3v1") == "1";
            EXPECT_EQ(v1 ? title : CString(), info.strTitle);
            EXPECT_EQ(v1 ? artist : CString(), info.strArtist);
            EXPECT_EQ(v1 ? album : CString(), info.strAlbum);
            EXPECT_EQ(0u, info.wBitsPerSample);
            EXPECT_EQ(0u, info.ullDuration);
        } else {
            EXPECT_FALSE(info.strFormat.IsEmpty());
            EXPECT_EQ(Num(r, "rate"), info.dwSampleRate);
            EXPECT_EQ(Num(r, "channels"), info.dwChannels);
            EXPECT_EQ(Num(r, "bits"), (unsigned long)info.wBitsPerSample);
            EXPECT_EQ(Num(r, "bitrate"), info.dwBitRate);
            EXPECT_EQ(CString(), info.strId3Title);
            if (ext == ".wma") {
                EXPECT_EQ(title, info.strTitle);
                EXPECT_EQ(artist, info.strArtist);
                EXPECT_EQ(album, info.strAlbum);
                // ullDuration counts units of 100 ns, so 10,000,000 of them make 1000 ms. For WMA
                // it includes the preroll, which has to come off before comparing with ffprobe's
                // seconds.
                const double ms = (double)info.ullDuration / 10000.0 - (double)Num(r, "preroll_ms");
                EXPECT_NEAR(std::strtod(r.at("duration").c_str(), nullptr) * 1000.0, ms, 100.0);
            } else {
                EXPECT_EQ(CString(), info.strTitle);
                EXPECT_EQ(0u, info.ullDuration);
            }
        }
    }
}

// Pins the exact names. A format tag without a name is expected as its decimal number, as for the
// wmav1 file.
TEST(AudioFixtures, FormatNamesOfTheRealFiles)
{
    struct Want {
        const wchar_t* path;
        const wchar_t* format;
    } wants[] = {
        {L"audio\\tone_44k16s.wav", L"PCM"},
        {L"audio\\tone_48k24s_ext.wav", L"OggVorbis"},  // the extensible tag, by the lists' old name
        {L"audio_tags\\six_ch24.wav", L"OggVorbis"},
        {L"audio\\tone_wmav2.wma", L"WMA"},
        {L"audio\\tone_wmav1.wma", L"wFormatTag = 352"},
        {L"audio\\cbr_id3v23.mp3", L"MPEG1 Layer 3"},
        {L"audio\\mpeg2_22k.mp3", L"MPEG2 Layer 3"},
    };
    CAudioTagReader reader;
    for (const Want& w : wants) {
        std::wstring path = WorkRoot() + w.path;
        tagAUDIOFILEINFO info;
        ASSERT_TRUE(reader.ReadFileInfo(path.c_str(), &info)) << Narrow(path);
        EXPECT_EQ(CString(w.format), info.strFormat) << Narrow(path);
    }
    // "fmt " only after 300 KiB: beyond what the reader looks at, so no format at all.
    std::wstring late = WorkRoot() + L"audio_tags\\fmt_after_300k.wav";
    tagAUDIOFILEINFO info;
    // The call still succeeds; the missing format shows only in the empty fields.
    ASSERT_TRUE(reader.ReadFileInfo(late.c_str(), &info));
    EXPECT_EQ(CString(), info.strFormat);
    EXPECT_EQ(0u, info.dwSampleRate);
}

TEST(CodePage, JapaneseId3v2TitleFollowsTheAnsiCodePage)
{
    std::wstring path = WorkRoot() + L"audio_tags\\jp_id3v23.mp3";
    CAudioTagReader reader;
    tagAUDIOFILEINFO info;
    ASSERT_TRUE(reader.ReadFileInfo(path.c_str(), &info));
    // Eight characters, hence the eight question marks under code page 1252.
    const std::wstring japanese = L"\u65E5\u672C\u8A9E\u306E\u30BF\u30A4\u30C8\u30EB";
    if (::GetACP() == 932)
        EXPECT_EQ(CString(japanese.c_str()), info.strId3Title);
    else if (::GetACP() == 1252)
        EXPECT_EQ(CString(L"????????"), info.strId3Title);
    else
        GTEST_SKIP() << "code page " << ::GetACP();
}

TEST(CodePage, ShiftJisId3v1TitleKeepsWholeCharacters)
{
    // "日本語", 23 letters, and a lead byte as the 30th byte, which is dropped.
    tagtest::Bytes file(600, 0);
    // The start of an MPEG audio frame header, placed after 100 zero bytes.
    file[100] = 0xFF, file[101] = 0xFB, file[102] = 0x90, file[103] = 0x44;
    tagtest::Bytes tag;
    Append(tag, "TAG");
    // The literal is split because a hex escape swallows all hex digits after it, and "ab" would
    // count as such. The field is 6 + 23 + 1 = 30 bytes, the full width of an ID3v1 title.
    Append(tag, "\x93\xFA\x96\x7B\x8C\xEA" "abcdefghijklmnopqrstuvw\x93");
    // An ID3v1 tag is exactly 128 bytes and must be the last thing in the file, so the other
    // fields are zeros.
    tag.resize(128, 0);
    file.insert(file.end(), tag.begin(), tag.end());
    std::wstring path = WriteWorkFile(L"sjis_v1.mp3", file);
    CAudioTagReader reader;
    tagAUDIOFILEINFO info;
    ASSERT_TRUE(reader.ReadFileInfo(path.c_str(), &info));
    // Under 932 the six leading bytes pair up into three characters; under 1252 each is a
    // character of its own. The 30th byte is missing from both expected titles.
    if (::GetACP() == 932)
        EXPECT_EQ(CString(L"\u65E5\u672C\u8A9Eabcdefghijklmnopqrstuvw"), info.strTitle);
    else if (::GetACP() == 1252)
        EXPECT_EQ(CString(L"\u201C\u00FA\u2013{\u0152\u00EA" L"abcdefghijklmnopqrstuvw"), info.strTitle);
    else
        GTEST_SKIP() << "code page " << ::GetACP();
}

// Code page 936: a GBK title of 30 bytes is cut by GBK's lead bytes, as it is converted.
TEST(CodePage, GbkId3v1TitleKeepsWholeCharacters)
{
    if (::GetACP() != 936) GTEST_SKIP() << "code page " << ::GetACP();
    // Hides the Row alias of the fixture table within this test.
    struct Row {
        const char* name;
        const char* field;  // 30 bytes
        const wchar_t* title;
    } rows[] = {
        // 光 is B9 E2: E2 would be a Shift_JIS lead byte as the 30th byte.
        {"whole character at the end", "abcdefghijklmnopqrstuvwxyzAB\xB9\xE2", L"abcdefghijklmnopqrstuvwxyzAB\u5149"},
        // B9 as the 30th byte is a GBK lead byte without its trail: dropped.
        {"lead byte last", "\xB9\xE2\xC5\xCC" "abcdefghijklmnopqrstuvwxy\xB9", L"\u5149\u76D8abcdefghijklmnopqrstuvwxy"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        tagtest::Bytes file(600, 0);
        file[100] = 0xFF, file[101] = 0xFB, file[102] = 0x90, file[103] = 0x44;
        tagtest::Bytes tag;
        Append(tag, "TAG");
        // Append stops at the first zero byte, so a field must not contain one. Both are 30 bytes:
        // 28 + 2, and 4 + 25 + 1.
        Append(tag, r.field);
        tag.resize(128, 0);
        file.insert(file.end(), tag.begin(), tag.end());
        // Each row overwrites the same file, so only the last one remains afterwards.
        std::wstring path = WriteWorkFile(L"gbk_v1.mp3", file);
        CAudioTagReader reader;
        tagAUDIOFILEINFO info;
        ASSERT_TRUE(reader.ReadFileInfo(path.c_str(), &info));
        EXPECT_EQ(std::wstring(r.title), std::wstring(info.strTitle));
    }
}

}  // namespace
