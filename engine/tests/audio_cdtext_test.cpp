// The CD-Text model, its packs (against libburn's), and reading packs that a disc returns.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_disc.h"
#include "audio/cdtext.h"
#include "audio_test_util.h"

namespace {

using namespace orv;
using namespace orv::audiotest;

// An audio disc without a drive; it owns whatever model the test builds.
struct DiscHolder {
    // Value-initialised, so cdText starts null and the first text added has to create the model.
    AudioDisc disc{};
    // Because the model is freed here, a test that hands the same pointer to another owner would
    // free it twice.
    ~DiscHolder() { FreeCdTextModel(disc.cdText); }
    // A null result means either that there is no model yet or that the slot is empty. The slot
    // itself is not range-checked, so callers pass 0 to 7.
    CdTextBlock* Block(uint32_t slot) const { return disc.cdText ? disc.cdText->blocks[slot] : nullptr; }
};

// Builds in the two steps the code under test needs: completing the size information writes into
// the model and yields the pack total, then the packs go into a buffer of exactly that many. The
// model is therefore changed by the call, and tests read its sizeInfo afterwards. On failure the
// list is empty and the code is in result.
std::vector<uint8_t> BuildPacks(CdTextModel* model, uint32_t tracks, uint32_t* result = nullptr)
{
    uint32_t total = 0;
    const uint32_t r = CompleteCdTextSizeInfo(model, tracks, &total);
    if (result) *result = r;
    if (r != ORV_OK) return {};
    // For 4 packs this allocates 90 bytes: 72 for the packs and 18 of EEh, which must still be EEh
    // after the build.
    std::vector<uint8_t> packs(size_t(total) * 18 + 18, 0xEE);  // one pack of guard bytes
    BuildCdTextPacks(model, packs.data());
    EXPECT_EQ(std::vector<uint8_t>(packs.end() - 18, packs.end()), std::vector<uint8_t>(18, 0xEE)) << "wrote past the total";
    packs.resize(size_t(total) * 18);
    return packs;
}

std::string Hex(const uint8_t* p, size_t n)
{
    std::string s;
    // Room for a space, two digits and the terminator, the longest piece that one byte prints.
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

// The blocks of a case; the same texts as host/cdtext_libburn.c gives libburn.
struct Column {
    // Also the low part of the pack type: column 0 gives packs of type 80h and column 1 of type
    // 81h.
    int column;
    // The first text belongs to the disc and the following ones to tracks 1, 2 and so on. An empty
    // string still takes a terminator in the packs.
    std::vector<std::wstring> texts;
};
struct Block {
    uint32_t language;
    bool doubleByte;
    std::vector<Column> columns;
};
struct Case {
    // Names the fixture as well, libburn_<name>.bin, so renaming a case means renaming its file.
    const char* name;
    // One less than the number of texts in a column, since the disc's own text comes first.
    uint32_t tracks;
    std::vector<Block> blocks;
};

// Tests pick cases by index: 0 is "letters", 3 "two_blocks", 4 "three_blocks" and 5 "double_byte".
// A new case belongs at the end, or those tests would run on other texts than their expected
// numbers were worked out for.
const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"letters", 2, {{0x09, false, {{0, {L"AB", L"C", L"DEF"}}}}}},
        {"twenty", 1, {{0x09, false, {{0, {L"ABCDEFGHIJKLMNOPQRST", L"UVWXY"}}}}}},
        {"forty", 2,
         {{0x09, false,
           {{0, {L"A title of forty characters, to the end.", L"One", L"Two"}},
            {1, {L"Performer", L"", L"Somebody Else"}}}}}},
        {"two_blocks", 2,
         {{0x09, false, {{0, {L"VIRTUAL ALBUM", L"First Song", L"Second Song"}}, {1, {L"The Band", L"Singer One", L"Singer Two"}}}},
          {0x08, false, {{0, {L"VIRTUELLES ALBUM", L"Erstes Lied", L"Zweites Lied"}}, {1, {L"Die Band", L"Saenger Eins", L"Saenger Zwei"}}}}}},
        {"three_blocks", 1,
         {{0x09, false, {{0, {L"Album", L"Song"}}}},
          {0x08, false, {{0, {L"Album DE", L"Lied"}}}},
          {0x0F, false, {{0, {L"Album FR", L"Chanson"}}}}}},
        {"double_byte", 2,
         {{0x69, true,
           {{0, {L"\u65E5\u672C\u8A9E", L"\u66F2", L"\u6B4C\u3067\u3059"}},
            {1, {L"\u30A2\u30EB\u30D0\u30E0", L"\u6B4C\u624B", L""}}}}}},
    };
    return cases;
}

// Adds to whatever the holder already has, so two calls can stack the blocks of two cases. A
// failed ASSERT here leaves this helper but not the calling test, which goes on with the model as
// far as it was built.
void AddCase(DiscHolder& h, const Case& c)
{
    for (const Block& b : c.blocks)
        for (const Column& col : b.columns)
            ASSERT_EQ(AddTexts(&h.disc, b.language, b.doubleByte, col.column, col.texts, b.doubleByte ? 932 : 1252), ORV_OK);
}

// libburn clears the double-byte bit in the size-information packs and, in a double-byte
// block, sets it on some text packs only and counts the character position in bytes, where
// ours counts characters of two bytes. Those bits are compared apart (HeadersOfTheExamples).
std::vector<uint8_t> MaskInfoPacks(std::vector<uint8_t> packs, bool doubleByte)
{
    for (size_t at = 0; at + 18 <= packs.size(); at += 18) {
        // Byte 3 of a pack header holds the double-byte flag in bit 7, the block number in bits 4
        // to 6 and the character position in bits 0 to 3. Masking with 70h keeps just the block
        // number, so 83h becomes 00h, while 7Fh drops just the flag.
        uint8_t* p = &packs[at];
        if (doubleByte)
            p[3] &= 0x70;
        else if (p[0] == 0x8F)
            p[3] &= 0x7F;
        else
            continue;
        // The CRC covers the byte just changed, so both sides need a new one; otherwise the packs
        // would still differ in their last two bytes.
        const uint16_t crc = PackCrc(p);
        p[16] = uint8_t(crc >> 8);
        p[17] = uint8_t(crc);
    }
    return packs;
}

TEST(CdTextPacks, EqualLibburnsForEveryCase)
{
    const std::string dir = FixtureFolder();
    ASSERT_FALSE(dir.empty());
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        DiscHolder h;
        AddCase(h, c);
        const std::vector<uint8_t> ours = BuildPacks(h.disc.cdText, c.tracks);
        const std::vector<uint8_t> theirs = ReadFileBytes(dir + "\\libburn_" + c.name + ".bin");
        // An empty read stops the test here, so a fixture that was not generated is reported as
        // such and not as a size mismatch.
        ASSERT_FALSE(theirs.empty()) << "no libburn packs (audio_fixtures.sh)";
        ASSERT_EQ(ours.size(), theirs.size());
        // Taking the first block is enough because no case mixes single-byte and double-byte
        // blocks.
        const bool doubleByte = c.blocks[0].doubleByte;
        EXPECT_EQ(MaskInfoPacks(ours, doubleByte), MaskInfoPacks(theirs, doubleByte));
        // Every CRC is the complemented CRC-16 of its pack, high byte first.
        for (size_t at = 0; at < ours.size(); at += 18)
            EXPECT_EQ(GetBe16(&ours[at + 16]), PackCrc(&ours[at])) << "pack " << at / 18;
    }
}

TEST(CdTextPacks, HeadersOfTheExamples)
{
    {
        SCOPED_TRACE("AB / C / DEF: one pack");
        DiscHolder h;
        AddCase(h, Cases()[0]);
        // Checked before the packs are built: adding a text already sets the pack count of its
        // column, at sizeInfo[4 + column].
        EXPECT_EQ(h.Block(0)->sizeInfo[4], 1);
        // The texts and their terminators take 3 + 2 + 4 = 9 bytes, and three zeros fill the pack
        // to 12. With three size-information packs that makes four.
        const std::vector<uint8_t> p = BuildPacks(h.disc.cdText, 2);
        ASSERT_EQ(p.size(), 4u * 18);
        EXPECT_EQ(Hex(p.data(), 16), "80 00 00 00 41 42 00 43 00 44 45 46 00 00 00 00");
        // The size information: 01h, tracks 1-2, one 80h pack and three 8Fh, last sequence 3.
        EXPECT_EQ(Hex(&p[18], 16), "8F 00 01 00 01 01 02 00 01 00 00 00 00 00 00 00");
        // The 36 bytes of size information are spread over three payloads of 12. This one carries
        // bytes 12 to 23, so the first 03 is byte 19, the count of 8Fh packs, and the second is
        // byte 20, the last sequence number of block 0.
        EXPECT_EQ(Hex(&p[36], 16), "8F 01 02 00 00 00 00 00 00 00 00 03 03 00 00 00");
        // This payload carries bytes 24 to 35, and the 09 in its fifth place is byte 28, the
        // language of block 0.
        EXPECT_EQ(Hex(&p[54], 16), "8F 02 03 00 00 00 00 00 09 00 00 00 00 00 00 00");
    }
    {
        SCOPED_TRACE("20 + 5 characters: track and character position of each pack");
        DiscHolder h;
        AddCase(h, Cases()[1]);
        // The first text takes 21 bytes with its terminator. Pack 0 holds 12 of them; pack 1
        // starts at character 12 with the other 9 and adds UVW; pack 2 therefore starts in track 1
        // at character 3.
        const std::vector<uint8_t> p = BuildPacks(h.disc.cdText, 1);
        ASSERT_GE(p.size(), 3u * 18);
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(p[3], 0);
        EXPECT_EQ(p[18 + 1], 0);
        EXPECT_EQ(p[18 + 3], 12);
        EXPECT_EQ(p[36 + 1], 1);
        EXPECT_EQ(p[36 + 3], 3);
    }
    {
        SCOPED_TRACE("40 characters: the position stays at 15");
        DiscHolder h;
        AddCase(h, Cases()[2]);
        // The title takes 41 bytes with its terminator. The first four packs start at characters
        // 0, 12, 24 and 36, and the last two are capped at 15 because the field has four bits. The
        // fourth holds 5 bytes of the title, "One" with its terminator and "Two", which leaves the
        // terminator of "Two" to the fifth: track 2, position 3.
        const std::vector<uint8_t> p = BuildPacks(h.disc.cdText, 2);
        EXPECT_EQ(p[18 * 1 + 3], 12);
        EXPECT_EQ(p[18 * 2 + 3], 15);
        EXPECT_EQ(p[18 * 3 + 3], 15);
        EXPECT_EQ(p[18 * 3 + 1], 0);  // "One" and "Two" begin in the fourth pack too
        EXPECT_EQ(p[18 * 4 + 1], 2);
        EXPECT_EQ(p[18 * 4 + 3], 3);
    }
    {
        SCOPED_TRACE("double-byte: flag in every pack, 80h in the size information");
        DiscHolder h;
        AddCase(h, Cases()[5]);
        // The titles take 10 characters, 20 bytes, and so two packs; the performer packs are
        // therefore numbers 2 and 3. A pack holds six characters here, not twelve.
        const std::vector<uint8_t> p = BuildPacks(h.disc.cdText, 2);
        for (size_t at = 0; at < p.size(); at += 18) EXPECT_TRUE(p[at + 3] & 0x80) << at / 18;
        EXPECT_EQ(h.Block(0)->sizeInfo[0], 0x80);
        // The second performer pack: four characters and a terminator of the disc's text, then
        // one character of track 1's.
        EXPECT_EQ(Hex(&p[3 * 18], 4), "81 01 03 81");
        // The disc title: three characters of two bytes, then a two-byte terminator.
        EXPECT_EQ(Hex(p.data() + 4, 8), "93 FA 96 7B 8C EA 00 00");
    }
}

// Texts to column bytes: what the code page gives, evened out for double-byte blocks, then the
// terminator; never more or fewer bytes than the conversion made.
TEST(CdTextModel, TextsToColumnBytes)
{
    struct Row {
        const char* name;
        UINT codePage;
        bool doubleByte;
        std::wstring text;
        // The expected bytes up to and including the terminator; the zeros that fill the column to
        // a whole pack are added in the loop below.
        std::string bytes;
    } rows[] = {
        {"single-byte ASCII", 1252, false, L"AB", "41 42 00"},
        {"ASCII in a double-byte block", 1252, true, L"AB", "41 42 00 00"},
        {"odd ASCII in a double-byte block", 1252, true, L"ABC", "41 42 43 00 00 00"},
        {"double-byte text in a single-byte block", 932, false, L"\u65E5\u672C", "93 FA 96 7B 00"},
        {"double-byte text", 932, true, L"\u65E5\u672C", "93 FA 96 7B 00 00"},
        {"mixed widths", 932, true, L"A\u65E5", "41 93 FA 00 00 00"},
        {"a character the code page lacks", 1252, false, L"\u65E5", "3F 00"},
        {"empty text", 1252, false, L"", "00"},
        {"empty double-byte text", 932, true, L"", "00 00"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        DiscHolder h;
        ASSERT_EQ(AddTexts(&h.disc, 9, r.doubleByte, 3, {r.text}, r.codePage), ORV_OK);
        const CdTextBlock* b = h.Block(0);
        ASSERT_NE(b, nullptr);
        // Columns are stored padded to whole packs of 12 bytes, and even an empty text needs one
        // for its terminator.
        ASSERT_EQ(b->columnBytes[3], 12);
        EXPECT_EQ(b->sizeInfo[4 + 3], 1);
        std::string expect = r.bytes;
        // Two digits a byte with a space between give 3n - 1 characters, so "41 42 00" with its 8
        // characters counts as (8 + 1) / 3 = 3 bytes and gets nine more zeros.
        for (size_t n = (r.bytes.size() + 1) / 3; n < 12; ++n) expect += " 00";
        EXPECT_EQ(Hex(b->columns[3], 12), expect);
    }
}

TEST(CdTextModel, RefusedItemsLeaveTheModelAsItWas)
{
    DiscHolder h;
    ASSERT_EQ(AddTexts(&h.disc, 9, false, 0, {L"Title", L"One"}, 1252), ORV_OK);
    // The address is kept as well as the contents, so a refusal that swapped the block for an
    // equal copy would be noticed too.
    CdTextBlock* before = h.Block(0);
    const std::vector<uint8_t> column(before->columns[0], before->columns[0] + before->columnBytes[0]);

    // 3060 is 255 packs of 12 bytes, the largest number the one-byte pack count of a column can
    // express. One character more would need a 256th pack.
    std::wstring longest(3059, L'x');  // with its terminator exactly 3060 bytes
    std::wstring tooLong(3060, L'x');
    wchar_t* nullString[] = {const_cast<wchar_t*>(L"ok"), nullptr};
    struct Row {
        const char* name;
        uint32_t language;
        BOOL doubleByte;
        wchar_t** strings;
        uint32_t count;
        int column;
        std::wstring text;  // used when strings is null and count is 1
    } rows[] = {
        {"same language double-byte", 9, TRUE, nullptr, 1, 0, L"x"},
        {"column 15", 9, FALSE, nullptr, 1, 15, L"x"},
        {"column -1", 9, FALSE, nullptr, 1, -1, L"x"},
        {"over 3060 bytes", 9, FALSE, nullptr, 1, 0, tooLong},
        {"a null string", 9, FALSE, nullString, 2, 0, L""},
        {"strings null with a count", 9, FALSE, nullptr, 2, 0, L""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        _CDTEXTITEM item{};
        item.LanguageCode = r.language;
        item.DoubleByte = r.doubleByte;
        wchar_t* one[] = {const_cast<wchar_t*>(r.text.c_str())};
        // Three shapes of item come from one table: the row's own string list, a single pointer to
        // its text, or a null list whose count of 2 claims there are strings.
        item.Strings = r.strings ? r.strings : (r.count == 1 ? one : nullptr);
        item.Count = r.count;
        // The first row is refused because language 9 already has a single-byte block, and one
        // block cannot hold both widths.
        EXPECT_EQ(AddCdTextItem(&h.disc, &item, r.column, 1252), ORV_ERR_INVALID_PARAMETER);
        EXPECT_EQ(CdTextBlockCount(h.disc.cdText), 1u);
        EXPECT_EQ(h.Block(0), before);
        EXPECT_EQ(std::vector<uint8_t>(before->columns[0], before->columns[0] + before->columnBytes[0]), column);
        EXPECT_EQ(before->doubleByte, 0u);
    }
    // Both a null item and the library's invalid-handle value passed as a pointer have to be
    // turned down without being read.
    EXPECT_EQ(AddCdTextItem(&h.disc, nullptr, 0, 1252), ORV_ERR_INVALID_PARAMETER);
    EXPECT_EQ(AddCdTextItem(&h.disc, static_cast<_CDTEXTITEM*>(ORV_INVALID_HANDLE_VALUE), 0, 1252),
              ORV_ERR_INVALID_PARAMETER);

    // 3060 bytes fit a column, but not a block with its three size-information packs.
    EXPECT_EQ(AddTexts(&h.disc, 9, false, 0, {longest}, 1252), ORV_OK);
    EXPECT_EQ(h.Block(0)->sizeInfo[4], 255);
    uint32_t result = 0;
    // 255 text packs and 3 of size information make 258, too many for a block. The limit shows
    // when the size information is completed, not when the text is added, so the model can hold
    // texts it cannot turn into packs.
    BuildPacks(h.disc.cdText, 1, &result);
    EXPECT_EQ(result, ORV_ERR_INVALID_PARAMETER);
    // 252 packs of text and 3 of size information are the most a block holds.
    EXPECT_EQ(AddTexts(&h.disc, 9, false, 0, {std::wstring(252 * 12 - 1, L'y')}, 1252), ORV_OK);
    // The new text, 3023 characters and a terminator, fills 252 packs exactly. It replaces the
    // oversized column because the language is the same, and so the model can be built again.
    EXPECT_EQ(BuildPacks(h.disc.cdText, 1, &result).size(), 255u * 18);
    EXPECT_EQ(result, ORV_OK);
}

TEST(CdTextModel, LanguagesTakeTheNextSlotUpToEight)
{
    DiscHolder h;
    // Slots are filled in the order in which languages first appear, so language n lands in slot n
    // - 1. The checks further down rely on this when they look for language 3 in slot 2.
    for (uint32_t lang = 1; lang <= 8; ++lang)
        ASSERT_EQ(AddTexts(&h.disc, lang, false, 0, {L"t"}, 1252), ORV_OK);
    EXPECT_EQ(CdTextBlockCount(h.disc.cdText), 8u);
    EXPECT_EQ(AddTexts(&h.disc, 9, false, 0, {L"ninth"}, 1252), ORV_ERR_INVALID_PARAMETER);
    EXPECT_EQ(CdTextBlockCount(h.disc.cdText), 8u);
    // A known language replaces its column; an empty list leaves the column empty.
    EXPECT_EQ(AddTexts(&h.disc, 3, false, 0, {L"again", L"x"}, 1252), ORV_OK);
    // "again" and "x" take 6 + 2 = 8 bytes with their terminators, padded to one pack.
    EXPECT_EQ(h.Block(2)->columnBytes[0], 12);
    EXPECT_EQ(AddTexts(&h.disc, 3, false, 0, {}, 1252), ORV_OK);
    // An empty list drops the storage of the column and sets its count to 0, but the block keeps
    // its slot and language.
    EXPECT_EQ(h.Block(2)->columns[0], nullptr);
    EXPECT_EQ(h.Block(2)->sizeInfo[4], 0);
}

TEST(CdTextModel, EveryBlockListsAllLanguagesAndLastSequences)
{
    DiscHolder h;
    AddCase(h, Cases()[4]);  // three blocks of 1, 2 and 2 title packs
    ASSERT_EQ(CdTextBlockCount(h.disc.cdText), 3u);
    const std::vector<uint8_t> packs = BuildPacks(h.disc.cdText, 1);
    // The titles take 11, 14 and 17 bytes, hence 1, 2 and 2 packs; three size-information packs
    // are added to each block. The blocks start at packs 0, 4 and 9.
    ASSERT_EQ(packs.size(), (4u + 5 + 5) * 18);
    const size_t firstPack[] = {0, 4, 9};
    for (uint32_t s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        // Bytes 20 to 27 list the last sequence number of each of the eight possible blocks, and
        // bytes 28 to 35 their languages. Both lists cover the whole disc, so the three blocks
        // must agree on them; a block of 5 packs ends at sequence 4.
        const uint8_t* info = h.Block(s)->sizeInfo;
        EXPECT_EQ(Hex(info + 20, 8), "03 04 04 00 00 00 00 00");
        EXPECT_EQ(Hex(info + 28, 8), "09 08 0F 00 00 00 00 00");
        EXPECT_EQ((packs[firstPack[s] * 18 + 3] >> 4) & 7, s);  // block number
        EXPECT_EQ(packs[firstPack[s] * 18 + 2], 0);              // sequence numbers start again
    }
}

TEST(CdTextModel, TwoCallReadBack)
{
    DiscHolder h;
    AddCase(h, Cases()[3]);
    AddCase(h, Cases()[5]);  // a third block, double-byte
    uint32_t total = 0;
    // The texts are read straight from the model, with no packs built; completing the size
    // information for 2 tracks is the one step between adding and reading.
    ASSERT_EQ(CompleteCdTextSizeInfo(h.disc.cdText, 2, &total), ORV_OK);
    struct Row {
        int block, column;
        UINT codePage;
        uint32_t language;
        BOOL doubleByte;
        std::vector<std::wstring> texts;
        // The capacity reported for the longest text of the column. In single-byte blocks that is
        // its length and a terminator: "VIRTUAL ALBUM" gives 13 + 1 = 14. In double-byte blocks it
        // is two per character and one more, so three characters give 7 and four give 9.
        uint32_t capacity;
    } rows[] = {
        {0, 0, 1252, 9, FALSE, {L"VIRTUAL ALBUM", L"First Song", L"Second Song"}, 14},
        {1, 1, 1252, 8, FALSE, {L"Die Band", L"Saenger Eins", L"Saenger Zwei"}, 13},
        {2, 0, 932, 0x69, TRUE, {L"\u65E5\u672C\u8A9E", L"\u66F2", L"\u6B4C\u3067\u3059"}, 7},
        {2, 1, 932, 0x69, TRUE, {L"\u30A2\u30EB\u30D0\u30E0", L"\u6B4C\u624B", L""}, 9},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.block << "/" << r.column);
        ReadBack rb = GetTexts([&](_CDTEXTITEM* item) { return GetCdTextItem(&h.disc, item, r.block, r.column, r.codePage); });
        EXPECT_EQ(rb.result, ORV_OK);
        EXPECT_EQ(rb.count, r.texts.size());
        EXPECT_EQ(rb.capacity, r.capacity);
        EXPECT_EQ(rb.language, r.language);
        EXPECT_EQ(rb.doubleByte, r.doubleByte);
        EXPECT_EQ(rb.texts, r.texts);
    }

    // A buffer the text fills is left without terminator; the rest of the item as given.
    _CDTEXTITEM item{};
    // The arrays are one character longer than the capacity announced below, and the last '#'
    // shows whether the copy stopped in time.
    wchar_t a[4] = {L'#', L'#', L'#', L'#'}, b[4] = {L'#', L'#', L'#', L'#'};
    wchar_t* strings[] = {a, b};
    item.Strings = strings;
    item.Count = 2;
    item.Capacity = 3;
    EXPECT_EQ(GetCdTextItem(&h.disc, &item, 0, 0, 1252), ORV_OK);
    EXPECT_EQ(std::wstring(a, 4), L"VIR#");
    EXPECT_EQ(std::wstring(b, 4), L"Fir#");
    // The column has three texts, but room was offered for two; the count stays as the caller gave
    // it and the third text is left out.
    EXPECT_EQ(item.Count, 2u);
    EXPECT_EQ(item.Capacity, 3u);

    struct Bad {
        const char* name;
        int block, column;
        uint32_t result;
        // Tells two refusals apart. A block or column out of range leaves the item alone, while a
        // valid position with nothing in it sets count and capacity to 0. The language stays as it
        // was in both.
        bool touched;  // count and capacity set to 0
    } bad[] = {
        {"block 8", 8, 0, ORV_ERR_INVALID_PARAMETER, false},
        {"block -1", -1, 0, ORV_ERR_INVALID_PARAMETER, false},
        {"column 15", 0, 15, ORV_ERR_INVALID_PARAMETER, false},
        {"empty slot", 3, 0, ORV_ERR_INVALID_PARAMETER, true},
        {"empty column", 0, 5, ORV_ERR_INVALID_PARAMETER, true},
    };
    for (const Bad& x : bad) {
        SCOPED_TRACE(x.name);
        _CDTEXTITEM it{};
        it.Count = 77;
        it.Capacity = 77;
        it.LanguageCode = 55;
        EXPECT_EQ(GetCdTextItem(&h.disc, &it, x.block, x.column, 1252), x.result);
        EXPECT_EQ(it.Count, x.touched ? 0u : 77u);
        EXPECT_EQ(it.Capacity, x.touched ? 0u : 77u);
        EXPECT_EQ(it.LanguageCode, 55u);
    }
    EXPECT_EQ(GetCdTextItem(&h.disc, nullptr, 0, 0, 1252), ORV_ERR_INVALID_PARAMETER);

    // A disc without a model has its own error code, unlike an empty slot in a model that exists.
    DiscHolder none;
    ReadBack rb = GetTexts([&](_CDTEXTITEM* it) { return GetCdTextItem(&none.disc, it, 0, 0, 1252); });
    EXPECT_EQ(rb.result, ORV_ERR_NO_CDTEXT);
    EXPECT_EQ(rb.count, 0u);
    EXPECT_EQ(rb.capacity, 0u);
}

// ---- Packs from a disc ----------------------------------------------------------------------------

std::vector<uint8_t> GoodPacks(size_t caseIndex)
{
    DiscHolder h;
    AddCase(h, Cases()[caseIndex]);
    // The packs are copied out by value and outlive the holder, whose model goes when this
    // returns.
    return BuildPacks(h.disc.cdText, Cases()[caseIndex].tracks);
}

// Borrows the model through a temporary disc and does not free it; ownership stays with the
// caller. A failed read gives the one text "error", which matches none of the expected lists.
std::vector<std::wstring> TextsOf(CdTextModel* model, int block, int column, UINT codePage = 1252)
{
    AudioDisc disc{};
    disc.cdText = model;
    ReadBack rb = GetTexts([&](_CDTEXTITEM* it) { return GetCdTextItem(&disc, it, block, column, codePage); });
    return rb.result == ORV_OK ? rb.texts : std::vector<std::wstring>{L"error"};
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Both numbers are in packs, not bytes, and first + count must not pass the end of the list.
std::vector<uint8_t> PacksAt(const std::vector<uint8_t>& packs, size_t first, size_t count)
{
    return std::vector<uint8_t>(packs.begin() + first * 18, packs.begin() + (first + count) * 18);
}

TEST(CdTextRead, GoodAndMalformedPacks)
{
    const std::vector<uint8_t> two = GoodPacks(3);  // each block: 4 title, 3 performer, 3 size packs
    // Each block has 37 or 42 bytes of titles in 4 packs, 31 or 35 bytes of performers in 3, and 3
    // packs of size information: 10 packs a block.
    ASSERT_EQ(two.size(), 20u * 18);
    const size_t n = two.size() / 18;
    const size_t titlePacks = 4;
    size_t block1 = 0;
    while (block1 < n && ((two[block1 * 18 + 3] >> 4) & 7) == 0) ++block1;
    // Finds pack 7, the first of block 0's three size-information packs; block1 above comes to 10.
    size_t info0 = 0;
    while (two[info0 * 18] != 0x8F) ++info0;
    const std::vector<uint8_t> infoPack0 = PacksAt(two, info0, 1);
    std::vector<uint8_t> lying0 = infoPack0;
    // Payload byte 4 is byte 8 of the pack, so bytes 8 to 15 are the counts of the eight text
    // types. The CRC is left as it was, and the rows built from such edited packs still expect a
    // complete model.
    for (int k = 8; k < 16; ++k) lying0[k] = 0xFF;  // counts of 80h-87h: 255 each
    const std::vector<std::wstring> titles0 = {L"VIRTUAL ALBUM", L"First Song", L"Second Song"};
    const std::vector<std::wstring> titles1 = {L"VIRTUELLES ALBUM", L"Erstes Lied", L"Zweites Lied"};

    auto with8FCount = [&](uint8_t count) {
        std::vector<uint8_t> p = two;
        p[(info0 + 1) * 18 + 4 + 7] = count;  // size information byte 19
        return p;
    };
    // A second copy of title pack 0 follows the four that belong there. The titles must come out
    // unchanged, and rebuilding must give the original packs, so the extra one may not end up in
    // the column.
    std::vector<uint8_t> surplus = Concat({PacksAt(two, 0, titlePacks), PacksAt(two, 0, 1), PacksAt(two, titlePacks, n - titlePacks)});
    std::vector<uint8_t> orphan = Concat({PacksAt(two, info0 + 1, 1), two});
    // The second index 0 pack claims 255 packs for each text type. The expected result is that of
    // the first one, so a later repeat must not override it.
    std::vector<uint8_t> repeated = Concat({PacksAt(two, 0, info0 + 1), lying0, PacksAt(two, info0 + 1, n - info0 - 1)});
    // These packs still carry block number 1 in their headers, yet the model must put them in slot
    // 0: slots follow the order of appearance, not the number in the pack.
    std::vector<uint8_t> onlyBlock1 = PacksAt(two, block1, n - block1);

    struct Row {
        const char* name;
        std::vector<uint8_t> packs;
        uint32_t blocks;
        std::vector<std::wstring> titles;  // block 0, column 0
        uint32_t language;                 // of block 0
    } rows[] = {
        {"as written", two, 2, titles0, 9},
        {"8Fh count 0", with8FCount(0), 2, titles0, 9},
        {"8Fh count 2", with8FCount(2), 2, titles0, 9},
        {"a surplus title pack", surplus, 2, titles0, 9},
        {"index 1 before index 0", orphan, 2, titles0, 9},
        {"index 0 repeated with other counts", repeated, 2, titles0, 9},
        {"only the second block", onlyBlock1, 1, titles1, 8},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CdTextModel* m = ParseCdTextPacks(r.packs.data(), uint32_t(r.packs.size() / 18));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(CdTextBlockCount(m), r.blocks);
        EXPECT_EQ(TextsOf(m, 0, 0), r.titles);
        EXPECT_EQ(m->blocks[0]->language, r.language);
        for (uint32_t s = 0; s < r.blocks; ++s) {
            // Whatever the disc said, 0 or 2 included, the model states the three size-information
            // packs that it writes itself.
            EXPECT_EQ(m->blocks[s]->sizeInfo[19], 3);
            // The counts must describe the bytes really stored, since building packs again relies
            // on the two agreeing.
            for (uint32_t k = 0; k < kCdTextColumns; ++k)
                EXPECT_EQ(m->blocks[s]->sizeInfo[4 + k] * 12u, m->blocks[s]->columnBytes[k]);
        }
        if (r.blocks == 2) {
            EXPECT_EQ(m->blocks[1]->language, 8u);
            EXPECT_EQ(TextsOf(m, 1, 1), (std::vector<std::wstring>{L"Die Band", L"Saenger Eins", L"Saenger Zwei"}));
            // A model read from a disc makes the same packs again.
            EXPECT_EQ(BuildPacks(m, 2), two);
        }
        FreeCdTextModel(m);
    }

    // Packs with nothing to hold on to.
    const std::vector<uint8_t> text = Pack(0x80, 0, 0, 0, {'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A'});
    auto info = [](uint8_t index, uint8_t seq, uint8_t block, std::vector<uint8_t> payload) {
        return Pack(0x8F, index, seq, uint8_t(block << 4), payload);
    };
    std::vector<uint8_t> alternating;
    // Forty index 0 packs whose block number changes between 0 and 1 every time. Each change opens
    // a new block, and the model stops at its eight slots.
    for (uint8_t i = 0; i < 40; ++i)
        alternating = Concat({alternating, info(0, i, i & 1, {1, 1, 2, 0, 1})});
    struct Edge {
        const char* name;
        std::vector<uint8_t> packs;
        // With 0 the parser returns null, and the block count and the release below are called
        // with that null pointer.
        uint32_t blocks;  // 0: no model
        std::vector<std::wstring> titles;
    } edges[] = {
        {"no packs", {}, 0, {}},
        {"no size information", Concat({text, text}), 0, {}},
        {"only index 1 and 2", Concat({text, info(1, 1, 0, {}), info(2, 2, 0, {})}), 0, {}},
        {"alternating block numbers", alternating, 8, {}},
        {"no terminator", Concat({text, info(0, 1, 0, {1, 1, 2, 0, 1}), info(1, 2, 0, {0, 0, 0, 0, 0, 0, 0, 3})}), 1,
         {L"AAAAAAAAAAAA"}},
        {"last track before first", Concat({text, info(0, 1, 0, {1, 5, 2, 0, 1}), info(1, 2, 0, {})}), 1, {}},
        {"types outside 80h-8Fh", Concat({Pack(0x90, 0, 0, 0, {}), Pack(0x10, 0, 0, 0, {}), text, info(0, 1, 0, {1, 1, 1, 0, 1})}), 1,
         {L"AAAAAAAAAAAA"}},
        {"size information in block 7 only", Concat({Pack(0x80, 0, 0, 0x70, {'B', 0}), info(0, 1, 7, {1, 1, 1, 0, 1})}), 1,
         {L"B", L""}},
    };
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.name);
        CdTextModel* m = ParseCdTextPacks(e.packs.empty() ? nullptr : e.packs.data(), uint32_t(e.packs.size() / 18));
        EXPECT_EQ(CdTextBlockCount(m), e.blocks);
        if (m && e.blocks == 1) {
            AudioDisc disc{};
            disc.cdText = m;
            ReadBack rb = GetTexts([&](_CDTEXTITEM* it) { return GetCdTextItem(&disc, it, 0, 0, 1252); });
            // With tracks 5 to 2 the list must be empty. Without a terminator the text ends with
            // the column, after its 12 letters. In the block 7 case the padding behind "B" reads
            // as an empty text for track 1.
            EXPECT_EQ(rb.texts, e.titles);
        }
        FreeCdTextModel(m);
    }
}

// Random damage to good packs: parsing, reading every column back and building packs again
// stay inside their buffers (the address sanitiser is not at hand; the guards and a clean
// heap at the end are).
TEST(CdTextRead, MutatedPacksStayBounded)
{
    // The seed is fixed and the generator's output is standardised, so a failing round can be
    // reproduced.
    std::mt19937 rng(20261217);
    const std::vector<uint8_t> sources[] = {GoodPacks(3), GoodPacks(5), GoodPacks(4)};
    uint32_t models = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> p = sources[round % 3];
        const int edits = 1 + int(rng() % 8);
        for (int e = 0; e < edits; ++e) p[rng() % p.size()] = uint8_t(rng());
        // A quarter of the rounds also cut the list to a random number of whole packs, possibly
        // none, which can take the size information away.
        if (rng() % 4 == 0) p.resize((rng() % (p.size() / 18 + 1)) * 18);
        CdTextModel* m = ParseCdTextPacks(p.empty() ? nullptr : p.data(), uint32_t(p.size() / 18));
        if (!m) continue;
        ++models;
        AudioDisc disc{};
        disc.cdText = m;
        // Goes through the empty slots and columns too, where a refusal is the expected answer.
        for (int b = 0; b < 8; ++b)
            for (int c = 0; c < 15; ++c) {
                ReadBack rb = GetTexts([&](_CDTEXTITEM* it) { return GetCdTextItem(&disc, it, b, c, round % 2 ? 932 : 1252); });
                if (rb.result == ORV_OK) {
                    // Damaged track bytes must not lead to a longer list than this; what the texts
                    // say does not matter here.
                    EXPECT_LE(rb.count, 256u);
                }
            }
        uint32_t result = 0;
        // The result is not checked, because a damaged model may well be refused. What counts is
        // the guard check inside BuildPacks when it does build.
        BuildPacks(m, rng() % 100, &result);
        ASSERT_TRUE(FreeCdTextModel(m));
    }
    // Makes sure that enough of the 3000 rounds got past the parser; if nearly all were rejected,
    // the reading and building above would hardly have been tried.
    EXPECT_GT(models, 100u);
    // With a null block pointer the whole process heap is checked, which can reveal an overrun in
    // an earlier round that did not crash at once.
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
}

}  // namespace
