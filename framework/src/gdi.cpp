// GDI wrappers.
#include "afxwin.h"

#include <mutex>
#include <unordered_map>

// Ties GDI handles and device contexts to C++ objects and decides who frees them. CGdiObject has
// two maps under one lock: Attach enters owning wrappers in the permanent one, while FromHandle
// looks there first and otherwise makes a temporary wrapper. The creating methods of brushes and
// bitmaps end in Attach, and DeleteObject goes through Detach before the handle is freed. Device
// contexts have a temporary map only; the paint, client and window classes obtain their handle in
// the constructor and give it back in the destructor. AfxDeleteTempGdiMaps ends the life of the
// temporaries.
IMPLEMENT_DYNAMIC(CGdiObject, CObject)
IMPLEMENT_DYNAMIC(CDC, CObject)

namespace {
// Guards the three maps below. It is not recursive, so code that holds it must not call Attach,
// Detach, DeleteObject or FromHandle.
std::mutex g_gdiLock;
// Temporary wrappers handed out by FromHandle; they never delete the handle they wrap.
std::unordered_map<HGDIOBJ, CGdiObject*>& GdiTemps()
{
    static std::unordered_map<HGDIOBJ, CGdiObject*> m;
    return m;
}
std::unordered_map<HDC, CDC*>& DcTemps()
{
    static std::unordered_map<HDC, CDC*> m;
    return m;
}
// Owning wrappers by handle: Attach adds them, Detach removes them. Being built on first use, the
// map also serves wrappers set up during static initialization.
std::unordered_map<HGDIOBJ, CGdiObject*>& GdiPermanent()
{
    static std::unordered_map<HGDIOBJ, CGdiObject*> m;
    return m;
}
}  // namespace

// Pointers obtained from either FromHandle are invalid after this call, so they must not be
// stored.
void AfxDeleteTempGdiMaps()
{
    std::unordered_map<HGDIOBJ, CGdiObject*> gdi;
    std::unordered_map<HDC, CDC*> dcs;
    {
        std::lock_guard<std::mutex> g(g_gdiLock);
        // The maps are emptied under the lock but the wrappers are deleted after it is released,
        // so their destructors are free to take it.
        gdi.swap(GdiTemps());
        dcs.swap(DcTemps());
    }
    for (auto& kv : gdi) {
        kv.second->m_hObject = nullptr;  // a temporary wrapper never deletes its handle
        delete kv.second;
    }
    for (auto& kv : dcs) {
        kv.second->m_hDC = kv.second->m_hAttribDC = nullptr;
        delete kv.second;
    }
}

// All typed wrappers (CFont, CBrush, ...) add no data to CGdiObject, so one temporary serves them all.
CGdiObject* CGdiObject::FromHandle(HGDIOBJ h)
{
    if (!h) return nullptr;
    std::lock_guard<std::mutex> g(g_gdiLock);
    // The owning wrapper wins, so callers get the real object back instead of a second one for the
    // same handle.
    auto p = GdiPermanent().find(h);
    if (p != GdiPermanent().end()) return p->second;
    auto& temps = GdiTemps();
    auto it = temps.find(h);
    if (it != temps.end()) return it->second;
    CGdiObject* o = new CGdiObject;
    o->m_hObject = h;
    temps.emplace(h, o);
    return o;
}

// Takes ownership of h. A null handle returns FALSE before the old object is touched, so a failed
// creation leaves the previous object in place. DeleteObject runs before the lock is taken because
// it takes the same lock.
BOOL CGdiObject::Attach(HGDIOBJ h)
{
    if (!h) return FALSE;
    DeleteObject();
    m_hObject = h;
    std::lock_guard<std::mutex> g(g_gdiLock);
    GdiPermanent()[h] = this;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach()
{
    HGDIOBJ h = m_hObject;
    if (h) {
        std::lock_guard<std::mutex> g(g_gdiLock);
        auto it = GdiPermanent().find(h);
        // Another wrapper may have attached the same handle since; its entry has to stay.
        if (it != GdiPermanent().end() && it->second == this) GdiPermanent().erase(it);
    }
    m_hObject = nullptr;
    return h;
}

BOOL CGdiObject::DeleteObject()
{
    if (!m_hObject) return FALSE;
    // The answer is kept in a local so that the lock is released before Detach takes it again.
    bool temp;
    {
        std::lock_guard<std::mutex> g(g_gdiLock);
        auto it = GdiTemps().find(m_hObject);
        temp = it != GdiTemps().end() && it->second == this;
    }
    if (temp) {  // a temporary wrapper does not own its handle
        m_hObject = nullptr;
        return FALSE;
    }
    // Detach removes the map entry before GDI frees the handle, as GDI may reuse the value for a
    // new object.
    return ::DeleteObject(Detach());
}

BOOL CGdiObject::CreateStockObject(int nIndex)
{
    // Stock objects are never deleted: keep the handle outside the owned map.
    DeleteObject();
    m_hObject = ::GetStockObject(nIndex);
    return m_hObject != nullptr;
}

BOOL CBrush::CreatePatternBrush(CBitmap* pBitmap) { return Attach(::CreatePatternBrush((HBITMAP)pBitmap->m_hObject)); }

BOOL CFont::CreatePointFontIndirect(const LOGFONTW* lpLogFont, CDC* pDC)
{
    HDC hDC = pDC ? pDC->m_hDC : ::GetDC(nullptr);
    // Works on a copy, so the caller's structure keeps its tenths of a point.
    LOGFONTW lf = *lpLogFont;
    // lfHeight holds tenths of a point here.
    POINT pt{0, MulDiv(::GetDeviceCaps(hDC, LOGPIXELSY), lf.lfHeight, 720)};
    // 720 is 72 points per inch times ten: at 96 dpi a height of 100 gives 96 * 100 / 720, rounded
    // to 13 pixels. Converting the origin as well and subtracting it removes any shift of the
    // mapping.
    POINT ptOrg{0, 0};
    ::DPtoLP(hDC, &pt, 1);
    ::DPtoLP(hDC, &ptOrg, 1);
    // A negative height asks for the character height rather than the cell height.
    lf.lfHeight = -abs(pt.y - ptOrg.y);
    if (!pDC) ::ReleaseDC(nullptr, hDC);
    return CreateFontIndirect(&lf);
}

BOOL CFont::CreatePointFont(int nPointSize, LPCWSTR lpszFaceName, CDC* pDC)
{
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfHeight = nPointSize;
    if (lpszFaceName) lstrcpynW(lf.lfFaceName, lpszFaceName, LF_FACESIZE);
    return CreatePointFontIndirect(&lf, pDC);
}

BOOL CBitmap::LoadBitmap(LPCWSTR lpszResourceName)
{
    HBITMAP h = ::LoadBitmapW(AfxGetResourceHandle(), lpszResourceName);
    // A separate resource module may lack the bitmap, so the program's own module is tried next.
    if (!h && AfxGetResourceHandle() != AfxGetInstanceHandle()) h = ::LoadBitmapW(AfxGetInstanceHandle(), lpszResourceName);
    return Attach(h);
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight)
{
    return Attach(::CreateCompatibleBitmap(pDC->m_hDC, nWidth, nHeight));
}

// ---------------------------------------------------------------- device contexts
CDC* CDC::FromHandle(HDC hDC)
{
    if (!hDC) return nullptr;
    std::lock_guard<std::mutex> g(g_gdiLock);
    auto& temps = DcTemps();
    auto it = temps.find(hDC);
    if (it != temps.end()) return it->second;
    CDC* p = new CDC;
    p->m_hDC = p->m_hAttribDC = hDC;
    temps.emplace(hDC, p);
    return p;
}

// Unlike CGdiObject::Attach this neither releases a previous handle nor enters a map.
BOOL CDC::Attach(HDC hDC)
{
    if (!hDC) return FALSE;
    m_hDC = m_hAttribDC = hDC;
    return TRUE;
}

HDC CDC::Detach()
{
    HDC h = m_hDC;
    m_hDC = m_hAttribDC = nullptr;
    return h;
}

CWnd* CDC::GetWindow() const { return CWnd::FromHandle(::WindowFromDC(m_hDC)); }

CSize CDC::GetTextExtent(LPCWSTR lpszString, int nCount) const
{
    SIZE sz{};
    ::GetTextExtentPoint32W(m_hDC, lpszString, nCount, &sz);
    return CSize(sz);
}

void CDC::FillSolidRect(LPCRECT lpRect, COLORREF clr)
{
    // An opaque text output without text paints the rectangle in the background colour, so no
    // brush is needed. The old colour is restored for later text.
    COLORREF old = ::SetBkColor(m_hDC, clr);
    ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, lpRect, nullptr, 0, nullptr);
    ::SetBkColor(m_hDC, old);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF clr)
{
    RECT r{x, y, x + cx, y + cy};
    FillSolidRect(&r, clr);
}

void CDC::Draw3dRect(int x, int y, int cx, int cy, COLORREF clrTopLeft, COLORREF clrBottomRight)
{
    // The negative sizes run back from the far edge. For x 10 and cx 5 the top line covers 10 to
    // 13 and the right strip lies between 15 and 14, so the top right corner takes clrBottomRight.
    FillSolidRect(x, y, cx - 1, 1, clrTopLeft);
    FillSolidRect(x, y, 1, cy - 1, clrTopLeft);
    FillSolidRect(x + cx, y, -1, cy, clrBottomRight);
    FillSolidRect(x, y + cy, cx, -1, clrBottomRight);
}

void CDC::Draw3dRect(LPCRECT lpRect, COLORREF clrTopLeft, COLORREF clrBottomRight)
{
    Draw3dRect(lpRect->left, lpRect->top, lpRect->right - lpRect->left, lpRect->bottom - lpRect->top, clrTopLeft,
               clrBottomRight);
}

BOOL CDC::GradientFill(TRIVERTEX* pVertices, ULONG nVertices, void* pMesh, ULONG nMeshElements, DWORD dwMode)
{
    return ::GradientFill(m_hDC, pVertices, nVertices, pMesh, nMeshElements, dwMode);
}

// BeginPaint belongs to WM_PAINT handling; m_ps is kept because EndPaint needs the same structure.
CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd->m_hWnd)
{
    Attach(::BeginPaint(m_hWnd, &m_ps));
}

CPaintDC::~CPaintDC()
{
    ::EndPaint(m_hWnd, &m_ps);
    // The handle is no longer valid after EndPaint, so the base class must not see it.
    Detach();
}

CClientDC::CClientDC(CWnd* pWnd) : m_hWnd(pWnd->GetSafeHwnd()) { Attach(::GetDC(m_hWnd)); }

// Detach supplies the handle and clears it in one step, leaving nothing for the base destructor.
CClientDC::~CClientDC() { ::ReleaseDC(m_hWnd, Detach()); }

CWindowDC::CWindowDC(CWnd* pWnd) : m_hWnd(pWnd->GetSafeHwnd()) { Attach(::GetWindowDC(m_hWnd)); }

CWindowDC::~CWindowDC() { ::ReleaseDC(m_hWnd, Detach()); }
