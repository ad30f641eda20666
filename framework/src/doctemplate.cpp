// Documents and the single-document template.
#include "afxwin.h"

// Links documents with their views, frames and template, and creates them from the runtime classes
// the template holds. CSingleDocTemplate::OpenDocumentFile leads the way: it reuses or creates the
// one document, loads or empties it, names it, finds or creates a frame and has that frame update
// its views. The links are plain pointers held on both sides, so whichever object goes first has
// to clear the pointers that lead to it.
IMPLEMENT_DYNAMIC(CDocument, CCmdTarget)
IMPLEMENT_DYNAMIC(CDocTemplate, CCmdTarget)
IMPLEMENT_DYNAMIC(CSingleDocTemplate, CDocTemplate)

BEGIN_MESSAGE_MAP(CDocument, CCmdTarget)
END_MESSAGE_MAP()

CDocument::CDocument() = default;

CDocument::~CDocument()
{
    // Views and frames that outlive the document must not reach it any more.
    for (POSITION pos = m_viewList.GetHeadPosition(); pos;) static_cast<CView*>(m_viewList.GetNext(pos))->m_pDocument = nullptr;
    for (POSITION pos = m_frameList.GetHeadPosition(); pos;) static_cast<CFrameWnd*>(m_frameList.GetNext(pos))->m_pDocument = nullptr;
    // The template lets go as well: CSingleDocTemplate clears m_pOnlyDoc here, so that the next
    // open creates a document instead of using the deleted one.
    if (m_pDocTemplate) m_pDocTemplate->RemoveDocument(this);
}

void CDocument::SetTitle(LPCWSTR lpszTitle)
{
    m_strTitle = lpszTitle;
    for (POSITION pos = m_frameList.GetHeadPosition(); pos;)
        static_cast<CFrameWnd*>(m_frameList.GetNext(pos))->OnUpdateFrameTitle(TRUE);
}

// The title becomes the part after the last backslash: C:\docs\a.txt gives a.txt. A path without a
// backslash is used whole.
void CDocument::SetPathName(LPCWSTR lpszPathName, BOOL)
{
    m_strPathName = lpszPathName;
    CString title = m_strPathName;
    int slash = title.ReverseFind(L'\\');
    if (slash >= 0) title = title.Mid(slash + 1);
    SetTitle(title);
}

void CDocument::AddView(CView* pView)
{
    // A view is listed once only. A second entry would survive RemoveView, which takes out a
    // single one.
    if (m_viewList.Find(pView)) return;
    m_viewList.AddTail(pView);
    pView->m_pDocument = this;
    OnChangedViewList();
}

void CDocument::RemoveView(CView* pView)
{
    POSITION pos = m_viewList.Find(pView);
    // A view that is not listed is left alone, so its pointer to another document is not cleared
    // by mistake.
    if (!pos) return;
    m_viewList.RemoveAt(pos);
    pView->m_pDocument = nullptr;
    OnChangedViewList();
}

void CDocument::OnChangedViewList() {}

void CDocument::UpdateAllViews(CView* pSender, LPARAM lHint, CObject* pHint)
{
    for (POSITION pos = m_viewList.GetHeadPosition(); pos;) {
        CView* v = static_cast<CView*>(m_viewList.GetNext(pos));
        // The sender is skipped because it already shows its own change; a null pSender updates
        // each view. pos has moved on by now, so a view may remove itself from the list in
        // OnUpdate.
        if (v != pSender) v->OnUpdate(pSender, lHint, pHint);
    }
}

BOOL CDocument::OnNewDocument()
{
    DeleteContents();
    m_strPathName.Empty();
    // Cleared after DeleteContents, so that emptying the document does not count as an edit.
    SetModifiedFlag(FALSE);
    return TRUE;
}

BOOL CDocument::OnOpenDocument(LPCWSTR lpszPathName)
{
    (void)lpszPathName;
    // No stored form: opening only starts afresh.
    DeleteContents();
    SetModifiedFlag(FALSE);
    return TRUE;
}

BOOL CDocument::OnSaveDocument(LPCWSTR) { SetModifiedFlag(FALSE); return TRUE; }

BOOL CDocument::CanCloseFrame(CFrameWnd*) { return SaveModified(); }

void CDocument::OnCloseDocument()
{
    // Frames showing the document's views go first (the application's main frame closes itself).
    BOOL bAutoDelete = m_bAutoDelete;
    // Held at FALSE while frames are destroyed: if that leads back into OnCloseDocument, the inner
    // call must not delete the object this loop is still using.
    m_bAutoDelete = FALSE;
    while (!m_viewList.IsEmpty()) {
        CView* v = static_cast<CView*>(m_viewList.GetHead());
        // The frame is looked up first, then the view is taken off the list, and only then is the
        // window destroyed. Each round thus shortens the list, even when no frame is destroyed,
        // and the dying view no longer points to the document.
        CFrameWnd* f = v->GetParentFrame();
        RemoveView(v);
        CWinApp* app = AfxGetApp();
        if (f && f->m_hWnd && !(app && app->m_pMainWnd == f)) f->DestroyWindow();
    }
    m_bAutoDelete = bAutoDelete;
    DeleteContents();
    // Nothing may touch a member after this, and callers must treat the pointer as gone.
    if (m_bAutoDelete) delete this;
}

// The document's own message map comes first; what it does not handle goes on to its template.
BOOL CDocument::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo)
{
    if (CCmdTarget::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
    return m_pDocTemplate && m_pDocTemplate->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

// ---------------------------------------------------------------- templates
CDocTemplate::CDocTemplate(UINT nIDResource, CRuntimeClass* pDocClass, CRuntimeClass* pFrameClass, CRuntimeClass* pViewClass)
    : m_nIDResource(nIDResource), m_pDocClass(pDocClass), m_pFrameClass(pFrameClass), m_pViewClass(pViewClass)
{
}

CDocTemplate::~CDocTemplate() = default;

void CDocTemplate::LoadTemplate()
{
    // Loaded once and then kept. GetDocString cuts its parts from this string.
    if (m_strDocStrings.IsEmpty()) m_strDocStrings.LoadString(m_nIDResource);
}

BOOL CDocTemplate::GetDocString(CString& rString, DocStringIndex index) const
{
    return AfxExtractSubString(rString, m_strDocStrings, (int)index);
}

void CDocTemplate::AddDocument(CDocument* pDoc) { pDoc->m_pDocTemplate = this; }

void CDocTemplate::RemoveDocument(CDocument* pDoc)
{
    // A document that has since moved to another template keeps that link.
    if (pDoc->m_pDocTemplate == this) pDoc->m_pDocTemplate = nullptr;
}

CDocument* CDocTemplate::CreateNewDocument()
{
    if (!m_pDocClass) return nullptr;
    CDocument* pDoc = dynamic_cast<CDocument*>(m_pDocClass->CreateObject());
    // Going through AddDocument also lets CSingleDocTemplate record the document in m_pOnlyDoc.
    if (pDoc) AddDocument(pDoc);
    return pDoc;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* pDoc, CFrameWnd* pOther)
{
    // Tells the frame which view class to create and which document to join it to. It lives on the
    // stack, so it is valid only until LoadFrame returns.
    CCreateContext context;
    context.m_pCurrentFrame = pOther;
    context.m_pCurrentDoc = pDoc;
    context.m_pNewViewClass = m_pViewClass;
    context.m_pNewDocTemplate = this;
    if (!m_pFrameClass) return nullptr;
    CFrameWnd* pFrame = dynamic_cast<CFrameWnd*>(m_pFrameClass->CreateObject());
    if (!pFrame) return nullptr;
    // A frame that fails to load has deleted itself already (PostNcDestroy).
    if (!pFrame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context)) return nullptr;
    return pFrame;
}

void CDocTemplate::InitialUpdateFrame(CFrameWnd* pFrame, CDocument* pDoc, BOOL bMakeVisible)
{
    pFrame->InitialUpdateFrame(pDoc, bMakeVisible);
}

void CDocTemplate::CloseAllDocuments(BOOL)
{
    // Closing a document can delete it and take it out of the template, so the pointers are copied
    // first and the loop never walks a list that changes under it.
    CPtrList docs;
    for (POSITION pos = GetFirstDocPosition(); pos;) docs.AddTail(GetNextDoc(pos));
    for (POSITION pos = docs.GetHeadPosition(); pos;) static_cast<CDocument*>(docs.GetNext(pos))->OnCloseDocument();
}

// Stops at the first document that refuses. Those before it have already been asked and may have
// been saved.
BOOL CDocTemplate::SaveAllModified()
{
    for (POSITION pos = GetFirstDocPosition(); pos;)
        if (!GetNextDoc(pos)->SaveModified()) return FALSE;
    return TRUE;
}

CSingleDocTemplate::CSingleDocTemplate(UINT nIDResource, CRuntimeClass* pDocClass, CRuntimeClass* pFrameClass,
                                       CRuntimeClass* pViewClass)
    : CDocTemplate(nIDResource, pDocClass, pFrameClass, pViewClass)
{
}

CSingleDocTemplate::~CSingleDocTemplate()
{
    if (m_pOnlyDoc) {
        CDocument* p = m_pOnlyDoc;
        // Both links are cut before the delete, so that ~CDocument does not call back into a
        // template that is being destroyed.
        m_pOnlyDoc = nullptr;
        p->m_pDocTemplate = nullptr;
        delete p;
    }
}

void CSingleDocTemplate::AddDocument(CDocument* pDoc)
{
    CDocTemplate::AddDocument(pDoc);
    m_pOnlyDoc = pDoc;
}

void CSingleDocTemplate::RemoveDocument(CDocument* pDoc)
{
    CDocTemplate::RemoveDocument(pDoc);
    // Only the current document clears the slot; removing any other leaves it as it is.
    if (m_pOnlyDoc == pDoc) m_pOnlyDoc = nullptr;
}

// A null path asks for a new document. Returns null if the user keeps the old document, or if
// creating or loading fails.
CDocument* CSingleDocTemplate::OpenDocumentFile(LPCWSTR lpszPathName, BOOL bMakeVisible)
{
    CWinApp* app = AfxGetApp();
    CDocument* pDoc = m_pOnlyDoc;
    CFrameWnd* pFrame = nullptr;
    BOOL bCreated = FALSE;
    if (pDoc) {
        // The one document is reused: it starts afresh in its existing frame.
        if (!pDoc->SaveModified()) return nullptr;
        // Stays null without an application or when its main window is no frame; a new frame is
        // then created further down.
        pFrame = app ? dynamic_cast<CFrameWnd*>(app->m_pMainWnd) : nullptr;
    } else {
        pDoc = CreateNewDocument();
        if (!pDoc) return nullptr;
        bCreated = TRUE;
    }
    BOOL ok = lpszPathName ? pDoc->OnOpenDocument(lpszPathName) : pDoc->OnNewDocument();
    if (!ok) {
        // Only a document made in this call is deleted. A reused one still belongs to its frame
        // and views.
        if (bCreated) delete pDoc;
        return nullptr;
    }
    if (lpszPathName) {
        // Sets the title too, so only the branch without a path has to find a name.
        pDoc->SetPathName(lpszPathName);
    } else {
        CString name;
        if (!GetDocString(name, docName) || name.IsEmpty()) name = L"Untitled";
        pDoc->SetTitle(name);
    }
    if (!pFrame) {
        pFrame = CreateNewFrame(pDoc, nullptr);
        if (!pFrame) {
            // Nothing would show the document, so it goes; its destructor also clears m_pOnlyDoc.
            delete pDoc;
            return nullptr;
        }
        // The first frame becomes the main window, which is where a later open looks for the frame
        // to reuse.
        if (app && !app->m_pMainWnd) app->m_pMainWnd = pFrame;
    }
    // Also runs for a reused frame, whose views still show the old contents.
    InitialUpdateFrame(pFrame, pDoc, bMakeVisible);
    return pDoc;
}
