// Helpers of the data-disc tests: a disc per test and short ways to build and read its tree.
#pragma once
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "datadisc/datadisk.h"
#include "orvantix.h"

namespace orv {
namespace test {

// Gives each test its own data disc, held both as the public handle disk_ and as the internal
// pointer disc_ to the same object. AddFile builds a node through the internal calls, so no real
// source file is needed, while folders, names, paths and child lists go through the public calls.
// ExpectConsistent reads the internal nodes directly and can be run after any series of tree
// changes.
inline const HDATADISKFILE kBad = static_cast<HDATADISKFILE>(ORV_INVALID_HANDLE_VALUE);

inline std::string Narrow(const std::wstring& w)
{
    std::string s;
    // One '?' stands for each character outside printable ASCII, so two different names can look
    // the same in a failure message.
    for (wchar_t c : w) s += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return s;
}

class DatadiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        disk_ = MST_CreateDatadisk();
        ASSERT_NE(disk_, ORV_INVALID_HANDLE_VALUE);
        disc_ = ToDisc(disk_);
    }
    void TearDown() override
    {
        // A test that destroys the disc itself must set disk_ to null, or this second destroy
        // fails the test.
        if (disk_) {
            EXPECT_EQ(MST_DestroyDatadisk(disk_), ORV_OK);
        }
    }

    // A file node from the computer, inserted the way the adding code inserts it.
    HDATADISKFILE AddFile(HDATADISKFILE parent, const std::wstring& name, DWORD attributes = FILE_ATTRIBUTE_NORMAL,
                          uint32_t* rc = nullptr)
    {
        DatadiskNode* node = AllocNode(disc_);
        EXPECT_NE(node, nullptr);
        node->findData.dwFileAttributes = attributes;
        // wcsncpy adds no terminator when the name fills the count, so the last element of the
        // array is left out of the copy.
        std::wcsncpy(node->findData.cFileName, name.c_str(), MAX_PATH - 1);
        std::wstring source = L"C:\\src\\" + name;
        std::wcsncpy(node->sourcePath, source.c_str(), ORV_MAX_SOURCE_PATH);
        const uint32_t result = InsertNode(disc_, ToNode(parent), node);
        if (rc) *rc = result;
        // A node that InsertNode refuses is not in the tree and still belongs to this helper,
        // which has to free it.
        if (result != 0) {
            FreeNode(disc_, node);
            return kBad;
        }
        return ToHandle(node);
    }

    HDATADISKFILE Folder(HDATADISKFILE parent, const std::wstring& name)
    {
        HDATADISKFILE f = MST_CreateDatadiskFolder(disk_, parent, name.c_str());
        EXPECT_NE(f, kBad) << Narrow(name) << " error " << std::hex << MST_GetLastError(disk_);
        return f;
    }

    std::wstring Name(HDATADISKFILE node)
    {
        WIN32_FIND_DATAW fd{};
        EXPECT_EQ(MST_GetFindDataDatadiskFile(disk_, node, &fd), ORV_OK);
        return fd.cFileName;
    }

    std::wstring Path(HDATADISKFILE node)
    {
        wchar_t buf[600] = {};
        EXPECT_EQ(MST_GetDatadiskFilename(disk_, node, buf, sizeof buf), ORV_OK);
        return buf;
    }

    // Names of a folder's children (the root level for null) in sibling order.
    std::vector<std::wstring> Children(HDATADISKFILE parent)
    {
        std::vector<std::wstring> names;
        // The walk ends on null after the last sibling and on kBad when a call is refused.
        HDATADISKFILE n = parent ? MST_GetChildDatadiskFile(disk_, parent) : MST_GetRootDatadiskFile(disk_);
        for (; n && n != kBad; n = MST_GetNextDatadiskFile(disk_, n)) names.push_back(Name(n));
        return names;
    }

    // Checks the invariants over the whole tree: sorted siblings, parents, disc paths, hashes.
    void ExpectConsistent()
    {
        ForEachNode(disc_->root, [&](DatadiskNode* n) {
            if (n->next) {
                // Equal names may stand side by side, so only a descending pair is an error.
                EXPECT_LE(CompareNames(n->Name(), n->next->Name()), 0)
                    << Narrow(n->Name()) << " before " << Narrow(n->next->Name());
                EXPECT_EQ(n->next->parent, n->parent);
            }
            for (DatadiskNode* c = n->firstChild; c; c = c->next) EXPECT_EQ(c->parent, n);
            // A node "a.txt" below "docs" must hold "docs\a.txt"; a node at the root level holds
            // just its name, without a leading backslash.
            std::wstring expected = n->parent ? std::wstring(n->parent->discPath) + L"\\" + n->Name() : n->Name();
            EXPECT_EQ(std::wstring(n->discPath), expected);
            EXPECT_LE(expected.size(), 256u);
            EXPECT_EQ(n->nameHash, NameCrc(n->Name()));
        });
    }

    HDATADISK disk_ = nullptr;
    Datadisk* disc_ = nullptr;
};

}  // namespace test
}  // namespace orv
