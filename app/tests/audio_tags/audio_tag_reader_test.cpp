// The audio file information reader: each parser over spans against a no-access page, then whole
// files, then the failures the user sees.
#include "audio_builders.h"
#include "harness.h"
#include "id3_builders.h"
#include "jobs/audio_tag_reader.h"
#include "orvfw_seams.h"
#include "resource.h"

#include <gtest/gtest.h>

using namespace tagtest;

namespace {

GuardSpan& Span()
{
    // Built at first use and shared by the span tests. It has room for a full scan buffer and 4096
    // bytes more.
    static GuardSpan span(AUDIO_SCAN_BUFFER + 4096);
    return span;
}

// The units depend on the format. For MPEG the bit rate is in kbit/s (128) and channels holds the
// header's two mode bits, so 3 is a single channel. For WAVE and ASF the bit rate is in bit/s
// (1411200) and channels is a real count.
struct Fields {
    const wchar_t* format;
    DWORD bitRate;
    DWORD sampleRate;
    DWORD channels;
    WORD bits;
};

void ExpectFields(const Fields& f, const tagAUDIOFILEINFO& info)
{
    EXPECT_EQ(CString(f.format), info.strFormat);
    EXPECT_EQ(f.bitRate, info.dwBitRate);
    EXPECT_EQ(f.sampleRate, info.dwSampleRate);
    EXPECT_EQ(f.channels, info.dwChannels);
    EXPECT_EQ(f.bits, info.wBitsPerSample);
}

// The filler is zero, so it can't be taken for a sync byte. What does not fit is cut off: a header
// of 3 bytes at 5 in a length of 8 fills the buffer exactly.
Bytes WithHeaderAt(size_t length, size_t at, Bytes header)
{
    Bytes b(length, 0);
    for (size_t i = 0; i < header.size() && at + i < length; ++i) b[at + i] = header[i];
    return b;
}

// ---- MPEG frame header ----

TEST(AudioTagReaderSpans, MpegHeaderTable)
{
    // A worked row: in FF FB 90 44 the second byte gives version bits 11 (MPEG-1) and layer bits
    // 01 (layer III), the third gives bit-rate index 9 and rate index 0, and the top two bits of
    // the last give mode 1. That makes 128 kbit/s, 44100 Hz and channels 1.
    struct Row {
        const char* name;
        Bytes buffer;
        // The JPEG row expects a false match. FF D8 fails because a sync needs the top three bits
        // of the second byte set, but FF E0 passes, with version bits 00 (MPEG-2.5) and layer bits
        // 00, so only the format is filled. Changing this would change what users see for files
        // with pictures in their tags.
        Fields want;
    } rows[] = {
        {"MPEG-1 layer III, index 9, 44.1 kHz, joint stereo", WithHeaderAt(300, 100, {0xFF, 0xFB, 0x90, 0x44}),
         {L"MPEG1 Layer 3", 128, 44100, 1, 0}},
        {"MPEG-2 layer III, index 9, single channel", WithHeaderAt(300, 100, {0xFF, 0xF3, 0x90, 0xC4}),
         {L"MPEG2 Layer 3", 80, 22050, 3, 0}},
        {"MPEG-2.5 layer III", WithHeaderAt(300, 0, {0xFF, 0xE3, 0x90, 0x00}), {L"MPEG2.5 Layer 3", 80, 11025, 0, 0}},
        {"reserved version as MPEG1.5", WithHeaderAt(300, 7, {0xFF, 0xEB, 0x94, 0x80}),
         {L"MPEG1.5 Layer 3", 80, 12000, 2, 0}},
        {"MPEG-1 layer I, index 14, 48 kHz", WithHeaderAt(300, 1, {0xFF, 0xFF, 0xE4, 0x00}),
         {L"MPEG1 Layer 1", 448, 48000, 0, 0}},
        {"MPEG-1 layer II, index 14, 32 kHz", WithHeaderAt(300, 1, {0xFF, 0xFD, 0xE8, 0x00}),
         {L"MPEG1 Layer 2", 384, 32000, 0, 0}},
        {"MPEG-2 layer I, index 14", WithHeaderAt(300, 1, {0xFF, 0xF7, 0xE0, 0x00}), {L"MPEG2 Layer 1", 256, 22050, 0, 0}},
        {"MPEG-2 layer II, index 14", WithHeaderAt(300, 1, {0xFF, 0xF5, 0xE4, 0x00}), {L"MPEG2 Layer 2", 160, 24000, 0, 0}},
        {"MPEG-2.5 layer I uses the layer II/III row", WithHeaderAt(300, 1, {0xFF, 0xE7, 0x98, 0x00}),
         {L"MPEG2.5 Layer 1", 80, 8000, 0, 0}},
        {"bit-rate index 15, rate index 3", WithHeaderAt(300, 1, {0xFF, 0xFB, 0xFC, 0x40}),
         {L"MPEG1 Layer 3", 0, 0, 1, 0}},
        {"bit-rate index 0", WithHeaderAt(300, 1, {0xFF, 0xFB, 0x00, 0x00}), {L"MPEG1 Layer 3", 0, 44100, 0, 0}},
        {"layer bits 0: format and mode only", WithHeaderAt(300, 1, {0xFF, 0xF9, 0x90, 0xC0}), {L"MPEG1", 0, 0, 3, 0}},
        {"a JPEG marker in a tag is taken for a header", WithHeaderAt(300, 20, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}),
         {L"MPEG2.5", 0, 0, 0, 0}},
        {"first of two headers", WithHeaderAt(300, 10, {0xFF, 0xF3, 0x90, 0xC4, 0xFF, 0xFB, 0x90, 0x44}),
         {L"MPEG2 Layer 3", 80, 22050, 3, 0}},
        {"header in the last four bytes", WithHeaderAt(8, 4, {0xFF, 0xFB, 0x90, 0x44}),
         {L"MPEG1 Layer 3", 128, 44100, 1, 0}},
        {"sync three bytes before the end is not a header", WithHeaderAt(8, 5, {0xFF, 0xFB, 0x90}), {L"", 0, 0, 0, 0}},
        {"no sync", Bytes(4096, 0x55), {L"", 0, 0, 0, 0}},
        {"3 bytes", Bytes{0xFF, 0xFB, 0x90}, {L"", 0, 0, 0, 0}},
        {"nothing", Bytes{}, {L"", 0, 0, 0, 0}},
    };
    CAudioTagReader reader;
    // Each row runs twice. With its last byte at the end of the span, a read of even one byte too
    // many hits the no-access page, which matters for the rows that end in the middle of a header.
    for (bool atEnd : {true, false}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (atEnd ? " (at the guard's end)" : " (at its start)"));
            // A new record for each row: the rows that expect nothing compare against empty and
            // zero fields, and values left from the row before would spoil them.
            tagAUDIOFILEINFO info;
            CallOutcome out = GuardedCall("mpeg table", 0, r.buffer, [&] {
                return reader.ParseMpegHeader(Span().Place(r.buffer, atEnd), (DWORD)r.buffer.size(), &info);
            });
            // Finding no header is not a failure. The call returns TRUE for a buffer without a
            // sync and even for an empty one, so callers have to look at the fields.
            EXPECT_TRUE(out.result);
            ExpectFields(r.want, info);
        }
    }
}

// ---- RIFF chunks ----

TEST(AudioTagReaderSpans, WaveFmtTable)
{
    const Bytes pcm = WaveFormat(1, 2, 44100, 16);
    // 44100 Hz * 4 bytes per block * 8 = 1411200 bit/s; the expected rate comes from the header's
    // byte rate.
    const Fields cd = {L"PCM", 1411200, 44100, 2, 16};
    const Fields none = {L"", 0, 0, 0, 0};
    // A 14-byte body that holds a small chunk of its own, so the walk has to step over the whole
    // LIST, not into it.
    const Bytes list = Chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 2, 0, 0, 0, 'x', 0});
    // The full file is 12 + 26 + 24 = 62 bytes. Cutting 20 leaves 42, while the data chunk's
    // header starts at 38. The fmt chunk before it must still count.
    Bytes straddle = Riff({Chunk("fmt ", pcm), Chunk("data", Bytes(16, 0))});
    straddle.resize(straddle.size() - 16 - 4);  // ends four bytes into the data chunk's header
    // The chunk still claims 18 bytes but only 4 are there. The reader keeps the fields that are
    // present, so the tag and the channels are expected and the rest stays 0.
    Bytes cutFmt = Riff({Chunk("fmt ", pcm)});
    cutFmt.resize(12 + 8 + 4);  // format tag and channels only
    // The walk moves on by exactly 8 + size. An odd JUNK of 3 bytes at offset 12 therefore puts
    // the next header at 23, with no pad byte. Added to 8 in 32 bits, the sizes 0xFFFFFFF8 and
    // 0xFFFFFFFF wrap to 0 and 7, so a careless walk would stand still or land inside the same
    // header; both must end it.
    struct Row {
        const char* name;
        Bytes buffer;
        // With two fmt chunks the later one wins in each field, even where it brings a 0: its 0
        // bits per sample make the byte rate 0, and so the expected bit rate.
        Fields want;
    } rows[] = {
        {"fmt first", Riff({Chunk("fmt ", pcm), Chunk("data", Bytes(64, 0))}), cd},
        {"LIST before fmt", Riff({list, Chunk("fmt ", pcm)}), cd},
        {"odd-sized chunk has no pad byte", Riff({Chunk("JUNK", Bytes(3, 0)), Chunk("fmt ", pcm)}), cd},
        {"chunk size 0", Riff({Chunk("JUNK", {}), Chunk("fmt ", pcm)}), cd},
        {"chunk size 0xFFFFFFF8 ends the walk", Riff({Chunk("JUNK", Bytes(8, 0), 0xFFFFFFF8UL), Chunk("fmt ", pcm)}), none},
        {"chunk size 0xFFFFFFFF ends the walk", Riff({Chunk("JUNK", Bytes(8, 0), 0xFFFFFFFFUL), Chunk("fmt ", pcm)}), none},
        {"chunk size past the buffer", Riff({Chunk("JUNK", Bytes(8, 0), 0x7FFFFFFFUL), Chunk("fmt ", pcm)}), none},
        {"header straddling the end", straddle, cd},
        {"fmt cut after its channels", cutFmt, {L"PCM", 0, 0, 2, 0}},
        {"every fmt counts: the last stays", Riff({Chunk("fmt ", pcm), Chunk("fmt ", WaveFormat(0x55, 1, 22050, 0))}),
         {L"MPEG Layer3", 0, 22050, 1, 0}},
        {"extensible tag keeps its old name", Riff({Chunk("fmt ", WaveFormat(0xFFFE, 6, 48000, 24))}),
         {L"OggVorbis", 48000u * 18 * 8, 48000, 6, 24}},
        {"tag outside the table", Riff({Chunk("fmt ", WaveFormat(0x1234, 1, 8000, 8))}),
         {L"wFormatTag = 4660", 64000, 8000, 1, 8}},
        {"no fmt", Riff({Chunk("data", Bytes(64, 0))}), none},
        {"RIFF header only", Riff({}), none},
        {"shorter than a RIFF header", Bytes{'R', 'I', 'F', 'F', 0}, none},
    };
    // One reader takes the whole table, so a result must not depend on what it parsed in the row
    // before.
    CAudioTagReader reader;
    for (bool atEnd : {true, false}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (atEnd ? " (at the guard's end)" : " (at its start)"));
            tagAUDIOFILEINFO info;
            CallOutcome out = GuardedCall("riff table", 0, r.buffer, [&] {
                return reader.ReadWaveFmt(Span().Place(r.buffer, atEnd), (DWORD)r.buffer.size(), &info);
            });
            EXPECT_TRUE(out.result);
            ExpectFields(r.want, info);
        }
    }
}

// ---- ASF header ----

Bytes GoodAsfObjects(Bytes& fp, Bytes& sp, Bytes& cd, Bytes& ecd)
{
    // The duration is 4.021 seconds in units of 100 ns, and the preroll is 3.1 seconds. The tables
    // expect 40210000 back, so the preroll must not be taken off the stored value.
    fp = AsfObject(kAsfFileProps, AsfFilePropsBody(40210000ULL, 3100));
    sp = AsfObject(kAsfStreamProps, AsfStreamPropsBody(kAsfAudioMedia, WaveFormat(0x161, 2, 44100, 16)));
    cd = AsfObject(kAsfContentDesc, AsfContentDescBody(L"Title", L"Author"));
    // The year comes first, so the reader has to step over a descriptor it does not want by its
    // lengths before it reaches the album.
    ecd = AsfObject(kAsfExtContentDesc,
                    AsfExtContentDescBody({AsfDescriptor(L"WM/Year", 0, Utf16z(L"2026")),
                                           AsfDescriptor(L"WM/AlbumTitle", 0, Utf16z(L"Album"))}));
    // The objects go back through the references, separately, so that a test can leave out,
    // replace or reorder them. The returned Bytes is empty and the callers ignore it.
    return {};
}

TEST(AudioTagReaderSpans, AsfTable)
{
    Bytes fp, sp, cd, ecd;
    GoodAsfObjects(fp, sp, cd, ecd);
    // Claims 1000000 bytes and holds 50. It stands after the header object, so its false size must
    // not disturb what the header gives.
    const Bytes data = AsfObject(kAsfData, Bytes(26, 0), 1000000);
    // Fields beyond what the object holds, and strings longer than their object.
    Bytes shortFp = AsfObject(kAsfFileProps, Bytes(46, 0xEE));     // 70 bytes
    // The whole body is 72 bytes, with the bits per sample at 68 and 69, so cutting to 69 removes
    // only the last field's high byte. Unlike the cut fmt chunk of a WAVE file, nothing of this
    // object is used: no format, rate or channels.
    Bytes spBody = AsfStreamPropsBody(kAsfAudioMedia, WaveFormat(0x161, 2, 44100, 16));
    spBody.resize(69);  // an object of 93 bytes: bits per sample would lie past it
    Bytes shortSp = AsfObject(kAsfStreamProps, spBody);
    // The title's length of 12 is right and only the author's 400 is false, yet the row expects
    // neither string. The object's own size is true, so the walk goes on and finds the album in
    // the next object.
    Bytes longCd = AsfObject(kAsfContentDesc, AsfContentDescBody(L"Title", L"Author", 12, 400));
    // The count promises two descriptors and one is there. The good one must still be taken before
    // the reader stops at the object's end.
    Bytes cutDescriptor = AsfObject(kAsfExtContentDesc,
                                    AsfExtContentDescBody({AsfDescriptor(L"WM/AlbumTitle", 0, Utf16z(L"Album"))}, 2));
    // The whole descriptor is 2 + 28 + 2 + 2 + 12 = 46 bytes. Half of it, 23, ends inside the
    // name, whose length field still says 28.
    Bytes halfDescriptor = AsfDescriptor(L"WM/AlbumTitle", 0, Utf16z(L"Album"));
    halfDescriptor.resize(halfDescriptor.size() / 2);
    Bytes halfOnly = AsfObject(kAsfExtContentDesc, AsfExtContentDescBody({halfDescriptor}));
    // The name matches but the value type is 1, not 0 for a string, so the album has to stay empty
    // although the bytes would read as text.
    Bytes wrongType = AsfObject(kAsfExtContentDesc,
                                AsfExtContentDescBody({AsfDescriptor(L"WM/AlbumTitle", 1, Utf16z(L"Album"))}));
    // Lengths of 10 and 12 bytes leave no room for a NUL, so a reader that looked for one would
    // return "TitleAuthor" as the title.
    Bytes noNulBody = {10, 0, 12, 0, 0, 0, 0, 0, 0, 0};
    Append(noNulBody, L"TitleAuthor", 22);
    Bytes noNul = AsfObject(kAsfContentDesc, noNulBody);
    // Also the source of two damaged rows. Cut to 26 bytes it ends halfway through the 4-byte
    // object count; with its first byte changed to 0x31 it is no ASF header at all.
    const Bytes fpOnly = AsfHeader({fp});
    // The second object claims 5000 bytes, far past the buffer. Its strings are really there but
    // must not be read, while the duration from the object before it stays.
    Bytes bigHeader = AsfHeader({fp, AsfObject(kAsfContentDesc, AsfContentDescBody(L"Title", L"Author"), 5000)});

    // The walk ends at the first object whose size is below 24 or runs past the buffer, and what
    // earlier objects gave is kept. Size 0 is the case to watch: with a count of 0xFFFFFFFF, a
    // walk that did not move on would repeat about four billion times.
    struct Row {
        const char* name;
        Bytes buffer;
        // FALSE means only that the buffer does not start with the header GUID, whether it is too
        // short or different. A damaged header still gives TRUE, with whatever could be read. The
        // row named 2^64-1 really stores one less, because AsfObject takes ~0ULL as "no size
        // given".
        BOOL result;
        ULONGLONG duration;
        Fields want;
        const wchar_t* title;
        const wchar_t* artist;
        const wchar_t* album;
    } rows[] = {
        {"full header", Cat({AsfHeader({fp, sp, cd, ecd}), data}), TRUE, 40210000ULL, {L"WMA", 1411200, 44100, 2, 16},
         L"Title", L"Author", L"Album"},
        {"count 0", AsfHeader({fp, sp, cd, ecd}, 0), TRUE, 0, {L"", 0, 0, 0, 0}, L"", L"", L""},
        {"count below the objects", AsfHeader({fp, sp, cd, ecd}, 2), TRUE, 40210000ULL, {L"WMA", 1411200, 44100, 2, 16},
         L"", L"", L""},
        {"count 0xFFFFFFFF, size-0 object", AsfHeader({fp, AsfObject(kAsfContentDesc, {}, 0), cd}, 0xFFFFFFFFUL), TRUE,
         40210000ULL, {L"", 0, 0, 0, 0}, L"", L"", L""},
        {"count 0xFFFFFFFF, all objects good", AsfHeader({fp, sp, cd, ecd}, 0xFFFFFFFFUL), TRUE, 40210000ULL,
         {L"WMA", 1411200, 44100, 2, 16}, L"Title", L"Author", L"Album"},
        {"size below 24", AsfHeader({AsfObject(kAsfFileProps, AsfFilePropsBody(5, 0), 23), cd}), TRUE, 0,
         {L"", 0, 0, 0, 0}, L"", L"", L""},
        {"size beyond the buffer", bigHeader, TRUE, 40210000ULL, {L"", 0, 0, 0, 0}, L"", L"", L""},
        {"size 2^64-1", AsfHeader({AsfObject(kAsfFileProps, AsfFilePropsBody(5, 0), ~0ULL - 1), cd}), TRUE, 0,
         {L"", 0, 0, 0, 0}, L"", L"", L""},
        {"File Properties too small for its duration", AsfHeader({shortFp, cd}), TRUE, 0, {L"", 0, 0, 0, 0}, L"Title",
         L"Author", L""},
        {"Stream Properties too small for its format", AsfHeader({shortSp, cd}), TRUE, 0, {L"", 0, 0, 0, 0}, L"Title",
         L"Author", L""},
        {"video stream", AsfHeader({AsfObject(kAsfStreamProps, AsfStreamPropsBody(kAsfVideoMedia, WaveFormat(1, 2, 1, 1)))}),
         TRUE, 0, {L"", 0, 0, 0, 0}, L"", L"", L""},
        {"string lengths past the object", AsfHeader({longCd, ecd}), TRUE, 0, {L"", 0, 0, 0, 0}, L"", L"", L"Album"},
        {"strings without NUL taken by length", AsfHeader({noNul}), TRUE, 0, {L"", 0, 0, 0, 0}, L"Title", L"Author", L""},
        {"empty strings leave the fields", AsfHeader({AsfObject(kAsfContentDesc, AsfContentDescBody(L"", L""))}), TRUE, 0,
         {L"", 0, 0, 0, 0}, L"", L"", L""},
        {"descriptor count past the object", AsfHeader({cutDescriptor}), TRUE, 0, {L"", 0, 0, 0, 0}, L"", L"", L"Album"},
        {"descriptor cut in half", AsfHeader({halfOnly, cd}), TRUE, 0, {L"", 0, 0, 0, 0}, L"Title", L"Author", L""},
        {"album of another value type", AsfHeader({wrongType}), TRUE, 0, {L"", 0, 0, 0, 0}, L"", L"", L""},
        {"header cut inside the count", Bytes(fpOnly.begin(), fpOnly.begin() + 26), TRUE, 0,
         {L"", 0, 0, 0, 0}, L"", L"", L""},
        {"another GUID", Cat({Bytes{0x31}, Bytes(fpOnly.begin() + 1, fpOnly.end())}), FALSE, 0,
         {L"", 0, 0, 0, 0}, L"", L"", L""},
        {"15 bytes", Bytes(kAsfHeader, kAsfHeader + 15), FALSE, 0, {L"", 0, 0, 0, 0}, L"", L"", L""},
    };
    CAudioTagReader reader;
    for (bool atEnd : {true, false}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (atEnd ? " (at the guard's end)" : " (at its start)"));
            tagAUDIOFILEINFO info;
            CallOutcome out = GuardedCall("asf table", 0, r.buffer, [&] {
                return reader.ReadAsfInfo(Span().Place(r.buffer, atEnd), (DWORD)r.buffer.size(), &info);
            });
            EXPECT_EQ(r.result, out.result);
            EXPECT_EQ(r.duration, info.ullDuration);
            ExpectFields(r.want, info);
            EXPECT_EQ(CString(r.title), info.strTitle);
            EXPECT_EQ(CString(r.artist), info.strArtist);
            EXPECT_EQ(CString(r.album), info.strAlbum);
        }
    }
}

// ---- ID3v1 and its string helpers ----

Bytes Id3v1(const Bytes& title, const Bytes& artist, const Bytes& album)
{
    Bytes b;
    Append(b, "TAG");
    for (const Bytes* f : {&title, &artist, &album}) {
        // A copy, because the resize below changes it: short text is filled up with NULs and text
        // over 30 bytes is cut.
        Bytes field = *f;
        field.resize(30, 0);
        b.insert(b.end(), field.begin(), field.end());
    }
    // The marker and three fields take 3 + 3 * 30 = 93 bytes; the remaining 35 stay 0.
    b.resize(128, 0);
    return b;
}

// Ends at the first NUL and leaves it out, so a 30-character text fills its field with no
// terminator.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

TEST(AudioTagReaderSpans, Id3v1Table)
{
    // A field that uses its full 30 bytes has no NUL, so the reader must stop by count or it would
    // run on into the next field. In the 0x82 row the 30th byte starts a two-byte character whose
    // second half is not in the field, so 29 characters are expected.
    struct Row {
        const char* name;
        Bytes tail;
        // A missing "TAG" is a normal result, TRUE with empty fields. Only a buffer shorter than
        // 128 bytes gives FALSE.
        BOOL result;
        const wchar_t* title;
        const wchar_t* artist;
        const wchar_t* album;
    } rows[] = {
        {"three fields", Id3v1(Text("Title"), Text("Artist"), Text("Album")), TRUE, L"Title", L"Artist", L"Album"},
        {"30 characters without NUL", Id3v1(Text("123456789012345678901234567890"), Text("Artist"), {}), TRUE,
         L"123456789012345678901234567890", L"Artist", L""},
        {"trailing blanks go, leading stay", Id3v1(Text("  Lead  "), Text("                              "), {}), TRUE,
         L"  Lead", L"", L""},
        {"lead byte as the 30th byte is dropped", Id3v1(Text("12345678901234567890123456789\x82"), {}, {}), TRUE,
         L"12345678901234567890123456789", L"", L""},
        {"no TAG", Cat({Bytes{'T', 'A', 'X'}, Bytes(125, 'a')}), TRUE, L"", L"", L""},
        {"127 bytes", Bytes(127, 'T'), FALSE, L"", L"", L""},
    };
    CAudioTagReader reader;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        tagAUDIOFILEINFO info;
        CallOutcome out = GuardedCall("id3v1 table", 0, r.tail, [&] {
            return reader.ParseId3v1(Span().Place(r.tail, true), (DWORD)r.tail.size(), &info);
        });
        EXPECT_EQ(r.result, out.result);
        EXPECT_EQ(CString(r.title), info.strTitle);
        EXPECT_EQ(CString(r.artist), info.strArtist);
        EXPECT_EQ(CString(r.album), info.strAlbum);
    }
}

TEST(AudioTagReaderHelpers, CopyDbcsSafeTable)
{
    // The rows share n = 5. Copying ends at a NUL or after n bytes, and when all 5 are used no NUL
    // is written, even with terminate set, so the caller must keep a byte for it. A lead byte in
    // the fifth place is dropped because its partner would be lost: with terminate a NUL takes its
    // place, without it the byte stays untouched.
    struct Row {
        const char* name;
        const char* src;
        size_t srcLen;
        size_t n;
        BOOL terminate;
        // The row strings also mark the edges of the lead-byte ranges: 0x82, 0xE0 and 0xFC count
        // as lead bytes, 0xA0 and 0xFD do not. The literals are split before an "e" because it
        // would otherwise be read as another hex digit.
        const char* want;  // the destination's first 8 bytes; 0xCC = untouched
    } rows[] = {
        {"short, with its NUL", "ab\0", 3, 5, TRUE, "ab\0\xCC\xCC\xCC\xCC\xCC"},
        {"short, no NUL written", "ab\0", 3, 5, FALSE, "ab\xCC\xCC\xCC\xCC\xCC\xCC"},
        {"n bytes exactly: no NUL", "abcde", 5, 5, TRUE, "abcde\xCC\xCC\xCC"},
        {"longer: cut at n", "abcdefg", 7, 5, TRUE, "abcde\xCC\xCC\xCC"},
        {"pair kept whole", "ab\x82\xA0" "e", 5, 5, TRUE, "ab\x82\xA0" "e\xCC\xCC\xCC"},
        {"lead byte last: NUL in its place", "abcd\x82\xA0", 6, 5, TRUE, "abcd\0\xCC\xCC\xCC"},
        {"lead byte last, no NUL", "abcd\xE0\xA0", 6, 5, FALSE, "abcd\xCC\xCC\xCC\xCC"},
        {"0xA0 is no lead byte", "\xA0\xA0\xA0\xA0\xFC\x40", 6, 5, TRUE, "\xA0\xA0\xA0\xA0\0\xCC\xCC\xCC"},
        {"0xFD is no lead byte", "\xFD\xFD\xFD\xFD\xFD\xFD", 6, 5, TRUE, "\xFD\xFD\xFD\xFD\xFD\xCC\xCC\xCC"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Bytes src(r.src, r.src + r.srcLen);
        // Gives the sources without a NUL of their own one to end on, so that a look at the byte
        // after the text stays inside the vector.
        src.push_back(0);
        char dest[8];
        std::memset(dest, 0xCC, sizeof(dest));
        CAudioTagReader::CopyDbcsSafe(dest, (const char*)src.data(), r.n, r.terminate);
        // Compares the full 8 bytes and not a string, so a NUL or a character written beyond the
        // expected end shows up as a lost 0xCC.
        EXPECT_EQ(0, std::memcmp(dest, r.want, 8));
    }
}

TEST(AudioTagReaderHelpers, TrimAndNames)
{
    // Only blanks are removed, not tabs. The all-blank and empty strings check that the backward
    // walk stops at the start of the buffer.
    struct TrimRow {
        const char* in;
        const char* out;
    } trims[] = {{"ab  ", "ab"}, {"    ", ""}, {" a b ", " a b"}, {"", ""}, {"ab\t", "ab\t"}};
    for (const TrimRow& t : trims) {
        char buf[16];
        std::strcpy(buf, t.in);
        CAudioTagReader::TrimTrailingBlanks(buf);
        EXPECT_STREQ(t.out, buf) << "'" << t.in << "'";
    }
    // Tags outside the table appear in decimal, so 0x1234 becomes 4660, and 0 is treated the same
    // way. Different tags may share a name, as 0x0092 and 0x2000 do.
    struct NameRow {
        int tag;
        const wchar_t* name;
    } names[] = {{0x0001, L"PCM"},         {0x0055, L"MPEG Layer3"}, {0x0092, L"DOLBY AC3"}, {0x2000, L"DOLBY AC3"},
                 {0xFFFE, L"OggVorbis"},   {0x0085, L"MPEG Layer-3"}, {0x0161, L"WMA"},      {0x0163, L"WMA-LL"},
                 {0x0004, L"Windows Media Audio"}, {0x0000, L"wFormatTag = 0"}, {0x1234, L"wFormatTag = 4660"}};
    for (const NameRow& n : names) EXPECT_EQ(CString(n.name), CAudioTagReader::FormatTagName(n.tag)) << n.tag;
    // Three bytes decide: whatever follows "TAG" is ignored, and a match on "TA" alone is not
    // enough.
    EXPECT_TRUE(CAudioTagReader::IsId3v1Tag((const BYTE*)"TAGx"));
    EXPECT_FALSE(CAudioTagReader::IsId3v1Tag((const BYTE*)"TAx"));
}

// ---- whole files ----

Bytes Mp3Frames()
{
    Bytes b;
    for (int i = 0; i < 4; ++i) {
        // A frame of 128 kbit/s at 44100 Hz without padding is 144 * 128000 / 44100 = 417 bytes,
        // rounded down, so the four headers stand where a real stream has them.
        Bytes frame(417, 0);
        frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = 0x90, frame[3] = 0x44;
        b.insert(b.end(), frame.begin(), frame.end());
    }
    return b;
}

TEST(AudioTagReaderFiles, TableOfFiles)
{
    const Bytes frames = Mp3Frames();
    // The two tags carry different texts so that the table can tell strTitle, filled from ID3v1,
    // from strId3Title, filled from ID3v2. Neither may overwrite the other.
    const Bytes tail = Id3v1(Text("V1 Title"), Text("V1 Artist"), Text("V1 Album"));
    const Bytes tag = Id3(3, 0, 0, Cat({F23("TIT2", Latin("V2 Title")), F23("TPE1", Latin("V2 Artist"))}));
    const Bytes wav = Riff({Chunk("fmt ", WaveFormat(1, 2, 44100, 16)), Chunk("data", Bytes(64, 0))});
    Bytes asf, fp, sp, cd, ecd;
    GoodAsfObjects(fp, sp, cd, ecd);
    asf = AsfHeader({fp, sp, cd, ecd});
    // A chunk header that starts 4 bytes before the end of the scan buffer.
    const Bytes straddle = Riff({Chunk("JUNK", Bytes(AUDIO_SCAN_BUFFER - 4 - 20, 0)), Chunk("fmt ", WaveFormat(1, 2, 44100, 16))});
    // Here the fmt chunk lies wholly beyond the scan buffer, and in the file above it starts in
    // the buffer's last 4 bytes. Both rows expect TRUE with no format, since only what the buffer
    // holds is parsed.
    const Bytes late = Riff({Chunk("JUNK", Bytes(300 * 1024, 0)), Chunk("fmt ", WaveFormat(1, 2, 44100, 16))});
    // The picture's FF E0 comes before the real frames and is taken for a header, so the row
    // expects "MPEG2.5" with no sample rate.
    const Bytes jpeg = Cat({Id3(3, 0, 0, F23("APIC", Cat({Latin("image/jpeg"), Bytes{0, 3, 0, 0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}}))),
                            frames});
    // Each size byte carries 7 bits, so four times 0x7F is 0x0FFFFFFF, about 256 MiB, in a file of
    // 1024 bytes. The read must fail without allocating that much.
    const Bytes huge = Cat({Bytes{'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, Bytes(1014, 0)});
    // The tail alone gives no title, while one byte in front of it does: the ID3v1 tag is looked
    // for only in files longer than 128 bytes.
    Bytes exactly128 = tail;
    // The extension, in upper or lower case, picks the parser; the content does not. WAVE data
    // named .mp3 therefore succeeds with nothing found, while MP3 data named .WAV fails its header
    // check. A bad ID3v2 tag fails the whole read, and the good frames after it give no format.
    struct Row {
        const wchar_t* name;
        Bytes file;
        BOOL result;
        const wchar_t* format;
        DWORD rate;
        const wchar_t* title;
        const wchar_t* id3Title;
    } rows[] = {
        {L"v1 and v2.mp3", Cat({tag, frames, tail}), TRUE, L"MPEG1 Layer 3", 44100, L"V1 Title", L"V2 Title"},
        {L"upper case.MP3", Cat({frames, tail}), TRUE, L"MPEG1 Layer 3", 44100, L"V1 Title", L""},
        {L"3 bytes.mp3", Bytes{0xFF, 0xFB, 0x90}, FALSE, L"", 0, L"", L""},
        {L"exactly 128 bytes.mp3", exactly128, TRUE, L"", 0, L"", L""},
        {L"129 bytes.mp3", Cat({Bytes{0}, tail}), TRUE, L"", 0, L"V1 Title", L""},
        {L"version 2.5.mp3", Cat({Id3(5, 0, 0, F23("TIT2", Latin("x"))), frames}), FALSE, L"", 0, L"", L""},
        {L"tag size 0x0FFFFFFF.mp3", huge, FALSE, L"", 0, L"", L""},
        {L"tag longer than the file.mp3", Bytes(tag.begin(), tag.end() - 1), FALSE, L"", 0, L"", L""},
        {L"jpeg in the tag.mp3", jpeg, TRUE, L"MPEG2.5", 0, L"", L""},
        {L"no sync.mp3", Bytes(5000, 0x11), TRUE, L"", 0, L"", L""},
        {L"wave named.mp3", wav, TRUE, L"", 0, L"", L""},
        {L"mp3 named.WAV", Cat({frames, tail}), FALSE, L"", 0, L"", L""},
        {L"good.wav", wav, TRUE, L"PCM", 44100, L"", L""},
        {L"upper.WAV", wav, TRUE, L"PCM", 44100, L"", L""},
        {L"RIFF without WAVE.wav", Cat({Bytes(wav.begin(), wav.begin() + 8), Text("AVI "), Bytes(wav.begin() + 12, wav.end())}),
         FALSE, L"", 0, L"", L""},
        {L"empty.wav", {}, FALSE, L"", 0, L"", L""},
        {L"header straddling 256 KiB.wav", straddle, TRUE, L"", 0, L"", L""},
        {L"fmt after 300 KiB.wav", late, TRUE, L"", 0, L"", L""},
        {L"good.wma", asf, TRUE, L"WMA", 44100, L"Title", L""},
        {L"upper.WMA", asf, TRUE, L"WMA", 44100, L"Title", L""},
        {L"wave named.wma", wav, FALSE, L"", 0, L"", L""},
        {L"asf named.wav", asf, FALSE, L"", 0, L"", L""},
        {L"other.flac", wav, FALSE, L"", 0, L"", L""},
        {L"no extension", wav, FALSE, L"", 0, L"", L""},
    };
    CAudioTagReader reader;
    int i = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(Narrow(r.name));
        std::wstring path = WriteWorkFile(r.name, r.file);
        tagAUDIOFILEINFO info;
        CallOutcome out = GuardedCall("file table", i++, r.file, [&] { return reader.ReadFileInfo(path.c_str(), &info); });
        EXPECT_EQ(r.result, out.result);
        EXPECT_EQ(CString(r.format), info.strFormat);
        EXPECT_EQ(r.rate, info.dwSampleRate);
        EXPECT_EQ(CString(r.title), info.strTitle);
        EXPECT_EQ(CString(r.id3Title), info.strId3Title);
        // The size, path, folder and name are checked for the failing rows too, so they have to be
        // filled in even when the content is refused.
        EXPECT_EQ((ULONGLONG)r.file.size(), info.ullFileSize);
        EXPECT_EQ(CString(path.c_str()), info.strFullPath);
        EXPECT_EQ(CString(WorkDir().c_str()), info.strFolder);
        EXPECT_EQ(CString(r.name), info.strFileName);
        // The scan buffer and a tag's copy; a tag size the file cannot hold allocates nothing for it.
        EXPECT_LE(out.peakBytes, 16LL * (long long)r.file.size() + 320 * 1024);
    }
    // Damaged and unknown files fail without a message box. The records last until they are
    // cleared, so the tests that cause boxes clear them at their end, or this check would depend
    // on the test order.
    EXPECT_TRUE(orvfw::MessageBoxSeam::Records().empty());
}

TEST(AudioTagReaderFiles, ReadingClearsTheRecord)
{
    std::wstring path = WriteWorkFile(L"clear.wav", Riff({Chunk("fmt ", WaveFormat(1, 1, 8000, 8))}));
    tagAUDIOFILEINFO info;
    // A WAVE file sets none of the first three, so they can only become empty if the record is
    // reset before parsing. The bit rate is reset and then filled again: 8000 * 1 * 8 = 64000.
    info.strTitle = L"old";
    info.strId3Album = L"old";
    info.ullDuration = 5;
    info.dwBitRate = 5;
    CAudioTagReader reader;
    ASSERT_TRUE(reader.ReadFileInfo(path.c_str(), &info));
    EXPECT_EQ(CString(), info.strTitle);
    EXPECT_EQ(CString(), info.strId3Album);
    EXPECT_EQ(0u, info.ullDuration);
    EXPECT_EQ(64000u, info.dwBitRate);
}

TEST(AudioTagReaderFiles, FailuresGoThroughTheMessageBoxSeam)
{
    orvfw::MessageBoxSeam::Clear();
    CAudioTagReader reader;
    tagAUDIOFILEINFO info;
    CString opened, label;
    // Loaded from the same resources the reader uses, so the test does not fix the wording of the
    // message.
    opened.LoadString(IDS_MSG_15242);
    label.LoadString(IDS_MSG_15174);

    // Files held open by the test without sharing.
    std::wstring wav = WriteWorkFile(L"held.wav", Riff({Chunk("fmt ", WaveFormat(1, 2, 44100, 16))}));
    // The "%s" in the name shows whether the path is inserted as plain text. If it were used as a
    // format string, the message compared below would differ.
    std::wstring mp3 = WriteWorkFile(L"held 100%s.mp3", Mp3Frames());
    // A share mode of 0 makes the reader's own open fail with a sharing violation, code 32, which
    // is the 00000020 looked for below.
    HANDLE hw = ::CreateFileW(wav.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE hm = ::CreateFileW(mp3.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hw);
    ASSERT_NE(INVALID_HANDLE_VALUE, hm);
    EXPECT_FALSE(reader.ReadFileInfo(wav.c_str(), &info));
    EXPECT_FALSE(reader.ReadFileInfo(mp3.c_str(), &info));
    ::CloseHandle(hw);
    ::CloseHandle(hm);
    EXPECT_FALSE(reader.ReadFileInfo(nullptr, &info));
    EXPECT_FALSE(reader.ReadFileInfo(wav.c_str(), nullptr));

    auto boxes = orvfw::MessageBoxSeam::Records();
    // Must stop the test on a mismatch, since the boxes are then indexed in call order: the held
    // WAVE file, the held MP3 file, the null path, the null record.
    ASSERT_EQ(4u, boxes.size());
    const std::string t0 = Narrow(boxes[0].text.Str());
    EXPECT_EQ(0, boxes[0].text.Find(opened)) << t0;
    // Find returns -1 when the text is missing and 0 at the very start, so "greater than 0" also
    // says that it comes after the opening line.
    EXPECT_GT(boxes[0].text.Find(label), 0) << t0;
    EXPECT_GT(boxes[0].text.Find(CString(L"\n") + wav.c_str() + L"\n\n"), 0) << t0;
    EXPECT_GT(boxes[0].text.Find(L"Error Code: 14"), 0) << t0;
    EXPECT_GT(boxes[0].text.Find(L"-F0-00000020"), 0) << t0;  // sharing violation

    // An MP3 file that cannot be opened takes another route than a WAVE file: a plain warning with
    // the path and its own caption, without an error code.
    EXPECT_EQ(CString(L"Cannot open ") + mp3.c_str(), boxes[1].text);
    EXPECT_EQ(CString(L"Failed to open a file"), boxes[1].caption);
    EXPECT_EQ(nullptr, boxes[1].hOwner);
    EXPECT_EQ((UINT)(MB_TOPMOST | MB_ICONWARNING), boxes[1].type);

    for (int i = 2; i < 4; ++i) {
        EXPECT_GT(boxes[i].text.Find(L"Error Code: 12"), 0);
        EXPECT_GT(boxes[i].text.Find(L"-F0-"), 0);
    }
    orvfw::MessageBoxSeam::Clear();
}

TEST(AudioTagReaderFiles, NullArgumentsOfTheInnerReadersAreReported)
{
    orvfw::MessageBoxSeam::Clear();
    CAudioTagReader reader;
    tagAUDIOFILEINFO info;
    BYTE buf[16] = {0};
    // The calls run while this array is being filled, and a braced list is evaluated from left to
    // right, so box i belongs to row i.
    struct Row {
        const char* name;
        BOOL result;
        const wchar_t* code;
    } rows[] = {
        {"ReadMp3Info", reader.ReadMp3Info(nullptr, &info), L"Error Code: 13"},
        {"ParseMpegHeader", reader.ParseMpegHeader(nullptr, 16, &info), L"Error Code: 13"},
        {"ReadId3v2", reader.ReadId3v2(L"x.mp3", nullptr), L"Error Code: 13"},
        {"ReadWavWmaInfo", reader.ReadWavWmaInfo(nullptr, &info), L"Error Code: 14"},
        {"ReadWaveFmt", reader.ReadWaveFmt(buf, 16, nullptr), L"Error Code: 14"},
        {"ReadAsfInfo", reader.ReadAsfInfo(nullptr, 16, &info), L"Error Code: 14"},
    };
    auto boxes = orvfw::MessageBoxSeam::Records();
    // One box for each call: a null argument must be reported once, by the method that received
    // it, and not again further up.
    ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_FALSE(rows[i].result);
        EXPECT_GT(boxes[i].text.Find(rows[i].code), 0);
    }
    orvfw::MessageBoxSeam::Clear();
}

}  // namespace
