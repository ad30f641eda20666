// The ID3v2 reader over spans that end (or begin) at a no-access page, and over files.
#include "harness.h"
#include "id3_builders.h"
#include "jobs/id3_tag.h"
#include "orvfw_seams.h"
#include "resource.h"

#include <gtest/gtest.h>

using namespace tagtest;

namespace {

// Builds small ID3v2 tags byte by byte, runs Id3Tag over them and compares the result, the texts
// and the stored state with what each row expects. In the parse tests ParseTag copies the tag into
// one shared GuardSpan and calls Parse inside GuardedCall, so a read over the guarded edge faults
// with the input already saved. The read tests hand real paths to Read instead. Those two share
// the message box records, so the one that causes boxes clears them before and after.
GuardSpan& Span()
{
    // Built on the first call and then shared, so each Place overwrites the input before it. A
    // pointer from Place is good only until the next one, and no input may be larger than this
    // capacity.
    static GuardSpan span(512 * 1024);
    return span;
}

// Parses a whole tag (header included) placed against a no-access page; shorter than a header
// counts as refused, as Read refuses it.
CallOutcome ParseTag(Id3Tag& tag, const Bytes& input, bool atEnd, const char* family, long long index)
{
    return GuardedCall(family, index, input, [&]() -> BOOL {
        BYTE* p = Span().Place(input, atEnd);
        // Without this the length below would wrap: 9 bytes minus 10 becomes 0xFFFFFFFF as a
        // DWORD.
        if (input.size() < 10) return FALSE;
        BOOL ok = tag.Parse(p, p + 10, (DWORD)(input.size() - 10));
        // The texts come from the frames' own copies; read them inside the guarded call too.
        for (const auto& f : tag.frames) {
            // The map key's four bytes are the identifier's characters. There is no room for a
            // NUL, so the identifier must be taken as exactly four characters.
            char id[4];
            std::memcpy(id, &f.first, 4);
            tag.GetTextFrame(id);
        }
        return ok;
    });
}

const Bytes kTitle = Latin("Title");
const Bytes kArtist = Latin("Artist");
const Bytes kAlbum = Latin("Album");

Bytes Repeat(char c, size_t n) { return Bytes(n, (unsigned char)c); }

// One tag and what parsing it must give. The result is also the expected value of tag.valid, a
// null title means the title is not compared, and frames counts the entries kept in the map, so a
// repeated identifier counts once.
struct Id3Case {
    const char* name;
    Bytes tag;
    BOOL result;
    const wchar_t* title;
    const wchar_t* artist;
    const wchar_t* album;
    int frames;
};

std::vector<Id3Case> Id3Cases()
{
    const Bytes three23 = Cat({F23("TIT2", kTitle), F23("TPE1", kArtist), F23("TALB", kAlbum)});
    // The content is 130 bytes with its encoding byte, and 130 is 1 * 128 + 2, hence the syncsafe
    // bytes 00 00 01 02.
    const Bytes title23 = F23("TIT2", kTitle);
    // A title of 129 'a': its syncsafe size (0x00000102) read big-endian would be 258.
    const Bytes longText = Cat({Bytes{0}, Repeat('a', 129)});
    // Static because the rows keep its c_str() pointer, which has to stay good after this function
    // returns.
    static const std::wstring longTitle(129, L'a');
    // Frames with syncsafe sizes, to be put under a 2.3.1 header. Read as plain big-endian, the
    // first size would run past the tag and lose both frames.
    Bytes v231 = Cat({F24("TIT2", longText), F24("TPE1", kArtist)});

    // The wrapping sizes: 0xFFFFFFF6 plus the 10-byte frame header is 0 in 32 bits and 0xFFFFFFFF
    // plus 10 is 9, so a check that adds first would let them through. The limit: the last frame
    // has 21 bytes left, 10 of header and 11 of content, so a stated 11 fits and 12 ends the list.
    // The skipped extended headers: in 2.3 a size of 6 means 4 + 6 = 10 bytes, in 2.4 it means 6
    // bytes in all.
    std::vector<Id3Case> c = {
        {"v2.2 TT2 TP1 TAL", Id3(2, 0, 0, Cat({F22("TT2", kTitle), F22("TP1", kArtist), F22("TAL", kAlbum)})), TRUE,
         L"Title", L"Artist", L"Album", 3},
        {"v2.2 ULT ends the list", Id3(2, 0, 0, Cat({F22("TT2", kTitle), F22("ULT", Latin("la")), F22("TP1", kArtist)})),
         TRUE, L"Title", L"", L"", 1},
        {"v2.3", Id3(3, 0, 0, three23), TRUE, L"Title", L"Artist", L"Album", 3},
        {"v2.4", Id3(4, 0, 0, Cat({F24("TIT2", longText), F24("TALB", kAlbum)})), TRUE, longTitle.c_str(), L"",
         L"Album", 2},
        {"v2.1 refused", Id3(1, 0, 0, three23), FALSE, L"", L"", L"", 0},
        {"v2.4.1 refused", Id3(4, 1, 0, three23), FALSE, L"", L"", L"", 0},
        {"v2.5.0 refused", Id3(5, 0, 0, three23), FALSE, L"", L"", L"", 0},
        {"v2.3.1 has syncsafe frame sizes", Id3(3, 1, 0, v231), TRUE, longTitle.c_str(), L"Artist", L"", 2},
        {"not ID3", Cat({Bytes{'I', 'D', '4', 3, 0, 0, 0, 0, 0, 0}, three23}), FALSE, L"", L"", L"", 0},
        {"empty tag", Id3(3, 0, 0, {}), TRUE, L"", L"", L"", 0},
        {"padding ends the list", Id3(3, 0, 0, Cat({title23, Bytes(64, 0)})), TRUE, L"Title", L"", L"", 1},
        {"two TIT2: the first stays", Id3(3, 0, 0, Cat({title23, F23("TIT2", Latin("Second"))})), TRUE, L"Title", L"",
         L"", 1},
        {"zero-size frame kept, list goes on", Id3(3, 0, 0, Cat({F23("TIT2", {}), F23("TPE1", kArtist)})), TRUE, L"",
         L"Artist", L"", 2},
        // Frame sizes that wrap in 32 bits, and the last size that fits against one too many.
        {"v2.3 size 0xFFFFFFFF", Id3(3, 0, 0, Cat({title23, F23("TPE1", kArtist, 0xFFFFFFFFUL), F23("TALB", kAlbum)})),
         TRUE, L"Title", L"", L"", 1},
        {"v2.3 size 0xFFFFFFF6", Id3(3, 0, 0, Cat({title23, F23("TPE1", kArtist, 0xFFFFFFF6UL), F23("TALB", kAlbum)})),
         TRUE, L"Title", L"", L"", 1},
        {"v2.3 size left-10 fits", Id3(3, 0, 0, Cat({title23, F23("TPE1", Latin("Artist!!!!"), 11)})), TRUE, L"Title",
         L"Artist!!!!", L"", 2},
        {"v2.3 size left-9 ends the list", Id3(3, 0, 0, Cat({title23, F23("TPE1", Latin("Artist!!!!"), 12)})), TRUE,
         L"Title", L"", L"", 1},
        {"frame header cut short", Id3(3, 0, 0, Cat({title23, Bytes{'T', 'P', 'E', '1', 0, 0}})), TRUE, L"Title", L"",
         L"", 1},
        // The extended header: too short to hold its size, larger than the tag, and skipped.
        {"v2.3 flag 0x40, 0-byte tag", Id3(3, 0, 0x40, {}), TRUE, L"", L"", L"", 0},
        {"v2.3 flag 0x40, 1-byte tag", Id3(3, 0, 0x40, {0x00}), TRUE, L"", L"", L"", 0},
        {"v2.3 flag 0x40, 2-byte tag", Id3(3, 0, 0x40, {0x00, 0x00}), TRUE, L"", L"", L"", 0},
        {"v2.4 flag 0x40, 3-byte tag", Id3(4, 0, 0x40, {0x00, 0x00, 0x06}), TRUE, L"", L"", L"", 0},
        {"v2.3 extended header larger than the tag", Id3(3, 0, 0x40, Cat({Syncsafe(1000), title23})), TRUE, L"", L"",
         L"", 0},
        {"v2.4 extended header larger than the tag", Id3(4, 0, 0x40, Cat({Syncsafe(0x0FFFFFFF), F24("TIT2", kTitle)})),
         TRUE, L"", L"", L"", 0},
        {"v2.3 extended header skipped (size + 4)",
         Id3(3, 0, 0x40, Cat({Syncsafe(6), Bytes(6, 0), title23})), TRUE, L"Title", L"", L"", 1},
        {"v2.4 extended header skipped (size counts itself)",
         Id3(4, 0, 0x40, Cat({Syncsafe(6), Bytes{1, 0}, F24("TIT2", kTitle)})), TRUE, L"Title", L"", L"", 1},
        {"v2.2 has no extended header", Id3(2, 0, 0x40, F22("TT2", kTitle)), TRUE, L"Title", L"", L"", 1},
        // Unsynchronisation: FF 00 pairs go before the frames are read, a closing FF stays.
        {"unsynchronised, ending in FF", Id3(3, 0, 0x80, Cat({title23, Bytes{0xFF}})), TRUE, L"Title", L"", L"", 1},
        {"unsynchronised frame header",
         Id3(3, 0, 0x80, Cat({Bytes{'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0}, Latin("Ti\xFF"), Bytes{0x00, 't', 'l'}})),
         TRUE, nullptr, L"", L"", 1},
        // Encoding 1 frames of 1 to 5 bytes, and the encodings that give no text.
        {"encoding 1, 1 byte", Id3(3, 0, 0, F23("TIT2", {1})), TRUE, L"", L"", L"", 1},
        {"encoding 1, 2 bytes", Id3(3, 0, 0, F23("TIT2", {1, 0xFF})), TRUE, L"", L"", L"", 1},
        {"encoding 1, 3 bytes", Id3(3, 0, 0, F23("TIT2", {1, 0xFF, 0xFE})), TRUE, L"", L"", L"", 1},
        {"encoding 1, 4 bytes", Id3(3, 0, 0, F23("TIT2", {1, 0xFF, 0xFE, 'A'})), TRUE, L"", L"", L"", 1},
        {"encoding 1, 5 bytes", Id3(3, 0, 0, F23("TIT2", {1, 0xFF, 0xFE, 'A', 0})), TRUE, L"A", L"", L"", 1},
        {"encoding 1 ends at NUL", Id3(3, 0, 0, F23("TIT2", Utf16(std::wstring(L"Ab\0cd", 5)))), TRUE, L"Ab", L"", L"",
         1},
        {"encoding 1 big-endian mark", Id3(3, 0, 0, F23("TIT2", {1, 0xFE, 0xFF, 0, 'A'})), TRUE, L"", L"", L"", 1},
        {"encoding 3 (UTF-8)", Id3(4, 0, 0, F24("TIT2", {3, 'A', 'b'})), TRUE, L"", L"", L"", 1},
        {"encoding 0, 1 byte", Id3(3, 0, 0, F23("TIT2", {0})), TRUE, L"", L"", L"", 1},
        {"encoding 0 without NUL", Id3(3, 0, 0, F23("TIT2", Latin("NoNul"))), TRUE, L"NoNul", L"", L"", 1},
    };
    return c;
}

// The parameter picks the guarded side: true puts the tag's end against a no-access page and
// catches reads past it, false puts its start there and catches reads before the header.
class Id3TagParse : public ::testing::TestWithParam<bool> {};

TEST_P(Id3TagParse, TableOfTags)
{
    const bool atEnd = GetParam();
    long long index = 0;
    for (const Id3Case& c : Id3Cases()) {
        SCOPED_TRACE(c.name);
        Id3Tag tag;
        CallOutcome out = ParseTag(tag, c.tag, atEnd, "id3 table", index++);
        EXPECT_EQ(c.result, out.result);
        EXPECT_EQ(c.result, tag.valid);
        // The row without a title has the byte FF in its text.
        // UnsynchronisationRemovesEveryFfZeroPair compares the same frame byte by byte.
        if (c.title) {
            EXPECT_EQ(CString(c.title), tag.GetTitle());
        }
        EXPECT_EQ(CString(c.artist), tag.GetArtist());
        EXPECT_EQ(CString(c.album), tag.GetAlbum());
        EXPECT_EQ((size_t)c.frames, tag.frames.size());
        // The budget grows with the real input and not with any size stated in it: a 10-byte tag
        // may use 160 + 327680 bytes. Allocating for a stated size such as 0x0FFFFFFF would go far
        // over it.
        EXPECT_LE(out.peakBytes, 16LL * (long long)c.tag.size() + 320 * 1024);
    }
}

// The names replace the default number suffixes, so a failure shows which side of the span was
// guarded.
INSTANTIATE_TEST_SUITE_P(SpanEnds, Id3TagParse, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "AtGuardEnd" : "AtGuardStart"; });

TEST(Id3TagState, HeaderVersionAndFlagsAsStored)
{
    // The version holds the major number in its high byte, and flags is the header's flag byte as
    // it stands after Parse, which can differ from the input: 0xC0 goes in and 0x80 is left once
    // the extended header has been skipped.
    struct Row {
        const char* name;
        Bytes tag;
        WORD version;
        BYTE flags;
        BOOL unsynchronised;
        BOOL unicode;
    } rows[] = {
        {"2.3.1 stored as 2.4", Id3(3, 1, 0, F24("TIT2", kTitle)), 0x0400, 0, FALSE, FALSE},
        {"0x40 cleared after the skip", Id3(3, 0, 0xC0, Cat({Syncsafe(0), F23("TIT2", Utf16(L"A"))})), 0x0300, 0x80,
         TRUE, TRUE},
        {"v2.2", Id3(2, 0, 0, F22("TT2", kTitle)), 0x0200, 0, FALSE, FALSE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Id3Tag tag;
        // Stops at the first refused tag, since the state compared below is that of a parsed one.
        ASSERT_TRUE(ParseTag(tag, r.tag, true, "id3 state", 0).result);
        EXPECT_EQ(r.version, tag.version);
        EXPECT_EQ(r.flags, tag.header[5]);
        EXPECT_EQ(r.unsynchronised, tag.unsynchronised);
        EXPECT_EQ(r.unicode, tag.unicodeText);
    }
}

TEST(Id3TagState, UnsynchronisationRemovesEveryFfZeroPair)
{
    // The frame's content before unsynchronisation: 00 'T' 'i' FF 00 't' 'l'; after: six bytes.
    Id3Tag tag;
    // The stated size of 6 counts the content after the FF 00 pair is undone; 7 bytes are stored.
    // Cutting the frame out first would lose the final 'l'.
    Bytes body = Cat({Bytes{'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0}, Latin("Ti\xFF"), Bytes{0x00, 't', 'l'}});
    ASSERT_TRUE(ParseTag(tag, Id3(3, 0, 0x80, body), true, "unsync", 0).result);
    ASSERT_EQ(1u, tag.frames.size());
    const CId3Frame* f = tag.frames.begin()->second;
    ASSERT_EQ(6u, f->size);
    // Compared with memcmp because the content starts with a zero byte, the encoding, where a
    // string compare would stop.
    EXPECT_EQ(0, std::memcmp(f->data, "\0Ti\xFFtl", 6));
    // One byte past size has to be readable and zero, so the frame's buffer is longer than its
    // content.
    EXPECT_EQ(0, f->data[6]);

    BYTE buf[] = {0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF};
    // Works in place and returns the new length. The first FF 00 leaves FF, the next 00 follows a
    // dropped zero and stays, the single FF stays, the second FF 00 leaves FF, and the closing FF
    // has nothing after it: 7 bytes become 5.
    EXPECT_EQ(5u, Id3Tag::RemoveUnsynchronisation(buf, sizeof(buf)));
    const BYTE want[] = {0xFF, 0x00, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(buf, want, sizeof(want)));
}

TEST(Id3TagState, FrameCopyAndMappedIdentifiers)
{
    Id3Tag tag;
    // Three-letter 2.2 identifiers have to be found under their four-letter names: TT2 as TIT2,
    // TRK as TRCK and PIC as APIC. The picture's content starts with 0 like a text frame's, so
    // only its identifier tells that it has no text.
    Bytes body = Cat({F22("TT2", kTitle), F22("TRK", Latin("7")), F22("PIC", Bytes{0, 'J', 'P', 'G'})});
    ASSERT_TRUE(ParseTag(tag, Id3(2, 0, 0, body), true, "v22 map", 0).result);
    ASSERT_EQ(1u, tag.frames.count(Id3FrameId("TRCK")));
    ASSERT_EQ(1u, tag.frames.count(Id3FrameId("APIC")));
    EXPECT_EQ(CString(L"7"), tag.GetTextFrame("TRCK"));
    EXPECT_EQ(CString(), tag.GetTextFrame("APIC"));  // only "T" frames have text
    // A 2.2 frame header is 3 bytes of identifier and 3 of size with no flag bytes, so the field
    // has to be set to 0 and not read from the content.
    EXPECT_EQ(0, tag.frames[Id3FrameId("TIT2")]->flags);

    CId3Frame copy(*tag.frames[Id3FrameId("TIT2")]);
    // The copy needs a buffer of its own; with a shared one, the end of either frame would leave
    // the other with a dead pointer.
    EXPECT_NE(copy.data, tag.frames[Id3FrameId("TIT2")]->data);
    EXPECT_EQ(kTitle.size(), copy.size);
    EXPECT_EQ(0, std::memcmp(copy.data, kTitle.data(), kTitle.size()));
    EXPECT_TRUE(copy.GetRuntimeClass() == &CId3Frame::classCId3Frame);
}

TEST(Id3TagState, SyncsafeIgnoresTopBits)
{
    // Each byte gives its low 7 bits. Four times 7F makes 28 one bits, FF gives the same once its
    // top bit is dropped, and 02 01 gives 2 * 128 + 1 = 0x101.
    const BYTE a[] = {0x7F, 0x7F, 0x7F, 0x7F}, b[] = {0xFF, 0xFF, 0xFF, 0xFF}, c[] = {0x00, 0x00, 0x02, 0x01};
    EXPECT_EQ(0x0FFFFFFFu, Id3Tag::SyncsafeToInt(a));
    EXPECT_EQ(0x0FFFFFFFu, Id3Tag::SyncsafeToInt(b));
    EXPECT_EQ(0x101u, Id3Tag::SyncsafeToInt(c));
}

// ---- Read over files ----

TEST(Id3TagRead, TableOfFiles)
{
    // 43 bytes: 10 of header, 16 for the title frame and 17 for the artist frame. The rows below
    // cut it to 42 bytes, one short of its stated size, and to 9, less than a header.
    Bytes good = Id3(3, 0, 0, Cat({F23("TIT2", kTitle), F23("TPE1", kArtist)}));
    Bytes audio(600, 0x55);
    // Tag size 0x0FFFFFFF in a 1 KiB file: refused before anything is allocated for it.
    Bytes huge = Cat({Bytes{'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, Bytes(1014, 0)});
    struct Row {
        const char* name;
        Bytes file;
        BOOL result;
        const wchar_t* title;
    } rows[] = {
        {"tag and audio", Cat({good, audio}), TRUE, L"Title"},
        {"tag to the last byte", good, TRUE, L"Title"},
        {"tag size 0x0FFFFFFF in 1 KiB", huge, FALSE, L""},
        {"tag one byte longer than the file", Bytes(good.begin(), good.end() - 1), FALSE, L""},
        {"9-byte header", Bytes(good.begin(), good.begin() + 9), FALSE, L""},
        {"empty file", {}, FALSE, L""},
        {"version 2.5", Id3(5, 0, 0, F23("TIT2", kTitle)), FALSE, L""},
    };
    int i = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::wstring path = WriteWorkFile(L"id3_read_" + std::to_wstring(i++) + L".mp3", r.file);
        Id3Tag tag;
        // The row number has already moved on when it is passed here, so the reproducer for
        // id3_read_0.mp3 has index 1.
        CallOutcome out = GuardedCall("id3 read", i, r.file, [&] { return tag.Read(path.c_str()); });
        EXPECT_EQ(r.result, out.result);
        EXPECT_EQ(r.result, tag.valid);
        EXPECT_EQ(CString(r.title), tag.GetTitle());
        EXPECT_LE(out.peakBytes, 16LL * (long long)r.file.size() + 320 * 1024);
    }
    // A file that opens but holds no usable tag is refused quietly. This also relies on other
    // tests leaving no records behind.
    EXPECT_TRUE(orvfw::MessageBoxSeam::Records().empty());
}

TEST(Id3TagRead, FailuresAreReported)
{
    // Drops boxes left by earlier tests, so that the count of two below is this test's own.
    orvfw::MessageBoxSeam::Clear();
    Id3Tag tag;
    // The %s in the name has to reach the message unchanged, which it would not if the path were
    // ever used as a format string.
    std::wstring missing = WorkDir() + L"no such file %s.mp3";
    EXPECT_FALSE(tag.Read(missing.c_str()));
    EXPECT_FALSE(tag.Read(nullptr));
    auto boxes = orvfw::MessageBoxSeam::Records();
    // Has to stop the test on a wrong count, because both boxes are indexed below.
    ASSERT_EQ(2u, boxes.size());

    CString opened, label;
    opened.LoadString(IDS_MSG_15242);
    label.LoadString(IDS_MSG_15174);
    const CString& text = boxes[0].text;
    // Find gives the position or -1, so 0 means the message opens with this text, and the checks
    // for more than 0 mean the part is there and comes later.
    EXPECT_EQ(0, text.Find(opened));
    EXPECT_GT(text.Find(label), 0);
    EXPECT_GT(text.Find(CString(L"\n") + missing.c_str() + L"\n\n"), 0);
    EXPECT_GT(text.Find(L"Error Code: 1A"), 0) << tagtest::Narrow(text.Str());
    EXPECT_GT(text.Find(L"-F1-00000002"), 0) << tagtest::Narrow(text.Str());  // file not found
    EXPECT_TRUE(boxes[0].type & MB_ICONWARNING);

    // The null path gives the same error code as the missing file, but F0 in place of F1 tells the
    // two apart.
    EXPECT_GT(boxes[1].text.Find(L"Error Code: 1A"), 0);
    EXPECT_GT(boxes[1].text.Find(L"-F0-"), 0);
    orvfw::MessageBoxSeam::Clear();
}

}  // namespace
