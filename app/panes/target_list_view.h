// The target pane's list: the audio tracks, the data-disc folder, the drives or the image file.
#pragma once
#include "afxcview.h"
#include "afxcoll.h"
#include "orvantix.h"
#include <shlobj.h>

struct tagVIEWUPDATEPARAM;
struct tagDRAGDROPPARAM;

// The record behind every row, allocated with the shell allocator and owned by the row.
struct tagTARGETLISTITEM {
    int nOrder;                  // audio: the track's position from 0
    WIN32_FIND_DATAW findData;   // data: the node's find data
    HDATADISKFILE hNode;         // data: the engine's node
    ITEMIDLIST* pidl;            // the row's own item ID; audio: the file that is written
    SHFILEINFOW smallInfo;
    SHFILEINFOW largeInfo;
    DWORD dwLength;              // audio: CD frames
    BOOL bTempWav;               // audio: pidl is a WAV the program made
};

class CTargetListView : public CListView {
    DECLARE_DYNCREATE(CTargetListView)
public:
    CTargetListView();
    ~CTargetListView() override;

    void SetMode(int nMode);

    void ConvertCdTextWidth(int nMode);
    int MoveSelectedTracks(int nWhere);
    void ShowImagePath();
    int BrowseImageFile(int nFlag);
    void OnDelete();
    int AddDraggedTracks(CList<tagDRAGDROPPARAM>* pList);
    int AddSourceItems(CList<ITEMIDLIST*>* pItems);
    void ShowDataFolder(tagVIEWUPDATEPARAM* pParam);
    void SetViewStyle(int nStyle);
    int PlayAdjacentTrack(int nDirection, LPCWSTR pszArg, int nRow);
    // Enables button 1201 beside the image path and redraws it at once.
    void EnableImageButton(BOOL bEnable);
protected:
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL m_bRegistered = FALSE;
};
