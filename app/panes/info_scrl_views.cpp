/*
 * Shows three texts, which the document's copy controller holds, one below the other in a
 * scrolling view. UpdateInfo stores the mode, has the document rebuild the texts or empties them,
 * and invalidates the window; OnDraw then fetches pointers to the same strings through GetTexts,
 * measures and draws them, and sets the scroll range from the result. The base class does the
 * drawing, while the two derived views choose the strings and the modes. Nothing is cached in the
 * views, so a text changed elsewhere appears at the next repaint.
 */
#include "panes/info_scrl_views.h"

#include "frame/main_frame_ctrl.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"

#include <algorithm>

IMPLEMENT_DYNAMIC(CInfoScrlViewBase, CScrollView)

BEGIN_MESSAGE_MAP(CInfoScrlViewBase, CScrollView)
    ON_WM_MOUSEWHEEL()
END_MESSAGE_MAP()

namespace {

const int kMargin = 10;

// Tries to enter the window under its role and remembers success in the caller's flag. While the
// main frame's controller does not exist yet, or SetPane refuses, the flag stays FALSE and the
// next message tries again.
void Register(CWnd* pWnd, UINT nRole, BOOL& bRegistered)
{
    if (bRegistered) return;
    if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) bRegistered = pCtrl->SetPane(nRole, pWnd);
}

// Clears the record before the lookup, so a drive that is not found leaves zeros in it rather than
// stack contents.
bool Found(CKelvasDoc* pDoc, int nDrive, tagDRIVEPARAM* pRecord)
{
    *pRecord = tagDRIVEPARAM{};
    return pDoc->GetDriveRecord(nDrive, pRecord) != FALSE;
}

// Measures the text from an empty rectangle; an empty text keeps it empty.
CRect Measure(CDC* pDC, const CString& text)
{
    // DT_CALCRECT only enlarges the rectangle and draws nothing. It measures in the font selected
    // in the DC, so callers select the font first and pass the same tab and prefix flags when they
    // draw.
    CRect rc(0, 0, 0, 0);
    if (!text.IsEmpty()) pDC->DrawText(text, &rc, DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
    return rc;
}

}  // namespace

CInfoScrlViewBase::CInfoScrlViewBase()
{
    // Japanese systems get a face that carries the characters; elsewhere the default one.
    m_fontHeading.CreateFont(15, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, ::GetACP() == 932 ? L"MS UI Gothic" : L"");
    m_fontBody.CreateFont(12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, L"");
}

CInfoScrlViewBase::~CInfoScrlViewBase() = default;

void CInfoScrlViewBase::OnInitialUpdate()
{
    // CScrollView needs a mapping mode before it can paint. The size of 1 by 1 holds only until
    // OnDraw has measured the texts.
    SetScrollSizes(MM_TEXT, CSize(1, 1));
}

void CInfoScrlViewBase::OnDraw(CDC* pDC)
{
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc || !ShowsMode(m_nMode)) return;
    bool bAttached = false;
    // AddView must not be given a view the document already lists, so the list is searched first.
    for (POSITION pos = pDoc->GetFirstViewPosition(); pos && !bAttached;) bAttached = pDoc->GetNextView(pos) == this;
    if (!bAttached) pDoc->AddView(this);

    // These point at the document's own strings, not at copies. A side that leaves one of them
    // NULL gets nothing drawn.
    const CString* pTexts[3] = {};
    GetTexts(pDoc, &pTexts[0], &pTexts[1], &pTexts[2]);
    if (!pTexts[0] || !pTexts[1] || !pTexts[2]) return;

    CFont* pOldFont = pDC->SelectObject(&m_fontBody);
    CRect description = Measure(pDC, *pTexts[0]);
    // Each part starts where the one above ends. With heights of 40, 15 and 30 the parts take y =
    // 10 to 50, 50 to 65 and 65 to 95; an empty notice has no height, so the closing part moves
    // up.
    description.OffsetRect(kMargin, kMargin);
    pDC->DrawText(*pTexts[0], &description, DT_NOCLIP | DT_NOPREFIX | DT_EXPANDTABS);

    pDC->SelectObject(&m_fontHeading);
    COLORREF oldColour = pDC->SetTextColor(RGB(255, 0, 0));
    // Measured after the heading font is selected, as its lines are taller than those of the body
    // font.
    CRect notice = Measure(pDC, *pTexts[1]);
    notice.OffsetRect(kMargin, description.bottom);
    pDC->DrawText(*pTexts[1], &notice, DT_NOCLIP | DT_NOPREFIX | DT_EXPANDTABS);
    pDC->SetTextColor(oldColour);

    pDC->SelectObject(&m_fontBody);
    CRect closing = Measure(pDC, *pTexts[2]);
    closing.OffsetRect(kMargin, notice.bottom);
    pDC->DrawText(*pTexts[2], &closing, DT_NOCLIP | DT_NOPREFIX | DT_EXPANDTABS);
    pDC->SelectObject(pOldFont);

    // The widest part sets the width, and both directions add a margin on each side. The heights
    // 40, 15 and 30 give 85 + 20 = 105, which leaves 10 below the last line.
    CSize total(std::max({description.Width(), notice.Width(), closing.Width()}) + 2 * kMargin,
                description.Height() + notice.Height() + closing.Height() + 2 * kMargin);
    CRect client;
    GetClientRect(&client);
    // Setting the sizes redraws the view: only a change may do so, or drawing never ends.
    if (m_nMapMode != MM_TEXT || total != m_totalLog || client.Size() != m_pageDev)
        SetScrollSizes(MM_TEXT, total, client.Size());
}

BOOL CInfoScrlViewBase::OnMouseWheel(UINT nFlags, short zDelta, CPoint pt)
{
    // The style is present only while the text is taller than the window; without it there is
    // nothing to scroll.
    if (GetStyle() & WS_VSCROLL) {
        CPoint pos = GetScrollPosition();
        // One wheel notch is 120, so it moves the text by 24 pixels. Turning towards the user
        // gives a negative delta and so a larger y. The horizontal position goes back to 0.
        ScrollToPosition(CPoint(0, pos.y - zDelta / 5));
    }
    return CScrollView::OnMouseWheel(nFlags, zDelta, pt);
}

// ---------------------------------------------------------------- source

IMPLEMENT_DYNCREATE(CSourceInfoScrlView, CInfoScrlViewBase)

CSourceInfoScrlView::CSourceInfoScrlView() = default;
CSourceInfoScrlView::~CSourceInfoScrlView() = default;

LRESULT CSourceInfoScrlView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    Register(this, PANE_SOURCE_INFO, m_bRegistered);
    return CInfoScrlViewBase::WindowProc(message, wParam, lParam);
}

BOOL CSourceInfoScrlView::ShowsMode(int nMode) const
{
    return nMode == MODE_DISC_BACKUP || nMode == MODE_DISC_TO_IMAGE;
}

// Hands out addresses inside the document, so they are good only while it lives and must not be
// kept beyond the drawing.
void CSourceInfoScrlView::GetTexts(CKelvasDoc* pDoc, const CString** ppDescription, const CString** ppNotice,
                                   const CString** ppClosing)
{
    *ppDescription = &pDoc->m_copyCtrl.m_strSourceStatus;
    *ppNotice = &pDoc->m_copyCtrl.m_strSourceAdvice;
    *ppClosing = &pDoc->m_copyCtrl.m_strSourceInfo;
}

int CSourceInfoScrlView::UpdateInfo(int nMode)
{
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) return 0;
    // Stored before any check of the mode, because OnDraw decides by it whether to draw at all.
    m_nMode = nMode;
    tagDRIVEPARAM source;
    CString text;
    if (Found(pDoc, pDoc->GetSourceDrive(), &source)) {
        if (!ShowsMode(nMode)) return 0;
        const BOOL bBuilt = pDoc->BuildSourceDiscText(&text);
        // A failed build still rewrites the texts (a missing disc says so): never leave the old ones.
        if (m_hWnd) Invalidate(TRUE);
        return bBuilt ? 1 : 0;
    }
    // The build rewrites the texts even when it fails, so they have to be emptied after it and not
    // before. Its result does not matter here.
    pDoc->BuildSourceDiscText(&text);
    CORVCopyCtrl& copy = pDoc->m_copyCtrl;
    copy.m_strSourceStatus.Empty();
    copy.m_strSourceAdvice.Empty();
    copy.m_strSourceInfo.Empty();
    if (m_hWnd) Invalidate(TRUE);
    return 1;
}

// ---------------------------------------------------------------- target

IMPLEMENT_DYNCREATE(CTargetInfoScrlView, CInfoScrlViewBase)

CTargetInfoScrlView::CTargetInfoScrlView() = default;
CTargetInfoScrlView::~CTargetInfoScrlView() = default;

LRESULT CTargetInfoScrlView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    Register(this, PANE_TARGET_INFO, m_bRegistered);
    return CInfoScrlViewBase::WindowProc(message, wParam, lParam);
}

BOOL CTargetInfoScrlView::ShowsMode(int nMode) const
{
    return nMode == MODE_DISC_BACKUP || nMode == MODE_DISC_TO_IMAGE || nMode == MODE_IMAGE_TO_DISC;
}

void CTargetInfoScrlView::GetTexts(CKelvasDoc* pDoc, const CString** ppDescription, const CString** ppNotice,
                                   const CString** ppClosing)
{
    *ppDescription = &pDoc->m_copyCtrl.m_strTargetStatus;
    *ppNotice = &pDoc->m_copyCtrl.m_strTargetAdvice;
    *ppClosing = &pDoc->m_copyCtrl.m_strTargetList;
}

int CTargetInfoScrlView::UpdateInfo(int nMode)
{
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) return 0;
    m_nMode = nMode;
    tagDRIVEPARAM source, target;
    const bool bSource = Found(pDoc, pDoc->GetSourceDrive(), &source);
    const bool bTarget = Found(pDoc, pDoc->GetTargetDrive(), &target);
    CORVCopyCtrl& copy = pDoc->m_copyCtrl;
    // Returns 1 so that clearing counts as a change: the callers take it as their result, and the
    // backup and image-to-disc cases then repaint because of it.
    auto empty = [&copy]() {
        copy.m_strTargetStatus.Empty();
        copy.m_strTargetAdvice.Empty();
        copy.m_strTargetList.Empty();
        return 1;
    };
    int nResult = 0;
    bool bRebuilt = false;  // a failed build still rewrites the texts
    switch (nMode) {
    case MODE_DISC_BACKUP:
        if (!bSource) {
            nResult = empty();
        } else if (bTarget) {
            CString status, list;
            nResult = pDoc->BuildBackupTargetText(&status, &list) ? 1 : 0;
            bRebuilt = true;
        }
        break;
    case MODE_DISC_TO_IMAGE: {
        CString text;
        // With a source drive the document's result is passed on as it is, not reduced to 0 or 1
        // as in the other modes.
        nResult = bSource ? pDoc->BuildDiscToImageText(&text) : empty();
        // Repainted whatever the result: the texts were rebuilt or emptied.
        if (m_hWnd) Invalidate(TRUE);
        return nResult;
    }
    case MODE_IMAGE_TO_DISC:
        if (bTarget) {
            CString text;
            nResult = pDoc->BuildImageRecordText(&text) ? 1 : 0;
            bRebuilt = true;
        } else {
            nResult = empty();
        }
        break;
    default: break;
    }
    // The return value alone cannot decide on the repaint: a failed build gives 0 but has changed
    // the texts. Before the window exists there is nothing to invalidate.
    if ((nResult || bRebuilt) && m_hWnd) Invalidate(TRUE);
    return nResult;
}
