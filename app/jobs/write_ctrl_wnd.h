// The write control column of the target pane: the capacity gauge, the media-size list and the
// Write and Make Image buttons.
#pragma once
#include "afxcoll.h"
#include "afxwin.h"
#include "controls/menu_bitmap_button.h"

#include <vector>

// What one erase of the column draws, worked out from its state and client size alone; the
// painting only carries it out.
struct WritePaintText {
    CString text;
    CRect rect;        // where the text lands (its extent, right-aligned)
    COLORREF colour;
};
struct WritePaintBar {
    CRect rect;        // a horizontal gradient over this rectangle
    COLORREF from, to;
};
struct WritePaintModel {
    CRect client;
    COLORREF background = RGB(133, 133, 133);
    bool showSizeList = true;
    bool insertedBox = false;  // the grey box naming the inserted disc instead of the list
    CRect box;
    CString boxText;
    std::vector<WritePaintText> texts;  // used rate, percentage, "/", capacity, marker text
    bool gauge = false;
    int y0 = 0, y1 = 0, height = 0;
    CRect face;                       // the empty face of the bar
    std::vector<WritePaintBar> bars;  // data on disc first, then the compilation
    std::vector<CRect> cores;         // dark cores inside the data on disc
    bool marker = false;
    POINT triangle[3] = {};
    COLORREF markerColour = 0;
    // -1: the record buttons stay as they are; 0 or 1: disabled or enabled.
    int recordButtons = -1;
    bool over = false;  // the compilation does not fit
};

class CWriteCtrlWnd : public CWnd {
    DECLARE_DYNCREATE(CWriteCtrlWnd)
public:
    CWriteCtrlWnd();
    ~CWriteCtrlWnd() override;

    // Creates the order buttons, the size list and both record buttons (once, after the window).
    BOOL CreateControls();
    void SetMode(int nMode);
    // Recomputes the gauge for a disc of this many bytes (0: the chosen size or automatic).
    int SetCapacity(ULONGLONG ullCapacity);
    // Refills the media-size list from the target drive's writable media; 0 leaves it as it was.
    int FillSizeList();
    // Enables or disables the Write and Make Image buttons together and redraws them at once.
    void EnableRecordButtons(BOOL bEnable);
    // The byte value of a size entry (0-6) in the current mode; 0 for any other entry.
    ULONGLONG GetSizeBytes(int nEntry) const;
    // The entry (0-6) that the inserted disc matches; 0 when none.
    void SetInsertedSize(int nEntry);

    // The drawing of the current state at this client size; pDC measures the texts.
    WritePaintModel BuildPaintModel(CDC* pDC, const CRect& client);

    ULONGLONG m_ullCompilationBytes = 0;
    ULONGLONG m_ullRecordedBytes = 0;
    ULONGLONG m_ullTotalBytes = 0;  // used: compilation plus data on disc
    ULONGLONG m_ullCapacity = 681574400;
    BOOL m_bWriteEnabled = FALSE;  // button 1141
    BOOL m_bImageEnabled = FALSE;  // button 1145
    int m_nMode = 0;
    int m_nChosenSize = 0;
    int m_nInsertedSize = 0;
    DWORD m_dwWritableMedia = 0;
    CList<int, int> m_listedSizes;
    CComboBox m_sizeList;
    CMenuBitmapButton m_writeButton;
    CMenuBitmapButton m_imageButton;
    CMenuBitmapButton m_orderButtons[4];
    CFont m_normalFont;
    CFont m_boldFont;
    BOOL m_bControlsCreated = FALSE;
    BOOL m_bRecordEnabled = FALSE;

protected:
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnToolHitTest(CPoint point, TOOLINFOW* pTI) const override;
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);
    afx_msg void OnOrder(UINT nID);
    afx_msg void OnRecord();
    afx_msg void OnSizeChange();
    void Paint(CDC* pDC, const WritePaintModel& model);
    static void Report(int nLine);
    BOOL m_bRegistered = FALSE;
    DECLARE_MESSAGE_MAP()
};
