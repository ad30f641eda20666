// Mutated inputs for every parser: bit flips, cuts near each structure, size fields set to the
// values that break naive arithmetic, and duplicated blocks. Fixed seeds, so every run parses the
// same inputs; a fault or a runaway call ends the program with the input saved (see harness.h).
#include "audio_builders.h"
#include "harness.h"
#include "id3_builders.h"
#include "jobs/audio_tag_reader.h"
#include "jobs/id3_tag.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tagtest;

namespace {

// Feeds each parser 20000 damaged copies of one valid input and checks that none faults, runs away
// or uses too much heap. The builders make a Base, which holds the bytes along with the places of
// its size fields and structures, and Mutate aims its damage at those places. Families pairs each
// Base with a seed and a parse function, and the test runs one family per parameter. Inputs depend
// on the order of the random draws, so adding or moving a draw changes the inputs that follow.
const int kInputsPerFamily = 20000;
// Keeps repeated block copies from outgrowing the guard span, which is sized from this value.
const size_t kMaxInput = 64 * 1024;

struct Field {
    size_t at;
    int width;  // bytes
    bool bigEndian;
};

struct Base {
    Bytes bytes;
    std::vector<Field> sizes;
    std::vector<size_t> marks;  // where structures begin

    // Field offsets are given relative to the part and stored relative to the whole input: a frame
    // added after the 10-byte tag header with its size at 4 is recorded at 14.
    void Add(const Bytes& part, std::initializer_list<Field> fields)
    {
        size_t o = bytes.size();
        marks.push_back(o);
        for (const Field& f : fields) sizes.push_back({o + f.at, f.width, f.bigEndian});
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
};

class Rng {
public:
    // A zero state would stay zero through the shifts and give nothing but zeros, so seed 0
    // becomes 1.
    explicit Rng(unsigned long long seed) : m_s(seed ? seed : 1) {}
    unsigned long long Next()
    {
        m_s ^= m_s << 13;
        m_s ^= m_s >> 7;
        m_s ^= m_s << 17;
        return m_s;
    }
    // Gives 0 to n - 1, and 0 for n = 0 where the remainder would divide by zero.
    size_t Below(size_t n) { return n ? (size_t)(Next() % n) : 0; }

private:
    unsigned long long m_s;
};

// ---- the valid inputs each family starts from ----

void FixId3Size(Base& b)
{
    // The stated size leaves out the 10-byte header. Call this after the last Add, or the tag ends
    // before its later frames.
    Bytes s = Syncsafe((unsigned long)(b.bytes.size() - 10));
    std::copy(s.begin(), s.end(), b.bytes.begin() + 6);
}

Base Id3Header(int major, int flags)
{
    Base b;
    b.Add({'I', 'D', '3', (unsigned char)major, 0, (unsigned char)flags, 0, 0, 0, 0}, {{6, 4, true}});
    return b;
}

const Bytes kJpeg = {0, 'i', 'm', 'a', 'g', 'e', '/', 'j', 'p', 'e', 'g', 0, 3, 0, 0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J'};

Base Id3v22Base()
{
    Base b = Id3Header(2, 0);
    for (const char* id : {"TT2", "TP1", "TAL", "COM", "PIC"})
        b.Add(F22(id, id[0] == 'P' ? kJpeg : Latin("Some text")), {{3, 3, true}});
    FixId3Size(b);
    return b;
}

Base Id3v23Base(int flags)
{
    Base b = Id3Header(3, flags);
    if (flags & 0x40) b.Add(Cat({Syncsafe(6), Bytes(6, 0)}), {{0, 4, true}});
    // The character 0x00FF is stored as the bytes FF 00, which gives the unsynchronised family a
    // pair to undo.
    b.Add(F23("TIT2", Utf16(L"Title \x00FF text")), {{4, 4, true}});
    b.Add(F23("TPE1", Latin("Artist\xFF")), {{4, 4, true}});
    b.Add(F23("TALB", Latin("Album")), {{4, 4, true}});
    b.Add(F23("APIC", kJpeg), {{4, 4, true}});
    // Zero padding has no size field, but adding it as a part lets cuts fall near its start.
    b.Add(Bytes(32, 0), {});
    FixId3Size(b);
    return b;
}

Base Id3v24Base()
{
    Base b = Id3Header(4, 0x40);
    b.Add(Cat({Syncsafe(6), Bytes{1, 0}}), {{0, 4, true}});
    for (const char* id : {"TIT2", "TPE1", "TALB", "TXXX"}) b.Add(F24(id, Latin("Text of a frame")), {{4, 4, true}});
    FixId3Size(b);
    return b;
}

Base MpegBase()
{
    Base b;
    b.Add(Bytes(700, 0x21), {});
    for (int i = 0; i < 3; ++i) {
        Bytes frame(417, 0x33);
        frame[0] = 0xFF, frame[1] = (unsigned char)(i ? 0xFB : 0xF3), frame[2] = 0x90, frame[3] = 0x44;
        b.Add(frame, {});
    }
    return b;
}

Base RiffBase()
{
    Base b;
    b.Add({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, {{4, 4, false}});
    b.Add(Chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 2, 0, 0, 0, 'x', 0}), {{4, 4, false}});
    b.Add(Chunk("fmt ", WaveFormat(0xFFFE, 6, 48000, 24)), {{4, 4, false}});
    b.Add(Chunk("data", Bytes(256, 0x7F)), {{4, 4, false}});
    // The RIFF size leaves out its own 8-byte header and can be set only once all chunks are in.
    Put32Le(b.bytes, 4, (unsigned long)b.bytes.size() - 8);
    return b;
}

Base AsfBase()
{
    Base b;
    Bytes head;
    Append(head, kAsfHeader, 16);
    AppendLe64(head, 0);
    // The number of objects in the header: the four added below, without the data object.
    AppendLe32(head, 4);
    head.push_back(1);
    head.push_back(2);
    b.Add(head, {{16, 8, false}, {24, 4, false}});
    b.Add(AsfObject(kAsfFileProps, AsfFilePropsBody(40210000ULL, 3100)), {{16, 8, false}});
    b.Add(AsfObject(kAsfStreamProps, AsfStreamPropsBody(kAsfAudioMedia, WaveFormat(0x161, 2, 44100, 16))),
          {{16, 8, false}, {64, 4, false}});
    b.Add(AsfObject(kAsfContentDesc, AsfContentDescBody(L"Title", L"Author")),
          {{16, 8, false}, {24, 2, false}, {26, 2, false}});
    Bytes d1 = AsfDescriptor(L"WM/Year", 0, Utf16z(L"2026"));
    Bytes ecd = AsfObject(kAsfExtContentDesc,
                          AsfExtContentDescBody({d1, AsfDescriptor(L"WM/AlbumTitle", 0, Utf16z(L"Album"))}));
    // Start of the second descriptor: 16 bytes of identifier, 8 of size and 2 of count, then the
    // whole first descriptor.
    const size_t d2 = 26 + d1.size();
    b.Add(ecd, {{16, 8, false}, {24, 2, false}, {26, 2, false}, {d2, 2, false}, {d2 + 32, 2, false}});
    // Set before the data object is added, because the header's size covers only itself and its
    // four objects.
    Put32Le(b.bytes, 16, (unsigned long)b.bytes.size());
    b.Add(AsfObject(kAsfData, Bytes(26, 0), 100000), {{16, 8, false}});
    return b;
}

Base Id3v1Base()
{
    Base b;
    Bytes tag;
    Append(tag, "TAG");
    for (const char* f : {"Title \x82\xA0 of thirty bytes.....", "Artist", "Album name with blanks    "}) {
        Bytes field(f, f + std::strlen(f));
        field.resize(30, ' ');
        tag.insert(tag.end(), field.begin(), field.end());
    }
    tag.resize(128, 0);
    b.Add(tag, {});
    // Replaces the single mark at 0 with the starts of the three 30-byte fields and the end of the
    // last, so cuts fall around them.
    b.marks = {3, 33, 63, 93};
    return b;
}

// ---- mutations ----

const unsigned long long kSpecialSizes[] = {0, 1, 0x7F, 0x7FFFFFFF, 0xFFFFFFF8, 0xFFFFFFFF, ~0ULL};

void SetField(Bytes& b, const Field& f, unsigned long long v)
{
    for (int i = 0; i < f.width; ++i) {
        // Byte 0 of the value is its lowest, so a big-endian field is filled from its end: for 3
        // bytes at 13 it goes to 15.
        size_t at = f.at + (f.bigEndian ? (size_t)(f.width - 1 - i) : (size_t)i);
        // An earlier cut in the same input may have removed part or all of the field.
        if (at < b.size()) b[at] = (unsigned char)(v >> (8 * i));
    }
}

Bytes Mutate(const Base& base, Rng& rng)
{
    Bytes b = base.bytes;
    int ops = 1 + (int)rng.Below(3);
    // A cut can leave no bytes at all, and the other cases index into the input.
    for (int op = 0; op < ops && !b.empty(); ++op) {
        switch (rng.Below(5)) {
        case 0: {  // bit flips
            int flips = 1 + (int)rng.Below(8);
            for (int i = 0; i < flips; ++i) b[rng.Below(b.size())] ^= (unsigned char)(1u << rng.Below(8));
            break;
        }
        case 1: {  // cut near a structure's start
            size_t mark = base.marks[rng.Below(base.marks.size())];
            // Lands from 3 bytes before the mark to 12 after it. Near the start this can be
            // negative, as with mark 0 and draw 0, and becomes 0.
            long long cut = (long long)mark + (long long)rng.Below(16) - 3;
            if (cut < 0) cut = 0;
            if ((size_t)cut < b.size()) b.resize((size_t)cut);
            break;
        }
        case 2: {  // a size field set to a value that breaks naive arithmetic
            if (base.sizes.empty()) break;
            // The 7 is the number of entries in kSpecialSizes and has to change with it. Narrow
            // fields take the low bytes only.
            SetField(b, base.sizes[rng.Below(base.sizes.size())], kSpecialSizes[rng.Below(7)]);
            break;
        }
        case 3: {  // a duplicated block
            size_t from = rng.Below(b.size());
            // From is below the size, so at least one byte is left and the block stays inside the
            // input.
            size_t len = 1 + rng.Below(std::min<size_t>(256, b.size() - from));
            size_t to = rng.Below(2) ? from + len : rng.Below(b.size() + 1);
            Bytes block(b.begin() + (long)from, b.begin() + (long)(from + len));
            if (b.size() + block.size() <= kMaxInput) b.insert(b.begin() + (long)to, block.begin(), block.end());
            break;
        }
        default: {  // a sync or a zero byte
            b[rng.Below(b.size())] = rng.Below(2) ? 0xFF : 0x00;
            break;
        }
        }
    }
    return b;
}

struct Family {
    const char* name;
    unsigned long long seed;
    Base base;
    std::function<BOOL(unsigned char*, DWORD)> parse;
};

BOOL ParseId3(unsigned char* p, DWORD n)
{
    // Cuts do make inputs this short, and n - 10 would wrap to a huge length.
    if (n < 10) return FALSE;
    Id3Tag tag;
    BOOL ok = tag.Parse(p, p + 10, n - 10);
    for (const auto& f : tag.frames) {
        char id[4];
        std::memcpy(id, &f.first, 4);
        tag.GetTextFrame(id);
    }
    return ok;
}

class Mutation : public ::testing::TestWithParam<int> {};

std::vector<Family> Families()
{
    // Wraps a reader method as a parse function. Each call gets a new reader, so nothing carries
    // over between inputs.
    auto reader = [](BOOL (CAudioTagReader::*fn)(const BYTE*, DWORD, tagAUDIOFILEINFO*)) {
        return [fn](unsigned char* p, DWORD n) {
            CAudioTagReader r;
            tagAUDIOFILEINFO info;
            return (r.*fn)(p, n, &info);
        };
    };
    // The test parameter is an index into this list, so its length has to match the Range at the
    // end.
    return {
        {"id3v2.2", 0x1D3220ULL, Id3v22Base(), ParseId3},
        {"id3v2.3", 0x1D3230ULL, Id3v23Base(0x40), ParseId3},
        {"id3v2.3 unsynchronised", 0x1D3231ULL, Id3v23Base(0x80), ParseId3},
        {"id3v2.4", 0x1D3240ULL, Id3v24Base(), ParseId3},
        {"mpeg", 0x3E6ULL, MpegBase(), reader(&CAudioTagReader::ParseMpegHeader)},
        {"riff", 0x2144ULL, RiffBase(), reader(&CAudioTagReader::ReadWaveFmt)},
        {"asf", 0xA5FULL, AsfBase(), reader(&CAudioTagReader::ReadAsfInfo)},
        {"id3v1", 0x1D31ULL, Id3v1Base(), reader(&CAudioTagReader::ParseId3v1)},
    };
}

TEST_P(Mutation, NoFaultNoRunawayNoLargeAllocation)
{
    Family fam = Families()[(size_t)GetParam()];
    static GuardSpan span(kMaxInput + 4096);
    // The unmutated input parses as it was built to.
    ASSERT_TRUE(fam.parse(span.Place(fam.base.bytes), (DWORD)fam.base.bytes.size())) << fam.name;

    Rng rng(fam.seed);
    int overBudget = 0;
    long long worstIndex = -1;
    for (int i = 0; i < kInputsPerFamily; ++i) {
        Bytes input = Mutate(fam.base, rng);
        CallOutcome out = GuardedCall(fam.name, i, input, [&] {
            // Even inputs end at a no-access page and odd ones begin at one, so both directions
            // are covered.
            return fam.parse(span.Place(input, i % 2 == 0), (DWORD)input.size());
        });
        if (out.peakBytes > 16LL * (long long)input.size() + 320 * 1024) {
            // Set only when the count was still 0, so this is the first input over the budget, not
            // the one that used most.
            if (!overBudget++) worstIndex = i;
        }
    }
    EXPECT_EQ(0, overBudget) << fam.name << ": first input over the memory budget: " << worstIndex;
}

INSTANTIATE_TEST_SUITE_P(Families, Mutation, ::testing::Range(0, 8), [](const ::testing::TestParamInfo<int>& i) {
    std::string n = Families()[(size_t)i.param].name;
    // Test names may hold only letters, digits and underscores: "id3v2.3 unsynchronised" becomes
    // "id3v2_3_unsynchronised".
    for (char& c : n)
        if (!isalnum((unsigned char)c)) c = '_';
    return n;
});

}  // namespace
