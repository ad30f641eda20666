// Control wrappers.
#include "afxcmn.h"
#include "afxext.h"

#include <mutex>
#include <unordered_map>

// The second name is the base recorded in the runtime class information, so it must match the C++
// base: CComboBoxEx names CComboBox, not CWnd.
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CListBox, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CComboBoxEx, CComboBox)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)
IMPLEMENT_DYNAMIC(CAnimateCtrl, CWnd)
IMPLEMENT_DYNAMIC(CSliderCtrl, CWnd)
IMPLEMENT_DYNAMIC(CListCtrl, CWnd)
IMPLEMENT_DYNAMIC(CTreeCtrl, CWnd)
IMPLEMENT_DYNAMIC(CBitmapButton, CButton)

// Owner-drawn controls: a reflected WM_DRAWITEM (or WM_MEASUREITEM) that the class's own map
// does not take goes to its DrawItem (MeasureItem) virtual.
BOOL CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    // The map goes first, so a handler there replaces the virtual. Messages other than WM_DRAWITEM
    // return FALSE as not handled.
    if (ReflectChildNotify(message, wParam, lParam, pResult)) return TRUE;
    if (message != WM_DRAWITEM) return FALSE;
    DrawItem((LPDRAWITEMSTRUCT)lParam);
    if (pResult) *pResult = TRUE;
    return TRUE;
}

BOOL CStatic::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    if (ReflectChildNotify(message, wParam, lParam, pResult)) return TRUE;
    if (message != WM_DRAWITEM) return FALSE;
    DrawItem((LPDRAWITEMSTRUCT)lParam);
    if (pResult) *pResult = TRUE;
    return TRUE;
}

BOOL CListBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    if (ReflectChildNotify(message, wParam, lParam, pResult)) return TRUE;
    // List boxes and combo boxes also size their items, so measuring is routed here along with
    // drawing. Both report TRUE as the message result.
    if (message == WM_DRAWITEM) DrawItem((LPDRAWITEMSTRUCT)lParam);
    else if (message == WM_MEASUREITEM) MeasureItem((LPMEASUREITEMSTRUCT)lParam);
    else return FALSE;
    if (pResult) *pResult = TRUE;
    return TRUE;
}

BOOL CComboBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    if (ReflectChildNotify(message, wParam, lParam, pResult)) return TRUE;
    if (message == WM_DRAWITEM) DrawItem((LPDRAWITEMSTRUCT)lParam);
    else if (message == WM_MEASUREITEM) MeasureItem((LPMEASUREITEMSTRUCT)lParam);
    else return FALSE;
    if (pResult) *pResult = TRUE;
    return TRUE;
}

BOOL CListCtrl::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    if (ReflectChildNotify(message, wParam, lParam, pResult)) return TRUE;
    if (message != WM_DRAWITEM) return FALSE;
    DrawItem((LPDRAWITEMSTRUCT)lParam);
    if (pResult) *pResult = TRUE;
    return TRUE;
}

void CEdit::GetSel(int& nStartChar, int& nEndChar) const
{
    DWORD s = 0, e = 0;
    // The message's return value packs both positions into 16 bits each; the two pointers deliver
    // them in full 32 bits. Equal values mean a caret without a selection.
    SendMessage(EM_GETSEL, (WPARAM)&s, (LPARAM)&e);
    nStartChar = (int)s;
    nEndChar = (int)e;
}

void CListBox::GetText(int nIndex, CString& rString) const
{
    // The length excludes the terminating NUL, hence n + 1 below. For "Drive" n is 5: LB_GETTEXT
    // needs room for 6 characters and the string is then cut back to 5. A bad index gives LB_ERR
    // and an empty string.
    int n = (int)SendMessage(LB_GETTEXTLEN, (WPARAM)nIndex);
    if (n == LB_ERR) {
        rString.Empty();
        return;
    }
    LPWSTR p = rString.GetBufferSetLength(n + 1);
    SendMessage(LB_GETTEXT, (WPARAM)nIndex, (LPARAM)p);
    rString.ReleaseBuffer(n);
}

void CComboBox::GetLBText(int nIndex, CString& rString) const
{
    // Same scheme as CListBox::GetText: ask for the length, make room for the NUL, then trim it
    // off again.
    int n = GetLBTextLen(nIndex);
    if (n == CB_ERR) {
        rString.Empty();
        return;
    }
    LPWSTR p = rString.GetBufferSetLength(n + 1);
    SendMessage(CB_GETLBTEXT, (WPARAM)nIndex, (LPARAM)p);
    rString.ReleaseBuffer(n);
}

// ---------------------------------------------------------------- image lists
CImageList* CImageList::FromHandle(HIMAGELIST h)
{
    if (!h) return nullptr;
    static std::mutex lock;
    // One wrapper per handle, kept for reuse. Callers get a borrowed pointer and must not delete
    // it, since the map goes on handing it out.
    static std::unordered_map<HIMAGELIST, CImageList*> temps;
    std::lock_guard<std::mutex> g(lock);
    auto it = temps.find(h);
    if (it != temps.end()) {
        // Whoever held the pointer before may have changed or detached its handle, so it is set
        // again.
        it->second->m_hImageList = h;
        return it->second;
    }
    CImageList* p = new CImageList;
    p->m_hImageList = h;
    temps.emplace(h, p);
    return p;
}

BOOL CImageList::Create(UINT nBitmapID, int cx, int nGrow, COLORREF crMask)
{
    // The number of images follows from the bitmap's width: a strip 64 pixels wide with cx 16
    // gives four. nGrow is the room the list adds when it has to grow, and pixels of colour crMask
    // become transparent.
    return Attach(ImageList_LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nBitmapID), cx, nGrow, crMask,
                                       IMAGE_BITMAP, LR_CREATEDIBSECTION));
}

// ---------------------------------------------------------------- progress, combo box ex
void CProgressCtrl::GetRange(int& nLower, int& nUpper) const
{
    PBRANGE r{};
    // TRUE only selects the limit returned by the message, which is ignored here; the structure
    // receives both limits.
    SendMessage(PBM_GETRANGE, TRUE, (LPARAM)&r);
    nLower = r.iLow;
    nUpper = r.iHigh;
}

CImageList* CComboBoxEx::SetImageList(CImageList* pImageList)
{
    // The result is the list that was set before, or null if there was none.
    return CImageList::FromHandle((HIMAGELIST)SendMessage(CBEM_SETIMAGELIST, 0, (LPARAM)pImageList->GetSafeHandle()));
}

// ---------------------------------------------------------------- list view
int CListCtrl::InsertColumn(int nCol, LPCWSTR lpszColumnHeading, int nFormat, int nWidth, int nSubItem)
{
    LVCOLUMNW col{};
    // The control reads only the fields named in mask. A width or subitem of -1 stays out of it,
    // so the control applies its own default instead of taking -1 literally.
    col.mask = LVCF_FMT | LVCF_TEXT;
    col.pszText = const_cast<LPWSTR>(lpszColumnHeading);
    col.fmt = nFormat;
    if (nWidth != -1) {
        col.mask |= LVCF_WIDTH;
        col.cx = nWidth;
    }
    if (nSubItem != -1) {
        col.mask |= LVCF_SUBITEM;
        col.iSubItem = nSubItem;
    }
    return (int)SendMessage(LVM_INSERTCOLUMNW, (WPARAM)nCol, (LPARAM)&col);
}

int CListCtrl::InsertItem(UINT nMask, int nItem, LPCWSTR lpszItem, UINT nState, UINT nStateMask, int nImage, LPARAM lParam)
{
    // The shorter overloads end up here. Fields not named in nMask are ignored, so they can pass 0
    // for them. The result is the new item's index, which in a sorted list can differ from nItem,
    // or -1 on failure.
    LVITEMW item{};
    item.mask = nMask;
    item.iItem = nItem;
    item.pszText = const_cast<LPWSTR>(lpszItem);
    item.state = nState;
    item.stateMask = nStateMask;
    item.iImage = nImage;
    item.lParam = lParam;
    return InsertItem(&item);
}

int CListCtrl::InsertItem(int nItem, LPCWSTR lpszItem) { return InsertItem(LVIF_TEXT, nItem, lpszItem, 0, 0, 0, 0); }

int CListCtrl::InsertItem(int nItem, LPCWSTR lpszItem, int nImage)
{
    return InsertItem(LVIF_TEXT | LVIF_IMAGE, nItem, lpszItem, 0, 0, nImage, 0);
}

BOOL CListCtrl::SetItemText(int nItem, int nSubItem, LPCWSTR lpszText)
{
    // No mask is needed: LVM_SETITEMTEXTW takes the row from wParam and reads just the subitem and
    // the text.
    LVITEMW item{};
    item.iSubItem = nSubItem;
    item.pszText = const_cast<LPWSTR>(lpszText);
    return (BOOL)SendMessage(LVM_SETITEMTEXTW, (WPARAM)nItem, (LPARAM)&item);
}

CString CListCtrl::GetItemText(int nItem, int nSubItem) const
{
    CString s;
    // The text length is not known beforehand, so the buffer doubles until the text fits.
    for (int size = 256;; size *= 2) {
        LVITEMW item{};
        item.iSubItem = nSubItem;
        item.cchTextMax = size;
        item.pszText = s.GetBufferSetLength(size);
        int n = (int)SendMessage(LVM_GETITEMTEXTW, (WPARAM)nItem, (LPARAM)&item);
        // n counts the copied characters without the NUL, so n == size - 1 may mean a cut text.
        // With 300 characters the first pass returns 255 and is repeated with 512, where 300 < 511
        // ends the loop. At 65536 whatever was copied is accepted, at most 65535 characters.
        if (n < size - 1 || size >= 65536) {
            s.ReleaseBuffer(n);
            return s;
        }
    }
}

DWORD_PTR CListCtrl::GetItemData(int nItem) const
{
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = nItem;
    // 0 can mean a failed query as well as a stored 0.
    return GetItem(&item) ? (DWORD_PTR)item.lParam : 0;
}

BOOL CListCtrl::SetItemData(int nItem, DWORD_PTR dwData)
{
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = nItem;
    item.lParam = (LPARAM)dwData;
    return SetItem(&item);
}

BOOL CListCtrl::SetItemState(int nItem, UINT nState, UINT nMask)
{
    LVITEMW item{};
    item.state = nState;
    // Only the bits set in nMask change. An nItem of -1 applies the change to all items.
    item.stateMask = nMask;
    return (BOOL)SendMessage(LVM_SETITEMSTATE, (WPARAM)nItem, (LPARAM)&item);
}

int CListCtrl::GetNextSelectedItem(POSITION& pos) const
{
    // pos holds the item index plus one, so that item 0 differs from the null that ends the loop.
    // With items 2 and 5 selected, pos 3 returns 2 and becomes 6; the next call returns 5, finds
    // nothing more (-1) and sets pos to null. Callers stop at null, because a null pos would
    // return -1 and start the search over.
    int nOld = (int)(INT_PTR)pos - 1;
    pos = (POSITION)(INT_PTR)(1 + GetNextItem(nOld, LVNI_SELECTED));
    return nOld;
}

BOOL CListCtrl::GetItemRect(int nItem, LPRECT lpRect, UINT nCode) const
{
    // The message reads from left which part of the item is wanted (LVIR_*), then overwrites the
    // whole rectangle with the answer.
    lpRect->left = (LONG)nCode;
    return (BOOL)SendMessage(LVM_GETITEMRECT, (WPARAM)nItem, (LPARAM)lpRect);
}

int CListCtrl::HitTest(CPoint pt, UINT* pFlags) const
{
    LVHITTESTINFO hti{};
    hti.pt = pt;
    // -1 when the point is on no item; the flags then still tell where it lies.
    int n = (int)SendMessage(LVM_HITTEST, 0, (LPARAM)&hti);
    if (pFlags) *pFlags = hti.flags;
    return n;
}

CImageList* CListCtrl::SetImageList(CImageList* pImageList, int nImageListType)
{
    // Returns the list formerly set for that type, null if there was none. Each type (normal,
    // small, state) has its own slot.
    return CImageList::FromHandle(
        (HIMAGELIST)SendMessage(LVM_SETIMAGELIST, (WPARAM)nImageListType, (LPARAM)pImageList->GetSafeHandle()));
}

// ---------------------------------------------------------------- tree view
HTREEITEM CTreeCtrl::InsertItem(UINT nMask, LPCWSTR lpszItem, int nImage, int nSelectedImage, UINT nState,
                                UINT nStateMask, LPARAM lParam, HTREEITEM hParent, HTREEITEM hInsertAfter)
{
    TVINSERTSTRUCTW tvis{};
    tvis.hParent = hParent;
    tvis.hInsertAfter = hInsertAfter;
    // As in the list view, only fields named in the mask count; hParent and hInsertAfter sit
    // outside the item and are used in any case.
    tvis.item.mask = nMask;
    tvis.item.pszText = const_cast<LPWSTR>(lpszItem);
    tvis.item.iImage = nImage;
    tvis.item.iSelectedImage = nSelectedImage;
    tvis.item.state = nState;
    tvis.item.stateMask = nStateMask;
    tvis.item.lParam = lParam;
    return InsertItem(&tvis);
}

HTREEITEM CTreeCtrl::InsertItem(LPCWSTR lpszItem, HTREEITEM hParent, HTREEITEM hInsertAfter)
{
    return InsertItem(TVIF_TEXT, lpszItem, 0, 0, 0, 0, 0, hParent, hInsertAfter);
}

HTREEITEM CTreeCtrl::InsertItem(LPCWSTR lpszItem, int nImage, int nSelectedImage, HTREEITEM hParent, HTREEITEM hInsertAfter)
{
    return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, lpszItem, nImage, nSelectedImage, 0, 0, 0, hParent,
                      hInsertAfter);
}

CString CTreeCtrl::GetItemText(HTREEITEM hItem) const
{
    CString s;
    // Grows like CListCtrl::GetItemText, but the tree reports success rather than a character
    // count, so the length has to come from the text itself.
    for (int size = 256;; size *= 2) {
        TVITEMW item{};
        item.hItem = hItem;
        item.mask = TVIF_TEXT;
        item.cchTextMax = size;
        item.pszText = s.GetBufferSetLength(size);
        if (!GetItem(&item)) {
            s.Empty();
            return s;
        }
        // Without an argument the length is found from the NUL. A text that fills the buffer, 255
        // of 256, may be cut and is read again with 512.
        s.ReleaseBuffer();
        if (s.GetLength() < size - 1 || size >= 65536) return s;
    }
}

BOOL CTreeCtrl::SetItemText(HTREEITEM hItem, LPCWSTR lpszItem)
{
    TVITEMW item{};
    item.hItem = hItem;
    item.mask = TVIF_TEXT;
    item.pszText = const_cast<LPWSTR>(lpszItem);
    return SetItem(&item);
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM hItem) const
{
    TVITEMW item{};
    item.hItem = hItem;
    item.mask = TVIF_PARAM;
    return GetItem(&item) ? (DWORD_PTR)item.lParam : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM hItem, DWORD_PTR dwData)
{
    TVITEMW item{};
    item.hItem = hItem;
    item.mask = TVIF_PARAM;
    item.lParam = (LPARAM)dwData;
    return SetItem(&item);
}

BOOL CTreeCtrl::GetItemImage(HTREEITEM hItem, int& nImage, int& nSelectedImage) const
{
    TVITEMW item{};
    item.hItem = hItem;
    item.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    BOOL ok = GetItem(&item);
    // Both values are written even if the query failed; the returned BOOL tells a failure from
    // image 0.
    nImage = item.iImage;
    nSelectedImage = item.iSelectedImage;
    return ok;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM hItem, int nImage, int nSelectedImage)
{
    TVITEMW item{};
    item.hItem = hItem;
    item.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    item.iImage = nImage;
    item.iSelectedImage = nSelectedImage;
    return SetItem(&item);
}

BOOL CTreeCtrl::SetItemState(HTREEITEM hItem, UINT nState, UINT nStateMask)
{
    TVITEMW item{};
    item.hItem = hItem;
    item.mask = TVIF_STATE;
    item.state = nState;
    item.stateMask = nStateMask;
    return SetItem(&item);
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM hItem) const
{
    TVITEMW item{};
    item.hItem = hItem;
    item.mask = TVIF_CHILDREN;
    // The result is not checked: item starts zeroed, so a failed query reads as having no
    // children.
    GetItem(&item);
    return item.cChildren != 0;
}

// lpRect also carries input: the message expects the item handle in the rectangle's first bytes,
// which covers left, and top too in a 64-bit build. FALSE means the item is not visible, for
// example under a collapsed parent, and lpRect then holds no usable rectangle.
BOOL CTreeCtrl::GetItemRect(HTREEITEM hItem, LPRECT lpRect, BOOL bTextOnly) const
{
    *(HTREEITEM*)lpRect = hItem;
    return (BOOL)SendMessage(TVM_GETITEMRECT, (WPARAM)bTextOnly, (LPARAM)lpRect);
}

HTREEITEM CTreeCtrl::HitTest(CPoint pt, UINT* pFlags) const
{
    TVHITTESTINFO hti{};
    hti.pt = pt;
    // Null when the point is on no item.
    HTREEITEM h = (HTREEITEM)SendMessage(TVM_HITTEST, 0, (LPARAM)&hti);
    if (pFlags) *pFlags = hti.flags;
    return h;
}

CImageList* CTreeCtrl::SetImageList(CImageList* pImageList, int nImageListType)
{
    return CImageList::FromHandle(
        (HIMAGELIST)SendMessage(TVM_SETIMAGELIST, (WPARAM)nImageListType, (LPARAM)pImageList->GetSafeHandle()));
}

// ---------------------------------------------------------------- bitmap button
BOOL CBitmapButton::LoadBitmaps(UINT n, UINT sel, UINT focus, UINT disabled)
{
    // Only the normal picture is required; an id of 0 for the others becomes null, which the
    // overload below skips.
    return LoadBitmaps(MAKEINTRESOURCEW(n), sel ? MAKEINTRESOURCEW(sel) : nullptr,
                       focus ? MAKEINTRESOURCEW(focus) : nullptr, disabled ? MAKEINTRESOURCEW(disabled) : nullptr);
}

BOOL CBitmapButton::LoadBitmaps(LPCWSTR n, LPCWSTR sel, LPCWSTR focus, LPCWSTR disabled)
{
    // The old pictures go first so that the button can be loaded again, and a picture not named
    // this time does not linger.
    m_bitmap.DeleteObject();
    m_bitmapSel.DeleteObject();
    m_bitmapFocus.DeleteObject();
    m_bitmapDisabled.DeleteObject();
    // Without the normal picture nothing else is tried. A missing optional one makes the result
    // FALSE, but the rest still load and DrawItem can use them.
    if (!m_bitmap.LoadBitmap(n)) return FALSE;
    BOOL ok = TRUE;
    if (sel && !m_bitmapSel.LoadBitmap(sel)) ok = FALSE;
    if (focus && !m_bitmapFocus.LoadBitmap(focus)) ok = FALSE;
    if (disabled && !m_bitmapDisabled.LoadBitmap(disabled)) ok = FALSE;
    return ok;
}

BOOL CBitmapButton::AutoLoad(UINT nID, CWnd* pParent)
{
    if (!SubclassDlgItem(nID, pParent)) return FALSE;
    CString name;
    // The caption gives the resource names: a button with the text "PLAY" loads PLAYU, PLAYD,
    // PLAYF and PLAYX. All four must exist for TRUE; otherwise the button stays subclassed but is
    // not resized.
    GetWindowText(name);
    if (!LoadBitmaps(CString(name + L"U"), CString(name + L"D"), CString(name + L"F"), CString(name + L"X"))) return FALSE;
    SizeToContent();
    return TRUE;
}

void CBitmapButton::SizeToContent()
{
    BITMAP bm{};
    if (!m_bitmap.m_hObject || !m_bitmap.GetBitmap(&bm)) return;
    // SWP_NOMOVE makes the control ignore the two -1 values; only the size changes, to that of the
    // normal picture.
    SetWindowPos(nullptr, -1, -1, bm.bmWidth, bm.bmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CBitmapButton::DrawItem(LPDRAWITEMSTRUCT lpDIS)
{
    CBitmap* pBitmap = &m_bitmap;
    UINT state = lpDIS->itemState;
    // Selected wins over focused, focused over disabled. A state whose picture was not loaded is
    // passed over: a pressed button with focus but no selected picture shows the focus one, and
    // the normal picture if that is missing too.
    if ((state & ODS_SELECTED) && m_bitmapSel.m_hObject) pBitmap = &m_bitmapSel;
    else if ((state & ODS_FOCUS) && m_bitmapFocus.m_hObject) pBitmap = &m_bitmapFocus;
    else if ((state & ODS_DISABLED) && m_bitmapDisabled.m_hObject) pBitmap = &m_bitmapDisabled;
    if (!pBitmap->m_hObject) return;
    HDC hMem = ::CreateCompatibleDC(lpDIS->hDC);
    // The previous object is selected back before the DC is deleted, since a bitmap must not stay
    // selected in a DC when it is to be used or deleted later.
    HGDIOBJ old = ::SelectObject(hMem, pBitmap->m_hObject);
    const RECT& r = lpDIS->rcItem;
    ::BitBlt(lpDIS->hDC, r.left, r.top, r.right - r.left, r.bottom - r.top, hMem, 0, 0, SRCCOPY);
    ::SelectObject(hMem, old);
    ::DeleteDC(hMem);
}
