// Ground for the data disc's tree: the real document, engine and frame in data mode, the tree
// pane found, and the nested folders A\B\C\D and E that its tests work on.
#pragma once
#include "frame_rig.h"

#include "panes/target_tree_view.h"
#include "shell/modes.h"

class TargetTreeRig : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        AddStandardDrives();
        MakeDoc();
        CStandInMainFrame& frame = MakeFrame();
        frame.m_nMode = MODE_DATA_DISC;
        doc_->SetMode(MODE_DATA_DISC);
        frame.MoveWindow(0, 0, 900, 600);
        frame.m_wndSplitter.MoveWindow(0, 0, 900, 600);
        view_ = static_cast<CTargetTreeView*>(frame.GetPane(PANE_TARGET_TREE));
        ASSERT_TRUE(view_);
        view_->SetMode(MODE_DATA_DISC);
        orvfw::MessageBoxSeam::Clear();
    }

    CTreeCtrl& Tree() { return view_->GetTreeCtrl(); }
    HTREEITEM Root() { return view_->GetRootFolderItem(); }
    HTREEITEM Child(HTREEITEM item, const wchar_t* name)
    {
        for (HTREEITEM h = Tree().GetChildItem(item); h; h = Tree().GetNextSiblingItem(h))
            if (Tree().GetItemText(h) == name) return h;
        return nullptr;
    }
    // A\B\C\D and E at the top level of the engine's data disc; the caller shows them.
    void MakeNestedFolders()
    {
        a_ = doc_->CreateDataFolder(nullptr, L"A");
        b_ = doc_->CreateDataFolder(a_, L"B");
        c_ = doc_->CreateDataFolder(b_, L"C");
        d_ = doc_->CreateDataFolder(c_, L"D");
        e_ = doc_->CreateDataFolder(nullptr, L"E");
        ASSERT_TRUE(a_ && b_ && c_ && d_ && e_);
    }

    CTargetTreeView* view_ = nullptr;
    HDATADISKFILE a_ = nullptr, b_ = nullptr, c_ = nullptr, d_ = nullptr, e_ = nullptr;
};
