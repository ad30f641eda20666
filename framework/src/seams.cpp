// Message boxes, common dialogs and the free-space query, each with its test seam.
#include "afxdlgs.h"
#include "orvfw_seams.h"

#include <shlobj.h>

#include <condition_variable>
#include <deque>
#include <set>
#include <map>
#include <mutex>

namespace orvfw {
namespace {

// Stands between the framework and the system's message boxes, file and folder dialogs and
// free-space query, so that tests can script the answers. Each wrapper asks its seam first: an
// enabled seam records the request and supplies the result, a disabled one lets the real system
// call run. One mutex guards the state of all four seams, which is reached through accessors
// called with it held. It is not recursive, so code that calls back into a seam must run with it
// free. The enabled flags are separate from scripts and records, so answers can be scripted before
// enabling and records read after disabling.
std::mutex g_seamLock;

struct MbState {
    bool enabled = false;
    // Answers by prompt id. They also serve boxes shown without an id, which Answer recognises by
    // the text of the string resource with that id.
    std::map<UINT, std::deque<int>> byId;
    // Answers for whichever box comes next. They take precedence over byId, and each is used once.
    std::deque<int> next;
    std::map<UINT, std::deque<std::function<void()>>> actions;
    std::vector<MessageBoxRecord> records;
    std::set<UINT> held;
    // Number of boxes now waiting in Answer because of a hold. A test can poll it through
    // OpenCount to learn that a box is up.
    int open = 0;
    // Counts calls of Release and Clear. A waiting box compares it with the value it saw on
    // opening, so a new Hold placed before the waiter wakes cannot keep that box up.
    unsigned releases = 0;
};
std::condition_variable g_mbReleased;
MbState& Mb()
{
    static MbState s;
    return s;
}

// Gives the button that the default-button flag selects, for boxes without a scripted answer.
// MB_YESNO with MB_DEFBUTTON2 gives set 4 and button 0x100 >> 8 = 1, so the answer is IDNO. The
// rows must stay in the numeric order of the MB_ types; rows with fewer than three buttons repeat
// the last one, so a flag beyond the real buttons still gives a valid answer.
int DefaultAnswer(UINT type)
{
    static const int sets[][3] = {
        {IDOK, IDOK, IDOK},             // MB_OK
        {IDOK, IDCANCEL, IDCANCEL},     // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE},   // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},        // MB_YESNOCANCEL
        {IDYES, IDNO, IDNO},            // MB_YESNO
        {IDRETRY, IDCANCEL, IDCANCEL},  // MB_RETRYCANCEL
        {IDCANCEL, IDTRYAGAIN, IDCONTINUE},  // MB_CANCELTRYCONTINUE
    };
    UINT set = type & MB_TYPEMASK;
    // An unknown type is treated as a plain OK box, and a fourth default button as the first,
    // which keeps both indexes inside the table.
    if (set > 6) set = 0;
    UINT button = (type & MB_DEFMASK) >> 8;
    if (button > 2) button = 0;
    return sets[set][button];
}

// The last answer stays in the queue and repeats: after scripting IDYES and IDNO, the answers are
// IDYES, IDNO, IDNO and so on. The queue must not be empty, which the callers check.
int TakeAnswer(std::deque<int>& q)
{
    int a = q.front();
    if (q.size() > 1) q.pop_front();
    return a;
}

}  // namespace

void MessageBoxSeam::Enable() { std::lock_guard<std::mutex> g(g_seamLock); Mb().enabled = true; }
// Boxes that are already held keep waiting; only Release or Clear lets them go.
void MessageBoxSeam::Disable() { std::lock_guard<std::mutex> g(g_seamLock); Mb().enabled = false; }
bool MessageBoxSeam::IsEnabled() { std::lock_guard<std::mutex> g(g_seamLock); return Mb().enabled; }
void MessageBoxSeam::Script(UINT nIDPrompt, int answer) { std::lock_guard<std::mutex> g(g_seamLock); Mb().byId[nIDPrompt].push_back(answer); }
void MessageBoxSeam::ScriptNext(int answer) { std::lock_guard<std::mutex> g(g_seamLock); Mb().next.push_back(answer); }
// Queues an action for one showing of the prompt. Actions for the same prompt run in order, one
// per box, and unlike scripted answers the last one does not repeat.
void MessageBoxSeam::OnShow(UINT nIDPrompt, std::function<void()> action)
{
    std::lock_guard<std::mutex> g(g_seamLock);
    Mb().actions[nIDPrompt].push_back(std::move(action));
}

std::vector<MessageBoxRecord> MessageBoxSeam::Records()
{
    std::lock_guard<std::mutex> g(g_seamLock);
    return Mb().records;
}

// Applies to boxes that reach the hold check from now on, and lasts until Release or Clear, which
// drop the holds of all prompts together.
void MessageBoxSeam::Hold(UINT nIDPrompt)
{
    std::lock_guard<std::mutex> g(g_seamLock);
    Mb().held.insert(nIDPrompt);
}

// The counter must change under the lock before the notification, because it is what the waiting
// boxes test; emptying held alone would not wake them.
void MessageBoxSeam::Release()
{
    std::lock_guard<std::mutex> g(g_seamLock);
    Mb().held.clear();
    ++Mb().releases;
    g_mbReleased.notify_all();
}

int MessageBoxSeam::OpenCount()
{
    std::lock_guard<std::mutex> g(g_seamLock);
    return Mb().open;
}

// Also lets held boxes go, so that no thread stays blocked by a test that has ended. The enabled
// flag is kept, and open is left to the waiting boxes, which count themselves out.
void MessageBoxSeam::Clear()
{
    std::lock_guard<std::mutex> g(g_seamLock);
    Mb().held.clear();
    ++Mb().releases;
    g_mbReleased.notify_all();
    Mb().byId.clear();
    Mb().next.clear();
    Mb().actions.clear();
    Mb().records.clear();
}

// Works in three steps: collect and load the texts of the scripted prompts, run a matching action,
// then choose, record and return the answer. The lock is given up between the steps, so the maps
// are searched again each time and no iterator is carried over.
int MessageBoxSeam::Answer(HWND hOwner, LPCWSTR text, LPCWSTR caption, UINT type, UINT nIDPrompt)
{
    // The string texts are loaded outside the lock (LoadString may need the loader lock).
    std::vector<std::pair<UINT, CString>> scripted;
    std::map<UINT, CString> actionTexts;
    {
        std::lock_guard<std::mutex> g(g_seamLock);
        for (auto& kv : Mb().byId) scripted.emplace_back(kv.first, CString());
        // Indexing creates an empty entry for each id; the text is loaded into it after the lock
        // is free.
        for (auto& kv : Mb().actions) actionTexts[kv.first];
    }
    for (auto& s : scripted) s.second.LoadString(s.first);
    for (auto& a : actionTexts) a.second.LoadString(a.first);

    // The action runs unlocked: it may move a disc or script further boxes.
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> g(g_seamLock);
        auto& actions = Mb().actions;
        // An action for the box's own id is preferred. Without one, the first action in id order
        // whose string occurs in the box's text is taken.
        auto it = nIDPrompt ? actions.find(nIDPrompt) : actions.end();
        if (it == actions.end() || it->second.empty()) {
            it = actions.end();
            const CString body(text ? text : L"");
            for (auto at = actions.begin(); at != actions.end(); ++at) {
                const CString& t = actionTexts[at->first];
                // An empty string is found at position 0 of any text, so a prompt whose string is
                // empty must be skipped or it would match every box.
                if (!at->second.empty() && !t.IsEmpty() && body.Find(t) >= 0) {
                    it = at;
                    break;
                }
            }
        }
        if (it != actions.end()) {
            // Taken out of the queue before it runs, so a box that the action itself opens gets
            // the next action and not this one again.
            action = std::move(it->second.front());
            it->second.pop_front();
        }
    }
    if (action) action();

    // The answer is chosen only after the action has run, so an answer the action scripts already
    // applies to this box. The order is: next, the box's own id, a text match, then the default
    // button.
    std::lock_guard<std::mutex> g(g_seamLock);
    MbState& st = Mb();
    int answer = 0;
    bool found = false;
    if (!st.next.empty()) {
        answer = st.next.front();
        st.next.pop_front();
        found = true;
    }
    if (!found && nIDPrompt) {
        auto it = st.byId.find(nIDPrompt);
        if (it != st.byId.end() && !it->second.empty()) {
            answer = TakeAnswer(it->second);
            found = true;
        }
    }
    if (!found && text) {
        CString body(text);
        for (auto& s : scripted) {
            if (s.second.IsEmpty() || body.Find(s.second) < 0) continue;
            auto it = st.byId.find(s.first);
            if (it != st.byId.end() && !it->second.empty()) {
                answer = TakeAnswer(it->second);
                // Takes over the id found by text, so that the record shows it and a hold on that
                // prompt also works for a box shown by text alone.
                if (!nIDPrompt) nIDPrompt = s.first;
                found = true;
                break;
            }
        }
    }
    if (!found) answer = DefaultAnswer(type);
    // Recorded before any waiting, so a test can read the record while the box is still held open.
    st.records.push_back(MessageBoxRecord{hOwner, CString(text ? text : L""), CString(caption ? caption : L""), type, nIDPrompt, answer});
    if (nIDPrompt && st.held.count(nIDPrompt)) {
        // The box stays up until the test releases it; the seam's lock is free meanwhile.
        ++st.open;
        const unsigned seen = st.releases;
        // The mutex is already held by g, so u adopts it instead of locking again. The wait frees
        // it while sleeping and holds it again on return; release then gives the ownership back,
        // so that g alone unlocks it. Without that call it would be unlocked twice.
        std::unique_lock<std::mutex> u(g_seamLock, std::adopt_lock);
        g_mbReleased.wait(u, [&] { return st.releases != seen; });
        u.release();
        --st.open;
    }
    return answer;
}

// ---------------------------------------------------------------- file dialogs
namespace {
struct FdState {
    bool enabled = false;
    struct Answer {
        int result;
        std::vector<CString> paths;
        DWORD nFilterIndex;
    };
    // Used in order and once each; when they run out, the dialog counts as cancelled. The folder
    // browser's answers work the same way.
    std::deque<Answer> answers;
    std::vector<FileDialogRecord> records;
};
FdState& Fd()
{
    static FdState s;
    return s;
}
struct FbState {
    bool enabled = false;
    std::deque<std::pair<int, CString>> answers;
    std::vector<FolderBrowserRecord> records;
};
FbState& Fb()
{
    static FbState s;
    return s;
}
struct DsEntry {
    CString prefix;
    BOOL ok;
    ULONGLONG freeToCaller, total, totalFree;
    DWORD err;
};
struct DsState {
    bool enabled = false;
    std::vector<DsEntry> entries;
    std::vector<CString> queries;
};
DsState& Ds()
{
    static DsState s;
    return s;
}
}  // namespace

void FileDialogSeam::Enable() { std::lock_guard<std::mutex> g(g_seamLock); Fd().enabled = true; }
void FileDialogSeam::Disable() { std::lock_guard<std::mutex> g(g_seamLock); Fd().enabled = false; }
bool FileDialogSeam::IsEnabled() { std::lock_guard<std::mutex> g(g_seamLock); return Fd().enabled; }
void FileDialogSeam::Script(int result, const std::vector<CString>& paths, DWORD nFilterIndex)
{
    std::lock_guard<std::mutex> g(g_seamLock);
    Fd().answers.push_back({result, paths, nFilterIndex});
}
std::vector<FileDialogRecord> FileDialogSeam::Records() { std::lock_guard<std::mutex> g(g_seamLock); return Fd().records; }
void FileDialogSeam::Clear()
{
    std::lock_guard<std::mutex> g(g_seamLock);
    Fd().answers.clear();
    Fd().records.clear();
}
// Returns FALSE when the seam is off, without touching the outputs, and the caller then shows the
// real dialog. TRUE means the request was handled, even if no answer was scripted.
BOOL FileDialogSeam::Take(const FileDialogRecord& rec, int& result, std::vector<CString>& paths, DWORD* pFilterIndex)
{
    std::lock_guard<std::mutex> g(g_seamLock);
    if (!Fd().enabled) return FALSE;
    Fd().records.push_back(rec);
    result = IDCANCEL;
    paths.clear();
    if (!Fd().answers.empty()) {
        result = Fd().answers.front().result;
        paths = Fd().answers.front().paths;
        // A scripted index of 0 leaves the caller's filter choice as it was.
        if (pFilterIndex && Fd().answers.front().nFilterIndex) *pFilterIndex = Fd().answers.front().nFilterIndex;
        Fd().answers.pop_front();
    }
    return TRUE;
}

void FolderBrowserSeam::Enable() { std::lock_guard<std::mutex> g(g_seamLock); Fb().enabled = true; }
void FolderBrowserSeam::Disable() { std::lock_guard<std::mutex> g(g_seamLock); Fb().enabled = false; }
bool FolderBrowserSeam::IsEnabled() { std::lock_guard<std::mutex> g(g_seamLock); return Fb().enabled; }
void FolderBrowserSeam::Script(int result, LPCWSTR path)
{
    std::lock_guard<std::mutex> g(g_seamLock);
    Fb().answers.emplace_back(result, CString(path ? path : L""));
}
std::vector<FolderBrowserRecord> FolderBrowserSeam::Records() { std::lock_guard<std::mutex> g(g_seamLock); return Fb().records; }
void FolderBrowserSeam::Clear()
{
    std::lock_guard<std::mutex> g(g_seamLock);
    Fb().answers.clear();
    Fb().records.clear();
}
// Same contract as the file dialog's Take: FALSE means show the real browser, and without a
// scripted answer the result is IDCANCEL with an empty path.
BOOL FolderBrowserSeam::Take(const FolderBrowserRecord& rec, int& result, CString& path)
{
    std::lock_guard<std::mutex> g(g_seamLock);
    if (!Fb().enabled) return FALSE;
    Fb().records.push_back(rec);
    result = IDCANCEL;
    path.Empty();
    if (!Fb().answers.empty()) {
        result = Fb().answers.front().first;
        path = Fb().answers.front().second;
        Fb().answers.pop_front();
    }
    return TRUE;
}

void DiskSpaceSeam::Enable() { std::lock_guard<std::mutex> g(g_seamLock); Ds().enabled = true; }
void DiskSpaceSeam::Disable() { std::lock_guard<std::mutex> g(g_seamLock); Ds().enabled = false; }
bool DiskSpaceSeam::IsEnabled() { std::lock_guard<std::mutex> g(g_seamLock); return Ds().enabled; }
void DiskSpaceSeam::Script(LPCWSTR prefix, ULONGLONG freeToCaller, ULONGLONG total, ULONGLONG totalFree, BOOL ok, DWORD lastError)
{
    std::lock_guard<std::mutex> g(g_seamLock);
    Ds().entries.push_back(DsEntry{CString(prefix ? prefix : L""), ok, freeToCaller, total, totalFree, lastError});
}
std::vector<CString> DiskSpaceSeam::Queries() { std::lock_guard<std::mutex> g(g_seamLock); return Ds().queries; }
void DiskSpaceSeam::Clear()
{
    std::lock_guard<std::mutex> g(g_seamLock);
    Ds().entries.clear();
    Ds().queries.clear();
}
// Entries are not used up, so one entry answers any number of queries. FALSE means the seam is off
// and the real disk should be asked.
BOOL DiskSpaceSeam::Take(LPCWSTR path, BOOL& ok, ULONGLONG& freeToCaller, ULONGLONG& total, ULONGLONG& totalFree, DWORD& err)
{
    std::lock_guard<std::mutex> g(g_seamLock);
    if (!Ds().enabled) return FALSE;
    CString p(path ? path : L"");
    Ds().queries.push_back(p);
    const DsEntry* best = nullptr;
    // The longest matching prefix wins, ignoring case: with entries for C: and C:\Data, the path
    // c:\data\x takes the second. Among equal prefixes the one scripted first is kept, and an
    // empty prefix matches any path as a last resort.
    for (const DsEntry& e : Ds().entries) {
        if (e.prefix.GetLength() <= p.GetLength() && p.Left(e.prefix.GetLength()).CompareNoCase(e.prefix) == 0 &&
            (!best || e.prefix.GetLength() > best->prefix.GetLength()))
            best = &e;
    }
    // A path without an entry fails instead of falling through to the real disk, so results do not
    // depend on the machine that runs the test.
    if (!best) {
        ok = FALSE;
        err = ERROR_PATH_NOT_FOUND;
        return TRUE;
    }
    ok = best->ok;
    freeToCaller = best->freeToCaller;
    total = best->total;
    totalFree = best->totalFree;
    err = best->err;
    return TRUE;
}

// Switches only the flags; scripts and records stay. Each call locks on its own, so the four seams
// do not change as one step.
void EnableTestSeams(bool on)
{
    if (on) {
        MessageBoxSeam::Enable();
        FileDialogSeam::Enable();
        FolderBrowserSeam::Enable();
        DiskSpaceSeam::Enable();
    } else {
        MessageBoxSeam::Disable();
        FileDialogSeam::Disable();
        FolderBrowserSeam::Disable();
        DiskSpaceSeam::Disable();
    }
}

}  // namespace orvfw

// ---------------------------------------------------------------- message boxes
namespace {
// Guards the title alone, so title access does not contend with the seams' lock.
std::mutex g_titleLock;
CString& AppTitle()
{
    static CString s;
    return s;
}
}  // namespace

void AfxSetAppTitle(LPCWSTR lpszTitle)
{
    std::lock_guard<std::mutex> g(g_titleLock);
    AppTitle() = lpszTitle ? lpszTitle : L"";
}

// Tries the title set by AfxSetAppTitle, then the string resource, then the name of the
// executable. Setting a null or empty title therefore brings back the fallbacks.
CString AfxGetAppTitle()
{
    {
        std::lock_guard<std::mutex> g(g_titleLock);
        if (!AppTitle().IsEmpty()) return AppTitle();
    }
    CString title;
    if (title.LoadString(AFX_IDS_APP_TITLE) && !title.IsEmpty()) return title;
    wchar_t path[MAX_PATH] = {0};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    title = path;
    int slash = title.ReverseFind(L'\\');
    // C:\App\player.exe becomes player.exe and then player. A dot at position 0 is kept, since
    // cutting there would leave an empty title.
    if (slash >= 0) title = title.Mid(slash + 1);
    int dot = title.ReverseFind(L'.');
    if (dot > 0) title = title.Left(dot);
    return title;
}

int OrvMessageBox(HWND hOwner, LPCWSTR lpszText, LPCWSTR lpszCaption, UINT nType, UINT nIDPrompt)
{
    if (orvfw::MessageBoxSeam::IsEnabled())
        return orvfw::MessageBoxSeam::Answer(hOwner, lpszText, lpszCaption, nType, nIDPrompt);
    return ::MessageBoxW(hOwner, lpszText, lpszCaption, nType);
}

// Passes prompt id 0, so an enabled seam can recognise this box only by its text.
int AfxMessageBox(LPCWSTR lpszText, UINT nType, UINT)
{
    HWND hOwner = CWnd::GetSafeOwner_(nullptr, nullptr);
    // Like the framework's own boxes: an exclamation icon unless the caller chose one.
    if (!(nType & MB_ICONMASK)) {
        UINT set = nType & MB_TYPEMASK;
        nType |= (set == MB_OK || set == MB_OKCANCEL) ? MB_ICONEXCLAMATION
                 : (set == MB_YESNO || set == MB_YESNOCANCEL) ? MB_ICONQUESTION
                                                               : MB_ICONEXCLAMATION;
    }
    return OrvMessageBox(hOwner, lpszText, AfxGetAppTitle(), nType, 0);
}

// Passes the id along with the loaded text, so scripted answers, actions and holds for that id
// apply directly.
int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT)
{
    CString text;
    text.LoadString(nIDPrompt);
    HWND hOwner = CWnd::GetSafeOwner_(nullptr, nullptr);
    if (!(nType & MB_ICONMASK)) {
        UINT set = nType & MB_TYPEMASK;
        nType |= (set == MB_YESNO || set == MB_YESNOCANCEL) ? MB_ICONQUESTION : MB_ICONEXCLAMATION;
    }
    return OrvMessageBox(hOwner, text, AfxGetAppTitle(), nType, nIDPrompt);
}

// ---------------------------------------------------------------- file dialog
IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCWSTR lpszDefExt, LPCWSTR lpszFileName, DWORD dwFlags,
                         LPCWSTR lpszFilter, CWnd* pParentWnd)
    : CDialog((UINT)0, pParentWnd), m_bOpenFileDialog(bOpenFileDialog)
{
    m_lpszTemplateName = nullptr;
    m_ofn.lStructSize = sizeof(m_ofn);
    // OFN_EXPLORER is needed for multiple selection: with it the system separates the names by
    // NULs, which is the form DoModal takes apart.
    m_ofn.Flags = dwFlags | OFN_EXPLORER | OFN_ENABLESIZING;
    // Large enough for a long multiple selection, where the folder and all the names share this
    // one buffer.
    m_fileBuffer.assign(32768, L'\0');
    if (lpszFileName) lstrcpynW(m_fileBuffer.data(), lpszFileName, (int)m_fileBuffer.size());
    if (lpszDefExt) m_strDefExt = lpszDefExt;
    if (lpszFilter) {
        m_strFilter = lpszFilter;
    }
}

// Fills m_paths, from which the getters read, either from the seam or from the system's dialog.
// After a cancel or failure the list is empty, so no result of an earlier call remains visible.
INT_PTR CFileDialog::DoModal()
{
    m_paths.clear();
    // A caller may give its own name buffer through m_ofn, as with the system's dialog.
    wchar_t* pBuffer = m_ofn.lpstrFile && m_ofn.nMaxFile ? m_ofn.lpstrFile : m_fileBuffer.data();
    const DWORD nMax = m_ofn.lpstrFile && m_ofn.nMaxFile ? m_ofn.nMaxFile : (DWORD)m_fileBuffer.size();
    orvfw::FileDialogRecord rec{m_bOpenFileDialog, m_strFilter, m_strDefExt, CString(pBuffer),
                                CString(m_ofn.lpstrTitle ? m_ofn.lpstrTitle : L""),
                                CString(m_ofn.lpstrInitialDir ? m_ofn.lpstrInitialDir : L""), m_ofn.Flags, nMax};
    int result = IDCANCEL;
    std::vector<CString> paths;
    if (orvfw::FileDialogSeam::Take(rec, result, paths, &m_ofn.nFilterIndex)) {
        if (result == IDOK) m_paths = paths;
        // A name that does not fit the caller's buffer fails as the system's dialog does.
        if (pBuffer != m_fileBuffer.data() && !m_paths.empty()) {
            // The terminator needs room too: with nMax 260, a path of 259 characters fits and one
            // of 260 does not.
            if ((DWORD)m_paths.front().GetLength() >= nMax) m_paths.clear();
            else lstrcpynW(pBuffer, m_paths.front(), (int)nMax);
        }
        return m_paths.empty() ? IDCANCEL : result;
    }

    // '|' separated filter into the NUL separated list the system wants.
    CString filter = m_strFilter;
    // Copies the text with its terminator and adds a second NUL, so the list ends in two NULs as
    // the system requires, even if the filter lacks its closing bars.
    std::vector<wchar_t> filterBuf(filter.GetString(), filter.GetString() + filter.GetLength() + 1);
    filterBuf.push_back(0);
    for (auto& c : filterBuf)
        if (c == L'|') c = 0;
    HWND hTop = nullptr;
    m_ofn.hwndOwner = CWnd::GetSafeOwner_(m_pParentWnd->GetSafeHwnd(), &hTop);
    m_ofn.lpstrFilter = m_strFilter.IsEmpty() ? nullptr : filterBuf.data();
    m_ofn.lpstrFile = pBuffer;
    m_ofn.nMaxFile = nMax;
    m_ofn.lpstrDefExt = m_strDefExt.IsEmpty() ? nullptr : m_strDefExt.GetString();
    BOOL ok = m_bOpenFileDialog ? ::GetOpenFileNameW(&m_ofn) : ::GetSaveFileNameW(&m_ofn);
    // filterBuf is local, so its address must not stay in m_ofn after the call.
    m_ofn.lpstrFilter = nullptr;
    // Clears only the dialog's own buffer. In m_ofn, a name buffer then keeps meaning one that the
    // caller supplied.
    if (pBuffer == m_fileBuffer.data()) {
        m_ofn.lpstrFile = nullptr;
        m_ofn.nMaxFile = 0;
    }
    if (!ok) return IDCANCEL;
    const wchar_t* p = pBuffer;
    CString first(p);
    p += first.GetLength() + 1;
    // Several files come back as C:\Music, a.wav, b.wav and an empty name; a single file comes as
    // one full path with nothing after it. Without the flag, whatever follows the first NUL is not
    // a list and is ignored.
    if ((m_ofn.Flags & OFN_ALLOWMULTISELECT) && *p) {
        // Folder, then the names, each NUL terminated, ending with an empty name.
        CString folder = first;
        if (folder.Right(1) != L"\\") folder += L"\\";
        while (*p) {
            CString name(p);
            m_paths.push_back(folder + name);
            p += name.GetLength() + 1;
        }
    } else {
        m_paths.push_back(first);
    }
    return IDOK;
}

CString CFileDialog::GetPathName() const { return m_paths.empty() ? CString() : m_paths.front(); }

CString CFileDialog::GetFileName() const
{
    CString path = GetPathName();
    int slash = path.ReverseFind(L'\\');
    return slash >= 0 ? path.Mid(slash + 1) : path;
}

// Only the part after the last dot counts: a.tar.gz has the extension gz and the title a.tar.
// Without a dot the extension is empty.
CString CFileDialog::GetFileExt() const
{
    CString name = GetFileName();
    int dot = name.ReverseFind(L'.');
    return dot >= 0 ? name.Mid(dot + 1) : CString();
}

CString CFileDialog::GetFileTitle() const
{
    CString name = GetFileName();
    int dot = name.ReverseFind(L'.');
    return dot >= 0 ? name.Left(dot) : name;
}

CString CFileDialog::GetFolderPath() const
{
    CString path = GetPathName();
    int slash = path.ReverseFind(L'\\');
    return slash >= 0 ? path.Left(slash) : CString();
}

// A position is the index plus one, so null is free to mean the end. With two paths, position 1
// returns the first and becomes 2; position 2 returns the second and becomes null.
CString CFileDialog::GetNextPathName(POSITION& pos) const
{
    // For a null position the subtraction wraps to the largest size_t, so the range check below
    // catches it together with positions past the end.
    size_t i = (size_t)(INT_PTR)pos - 1;
    if (i >= m_paths.size()) {
        pos = nullptr;
        return CString();
    }
    pos = i + 1 < m_paths.size() ? (POSITION)(INT_PTR)(i + 2) : nullptr;
    return m_paths[i];
}

// ---------------------------------------------------------------- folder browser
static int CALLBACK BrowseCallback(HWND hWnd, UINT uMsg, LPARAM, LPARAM lpData)
{
    // The start folder can be selected only once the dialog exists, hence the wait for this
    // message. TRUE tells the dialog that lpData is a path string and not an item list.
    if (uMsg == BFFM_INITIALIZED && lpData) ::SendMessageW(hWnd, BFFM_SETSELECTIONW, TRUE, lpData);
    return 0;
}

// Returns IDOK or IDCANCEL from the real dialog, or whatever result was scripted. IDOK can come
// with an empty strPath, when the chosen item has no file system path, so callers should check
// both.
int OrvBrowseForFolder(HWND hOwner, UINT ulFlags, LPCWSTR lpszTitle, LPCWSTR lpszInitialFolder, CString& strPath)
{
    orvfw::FolderBrowserRecord rec{hOwner, ulFlags, CString(lpszTitle ? lpszTitle : L""),
                                   CString(lpszInitialFolder ? lpszInitialFolder : L"")};
    int result = IDCANCEL;
    if (orvfw::FolderBrowserSeam::Take(rec, result, strPath)) return result;

    strPath.Empty();
    BROWSEINFOW bi{};
    bi.hwndOwner = hOwner;
    bi.lpszTitle = lpszTitle;
    bi.ulFlags = ulFlags;
    bi.lpfn = BrowseCallback;
    bi.lParam = (LPARAM)lpszInitialFolder;
    // The returned item list belongs to the caller, so it is freed below whether or not it could
    // be turned into a path.
    PIDLIST_ABSOLUTE pidl = ::SHBrowseForFolderW(&bi);
    if (!pidl) return IDCANCEL;
    wchar_t path[MAX_PATH] = {0};
    if (::SHGetPathFromIDListW(pidl, path)) strPath = path;
    ::CoTaskMemFree(pidl);
    return IDOK;
}

BOOL OrvGetDiskFreeSpaceEx(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                           PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes)
{
    BOOL ok = FALSE;
    ULONGLONG freeToCaller = 0, total = 0, totalFree = 0;
    DWORD err = 0;
    if (orvfw::DiskSpaceSeam::Take(lpDirectoryName, ok, freeToCaller, total, totalFree, err)) {
        // Sets the last error as the system call would, so callers can use GetLastError in both
        // cases. The output values are left untouched on failure.
        if (!ok) {
            ::SetLastError(err);
            return FALSE;
        }
        // As with the system call, each output pointer may be null.
        if (lpFreeBytesAvailableToCaller) lpFreeBytesAvailableToCaller->QuadPart = freeToCaller;
        if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = total;
        if (lpTotalNumberOfFreeBytes) lpTotalNumberOfFreeBytes->QuadPart = totalFree;
        return TRUE;
    }
    return ::GetDiskFreeSpaceExW(lpDirectoryName, lpFreeBytesAvailableToCaller, lpTotalNumberOfBytes,
                                 lpTotalNumberOfFreeBytes);
}
