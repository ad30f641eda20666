// OLE drag and drop: a data source with cached global data, the drop source of the drag loop and
// the drop target that passes a window's drag events to its view.
#include "afxole.h"

#include <shlobj.h>

#include <vector>

// ---------------------------------------------------------------- data objects
void COleDataObject::Attach(LPDATAOBJECT lpDataObject, BOOL bAutoRelease)
{
    // The previous object is let go under its own m_bAutoRelease before that flag is overwritten.
    Release();
    m_lpDataObject = lpDataObject;
    m_bAutoRelease = bAutoRelease;
}

// Hands the pointer over without releasing it; a reference held through m_bAutoRelease passes to
// the caller.
LPDATAOBJECT COleDataObject::Detach()
{
    LPDATAOBJECT p = m_lpDataObject;
    m_lpDataObject = nullptr;
    return p;
}

void COleDataObject::Release()
{
    // A borrowed pointer is merely forgotten; an owned one gives its reference back.
    if (m_lpDataObject && m_bAutoRelease) m_lpDataObject->Release();
    m_lpDataObject = nullptr;
}

LPDATAOBJECT COleDataObject::GetIDataObject(BOOL bAddRef) const
{
    // With bAddRef the caller gets a reference of its own to release; without it the pointer is
    // borrowed.
    if (m_lpDataObject && bAddRef) m_lpDataObject->AddRef();
    return m_lpDataObject;
}

static FORMATETC MakeFormat(CLIPFORMAT cf, LPFORMATETC lpFormatEtc)
{
    // A caller's FORMATETC is used whole and cf is then ignored. The default asks for the content,
    // undivided (-1), in global memory.
    if (lpFormatEtc) return *lpFormatEtc;
    FORMATETC fe{cf, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return fe;
}

BOOL COleDataObject::IsDataAvailable(CLIPFORMAT cfFormat, LPFORMATETC lpFormatEtc) const
{
    if (!m_lpDataObject) return FALSE;
    FORMATETC fe = MakeFormat(cfFormat, lpFormatEtc);
    // Compared with S_OK, since a success code such as S_FALSE must not count as available.
    return m_lpDataObject->QueryGetData(&fe) == S_OK;
}

// On success the medium belongs to the caller, who has to release it with ReleaseStgMedium.
BOOL COleDataObject::GetData(CLIPFORMAT cfFormat, LPSTGMEDIUM lpStgMedium, LPFORMATETC lpFormatEtc) const
{
    if (!m_lpDataObject) return FALSE;
    FORMATETC fe = MakeFormat(cfFormat, lpFormatEtc);
    return SUCCEEDED(m_lpDataObject->GetData(&fe, lpStgMedium));
}

// Returns a block the caller must free, or null if the format is missing, the medium is no global
// memory or the allocation fails.
HGLOBAL COleDataObject::GetGlobalData(CLIPFORMAT cfFormat, LPFORMATETC lpFormatEtc) const
{
    STGMEDIUM stg{};
    if (!GetData(cfFormat, &stg, lpFormatEtc)) return nullptr;
    if (stg.tymed != TYMED_HGLOBAL || !stg.hGlobal) {
        ::ReleaseStgMedium(&stg);
        return nullptr;
    }
    // The medium may belong to the source: hand out a copy.
    SIZE_T n = ::GlobalSize(stg.hGlobal);
    // A movable block of size zero would be created as discarded and could not be locked, so at
    // least one byte is requested.
    HGLOBAL copy = ::GlobalAlloc(GMEM_MOVEABLE, n ? n : 1);
    if (copy) {
        void* dst = ::GlobalLock(copy);
        const void* src = ::GlobalLock(stg.hGlobal);
        if (dst && src) memcpy(dst, src, n);
        if (src) ::GlobalUnlock(stg.hGlobal);
        if (dst) ::GlobalUnlock(copy);
    }
    ::ReleaseStgMedium(&stg);
    return copy;
}

// ---------------------------------------------------------------- drop source
SCODE COleDropSource::QueryContinueDrag(BOOL bEscapePressed, DWORD dwKeyState)
{
    // Escape is tested first and wins over a button released at the same moment. With MK_LBUTTON
    // in m_dwButtonDrop, the drag goes on while that bit is set and drops once it is gone.
    if (bEscapePressed) return DRAGDROP_S_CANCEL;
    if (!(dwKeyState & m_dwButtonDrop)) return DRAGDROP_S_DROP;
    return S_OK;
}

// Leaves the choice of cursor to OLE.
SCODE COleDropSource::GiveFeedback(DROPEFFECT) { return DRAGDROP_S_USEDEFAULTCURSORS; }

namespace {

// Presents a COleDropSource to OLE as IDropSource for one drag loop. The counter satisfies the
// interface and does not control the lifetime.
class DropSourceCom : public IDropSource {
public:
    explicit DropSourceCom(COleDropSource* p) : m_p(p) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IDropSource) {
            *ppv = static_cast<IDropSource*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_ref; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_ref; }  // lives on the caller's stack
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL fEscapePressed, DWORD grfKeyState) override
    {
        return m_p->QueryContinueDrag(fEscapePressed, grfKeyState);
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD dwEffect) override { return m_p->GiveFeedback(dwEffect); }

private:
    COleDropSource* m_p;
    ULONG m_ref = 1;
};

// One cached format with its block. The list owns hGlobal, which is freed by Clear or when
// CacheGlobalData replaces it.
struct CachedData {
    FORMATETC fe;
    HGLOBAL hGlobal;
};

// The data object of a COleDataSource: reference-counted, as OLE may keep it after the drag.
class DataObjectCom final : public IDataObject {
public:
    // CacheGlobalData fills this list directly, with at most one entry per clipboard format.
    std::vector<CachedData> items;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IDataObject) {
            *ppv = static_cast<IDataObject*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)::InterlockedIncrement(&m_ref); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG n = ::InterlockedDecrement(&m_ref);
        // The private destructor leaves Release as the way to end the object, so it can't be
        // deleted under a holder.
        if (n == 0) delete this;
        return (ULONG)n;
    }
    // Matches by clipboard format and requires that the request accepts global memory and wants
    // the content aspect. TYMED_HGLOBAL | TYMED_ISTREAM matches, TYMED_ISTREAM alone does not. The
    // result points into items and is valid until the list changes; callers test fe for null
    // first.
    const CachedData* Find(const FORMATETC* fe) const
    {
        for (const CachedData& c : items)
            if (c.fe.cfFormat == fe->cfFormat && (fe->tymed & TYMED_HGLOBAL) && (fe->dwAspect == DVASPECT_CONTENT))
                return &c;
        return nullptr;
    }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* fe, STGMEDIUM* stg) override
    {
        if (!fe || !stg) return E_INVALIDARG;
        const CachedData* c = Find(fe);
        if (!c) return DV_E_FORMATETC;
        SIZE_T n = ::GlobalSize(c->hGlobal);
        // Each receiver gets its own copy, so the cached block can be served again and stays with
        // this object. One byte is the minimum, as a movable block of size zero can't be locked.
        HGLOBAL copy = ::GlobalAlloc(GMEM_MOVEABLE, n ? n : 1);
        if (!copy) return E_OUTOFMEMORY;
        void* dst = ::GlobalLock(copy);
        const void* src = ::GlobalLock(c->hGlobal);
        if (dst && src) memcpy(dst, src, n);
        if (src) ::GlobalUnlock(c->hGlobal);
        if (dst) ::GlobalUnlock(copy);
        stg->tymed = TYMED_HGLOBAL;
        stg->hGlobal = copy;
        // A null pUnkForRelease tells the receiver that ReleaseStgMedium should free the block
        // itself.
        stg->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* fe) override
    {
        if (!fe) return E_INVALIDARG;
        return Find(fe) ? S_OK : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override
    {
        // The returned code says the format is equivalent to the one asked for; it goes with a
        // null target device.
        if (out) out->ptd = nullptr;
        return DATA_S_SAMEFORMATETC;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD dir, IEnumFORMATETC** ppenum) override
    {
        // Only reading is offered; SetData is not implemented, so there are no formats to list for
        // the other direction.
        if (dir != DATADIR_GET) return E_NOTIMPL;
        std::vector<FORMATETC> fes;
        // Listed in the order the formats were first cached; replacing a block keeps its place.
        for (const CachedData& c : items) fes.push_back(c.fe);
        return ::SHCreateStdEnumFmtEtc((UINT)fes.size(), fes.empty() ? nullptr : fes.data(), ppenum);
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

    void Clear()
    {
        for (CachedData& c : items) ::GlobalFree(c.hGlobal);
        items.clear();
    }

private:
    ~DataObjectCom() { Clear(); }
    LONG m_ref = 1;
};

}  // namespace

// Keeps the COM class out of the public class. obj carries one reference owned by the data source.
struct COleDataSource::Impl {
    DataObjectCom* obj;
};

// The count of a new DataObjectCom starts at 1, and that is the reference held here, so no AddRef
// follows.
COleDataSource::COleDataSource() : m_pImpl(new Impl{new DataObjectCom}) {}

COleDataSource::~COleDataSource()
{
    // Releases instead of deleting: if OLE or a receiver still holds the object, it lives on with
    // its cached data.
    m_pImpl->obj->Release();
    delete m_pImpl;
}

// Takes ownership of hGlobal, so the caller must not free it afterwards. A null handle is ignored
// and leaves an existing entry alone.
void COleDataSource::CacheGlobalData(CLIPFORMAT cfFormat, HGLOBAL hGlobal, LPFORMATETC lpFormatEtc)
{
    if (!hGlobal) return;
    FORMATETC fe = MakeFormat(cfFormat, lpFormatEtc);
    for (CachedData& c : m_pImpl->obj->items) {
        // The same format replaces the old block, because Find returns the first match and would
        // not reach a second entry. The FORMATETC stored at first stays in use.
        if (c.fe.cfFormat == fe.cfFormat) {
            ::GlobalFree(c.hGlobal);
            c.hGlobal = hGlobal;
            return;
        }
    }
    m_pImpl->obj->items.push_back(CachedData{fe, hGlobal});
}

// The data object itself remains, so a holder of its pointer finds no formats until new data is
// cached.
void COleDataSource::Empty() { m_pImpl->obj->Clear(); }

// No reference is added; whoever keeps the pointer beyond this data source needs an AddRef.
LPDATAOBJECT COleDataSource::GetDataObject() const { return m_pImpl->obj; }

DROPEFFECT COleDataSource::DoDragDrop(DWORD dwEffects, LPCRECT, COleDropSource* pDropSource)
{
    COleDropSource defaultSource;
    // DoDragDrop returns after the drag has ended, so both source objects can live on this stack
    // frame.
    DropSourceCom source(pDropSource ? pDropSource : &defaultSource);
    DWORD effect = DROPEFFECT_NONE;
    HRESULT hr = ::DoDragDrop(m_pImpl->obj, &source, dwEffects, &effect);
    // The effect counts for a completed drop; a cancelled drag or an error is reported as none.
    return hr == DRAGDROP_S_DROP ? effect : DROPEFFECT_NONE;
}

// ---------------------------------------------------------------- drop target
namespace {
// Receives OLE's calls for one COleDropTarget, converts the point and limits the answer to what
// the source allows. It is a member of Impl and is not deleted through Release.
class DropTargetCom : public IDropTarget {
public:
    explicit DropTargetCom(COleDropTarget* p) : m_p(p) {}
    // The dragged object, held from DragEnter until DragLeave or Drop, because OLE does not pass
    // it to DragOver.
    COleDataObject data;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IDropTarget) {
            *ppv = static_cast<IDropTarget*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives as long as its COleDropTarget; Revoke drops OLE's references first.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    CPoint ClientPoint(POINTL pt) const
    {
        CPoint p(pt.x, pt.y);
        // OLE reports screen coordinates and the views expect client ones. Without a window the
        // point is left unconverted.
        if (m_p->GetWindow()) ::ScreenToClient(m_p->GetWindow()->m_hWnd, &p);
        return p;
    }
    // Keeps the effects the source allows: an answer of copy and move (3) with only move (2)
    // allowed gives 2, and copy (1) gives none.
    static DWORD Limit(DROPEFFECT effect, DWORD allowed) { return (effect & allowed) ? (effect & allowed) : DROPEFFECT_NONE; }

    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* pDataObj, DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) override
    {
        // Attach with TRUE releases the object later, so a reference is added to balance that.
        pDataObj->AddRef();
        data.Attach(pDataObj, TRUE);
        // On entry the value holds the effects the source allows, and on return the chosen one, so
        // it is saved before being overwritten.
        DWORD allowed = *pdwEffect;
        *pdwEffect = Limit(m_p->OnDragEnter(m_p->GetWindow(), &data, grfKeyState, ClientPoint(pt)), allowed);
        m_lastEffect = *pdwEffect;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) override
    {
        DWORD allowed = *pdwEffect;
        *pdwEffect = Limit(m_p->OnDragOver(m_p->GetWindow(), &data, grfKeyState, ClientPoint(pt)), allowed);
        m_lastEffect = *pdwEffect;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override
    {
        // The window is told first, while the object in data is still available.
        m_p->OnDragLeave(m_p->GetWindow());
        data.Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* pDataObj, DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) override
    {
        // The new reference is taken before Attach releases the one from DragEnter, so the object
        // survives when both are the same.
        pDataObj->AddRef();
        data.Attach(pDataObj, TRUE);
        DWORD allowed = *pdwEffect;
        CPoint point = ClientPoint(pt);
        // The last drag-over answer decides the effect, as the user saw it.
        DROPEFFECT effect = Limit(m_p->OnDragOver(m_p->GetWindow(), &data, grfKeyState, point), allowed);
        // OnDropEx is asked first and sees both the chosen effect and the allowed ones. An answer
        // of -1 means it did not handle the drop; then OnDrop is tried, provided the effect is not
        // none, and its FALSE becomes none.
        DROPEFFECT done = m_p->OnDropEx(m_p->GetWindow(), &data, effect, allowed, point);
        if (done == (DROPEFFECT)-1) done = (effect != DROPEFFECT_NONE && m_p->OnDrop(m_p->GetWindow(), &data, effect, point)) ? effect : DROPEFFECT_NONE;
        // OLE ends a drag with either Drop or DragLeave, not both, so the window's leave handling
        // is run here too.
        m_p->OnDragLeave(m_p->GetWindow());
        data.Release();
        *pdwEffect = done;
        return S_OK;
    }

private:
    COleDropTarget* m_p;
    DWORD m_lastEffect = DROPEFFECT_NONE;
};
}  // namespace

struct COleDropTarget::Impl {
    DropTargetCom com;
};

COleDropTarget::COleDropTarget() : m_pImpl(new Impl{DropTargetCom(this)}) {}

COleDropTarget::~COleDropTarget()
{
    // OLE holds a pointer to the object inside m_pImpl, so the registration has to go before the
    // memory does.
    Revoke();
    delete m_pImpl;
}

BOOL COleDropTarget::Register(CWnd* pWnd)
{
    // One target serves one window at a time; a second Register fails until Revoke has run.
    if (!pWnd || !pWnd->m_hWnd || m_pWnd) return FALSE;
    if (FAILED(::RegisterDragDrop(pWnd->m_hWnd, &m_pImpl->com))) return FALSE;
    // Set after success, so Revoke does nothing for a registration that failed.
    m_pWnd = pWnd;
    return TRUE;
}

void COleDropTarget::Revoke()
{
    if (!m_pWnd) return;
    // The window may be destroyed already, and then there is nothing to revoke. The CWnd object
    // itself must still exist, as its handle is read here.
    if (::IsWindow(m_pWnd->m_hWnd)) ::RevokeDragDrop(m_pWnd->m_hWnd);
    m_pWnd = nullptr;
}

DROPEFFECT COleDropTarget::OnDragEnter(CWnd* pWnd, COleDataObject* pDataObject, DWORD dwKeyState, CPoint point)
{
    // Windows that are not views refuse the drag. A class derived from COleDropTarget can override
    // these handlers to serve other windows.
    CView* v = dynamic_cast<CView*>(pWnd);
    return v ? v->OnDragEnter(pDataObject, dwKeyState, point) : DROPEFFECT_NONE;
}

DROPEFFECT COleDropTarget::OnDragOver(CWnd* pWnd, COleDataObject* pDataObject, DWORD dwKeyState, CPoint point)
{
    CView* v = dynamic_cast<CView*>(pWnd);
    return v ? v->OnDragOver(pDataObject, dwKeyState, point) : DROPEFFECT_NONE;
}

void COleDropTarget::OnDragLeave(CWnd* pWnd)
{
    if (CView* v = dynamic_cast<CView*>(pWnd)) v->OnDragLeave();
}

BOOL COleDropTarget::OnDrop(CWnd* pWnd, COleDataObject* pDataObject, DROPEFFECT dropEffect, CPoint point)
{
    CView* v = dynamic_cast<CView*>(pWnd);
    return v ? v->OnDrop(pDataObject, dropEffect, point) : FALSE;
}

DROPEFFECT COleDropTarget::OnDropEx(CWnd* pWnd, COleDataObject* pDataObject, DROPEFFECT dropDefault, DROPEFFECT dropList,
                                    CPoint point)
{
    CView* v = dynamic_cast<CView*>(pWnd);
    // For a window that is no view, -1 sends Drop on to OnDrop.
    return v ? v->OnDropEx(pDataObject, dropDefault, dropList, point) : (DROPEFFECT)-1;
}

// ---------------------------------------------------------------- CF_HDROP blocks
HGLOBAL OrvBuildDropFiles(const CStringArray& paths)
{
    // DROPFILES: pFiles (offset of the list), pt, fNC, fWide; 20 bytes on both targets.
    const SIZE_T header = 20;
    // Starts with the extra terminator that ends the list; each path adds its length and its own
    // null. Paths of 4 and 5 characters need 1 + 5 + 6 = 12 characters, so 20 + 24 = 44 bytes.
    SIZE_T chars = 1;
    for (INT_PTR i = 0; i < paths.GetSize(); ++i) chars += (SIZE_T)paths[i].GetLength() + 1;
    // Zeroed memory leaves the drop point and the fNC flag at 0, so two header fields are enough
    // to write.
    HGLOBAL h = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, header + chars * sizeof(wchar_t));
    if (!h) return nullptr;
    BYTE* p = static_cast<BYTE*>(::GlobalLock(h));
    if (!p) {
        ::GlobalFree(h);
        return nullptr;
    }
    // Writes a DWORD low byte first, the order in which Windows reads the header.
    auto put32 = [p](SIZE_T off, DWORD v) {
        p[off] = (BYTE)v;
        p[off + 1] = (BYTE)(v >> 8);
        p[off + 2] = (BYTE)(v >> 16);
        p[off + 3] = (BYTE)(v >> 24);
    };
    put32(0, (DWORD)header);  // pFiles
    // Nonzero marks the list as wide characters.
    put32(16, 1);             // fWide
    wchar_t* out = reinterpret_cast<wchar_t*>(p + header);
    for (INT_PTR i = 0; i < paths.GetSize(); ++i) {
        int n = paths[i].GetLength();
        memcpy(out, (LPCWSTR)paths[i], (size_t)n * sizeof(wchar_t));
        out += n;
        *out++ = 0;
    }
    *out = 0;
    ::GlobalUnlock(h);
    // The block passes to the caller, who frees it or hands it to an owner such as
    // CacheGlobalData.
    return h;
}

// Replaces the contents of paths. FALSE means there was no block or it could not be locked; a
// block without a usable list gives TRUE and an empty array.
BOOL OrvReadDropFiles(HGLOBAL hDrop, CStringArray& paths)
{
    paths.RemoveAll();
    if (!hDrop) return FALSE;
    // One pass over the block: DragQueryFileW walks it from the start for every index, which
    // makes a drop of tens of thousands of files take seconds.
    const SIZE_T size = ::GlobalSize(hDrop);
    const BYTE* p = static_cast<const BYTE*>(::GlobalLock(hDrop));
    if (!p) return FALSE;
    const DROPFILES* df = reinterpret_cast<const DROPFILES*>(p);
    // The list offset comes from the block itself, so it has to lie behind the header and inside
    // the block before it is used.
    if (size < sizeof(DROPFILES) || df->pFiles < sizeof(DROPFILES) || df->pFiles >= size) {
        ::GlobalUnlock(hDrop);
        return TRUE;  // no list: nothing dropped, as DragQueryFileW counts it
    }
    if (df->fWide) {
        const wchar_t* s = reinterpret_cast<const wchar_t*>(p + df->pFiles);
        // Counts whole characters that fit: 25 bytes after the offset give 12, and the odd byte is
        // ignored.
        const wchar_t* end = s + (size - df->pFiles) / sizeof(wchar_t);
        // An empty string ends the list, and so does the end of the block if the final null is
        // missing.
        while (s < end && *s) {
            const wchar_t* e = s;
            while (e < end && *e) ++e;
            paths.Add(CString(s, (int)(e - s)));
            s = e + 1;
        }
    } else {
        const char* s = reinterpret_cast<const char*>(p + df->pFiles);
        const char* end = reinterpret_cast<const char*>(p + size);
        while (s < end && *s) {
            const char* e = s;
            while (e < end && *e) ++e;
            // The first call measures and the second converts. The length is passed explicitly, so
            // n counts no terminator.
            const int n = ::MultiByteToWideChar(CP_ACP, 0, s, (int)(e - s), nullptr, 0);
            CString w;
            if (n > 0) {
                ::MultiByteToWideChar(CP_ACP, 0, s, (int)(e - s), w.GetBufferSetLength(n), n);
                w.ReleaseBuffer(n);
            }
            // A name that can't be converted is added as an empty string, which keeps the number
            // of entries equal to that in the block.
            paths.Add(w);
            s = e + 1;
        }
    }
    ::GlobalUnlock(hDrop);
    return TRUE;
}
