/*
 * Turns notifications, keys, focus changes and clicks into messages posted to the parent or into
 * changes of the control itself. The editor has one way out: Enter and Tab merely move the focus
 * to the parent, and the focus loss this causes does the hiding and reporting. Messages that need
 * no special treatment go on to the framework through Default.
 */
#include "controls/small_controls.h"

#include "frame/frame_defs.h"

#include <cstdlib>
#include <vector>

IMPLEMENT_DYNAMIC(CMyComboBox, CComboBoxEx)
IMPLEMENT_DYNAMIC(CMyEdit, CEdit)
IMPLEMENT_DYNAMIC(CMySliderCtrl, CSliderCtrl)

// ---------------------------------------------------------------- combo box
BEGIN_MESSAGE_MAP(CMyComboBox, CComboBoxEx)
    ON_CONTROL_REFLECT(CBN_CLOSEUP, &CMyComboBox::OnCloseUp)
END_MESSAGE_MAP()

void CMyComboBox::OnCloseUp()
{
    // Posted, not sent, so the parent reacts after the list has finished closing.
    HWND hParent = ::GetParent(m_hWnd);
    if (hParent) ::PostMessageW(hParent, UWM_COMBO_CLOSEUP, 0, 0);
}

// ---------------------------------------------------------------- in-place editor
BEGIN_MESSAGE_MAP(CMyEdit, CEdit)
    ON_WM_KEYDOWN()
    ON_WM_CHAR()
    ON_WM_SETFOCUS()
    ON_WM_KILLFOCUS()
    ON_CONTROL_REFLECT(EN_CHANGE, &CMyEdit::OnTextChange)
END_MESSAGE_MAP()

void CMyEdit::OnKeyDown(UINT nChar, UINT, UINT)
{
    if (nChar == VK_TAB) return;  // the Tab character that follows moves the focus
    if (nChar == VK_RETURN) {
        HWND hParent = ::GetParent(m_hWnd);
        if (hParent) ::SetFocus(hParent);
        return;
    }
    Default();
}

void CMyEdit::OnChar(UINT nChar, UINT, UINT)
{
    if (nChar == L'\t') {
        HWND hParent = ::GetParent(m_hWnd);
        if (hParent) ::SetFocus(hParent);
        return;
    }
    Default();
}

void CMyEdit::OnSetFocus(CWnd*)
{
    // OnKillFocus may have hidden the editor, so getting the focus makes it visible again.
    Default();
    ShowWindow(SW_SHOW);
}

void CMyEdit::OnKillFocus(CWnd* pNewWnd)
{
    Default();
    // Focus lost to no window (another program activated): the user has not left the editor.
    if (!pNewWnd || !m_bEndOnLeave) return;
    ShowWindow(SW_HIDE);
    HWND hParent = ::GetParent(m_hWnd);
    if (hParent) ::PostMessageW(hParent, UWM_EDIT_END, 0, 0);
}

void CMyEdit::OnTextChange()
{
    if (!m_bUpperCase) return;
    int len = ::GetWindowTextLengthW(m_hWnd);
    std::vector<wchar_t> text(len + 1, L'\0');
    ::GetWindowTextW(m_hWnd, text.data(), len + 1);
    std::vector<wchar_t> upper(text);
    ::CharUpperBuffW(upper.data(), (DWORD)len);
    // EM_GETSEL packs the selection's end into the high word. Setting the text would lose the
    // caret, so it is put back there: with "abc" and the caret at 3, the text becomes "ABC" and
    // the caret returns to 3. Upper-casing in place keeps the length, so the position still fits.
    DWORD sel = (DWORD)SendMessage(EM_GETSEL);
    int caret = HIWORD(sel);
    // Setting the text changes it again; the second round finds it upper case and stops.
    if (upper != text) ::SetWindowTextW(m_hWnd, upper.data());
    SendMessage(EM_SETSEL, (WPARAM)caret, (LPARAM)caret);
    SendMessage(EM_SCROLLCARET);
}

// ---------------------------------------------------------------- slider
BEGIN_MESSAGE_MAP(CMySliderCtrl, CSliderCtrl)
    ON_WM_LBUTTONDOWN()
    ON_WM_DRAWITEM()
END_MESSAGE_MAP()

void CMySliderCtrl::OnLButtonDown(UINT, CPoint point)
{
    CRect thumb;
    GetThumbRect(&thumb);
    if (thumb.PtInRect(point)) {
        Default();
        return;
    }
    CRect channel;
    GetChannelRect(&channel);
    int nMin = GetRangeMin(), nMax = GetRangeMax();
    int coord, size, first, last;
    // The channel is widened to the thumb's breadth, so a click beside the narrow groove counts
    // too.
    if (GetStyle() & TBS_VERT) {
        channel.left = thumb.left;
        channel.right = thumb.right;
        coord = point.y;
        size = thumb.Height();
        first = channel.top;
        last = channel.bottom;
    } else {
        channel.top = thumb.top;
        channel.bottom = thumb.bottom;
        coord = point.x;
        size = thumb.Width();
        first = channel.left;
        last = channel.right;
    }
    // The thumb's centre can travel only to half a thumb from either end. Channel 10 to 210 and
    // thumb 20 give 20 to 200; a click at 110 in the range 0 to 100 gives 100 * 90 / 180 = 50.
    int half = size / 2;
    int start = first + half, end = last - half;
    int c = coord < start ? start : (coord > end ? end : coord);
    if (!channel.PtInRect(point)) {
        Default();
        return;
    }
    int pos = nMin;
    // A channel no longer than the thumb leaves no travel; the test avoids a division by zero and
    // keeps the minimum.
    if (end != start)
        pos = nMin + (int)((long long)std::abs(nMax - nMin) * (c - start) / std::abs(end - start));
    SendMessage(TBM_SETPOS, TRUE, pos);
    GetThumbRect(&thumb);
    // With the thumb now under the pointer the normal drag starts from the new place.
    if (thumb.PtInRect(point)) Default();
}

void CMySliderCtrl::OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDrawItemStruct)
{
    CSliderCtrl::OnDrawItem(nIDCtl, lpDrawItemStruct);
    if (lpDrawItemStruct) ::SetBkMode(lpDrawItemStruct->hDC, TRANSPARENT);
}
