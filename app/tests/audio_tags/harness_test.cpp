// The harness itself: a span really ends at a no-access page, and heap use is really counted, so
// that a parser reading past its span or allocating a tag's stated size cannot pass unnoticed.
#include "harness.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tagtest;

TEST(Harness, SpansTouchNoAccessPages)
{
    GuardSpan span(10000);
    Bytes input(123, 0x5A);
    for (bool atEnd : {true, false}) {
        unsigned char* p = span.Place(input, atEnd);
        MEMORY_BASIC_INFORMATION mbi{};
        const unsigned char* neighbour = atEnd ? p + input.size() : p - 1;
        ASSERT_NE(0u, ::VirtualQuery(neighbour, &mbi, sizeof(mbi)));
        EXPECT_EQ((DWORD)PAGE_NOACCESS, mbi.Protect) << (atEnd ? "after the span" : "before the span");
        ASSERT_NE(0u, ::VirtualQuery(p, &mbi, sizeof(mbi)));
        EXPECT_EQ((DWORD)PAGE_READWRITE, mbi.Protect);
        EXPECT_EQ(0x5A, p[0]);
        EXPECT_EQ(0x5A, p[input.size() - 1]);
    }
}

TEST(Harness, PeakCountsWhatACallHeld)
{
    Bytes input(16, 0);
    CallOutcome out = GuardedCall("harness", 0, input, [] {
        std::unique_ptr<char[]> big(new char[3 << 20]);
        big[0] = 1;
        std::unique_ptr<char[]> small(new (std::nothrow) char[100]);
        return big[0] == 1 && small ? TRUE : FALSE;
    });
    EXPECT_TRUE(out.result);
    EXPECT_GE(out.peakBytes, (3LL << 20) + 100);
    EXPECT_LT(out.peakBytes, (3LL << 20) + 4096);
    // Released again: nothing left over from the call.
    CallOutcome none = GuardedCall("harness", 1, input, [] { return TRUE; });
    EXPECT_EQ(0, none.peakBytes);
}
