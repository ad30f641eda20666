/*
 * Runs a narrow side pane that shows how full the target disc would be, offers disc sizes and
 * starts recording. The mode and the writable media decide which size entries are listed; the
 * chosen entry, or the capacity of an inserted disc, becomes the capacity that the gauge is scaled
 * to. Drawing takes two steps inside the background erase: a model of rectangles, texts and
 * colours is built first, then painted. That paint step also switches the record buttons on or
 * off. Controls must be created after the window itself, and sizing is ignored until they exist.
 */
#include "jobs/write_ctrl_wnd.h"

#include "frame/frame_defs.h"
#include "frame/main_frame_ctrl.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"
#include "shell/modes.h"

#include <cstdlib>
#include <cstring>

IMPLEMENT_DYNCREATE(CWriteCtrlWnd, CWnd)

BEGIN_MESSAGE_MAP(CWriteCtrlWnd, CWnd)
    ON_WM_SIZE()
    ON_WM_ERASEBKGND()
    ON_COMMAND_RANGE(IDC_WRITE_ORDER_TOP, IDC_WRITE_ORDER_BOTTOM, &CWriteCtrlWnd::OnOrder)
    ON_COMMAND(IDC_WRITE_RECORD, &CWriteCtrlWnd::OnRecord)
    ON_COMMAND(IDC_WRITE_MAKE_IMAGE, &CWriteCtrlWnd::OnRecord)
    ON_CONTROL(CBN_SELCHANGE, IDC_WRITE_SIZE_LIST, &CWriteCtrlWnd::OnSizeChange)
END_MESSAGE_MAP()

namespace {
const ULONGLONG kMiB = 1048576;
const ULONGLONG kCd650 = 650 * kMiB;
const ULONGLONG kCd700 = 700 * kMiB;
// Audio capacity counts 75 blocks a second of 2352 bytes each: 74 minutes give 333,000 blocks, or
// 783,216,000 bytes.
const ULONGLONG kAudio74 = 74ull * 60 * 75 * 2352;
const ULONGLONG kAudio80 = 80ull * 60 * 75 * 2352;
const DWORD kCdBits = ORV_MEDIA_CD_R | ORV_MEDIA_CD_RW;
const DWORD kDvdBits = ORV_MEDIA_DVD_R | ORV_MEDIA_DVD_RW_RO | ORV_MEDIA_DVD_RW_SEQ | ORV_MEDIA_DVD_PLUS_RW | ORV_MEDIA_DVD_PLUS_R;
const DWORD kDoubleLayerBits = ORV_MEDIA_DVD_PLUS_R_DL | ORV_MEDIA_DVD_R_DL_SEQ | ORV_MEDIA_DVD_R_DL_JUMP;
// Entry numbers 0 to 6 are shared by the size list, the byte table and the inserted size. Entry 0
// stands for automatic choice and has no size of its own.
const int kSizeEntries = 7;

const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kRed = RGB(255, 0, 0);
const COLORREF kCyan = RGB(0, 255, 255);
const COLORREF kMarkerCyan = RGB(2, 255, 255);
const COLORREF kLight = RGB(240, 240, 240);

CString LoadText(UINT nID)
{
    CString s;
    s.LoadString(AfxGetResourceHandle(), nID);
    return s;
}

CString EntryText(int nEntry)
{
    if (nEntry == 5) return L"HD DVD 15GB";
    if (nEntry == 6) return L"HD DVD 30GB";
    // Entries 0 to 4 need consecutive string ids starting at IDS_SIZE_AUTO_SCALE, in entry order.
    return LoadText(IDS_SIZE_AUTO_SCALE + nEntry);
}

// Audio sizes as minutes and seconds of whole CD blocks; every minute counts, even past 255.
CString AudioTime(ULONGLONG ullBytes)
{
    // Both divisions drop remainders, so a partial block or second is not shown. 846,720,000 bytes
    // are 360,000 blocks, 4800 seconds, shown as 80:00.
    const ULONGLONG seconds = ullBytes / 2352 / 75;
    CString s;
    s.Format(L"%02I64u:%02I64u", seconds / 60, seconds % 60);
    return s;
}

// The format must take exactly one double. Gigabytes start above 1000 MiB yet are divided by 1024,
// so 1001 MiB shows as 0.98; smaller sizes round up, so a single byte shows as 1 MB.
CString SizeText(ULONGLONG ullBytes, LPCWSTR pszGigaFormat)
{
    CString s;
    if (ullBytes > 1000 * kMiB)
        s.Format(pszGigaFormat, (double)ullBytes / (double)(1024 * kMiB));
    else
        s.Format(L"%d MB", (int)((ullBytes + kMiB - 1) / kMiB));
    return s;
}

// Both null and the all-ones handle count as no node.
bool ValidNode(HDATADISKFILE h) { return h != nullptr && h != (HDATADISKFILE)~(UINT_PTR)0; }

// Fills from left to right. GDI wants 16-bit colour channels, so each 8-bit value moves to the
// high byte: 255 becomes 0xFF00.
void Gradient(CDC* pDC, const CRect& r, COLORREF from, COLORREF to)
{
    if (r.IsRectEmpty()) return;
    TRIVERTEX v[2] = {};
    v[0].x = r.left;
    v[0].y = r.top;
    v[0].Red = (COLOR16)(GetRValue(from) << 8);
    v[0].Green = (COLOR16)(GetGValue(from) << 8);
    v[0].Blue = (COLOR16)(GetBValue(from) << 8);
    v[1].x = r.right;
    v[1].y = r.bottom;
    v[1].Red = (COLOR16)(GetRValue(to) << 8);
    v[1].Green = (COLOR16)(GetGValue(to) << 8);
    v[1].Blue = (COLOR16)(GetBValue(to) << 8);
    GRADIENT_RECT rect = {0, 1};
    pDC->GradientFill(v, 2, &rect, 1, GRADIENT_FILL_RECT_H);
}
}  // namespace

CWriteCtrlWnd::CWriteCtrlWnd()
{
    m_normalFont.CreateFont(12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, L"");
    // Japanese systems get a face that carries the characters; elsewhere the default one.
    m_boldFont.CreateFont(12, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, ::GetACP() == 932 ? L"MS UI Gothic" : L"");
    // Makes MFC ask OnToolHitTest what lies under the mouse.
    EnableToolTips(TRUE);
}

CWriteCtrlWnd::~CWriteCtrlWnd()
{
    m_normalFont.DeleteObject();
    m_boldFont.DeleteObject();
    m_listedSizes.RemoveAll();
}

// Takes the thread's last error at the moment of the call, so call it before anything else can
// overwrite that value. nLine is the caller's own line.
void CWriteCtrlWnd::Report(int nLine)
{
    CErrorObject(ERRSRC_WRITE_CTRL_WND, nLine, ERRCAT_API, CString(), ::GetLastError(), nullptr);
}

// Needs an existing window. Each step runs even after an earlier one failed, and a failure is
// reported once at the end; m_bControlsCreated is set only on full success.
BOOL CWriteCtrlWnd::CreateControls()
{
    if (!GetSafeHwnd()) return FALSE;
    static const UINT orderBitmaps[2][3] = {{IDB_ORDER_UP, IDB_ORDER_UP_SEL, IDB_ORDER_UP_HOT},
                                            {IDB_ORDER_DOWN, IDB_ORDER_DOWN_SEL, IDB_ORDER_DOWN_HOT}};
    BOOL ok = TRUE;
    for (int i = 0; i < 2; ++i) {
        ok &= m_orderButtons[i].LoadBitmaps(orderBitmaps[i][0], orderBitmaps[i][1], orderBitmaps[i][2], 0);
        // Row i starts 19 pixels lower: the buttons span 2 to 19 and 21 to 38, leaving the size
        // list to start at 42. Their ids must be consecutive.
        ok &= m_orderButtons[i].Create(L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(4, 2 + 19 * i, 74, 19 + 19 * i),
                                       this, IDC_WRITE_ORDER_UP + i);
    }
    // For a drop-down list the height given here includes the opened part, hence 158 pixels.
    ok &= m_sizeList.Create(WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST, CRect(4, 42, 74, 200), this,
                            IDC_WRITE_SIZE_LIST);
    ok &= m_writeButton.LoadBitmaps(IDB_RECORD, IDB_RECORD_SEL, IDB_RECORD_HOT, IDB_RECORD_OFF);
    // The record and image buttons share one place and are created hidden; SetMode shows one of
    // them.
    ok &= m_writeButton.Create(L"", WS_CHILD | BS_OWNERDRAW, CRect(3, 0, 58, 55), this, IDC_WRITE_RECORD);
    ok &= m_imageButton.LoadBitmaps(IDB_MAKE_IMAGE, IDB_MAKE_IMAGE_SEL, IDB_MAKE_IMAGE_HOT, IDB_MAKE_IMAGE_OFF);
    ok &= m_imageButton.Create(L"", WS_CHILD | BS_OWNERDRAW, CRect(3, 0, 58, 55), this, IDC_WRITE_MAKE_IMAGE);
    if (!ok) {
        Report(__LINE__);
        return FALSE;
    }
    // The list must be filled before the widest entry is measured below.
    FillSizeList();

    m_sizeList.SetFont(&m_normalFont);
    CClientDC dc(this);
    CFont* pOld = dc.SelectObject(&m_normalFont);
    TEXTMETRICW tm{};
    dc.GetTextMetrics(&tm);
    // Index -1 sets the height of the closed selection field, index 0 that of the list rows.
    m_sizeList.SetItemHeight(-1, tm.tmHeight);
    m_sizeList.SetItemHeight(0, tm.tmHeight);
    int widest = 0;
    for (int i = 0; i < m_sizeList.GetCount(); ++i) {
        CString text;
        m_sizeList.GetLBText(i, text);
        const int cx = dc.GetTextExtent(text).cx + tm.tmAveCharWidth;
        if (cx > widest) widest = cx;
    }
    dc.SelectObject(pOld);
    m_sizeList.SetDroppedWidth(widest + 2 * ::GetSystemMetrics(SM_CXEDGE) + 15);
    m_bControlsCreated = TRUE;
    return TRUE;
}

void CWriteCtrlWnd::SetMode(int nMode)
{
    // Entry numbers mean different capacities in audio mode, so a choice does not survive a change
    // of mode.
    if (nMode != m_nMode) m_nChosenSize = 0;
    m_nMode = nMode;
    for (int i = 0; i < 2; ++i) {
        if (!m_orderButtons[i].GetSafeHwnd()) continue;
        if (nMode == MODE_AUDIO_CD) {
            m_orderButtons[i].MoveWindow(4, 2 + 19 * i, 70, 17);
            m_orderButtons[i].ShowWindow(SW_SHOW);
        } else {
            m_orderButtons[i].ShowWindow(SW_HIDE);
        }
    }
    // Reads m_nMode, so it must come after the new mode is stored.
    FillSizeList();
    const bool image = nMode == MODE_DISC_TO_IMAGE;
    if (m_imageButton.GetSafeHwnd()) m_imageButton.ShowWindow(image ? SW_SHOW : SW_HIDE);
    if (m_writeButton.GetSafeHwnd()) m_writeButton.ShowWindow(image ? SW_HIDE : SW_SHOW);
    // Buttons start disabled. In data and audio modes a later paint enables them once there is
    // something to record.
    EnableRecordButtons(FALSE);
}

// Rebuilds the combo box and m_listedSizes in step, so that row n of one is element n of the
// other. Returns 0 and leaves the old list alone when there is no document or drive record.
int CWriteCtrlWnd::FillSizeList()
{
    CKelvasDoc* pDoc = GetAppDocument();
    if (!pDoc) return 0;
    DWORD bits = 0;
    ULONGLONG ullImage = 0;
    // With an image loaded, the media types come from the image's source rather than from the
    // target drive.
    const bool image = m_nMode == MODE_IMAGE_TO_DISC && !pDoc->m_copyCtrl.m_strImagePath.IsEmpty();
    if (image) {
        bits = pDoc->m_copyCtrl.m_dwSourceMedia;
        ullImage = pDoc->m_copyCtrl.m_ullImageSize;
    } else {
        tagDRIVEPARAM rec{};
        if (!pDoc->GetDriveRecord(pDoc->GetTargetDrive(), &rec)) return 0;
        bits = rec.deviceSpecs.WritableMedia;
    }
    m_dwWritableMedia = bits;
    if (m_sizeList.GetSafeHwnd()) m_sizeList.ResetContent();
    m_listedSizes.RemoveAll();

    for (int entry = 0; entry < kSizeEntries; ++entry) {
        // Audio mode offers only automatic, 74 and 80 minutes.
        if (m_nMode == MODE_AUDIO_CD && entry > 2) break;
        bool offered = false;
        switch (entry) {
        case 0: offered = true; break;
        // An image must be strictly smaller than the CD size: one of 690 MiB hides the 650 entry
        // but keeps 700. The larger entries are not checked against the image size.
        case 1: offered = (bits & kCdBits) && (!image || ullImage < kCd650); break;
        case 2: offered = (bits & kCdBits) && (!image || ullImage < kCd700); break;
        case 3: offered = (bits & kDvdBits) != 0; break;
        case 4: offered = (bits & kDoubleLayerBits) != 0; break;
        case 5: offered = (bits & ORV_MEDIA_HD_DVD_R) != 0; break;
        case 6: offered = (bits & ORV_MEDIA_HD_DVD_R) && (bits & ORV_MEDIA_HD_DVD_R_DL); break;
        default: break;
        }
        if (!offered) continue;
        if (m_sizeList.GetSafeHwnd()) m_sizeList.AddString(EntryText(entry));
        m_listedSizes.AddTail(entry);
    }

    int row = 0, found = -1;
    for (POSITION pos = m_listedSizes.GetHeadPosition(); pos; ++row)
        if (m_listedSizes.GetNext(pos) == m_nChosenSize) found = row;
    // Covers both a choice no longer listed (-1) and row 0. Entry 0 is always listed first, so a
    // double-layer choice falls back to automatic when the new drive cannot write such discs.
    if (found <= 0) {
        found = 0;
        m_nChosenSize = m_listedSizes.IsEmpty() ? 0 : m_listedSizes.GetHead();
    }
    if (m_sizeList.GetSafeHwnd()) m_sizeList.SetCurSel(found);
    return 1;
}

// Returns 0 for automatic and for entries out of range; SetCapacity takes 0 as a sign to look
// further.
ULONGLONG CWriteCtrlWnd::GetSizeBytes(int nEntry) const
{
    if (m_nMode == MODE_AUDIO_CD) {
        if (nEntry == 1) return kAudio74;
        if (nEntry == 2) return kAudio80;
        return 0;
    }
    static const ULONGLONG bytes[kSizeEntries] = {0, kCd650, kCd700, 5046586572ull, 9126805504ull, 16106127360ull,
                                                  30064771072ull};
    return nEntry >= 0 && nEntry < kSizeEntries ? bytes[nEntry] : 0;
}

// Out-of-range entries become 0, meaning no inserted disc: the size list is then shown and decides
// the capacity.
void CWriteCtrlWnd::SetInsertedSize(int nEntry) { m_nInsertedSize = nEntry >= 0 && nEntry < kSizeEntries ? nEntry : 0; }

int CWriteCtrlWnd::SetCapacity(ULONGLONG ullCapacity)
{
    m_ullTotalBytes = m_ullCompilationBytes + m_ullRecordedBytes;
    // A given capacity counts only while a disc is inserted; otherwise the chosen entry decides.
    if (ullCapacity == 0 || m_nInsertedSize == 0) {
        if (m_nChosenSize != 0) {
            ullCapacity = GetSizeBytes(m_nChosenSize);
        } else {
            ullCapacity = 0;
            for (POSITION pos = m_listedSizes.GetHeadPosition(); pos;) {
                const int entry = m_listedSizes.GetNext(pos);
                ullCapacity = GetSizeBytes(entry);
                // Automatic choice stops at the first listed size strictly above the total: 690
                // MiB of data passes 650 and takes 700. When none is large enough, the last listed
                // size stays and the gauge shows the excess.
                if (ullCapacity > m_ullTotalBytes) break;
                if (m_nMode == MODE_AUDIO_CD && entry == 2) break;
            }
        }
        // Keeps the stored capacity above zero even when only the automatic entry is listed.
        if (ullCapacity == 0) ullCapacity = m_nMode == MODE_AUDIO_CD ? kAudio74 : kCd650;
    }
    m_ullCapacity = ullCapacity;
    // RDW_ERASE is essential, because the pane is drawn in OnEraseBkgnd.
    if (GetSafeHwnd()) RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
    return 1;
}

void CWriteCtrlWnd::EnableRecordButtons(BOOL bEnable)
{
    m_bWriteEnabled = bEnable;
    m_bImageEnabled = bEnable;
    for (CMenuBitmapButton* p : {&m_writeButton, &m_imageButton}) {
        if (!p->GetSafeHwnd()) continue;
        p->EnableWindow(bEnable);
        p->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
    }
    // This flag also gates the tool tips and lets Paint see whether the buttons need changing.
    m_bRecordEnabled = bEnable;
}

LRESULT CWriteCtrlWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Registration is tried again on each message until the main frame control exists and accepts
    // the pane.
    if (!m_bRegistered)
        if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) m_bRegistered = pCtrl->SetPane(PANE_WRITE_CTRL, this);
    return CWnd::WindowProc(message, wParam, lParam);
}

INT_PTR CWriteCtrlWnd::OnToolHitTest(CPoint point, TOOLINFOW* pTI) const
{
    if (!m_bRecordEnabled) return -1;
    INT_PTR nHit = CWnd::OnToolHitTest(point, pTI);
    if (nHit == -1 || !pTI) return nHit;
    // The hit is the id of the child control, and a string resource with the same number holds its
    // tip. Backup mode uses one text for every control.
    const UINT nText = m_nMode == MODE_DISC_BACKUP ? IDS_TIP_BACKUP : (UINT)nHit;
    CString text = LoadText(nText);
    if (text.IsEmpty()) return -1;
    // The tool-tip filter frees the copy.
    const size_t bytes = ((size_t)text.GetLength() + 1) * sizeof(wchar_t);
    // Must come from malloc, since MFC releases the text with free.
    wchar_t* copy = static_cast<wchar_t*>(malloc(bytes));
    if (!copy) return -1;
    memcpy(copy, (LPCWSTR)text, bytes);
    pTI->cbSize = TTTOOLINFOW_V2_SIZE;
    pTI->lpszText = copy;
    return nHit;
}

void CWriteCtrlWnd::OnSize(UINT nType, int cx, int cy)
{
    CWnd::OnSize(nType, cx, cy);
    // Sizes arrive before the children exist, and moving them then would fail.
    if (!m_bControlsCreated) return;
    if (m_nMode == MODE_AUDIO_CD)
        for (int i = 0; i < 2; ++i) m_orderButtons[i].MoveWindow(4, 2 + 19 * i, 70, 17);
    m_sizeList.MoveWindow(4, 42, 70, 20);
    m_sizeList.ShowWindow(m_nInsertedSize == 0 ? SW_SHOW : SW_HIDE);
    m_writeButton.MoveWindow(3, cy - 101, 72, 72);
    m_imageButton.MoveWindow(3, cy - 101, 72, 72);
}

void CWriteCtrlWnd::OnOrder(UINT nID)
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!pCtrl) {
        Report(__LINE__);
        return;
    }
    // Passes the offset from IDC_WRITE_ORDER_TOP, so the command ids must keep the order that
    // MoveSelectedTrack expects.
    pCtrl->MoveSelectedTrack((int)(nID - IDC_WRITE_ORDER_TOP));
}

void CWriteCtrlWnd::OnRecord()
{
    CWnd* pMain = AfxGetMainWnd();
    if (!pMain) {
        Report(__LINE__);
        return;
    }
    // Both buttons send the same command, so the receiver cannot tell from it which was pressed.
    // The call returns only after the main window has handled it.
    pMain->SendMessage(WM_COMMAND, MAKEWPARAM(ID_RECORD_TO_DISC, 0), 0);
}

void CWriteCtrlWnd::OnSizeChange()
{
    const int row = m_sizeList.GetCurSel();
    if (row < 0) return;
    // Rows skip sizes that are not offered, so a row is not an entry number: with DVD media only,
    // row 1 is entry 3.
    POSITION pos = m_listedSizes.FindIndex(row);
    if (!pos) return;
    m_nChosenSize = m_listedSizes.GetAt(pos);
    SetCapacity(0);
}

// Works out the whole picture without drawing; the DC serves only to measure text.
WritePaintModel CWriteCtrlWnd::BuildPaintModel(CDC* pDC, const CRect& client)
{
    WritePaintModel m;
    m.client = client;
    m.showSizeList = m_nInsertedSize == 0;
    if (!m.showSizeList) {
        m.insertedBox = true;
        m.box = CRect(client.left + 4, client.top + 42, client.left + 74, client.top + 62);
        m.boxText = m_nInsertedSize == 3 || m_nInsertedSize == 4 ? L"DVD" : m_nInsertedSize >= 5 ? L"HD DVD" : L"CD";
    }

    const bool audio = m_nMode == MODE_AUDIO_CD;
    const ULONGLONG used = m_ullCompilationBytes + m_ullRecordedBytes;
    // An exactly full disc is not over.
    const bool over = used > m_ullCapacity;
    const int right = client.right - 4;
    CFont* pOld = pDC->SelectObject(&m_boldFont);
    // Right-aligns a text by its measured width, so the bold font must already be selected. The
    // returned rectangle lets the next line be stacked beneath it.
    auto addRight = [&](const CString& text, int top, int rightEdge, COLORREF colour) {
        const CSize size = pDC->GetTextExtent(text);
        m.texts.push_back({text, CRect(rightEdge - size.cx, top, rightEdge, top + size.cy), colour});
        return m.texts.back().rect;
    };
    CRect line = addRight(LoadText(IDS_USED_RATE), client.top + 72, right, kWhite);
    if (m_ullCapacity != 0) {
        CString percent;
        percent.Format(L"%.1lf%%", (double)used * 100.0 / (double)m_ullCapacity);
        line = addRight(percent, line.bottom + 2, right, over ? kRed : kWhite);
    }
    const CString capacity = audio ? AudioTime(m_ullCapacity) : SizeText(m_ullCapacity, L"%.2lf GB");
    line = addRight(capacity, line.bottom + 1, right, m_nInsertedSize != 0 ? kCyan : kWhite);
    addRight(L"/", line.top, line.left - 2, kWhite);

    m.y0 = client.top + 120;
    // Ends the gauge 9 pixels above the record button, which OnSize puts at cy - 101. In a low
    // pane the height is zero or less and the gauge is left out.
    m.y1 = client.bottom - 110;
    m.height = m.y1 - m.y0;
    m.over = over;
    if (m.height > 0) {
        m.gauge = true;
        m.face = CRect(5, m.y0, 12, m.y1);
    }
    if (m.gauge && m_ullCapacity != 0) {
        const ULONGLONG H = (ULONGLONG)m.height;
        // Data beyond the capacity (a smaller chosen size, stale media) fills the bar, no more.
        ULONGLONG h1 = m_ullRecordedBytes * H / m_ullCapacity;
        if (h1 > H) h1 = H;
        const int top1 = m.y1 - (int)h1;
        if (h1 != 0) {
            m.bars.push_back({CRect(5, top1, 12, m.y1), kLight, kCyan});
            // The dark core sets recorded data apart from the new compilation. Bars of 4 pixels or
            // less have no room for it.
            CRect core(7, top1 + 2, 10, m.y1 - 2);
            if (!core.IsRectEmpty()) m.cores.push_back(core);
        }
        int markerY;
        if (over) {
            // Red fills what the recorded part leaves free; nothing is added when that part
            // already reaches the top.
            if (top1 > m.y0) m.bars.push_back({CRect(5, m.y0, 12, top1), RGB(128, 0, 0), kRed});
            m.recordButtons = 0;
            markerY = m.y0;
        } else {
            // Needs no clamp, as both parts together fit the capacity here. With 350 of 700 MiB on
            // 200 pixels it adds 100 above the recorded bar.
            const ULONGLONG h2 = m_ullCompilationBytes * H / m_ullCapacity;
            const int top2 = top1 - (int)h2;
            if (h2 != 0) m.bars.push_back({CRect(5, top2, 12, top1), kLight, kCyan});
            if (m_nMode == MODE_DATA_DISC) {
                CKelvasDoc* pDoc = GetAppDocument();
                // A data disc needs only a valid root node, whatever its byte count; audio needs
                // some bytes. Other modes leave the field at its initial value here.
                m.recordButtons = pDoc && ValidNode(pDoc->GetDataRoot()) ? 1 : 0;
            } else if (audio) {
                m.recordButtons = used != 0 ? 1 : 0;
            }
            markerY = top2;
        }
        m.marker = true;
        m.markerColour = over ? kRed : kMarkerCyan;
        // The tip points left at the gauge, level with the top of the used part.
        m.triangle[0] = {15, markerY};
        m.triangle[1] = {21, markerY - 4};
        m.triangle[2] = {21, markerY + 4};
        const CString usedText = audio ? AudioTime(used) : SizeText(used, L"%.2lfGB");
        const CSize size = pDC->GetTextExtent(usedText);
        m.texts.push_back({usedText, CRect(27, markerY - 5, 27 + size.cx, markerY - 5 + size.cy), m.markerColour});
    }
    pDC->SelectObject(pOld);
    return m;
}

void CWriteCtrlWnd::Paint(CDC* pDC, const WritePaintModel& m)
{
    pDC->FillSolidRect(&m.client, m.background);
    // Tests the list's own style bit, which does not depend on the parent being visible, and calls
    // ShowWindow only on a real change.
    if (m_sizeList.GetSafeHwnd() && ((::GetWindowLongW(m_sizeList.m_hWnd, GWL_STYLE) & WS_VISIBLE) != 0) != m.showSizeList)
        m_sizeList.ShowWindow(m.showSizeList ? SW_SHOW : SW_HIDE);
    CFont* pOld = pDC->SelectObject(&m_boldFont);
    pDC->SetBkMode(TRANSPARENT);
    if (m.insertedBox) {
        pDC->FillSolidRect(&m.box, RGB(204, 204, 204));
        pDC->SetTextColor(RGB(0, 0, 0));
        CRect box = m.box;
        pDC->DrawText(m.boxText, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        CBrush edge(RGB(127, 157, 185));
        pDC->FrameRect(&m.box, &edge);
    }
    for (const WritePaintText& t : m.texts) {
        pDC->SetTextColor(t.colour);
        CRect r = t.rect;
        pDC->DrawText(t.text, &r, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
    }
    if (m.gauge) {
        CBrush black(RGB(0, 0, 0));
        CRect frame = m.face;
        // One pixel outside the face, so the gradient and bars do not cover the outline.
        frame.InflateRect(1, 1);
        pDC->FrameRect(&frame, &black);
        Gradient(pDC, m.face, RGB(0, 0, 0), RGB(160, 160, 160));
        pDC->MoveTo(5, m.y0 - 1);
        pDC->LineTo(23, m.y0 - 1);
        pDC->MoveTo(5, m.y1);
        pDC->LineTo(23, m.y1);
        for (int i = 1; i <= 9; ++i) {
            // Ticks count up from the bottom in whole-pixel tenths: a height of 209 gives steps of
            // 20. The fifth tick is drawn longer.
            const int y = m.y1 + 1 - i * (m.height / 10);
            pDC->MoveTo(15, y);
            pDC->LineTo(i == 5 ? 23 : 20, y);
        }
        for (const WritePaintBar& b : m.bars) Gradient(pDC, b.rect, b.from, b.to);
        for (const CRect& c : m.cores) pDC->FillSolidRect(&c, RGB(63, 63, 63));
        if (m.marker) {
            CBrush brush(m.markerColour);
            CPen pen(PS_SOLID, 1, m.markerColour);
            CBrush* pOldBrush = pDC->SelectObject(&brush);
            CPen* pOldPen = pDC->SelectObject(&pen);
            ::Polygon(pDC->m_hDC, m.triangle, 3);
            // The local pen and brush must leave the DC before they are destroyed at the end of
            // this block.
            pDC->SelectObject(pOldPen);
            pDC->SelectObject(pOldBrush);
        }
    }
    pDC->SelectObject(pOld);
    // -1 leaves the buttons as they are. Calling only on a change avoids redrawing them at every
    // paint.
    if (m.recordButtons != -1 && (m.recordButtons == 1) != !!m_bRecordEnabled) EnableRecordButtons(m.recordButtons);
}

BOOL CWriteCtrlWnd::OnEraseBkgnd(CDC* pDC)
{
    if (!pDC || !pDC->m_hDC) {
        Report(__LINE__);
        return TRUE;
    }
    CRect client;
    GetClientRect(&client);
    // The pane draws itself entirely here, and returning TRUE tells Windows that no further
    // erasing is needed.
    Paint(pDC, BuildPaintModel(pDC, client));
    return TRUE;
}
