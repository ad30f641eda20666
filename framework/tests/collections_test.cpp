/*
 * Tests list, array and map containers against small contents worked out by hand. Lists go through
 * a table of edits, each applied to a fresh 1, 2, 3 and read back in both directions. The array
 * test is one sequence in which each step builds on the one before, while the maps are checked by
 * lookup and by a full walk. List and map walks share a pattern: the getter advances a POSITION
 * passed to it, and null ends the loop.
 */
#include <gtest/gtest.h>

#include "afxwin.h"

#include <map>
#include <set>
#include <vector>

namespace {

std::vector<int> Items(const CList<int, int>& l)
{
    std::vector<int> v;
    // GetNext returns the current element and moves p on, so the loop has no step of its own. An
    // empty list starts at null and gives an empty vector.
    for (POSITION p = l.GetHeadPosition(); p;) v.push_back(l.GetNext(p));
    return v;
}

// Follows the links from the tail, so a wrong backward link shows up even when the forward order
// is right.
std::vector<int> ItemsBackwards(const CList<int, int>& l)
{
    std::vector<int> v;
    for (POSITION p = l.GetTailPosition(); p;) v.push_back(l.GetPrev(p));
    return v;
}

TEST(CListTest, PositionsInsertRemoveAndFind)
{
    struct Case {
        const char* name;
        void (*op)(CList<int, int>&);
        // The contents from head to tail once op has run; the reversed and count checks are
        // derived from it.
        std::vector<int> expected;
    } cases[] = {
        {"AddTail keeps order", [](CList<int, int>& l) { l.AddTail(4); }, {1, 2, 3, 4}},
        {"AddHead", [](CList<int, int>& l) { l.AddHead(0); }, {0, 1, 2, 3}},
        {"InsertBefore middle", [](CList<int, int>& l) { l.InsertBefore(l.Find(2), 9); }, {1, 9, 2, 3}},
        {"InsertAfter tail", [](CList<int, int>& l) { l.InsertAfter(l.GetTailPosition(), 9); }, {1, 2, 3, 9}},
        {"RemoveAt head", [](CList<int, int>& l) { l.RemoveAt(l.GetHeadPosition()); }, {2, 3}},
        {"RemoveAt middle", [](CList<int, int>& l) { l.RemoveAt(l.FindIndex(1)); }, {1, 3}},
        {"RemoveAt tail", [](CList<int, int>& l) { l.RemoveAt(l.GetTailPosition()); }, {1, 2}},
        {"RemoveHead and Tail", [](CList<int, int>& l) { l.RemoveHead(); l.RemoveTail(); }, {2}},
        {"SetAt", [](CList<int, int>& l) { l.SetAt(l.FindIndex(2), 7); }, {1, 2, 7}},
        {"RemoveAll", [](CList<int, int>& l) { l.RemoveAll(); }, {}},
        {"remove while iterating", [](CList<int, int>& l) {
             for (POSITION p = l.GetHeadPosition(); p;) {
                 POSITION cur = p;
                 // GetNext moves p to the following node before cur is removed, so the walk does
                 // not depend on a removed node. From 1, 2, 3 the odd values go and 2 is left.
                 if (l.GetNext(p) % 2 == 1) l.RemoveAt(cur);
             }
         }, {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CList<int, int> l;
        l.AddTail(1);
        l.AddTail(2);
        l.AddTail(3);
        c.op(l);
        EXPECT_EQ(Items(l), c.expected);
        std::vector<int> rev(c.expected.rbegin(), c.expected.rend());
        EXPECT_EQ(ItemsBackwards(l), rev);
        EXPECT_EQ(l.GetCount(), (INT_PTR)c.expected.size());
        EXPECT_EQ(l.IsEmpty(), c.expected.empty());
    }
    CList<int, int> l;
    l.AddTail(5);
    EXPECT_EQ(l.Find(6), nullptr);
    // With one element the only valid index is 0, so 1 is just past the end and -1 just before the
    // start; both must give null.
    EXPECT_EQ(l.FindIndex(1), nullptr);
    EXPECT_EQ(l.FindIndex(-1), nullptr);
    CStringList names;
    names.AddTail(L"b");
    names.AddHead(L"a");
    EXPECT_EQ(names.GetHead(), L"a");
    EXPECT_EQ(names.GetTail(), L"b");
}

TEST(CArrayTest, GrowInsertRemove)
{
    CArray<int, int> a;
    EXPECT_EQ(a.GetUpperBound(), -1);
    a.Add(1);
    a.Add(3);
    a.InsertAt(1, 2);
    // The array holds 1, 2, 3 here. Setting index 5 grows it to six elements and the gap is
    // expected to be zeroed: 1, 2, 3, 0, 0, 6.
    a.SetAtGrow(5, 6);
    ASSERT_EQ(a.GetSize(), 6);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[1], 2);
    EXPECT_EQ(a[2], 3);
    EXPECT_EQ(a[3], 0);
    EXPECT_EQ(a[5], 6);
    // Takes out the two filler elements at 3 and 4, so the 6 slides from index 5 to index 3.
    a.RemoveAt(3, 2);
    EXPECT_EQ(a.GetSize(), 4);
    EXPECT_EQ(a[3], 6);
    a.RemoveAt(3, 10);  // a count past the end removes to the end
    EXPECT_EQ(a.GetSize(), 3);
    a.RemoveAt(7);      // beyond the end: nothing
    EXPECT_EQ(a.GetSize(), 3);
    CStringArray s;
    s.Add(L"x");
    s.SetSize(3);
    EXPECT_TRUE(s[2].IsEmpty());
    EXPECT_EQ(s.GetAt(0), L"x");
}

TEST(CMapTest, LookupSetRemoveAndIterate)
{
    CMap<int, int, DWORD, DWORD> rows(10);
    for (int i = 0; i < 100; ++i) rows[i] = (DWORD)(i + 1);  // more entries than buckets
    // Overwrites the 6 that the loop stored for key 5. The count stays at 100, and removing key 7
    // brings it to 99.
    rows.SetAt(5, 50);
    DWORD v = 0;
    EXPECT_TRUE(rows.Lookup(5, v));
    EXPECT_EQ(v, 50u);
    EXPECT_FALSE(rows.Lookup(100, v));
    EXPECT_TRUE(rows.RemoveKey(7));
    EXPECT_FALSE(rows.RemoveKey(7));
    EXPECT_EQ(rows.GetCount(), 99);

    std::map<int, DWORD> seen;  // order of iteration is the map's own
    for (POSITION p = rows.GetStartPosition(); p;) {
        int k;
        DWORD d;
        rows.GetNextAssoc(p, k, d);
        // emplace reports false for a key already in seen, which catches repeats; the size check
        // after the loop catches entries the walk skipped.
        EXPECT_TRUE(seen.emplace(k, d).second) << "key visited twice: " << k;
    }
    EXPECT_EQ(seen.size(), 99u);
    EXPECT_EQ(seen.count(7), 0u);
    EXPECT_EQ(seen[5], 50u);
    EXPECT_EQ(seen[99], 100u);

    rows.RemoveAll();
    EXPECT_EQ(rows.GetStartPosition(), nullptr);
    EXPECT_TRUE(rows.IsEmpty());
}

TEST(CMapTest, StringToString)
{
    CMapStringToString items;
    struct Row {
        const wchar_t* source;
        const wchar_t* target;
    } rows[] = {
        {L"C:\\data\\a.txt", L"\\"},
        {L"C:\\data\\folder", L"\\folder"},
        {L"D:\\x.bin", L"\\sub"},
        {L"", L"\\empty-key"},
    };
    for (const auto& r : rows) items.SetAt(r.source, r.target);
    items[L"D:\\x.bin"] = L"\\other";  // replaces, does not add
    EXPECT_EQ(items.GetCount(), 4);

    // A set, so the comparison does not depend on the order of the walk. Each visited key is also
    // looked up, and must give the value the walk gave.
    std::set<std::wstring> keys;
    for (POSITION p = items.GetStartPosition(); p;) {
        CString k, val;
        items.GetNextAssoc(p, k, val);
        keys.insert(k.Str());
        CString again;
        EXPECT_TRUE(items.Lookup(k, again));
        EXPECT_EQ(again, val);
    }
    EXPECT_EQ(keys, (std::set<std::wstring>{L"C:\\data\\a.txt", L"C:\\data\\folder", L"D:\\x.bin", L""}));
    CString t;
    ASSERT_TRUE(items.Lookup(L"D:\\x.bin", t));
    EXPECT_EQ(t, L"\\other");
    EXPECT_FALSE(items.Lookup(L"d:\\x.bin", t));  // keys are case-sensitive
    EXPECT_TRUE(items.RemoveKey(L""));
    EXPECT_EQ(items.GetCount(), 3);
}

}  // namespace
