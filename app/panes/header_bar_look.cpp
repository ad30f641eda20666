/*
 * Draws and fills what the header bars have in common. The functions keep no state of their own:
 * the calling bar owns the fonts, bitmaps and windows it passes in. A bar paints in layers, with
 * PaintBackground on erasing, then PaintPicture over the left square that the background leaves
 * unfilled, then PaintLines on top. The text helpers build their strings afresh on each call, from
 * the drive list or the string resources.
 */
#include "panes/header_bar_look.h"

#include "resource.h"

#include <cstdlib>
#include <cstring>

namespace headerbar {

BOOL CreateNormalFont(CFont& font)
{
    return font.CreateFont(12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, L"");
}

BOOL CreateCaptionFont(CFont& font)
{
    // Japanese systems get a face that carries the characters; elsewhere the default one.
    return font.CreateFont(12, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS,
                           ::GetACP() == 932 ? L"MS UI Gothic" : L"");
}

UINT PictureBitmapId(int nState)
{
    // States 0 and 1 share bitmap 5159. State 3 gives 5152, while -1 or 13 lies outside the table
    // and gives 0, which the source bar's OnPaint takes as "no state picture".
    static const UINT ids[] = {5159, 5159, 5158, 5152, 5153, 5154, 5155, 5156, 5157, 5171, 5173, 5172, 5174};
    return nState >= 0 && nState < (int)(sizeof ids / sizeof ids[0]) ? ids[nState] : 0;
}

namespace {

BOOL Fill(CDC* pDC, int x0, int x1, int cy, COLORREF from, COLORREF to)
{
    // A window too narrow for this part counts as painted, so the caller sees no failure.
    if (x1 <= x0) return TRUE;
    TRIVERTEX v[2] = {};
    v[0].x = x0;
    v[0].y = 0;
    // GradientFill takes 16-bit channels, so each 8-bit value moves to the high byte: 227 becomes
    // 58112.
    v[0].Red = (COLOR16)(GetRValue(from) << 8);
    v[0].Green = (COLOR16)(GetGValue(from) << 8);
    v[0].Blue = (COLOR16)(GetBValue(from) << 8);
    v[1].x = x1;
    v[1].y = cy;
    v[1].Red = (COLOR16)(GetRValue(to) << 8);
    v[1].Green = (COLOR16)(GetGValue(to) << 8);
    v[1].Blue = (COLOR16)(GetBValue(to) << 8);
    GRADIENT_RECT rect = {0, 1};
    return pDC->GradientFill(v, 2, &rect, 1, GRADIENT_FILL_RECT_H);
}

}  // namespace

BOOL PaintBackground(CWnd* pWnd, CDC* pDC, const Gradient& g, CFont* pCaptionFont, UINT nCaptionId)
{
    CRect client;
    pWnd->GetClientRect(&client);
    // The right part starts in the colour the left part ends in, so no edge shows at xSplit.
    if (!Fill(pDC, g.xSplit, client.right, client.bottom, g.leftTo, g.rightTo)) return FALSE;
    if (pCaptionFont && pCaptionFont->GetSafeHandle()) {
        CFont* pOld = pDC->SelectObject(pCaptionFont);
        pDC->SetTextColor(RGB(0, 0, 0));
        pDC->SetBkMode(TRANSPARENT);
        CRect caption(g.xSplit, 8, client.right - 10, client.bottom);
        pDC->DrawText(LoadText(nCaptionId), &caption, DT_RIGHT);
        pDC->SelectObject(pOld);
    }
    // The left part starts at x = 55, since the picture covers the square before it.
    return Fill(pDC, kPictureSize, g.xSplit, client.bottom, g.leftFrom, g.leftTo);
}

void PaintPicture(CDC* pDC, HBITMAP hPicture)
{
    if (!hPicture) return;
    HDC hMem = ::CreateCompatibleDC(pDC->m_hDC);
    if (!hMem) return;
    HGDIOBJ old = ::SelectObject(hMem, hPicture);
    ::BitBlt(pDC->m_hDC, 0, 0, kPictureSize, kPictureSize, hMem, 0, 0, SRCCOPY);
    ::SelectObject(hMem, old);
    ::DeleteDC(hMem);
}

void PaintLines(CWnd* pWnd, CDC* pDC, BOOL bSeparator)
{
    CRect client;
    pWnd->GetClientRect(&client);
    CPen line(PS_SOLID, 1, kLineColour);
    CPen* pOld = pDC->SelectObject(&line);
    pDC->MoveTo(kPictureSize, 27);
    pDC->LineTo(client.right, 27);
    pDC->MoveTo(kPictureSize, 0);
    pDC->LineTo(kPictureSize, kPictureSize);
    if (bSeparator) {
        pDC->MoveTo(89, 2);
        pDC->LineTo(89, 25);
        CPen white(PS_SOLID, 1, RGB(255, 255, 255));
        pDC->SelectObject(&white);
        pDC->MoveTo(90, 2);
        pDC->LineTo(90, 25);
        // The white pen is destroyed at the end of this block and must not be selected in the DC
        // by then.
        pDC->SelectObject(&line);
    }
    pDC->SelectObject(pOld);
}

CString DriveDescription(CList<tagDRIVEPARAM>* pList, BOOL bTarget)
{
    CString text;
    if (!pList) return text;
    for (POSITION pos = pList->GetHeadPosition(); pos;) {
        const tagDRIVEPARAM& d = pList->GetNext(pos);
        if (!(bTarget ? d.bTarget : d.bSource)) continue;
        // Drive numbers count from 1 for A, so 3 + 64 = 67 gives "C".
        text.Format(L"(%c:) %s %s (%s)", (wchar_t)(d.nDriveNumber + 64), d.deviceInfo.Vendor, d.deviceInfo.Product,
                    d.deviceInfo.Revision);
        break;
    }
    return text;
}

CString LoadText(UINT nID)
{
    CString text;
    text.LoadString(AfxGetResourceHandle(), nID);
    return text;
}

void SetToolText(TOOLINFOW* pTI, UINT nID)
{
    if (!pTI) return;
    CString text = LoadText(nID);
    // The count includes the terminating null: a text of 5 characters takes 12 bytes.
    size_t bytes = ((size_t)text.GetLength() + 1) * sizeof(wchar_t);
    // The framework's tool-tip filter frees the text.
    wchar_t* copy = static_cast<wchar_t*>(malloc(bytes));
    if (!copy) return;
    memcpy(copy, (LPCWSTR)text, bytes);
    pTI->cbSize = TTTOOLINFOW_V2_SIZE;
    pTI->lpszText = copy;
}

void ShowBusy(CAnimateCtrl& clip, BOOL bShow)
{
    if (!clip.GetSafeHwnd()) return;
    if (bShow) {
        clip.ShowWindow(SW_SHOW);
        // Plays from the first frame to the last and repeats until stopped.
        clip.Play(0, (UINT)-1, (UINT)-1);
    } else {
        clip.Stop();
        clip.ShowWindow(SW_HIDE);
    }
}

void Place(CWnd& wnd, int x, int y, int cx, int cy)
{
    wnd.SetWindowPos(nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void Hide(CWnd& wnd) { wnd.ShowWindow(SW_HIDE); }

}  // namespace headerbar
