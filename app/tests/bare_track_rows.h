// Audio rows put straight into the target list, for tests of what asks the list to reorder them:
// a zeroed record of the shell allocator with its order, no file behind it.
#pragma once
#include "panes/target_list_view.h"

#include <vector>

// Appends n rows; their records, top to bottom.
inline std::vector<LPARAM> InsertBareTrackRows(CListCtrl& list, int n)
{
    std::vector<LPARAM> out;
    for (int i = 0; i < n; ++i) {
        auto* pItem = static_cast<tagTARGETLISTITEM*>(::CoTaskMemAlloc(sizeof(tagTARGETLISTITEM)));
        ::ZeroMemory(pItem, sizeof *pItem);
        const int row = list.GetItemCount();
        pItem->nOrder = row;
        list.InsertItem(LVIF_TEXT | LVIF_PARAM, row, L"track", 0, 0, 0, (LPARAM)pItem);
        out.push_back((LPARAM)pItem);
    }
    return out;
}

// The records of the rows, top to bottom.
inline std::vector<LPARAM> RowRecords(CListCtrl& list)
{
    std::vector<LPARAM> out;
    for (int i = 0; i < list.GetItemCount(); ++i) out.push_back((LPARAM)list.GetItemData(i));
    return out;
}
