// Control views: the list and tree views are their own common controls.
#include "afxcview.h"

IMPLEMENT_DYNAMIC(CCtrlView, CView)
IMPLEMENT_DYNCREATE(CListView, CCtrlView)
IMPLEMENT_DYNCREATE(CTreeView, CCtrlView)

BEGIN_MESSAGE_MAP(CCtrlView, CView)
    ON_WM_PAINT()
END_MESSAGE_MAP()

BOOL CCtrlView::PreCreateWindow(CREATESTRUCTW& cs)
{
    cs.lpszClass = m_strClass;
    // The caller's style bits of the control are kept beside the view's default ones.
    cs.style |= m_dwDefaultStyle & ~WS_BORDER;
    return CView::PreCreateWindow(cs);
}

void CCtrlView::OnPaint() { Default(); }
