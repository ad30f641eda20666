// The write control column: the media-size list over drives and modes, the capacity the gauge
// measures against as the controller fills it in, the drawing (its model and the real pixels),
// the tool tips and the commands of its buttons.
#include "bare_track_rows.h"
#include "frame_rig.h"

#include "jobs/write_ctrl_wnd.h"
#include "shell/modes.h"
#include "uidriver/uidriver.h"
#include "vdrive/discs.h"

#include <string>
#include <vector>

namespace {

// Drive numbers count from 1 for A, so U is 21; 0 is left to mean that there is no drive, which
// GetTargetDrive returns once the target flag is cleared.
const int kU = 'U' - 'A' + 1;
const ULONGLONG kMiB = 1048576;
// Audio runs at 75 sectors a second with 2352 bytes each, so a minute is 10,584,000 bytes. The 80
// minute size is therefore 846,720,000 bytes, more than the 734,003,200 bytes of 700 MiB on the
// same CD.
const ULONGLONG kMinute = 60ull * 75 * 2352;  // bytes of one audio minute
const COLORREF kGrey = RGB(133, 133, 133);

std::vector<int> Listed(const CWriteCtrlWnd& col)
{
    // GetNext returns the entry at pos and moves pos on, so the loop needs no step of its own and
    // an empty list gives an empty vector.
    std::vector<int> entries;
    for (POSITION pos = col.m_listedSizes.GetHeadPosition(); pos;) entries.push_back(col.m_listedSizes.GetNext(pos));
    return entries;
}

// The pixels one erase of the column draws, at a size of our choosing.
struct Picture {
    int width = 0, height = 0;
    std::vector<COLORREF> px;
    // Pixels lie row by row from the top: in a 76 wide picture (5, 121) is index 121 * 76 + 5 =
    // 9201. There is no bounds check, so callers must stay inside the picture.
    COLORREF At(int x, int y) const { return px[(size_t)y * width + x]; }
    // Right and bottom are exclusive, as in any CRect, so an empty rectangle gives false. The
    // rectangle has to lie within the picture because At checks nothing.
    bool Any(const CRect& r, COLORREF c) const
    {
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                if (At(x, y) == c) return true;
        return false;
    }
    bool Save(const std::string& name) const
    {
        std::vector<unsigned char> rgb;
        for (COLORREF c : px) {
            rgb.push_back(GetRValue(c));
            rgb.push_back(GetGValue(c));
            rgb.push_back(GetBValue(c));
        }
        // The name is widened character by character, which is right for plain ASCII names only.
        return uidriver::WritePng(uidriver::WorkDir() + L"\\" + std::wstring(name.begin(), name.end()) + L".png", width,
                                  height, rgb);
    }
};

// Sizes the column, lets it erase into a bitmap (its own WM_ERASEBKGND) and returns the model
// of that same state.
Picture Render(CWriteCtrlWnd& col, int height, WritePaintModel* model = nullptr)
{
    // WM_ERASEBKGND carries a device context but no size, so the window itself must have the
    // wanted height before the message goes out. FALSE leaves out a repaint to the screen.
    col.MoveWindow(0, 0, 76, height, FALSE);
    Picture pic;
    pic.width = 76;
    pic.height = height;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = 76;
    // A negative height makes the bitmap top-down, so its first row in memory is the top row, as
    // Picture::At expects. A positive one would turn the picture upside down.
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    // With 32 bits a pixel the rows need no padding, so the whole bitmap can be read below as one
    // run of 76 * height DWORDs.
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HDC mem = ::CreateCompatibleDC(screen);
    HBITMAP bmp = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(mem, bmp);
    col.SendMessage(WM_ERASEBKGND, (WPARAM)mem);
    ::GdiFlush();
    // GDI may batch its drawing calls, so the bits are read only after the flush above; without it
    // the last strokes could be absent from the picture.
    const DWORD* p = static_cast<const DWORD*>(bits);
    // A DIB pixel is 0x00RRGGBB while a COLORREF is 0x00BBGGRR, so red and blue change places:
    // 0x0000FFFF in the bitmap becomes RGB(0, 255, 255), stored as 0x00FFFF00.
    for (int i = 0; i < 76 * height; ++i) pic.px.push_back(RGB((p[i] >> 16) & 0xFF, (p[i] >> 8) & 0xFF, p[i] & 0xFF));
    if (model) {
        // The CDC only borrows the memory context. Its destructor would delete an attached handle,
        // so Detach has to come before the end of the block, leaving the handle for the DeleteDC
        // below.
        CDC dc;
        dc.Attach(mem);
        *model = col.BuildPaintModel(&dc, CRect(0, 0, 76, height));
        dc.Detach();
    }
    ::SelectObject(mem, old);
    ::DeleteObject(bmp);
    ::DeleteDC(mem);
    ::ReleaseDC(nullptr, screen);
    return pic;
}

// The control's own visible flag (the test's main window stays hidden).
bool Shown(const CWriteCtrlWnd& col, int id)
{
    // IsWindowVisible would also ask the parents and report false for each control under a hidden
    // main window, so the style bit is read directly.
    return (::GetWindowLongW(::GetDlgItem(col.m_hWnd, id), GWL_STYLE) & WS_VISIBLE) != 0;
}

std::string Narrow(const CString& s)
{
    // Each wide character is cut down to one byte, enough for the ASCII texts in failure messages.
    std::wstring w(static_cast<LPCWSTR>(s));
    return std::string(w.begin(), w.end());
}

// Returns the first text that matches exactly, or null. The pointer leads into m.texts, so the
// model must outlive it and keep that vector unchanged.
const WritePaintText* FindText(const WritePaintModel& m, const CString& text)
{
    for (const WritePaintText& t : m.texts)
        if (t.text == text) return &t;
    return nullptr;
}

// Each test calls Make first, since the pointers are null until then, and then drives the column
// through Mode, direct field writes and window messages.
class WriteColumnTest : public FrameTest {
protected:
    // The read-only drive R stands beside the writer U, and the last check makes sure that U was
    // taken as the target. The document is made before the frame, whose pane is cast to the real
    // column class.
    void Make(const vdrive::DriveConfig& target = vdrive::DriveConfig::DvdWriter())
    {
        AddDrive('R', vdrive::DriveConfig::CdRom());
        u_ = AddDrive('U', target);
        doc_ = MakeDoc();
        frame_ = &MakeFrame();
        col_ = dynamic_cast<CWriteCtrlWnd*>(frame_->GetPane(PANE_WRITE_CTRL));
        ASSERT_NE(nullptr, col_);
        ASSERT_EQ(kU, doc_->GetTargetDrive());
    }
    // The real target frame has passed the inserted size and the capacity on to the column by
    // now; only the stand-in views' log is emptied.
    void Relay() { PaneLog().calls.clear(); }
    // The frame and the column each hold the mode and both are set here. The document has a mode
    // of its own, which tests that need it set separately through doc_->SetMode.
    void Mode(int nMode)
    {
        frame_->m_nMode = nMode;
        col_->SetMode(nMode);
    }
    // Kept so that a test can put a disc into the drive after Make has run.
    std::shared_ptr<vdrive::VirtualDrive> u_;
    CKelvasDoc* doc_ = nullptr;
    CStandInMainFrame* frame_ = nullptr;
    CWriteCtrlWnd* col_ = nullptr;
};

}  // namespace

TEST_F(WriteColumnTest, SizeListFollowsTheWritableMediaAndTheMode)
{
    Make();
    const DWORD cd = ORV_MEDIA_CD_R | ORV_MEDIA_CD_RW;
    const DWORD dvd = ORV_MEDIA_DVD_R | ORV_MEDIA_DVD_PLUS_RW;
    struct Row {
        const char* name;
        int mode;
        // Stands for the drive's writable media, or for the source media of the image in rows that
        // choose one.
        DWORD bits;
        long long imageMiB;  // -1: no image chosen
        // Size numbers in list order, 0 being Auto Scale. They index the texts table below and are
        // not positions in the combo box: in the HD DVD-R row, size 5 sits at position 3.
        std::vector<int> entries;
    } rows[] = {
        {"CD writer", MODE_DATA_DISC, ORV_MEDIA_CD_RW, -1, {0, 1, 2}},
        {"DVD writer", MODE_DATA_DISC, cd | dvd | ORV_MEDIA_DVD_R_DL_JUMP, -1, {0, 1, 2, 3, 4}},
        {"DVD writer, Audio CD", MODE_AUDIO_CD, cd | dvd | ORV_MEDIA_DVD_PLUS_R_DL, -1, {0, 1, 2}},
        {"DVD+R only", MODE_DATA_DISC, ORV_MEDIA_DVD_PLUS_R, -1, {0, 3}},
        {"DVD-RAM only", MODE_DATA_DISC, ORV_MEDIA_DVD_RAM, -1, {0}},
        {"HD DVD-R", MODE_DATA_DISC, cd | ORV_MEDIA_HD_DVD_R, -1, {0, 1, 2, 5}},
        {"HD DVD-R DL without HD DVD-R", MODE_DATA_DISC, cd | ORV_MEDIA_HD_DVD_R_DL, -1, {0, 1, 2}},
        {"HD DVD-R and DL", MODE_DISC_BACKUP, dvd | ORV_MEDIA_HD_DVD_R | ORV_MEDIA_HD_DVD_R_DL, -1, {0, 3, 5, 6}},
        {"HD DVD writer, Audio CD", MODE_AUDIO_CD, cd | ORV_MEDIA_HD_DVD_R | ORV_MEDIA_HD_DVD_R_DL, -1, {0, 1, 2}},
        {"image of 600 MiB", MODE_IMAGE_TO_DISC, ORV_MEDIA_CD_R, 600, {0, 1, 2}},
        {"image of 680 MiB", MODE_IMAGE_TO_DISC, ORV_MEDIA_CD_R, 680, {0, 2}},
        {"image of 720 MiB", MODE_IMAGE_TO_DISC, ORV_MEDIA_CD_R, 720, {0}},
        {"DVD image of 720 MiB", MODE_IMAGE_TO_DISC, ORV_MEDIA_DVD_R, 720, {0, 3}},
        {"no image: the drive's media", MODE_IMAGE_TO_DISC, cd, -1, {0, 1, 2}},
    };
    static const wchar_t* texts[] = {L"Auto Scale", L"CD 650MB", L"CD 700MB", L"DVD 4.7GB",
                                     L"DVD 8.5GB", L"HD DVD 15GB", L"HD DVD 30GB"};
    HWND combo = ::GetDlgItem(col_->m_hWnd, 1144);
    ASSERT_NE(nullptr, combo);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.imageMiB >= 0) {
            // DVD-RAM alone offers only Auto Scale, as its own row shows, so a further entry in an
            // image row can only come from the image. Its size then removes what is too small: 680
            // MiB drops the 650 MB entry and 720 MiB drops both CD sizes.
            Record(*doc_, kU).deviceSpecs.WritableMedia = ORV_MEDIA_DVD_RAM;  // the image decides
            doc_->m_copyCtrl.m_strImagePath = L"C:\\disc.iso";
            doc_->m_copyCtrl.m_dwSourceMedia = r.bits;
            doc_->m_copyCtrl.m_ullImageSize = (ULONGLONG)r.imageMiB * kMiB;
        } else {
            Record(*doc_, kU).deviceSpecs.WritableMedia = r.bits;
            doc_->m_copyCtrl.m_strImagePath.Empty();
        }
        Mode(r.mode);
        EXPECT_EQ(r.entries, Listed(*col_));
        // The combo box is read back as a window, so the check covers both the column's own list
        // and what the user sees, in the same order.
        uidriver::ComboContents shown = uidriver::ReadCombo(combo);
        std::vector<std::wstring> expected;
        for (int e : r.entries) expected.push_back(texts[e]);
        EXPECT_EQ(expected, shown.items);
        EXPECT_EQ(0, shown.selection);
        // In image rows this must be the source media of the image, not the DVD-RAM bit written to
        // the drive record.
        EXPECT_EQ(r.bits, col_->m_dwWritableMedia);
        Mode(MODE_DISC_BACKUP == r.mode ? MODE_DATA_DISC : MODE_DISC_BACKUP);  // the next row changes mode
    }

    // A choice in the list measures against it and survives a refill that still offers it.
    doc_->m_copyCtrl.m_strImagePath.Empty();
    Record(*doc_, kU).deviceSpecs.WritableMedia = cd | dvd;
    Mode(MODE_DATA_DISC);
    // The list has no gaps here, so combo position 3 is also size number 3 in the steps that
    // follow.
    ASSERT_EQ((std::vector<int>{0, 1, 2, 3}), Listed(*col_));
    ::SendMessageW(combo, CB_SETCURSEL, 3, 0);
    // CB_SETCURSEL does not raise CBN_SELCHANGE, so the notification is sent by hand; without it
    // the column would not learn of the choice.
    col_->SendMessage(WM_COMMAND, MAKEWPARAM(1144, CBN_SELCHANGE), (LPARAM)combo);
    EXPECT_EQ(3, col_->m_nChosenSize);
    // DVD 4.7GB is counted in units of 1024^3: 4.7 * 1,073,741,824 = 5,046,586,572.8, cut to whole
    // bytes.
    EXPECT_EQ(5046586572ull, col_->m_ullCapacity);
    // FillSizeList returns 1 when it has refilled the list, and 0 when there is no target drive,
    // as at the end of this test.
    EXPECT_EQ(1, col_->FillSizeList());
    EXPECT_EQ(3, col_->m_nChosenSize);
    EXPECT_EQ(3, uidriver::ReadCombo(combo).selection);
    // A refill without that size falls back to Auto Scale.
    Record(*doc_, kU).deviceSpecs.WritableMedia = cd;
    EXPECT_EQ(1, col_->FillSizeList());
    EXPECT_EQ(0, col_->m_nChosenSize);
    EXPECT_EQ(0, uidriver::ReadCombo(combo).selection);
    // A mode change resets the choice, even to a size the new mode offers too.
    ::SendMessageW(combo, CB_SETCURSEL, 2, 0);
    col_->SendMessage(WM_COMMAND, MAKEWPARAM(1144, CBN_SELCHANGE), (LPARAM)combo);
    ASSERT_EQ(2, col_->m_nChosenSize);
    Mode(MODE_AUDIO_CD);
    EXPECT_EQ(0, col_->m_nChosenSize);
    EXPECT_EQ(0, uidriver::ReadCombo(combo).selection);
    // The same mode again keeps it.
    ::SendMessageW(combo, CB_SETCURSEL, 2, 0);
    col_->SendMessage(WM_COMMAND, MAKEWPARAM(1144, CBN_SELCHANGE), (LPARAM)combo);
    // In audio mode the second CD size is measured in playing time, 80 minutes of audio, instead
    // of 700 MiB.
    EXPECT_EQ(80 * kMinute, col_->m_ullCapacity);
    Mode(MODE_AUDIO_CD);
    EXPECT_EQ(2, col_->m_nChosenSize);

    // Without a target drive the list stays as it was.
    Record(*doc_, kU).bTarget = FALSE;
    ASSERT_EQ(0, doc_->GetTargetDrive());
    EXPECT_EQ(0, col_->FillSizeList());
    // These are the entries of the last refill, made while the drive record held CD media only.
    EXPECT_EQ((std::vector<int>{0, 1, 2}), Listed(*col_));
    EXPECT_EQ(3u, uidriver::ReadCombo(combo).items.size());
}

TEST_F(WriteColumnTest, CapacityAsTheControllerFillsItIn)
{
    Make();
    // The rows overwrite the record's media bits, so the writer's own mask is kept for use in the
    // rows and for the inserted disc part after them.
    const DWORD writer = Record(*doc_, kU).deviceSpecs.WritableMedia;
    ASSERT_TRUE(writer & ORV_MEDIA_CD_R);
    struct Row {
        const char* name;
        int mode;
        DWORD writable;
        ULONGLONG audioMinutes;  // audio: the compilation through UpdateCompilationSize
        ULONGLONG imageBytes;    // Image to Disc: the compilation through UpdateTargetMediaInfo
        // Auto Scale takes the smallest offered size that holds the compilation: 70 minutes give
        // 74, 75 minutes give 80. If none holds it, the largest offered stays and over is set, so
        // 85 minutes still measure against 80. With nothing offered the small CD size serves, 74
        // minutes or 650 MiB.
        ULONGLONG capacity;
        bool over;
    } rows[] = {
        {"75 audio minutes", MODE_AUDIO_CD, writer, 75, 0, 80 * kMinute, false},
        {"85 audio minutes", MODE_AUDIO_CD, writer, 85, 0, 80 * kMinute, true},
        {"70 audio minutes", MODE_AUDIO_CD, writer, 70, 0, 74 * kMinute, false},
        {"audio, nothing offered", MODE_AUDIO_CD, ORV_MEDIA_DVD_RAM, 10, 0, 74 * kMinute, false},
        {"data, nothing offered", MODE_IMAGE_TO_DISC, ORV_MEDIA_DVD_RAM, 0, 100 * kMiB, 650 * kMiB, false},
        {"image of 690 MiB", MODE_IMAGE_TO_DISC, writer, 0, 690 * kMiB, 700 * kMiB, false},
        {"image of 4 GiB", MODE_IMAGE_TO_DISC, writer, 0, 4096 * kMiB, 5046586572ull, false},
        {"image beyond every size", MODE_IMAGE_TO_DISC, writer, 0, 9000 * kMiB, 9126805504ull, true},
        {"CD writer, image beyond every size", MODE_IMAGE_TO_DISC, ORV_MEDIA_CD_R, 0, 800 * kMiB, 700 * kMiB, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Record(*doc_, kU).deviceSpecs.WritableMedia = r.writable;
        Mode(r.mode);
        doc_->m_copyCtrl.m_ullImageSize = r.imageBytes;
        PaneLog().calls.clear();
        ASSERT_TRUE(frame_->UpdateTargetMediaInfo());
        Relay();
        if (r.mode == MODE_AUDIO_CD) {
            // The size is passed in sectors: 75 minutes are 75 * 60 * 75 = 337,500, which the
            // column turns into bytes at 2352 each for audio.
            ASSERT_TRUE(frame_->UpdateCompilationSize(r.audioMinutes * 60 * 75));
            Relay();
        } else {
            col_->EnableRecordButtons(TRUE);  // what the header state gives a ready copy job
        }
        // No disc has been inserted yet, so the capacity in each row comes from the size list and
        // not from a medium.
        EXPECT_EQ(0, col_->m_nInsertedSize);
        EXPECT_EQ(r.capacity, col_->m_ullCapacity);
        WritePaintModel m;
        // Drawing also switches the record buttons off when the compilation is too large, so the
        // button checks have to come after it.
        Render(*col_, 500, &m);
        EXPECT_EQ(r.over, m.over);
        // Over the capacity the buttons go off; otherwise audio enables them, copies keep theirs.
        EXPECT_EQ(!r.over, !!col_->m_bWriteEnabled);
        EXPECT_EQ(!r.over, !!col_->m_bImageEnabled);
        // Asks the real button window too, so that the column's flags and the control cannot drift
        // apart unnoticed.
        EXPECT_EQ(!r.over, !!::IsWindowEnabled(::GetDlgItem(col_->m_hWnd, 1141)));
    }

    // A blank DVD+R in the drive: its own capacity, named in the box instead of the list.
    Record(*doc_, kU).deviceSpecs.WritableMedia = writer;
    Mode(MODE_DATA_DISC);
    doc_->SetMode(MODE_DATA_DISC);
    u_->Insert(vdrive::DvdDisc::PlusR().Open());
    ASSERT_TRUE(doc_->RefreshDriveMedia(kU));
    // Capacity counts 2048 byte sectors. The cast comes before the multiplication because the byte
    // count of a DVD does not fit in 32 bits.
    const ULONGLONG disc = (ULONGLONG)Record(*doc_, kU).mediaInfo.Capacity * 2048;
    ASSERT_NE(0u, disc);
    PaneLog().calls.clear();
    ASSERT_TRUE(frame_->UpdateTargetMediaInfo());
    Relay();
    // Inserted sizes use the same numbers as the list, so 3 is the DVD size; the capacity checked
    // next is still the disc's own and not the nominal 4.7GB value.
    EXPECT_EQ(3, col_->m_nInsertedSize);
    EXPECT_EQ(disc, col_->m_ullCapacity);
    WritePaintModel m;
    Picture pic = Render(*col_, 500, &m);
    EXPECT_TRUE(m.insertedBox);
    EXPECT_EQ(CString(L"DVD"), m.boxText);
    EXPECT_FALSE(Shown(*col_, 1144));
    EXPECT_EQ(RGB(204, 204, 204), pic.At(m.box.left + 2, m.box.top + 2));
    EXPECT_TRUE(pic.Any(m.box, RGB(0, 0, 0)));  // the name
    const WritePaintText* cap = FindText(m, L"4.38 GB");
    ASSERT_NE(nullptr, cap) << "capacity " << disc;
    // Cyan marks a capacity taken from an inserted disc; a capacity from the size list is drawn in
    // white.
    EXPECT_EQ(RGB(0, 255, 255), cap->colour);
    EXPECT_TRUE(pic.Any(cap->rect, RGB(0, 255, 255)));

    // Data mode: without a data-disc tree the buttons stay off whatever the size.
    ASSERT_TRUE(doc_->m_dataCtrl.ResetDataDisc());
    ASSERT_EQ(nullptr, doc_->GetDataRoot());
    ASSERT_TRUE(frame_->UpdateCompilationSize(~0ull));
    Relay();
    // Ten MiB is far below the capacity of the disc, so only the absent tree can be what turns the
    // buttons off, even after they are enabled explicitly.
    col_->m_ullCompilationBytes = 10 * kMiB;
    col_->EnableRecordButtons(TRUE);
    Render(*col_, 500);
    EXPECT_FALSE(col_->m_bWriteEnabled);

    // A drive that drops its disc: back to the list.
    col_->SetInsertedSize(0);
    Render(*col_, 500);
    EXPECT_TRUE(Shown(*col_, 1144));
}

TEST_F(WriteColumnTest, PaintModelAndPixelsAgreeAtThreeHeights)
{
    Make();
    doc_->SetMode(MODE_DATA_DISC);
    struct Row {
        const char* name;
        int mode, chosen, inserted;
        ULONGLONG recorded, compilation, capacity;
        // Percentages are rounded to one decimal: 300 of 650 MiB is 46.15, shown as 46.2%. Data
        // sizes divide by powers of 1024, so 4,700,372,992 bytes read 4.38 GB. Audio is shown as
        // minutes and seconds without hours, as in 396:00.
        const wchar_t *percent, *capacityText, *usedText;
    } rows[] = {
        {"data on disc and a compilation", MODE_DATA_DISC, 0, 0, 100 * kMiB, 200 * kMiB, 650 * kMiB, L"46.2%", L"650 MB",
         L"300 MB"},
        {"over a chosen size", MODE_DATA_DISC, 1, 0, 100 * kMiB, 700 * kMiB, 650 * kMiB, L"123.1%", L"650 MB", L"800 MB"},
        {"recorded beyond the capacity", MODE_DATA_DISC, 1, 0, 800 * kMiB, 0, 650 * kMiB, L"123.1%", L"650 MB", L"800 MB"},
        {"an inserted DVD", MODE_DATA_DISC, 0, 3, 0, 1536 * kMiB, 4700372992ull, L"34.3%", L"4.38 GB", L"1.50GB"},
        {"396 audio minutes", MODE_AUDIO_CD, 0, 0, 0, 396 * kMinute, 80 * kMinute, L"495.0%", L"80:00", L"396:00"},
        {"a 75:30 audio disc", MODE_AUDIO_CD, 0, 0, 0, 75 * kMinute + 30 * 75 * 2352, 80 * kMinute, L"94.4%", L"80:00",
         L"75:30"},
    };
    for (const Row& r : rows) {
        Mode(r.mode);
        // Zero leaves the choice alone. The inserted DVD row therefore still has size 1 chosen
        // from the rows before it, and its capacity has to come from the disc all the same.
        if (r.chosen) {
            HWND combo = ::GetDlgItem(col_->m_hWnd, 1144);
            ::SendMessageW(combo, CB_SETCURSEL, r.chosen, 0);
            col_->SendMessage(WM_COMMAND, MAKEWPARAM(1144, CBN_SELCHANGE), (LPARAM)combo);
        }
        col_->SetInsertedSize(r.inserted);
        col_->m_ullRecordedBytes = r.recorded;
        col_->m_ullCompilationBytes = r.compilation;
        // Zero lets the column find the capacity itself, which is why the byte counts are set
        // first: 75:30 of audio is too long for 74 minutes and gets 80. An inserted disc passes
        // its own capacity instead.
        col_->SetCapacity(r.inserted ? r.capacity : 0);
        ASSERT_EQ(r.capacity, col_->m_ullCapacity) << r.name;
        const ULONGLONG used = r.recorded + r.compilation;
        const bool over = used > r.capacity;
        for (int height : {300, 450, 700}) {
            SCOPED_TRACE(testing::Message() << r.name << ", " << height << " px");
            // A drawing over the capacity leaves the buttons off, so each pass enables them again
            // to see this drawing's own effect.
            col_->EnableRecordButtons(TRUE);
            WritePaintModel m;
            Picture pic = Render(*col_, height, &m);
            // Texts: right-aligned 4 px from the edge, stacked from y 72.
            const WritePaintText* rate = FindText(m, L"Used Rate:");
            const WritePaintText* percent = FindText(m, r.percent);
            const WritePaintText* capacity = FindText(m, r.capacityText);
            const WritePaintText* slash = FindText(m, L"/");
            const WritePaintText* usedText = FindText(m, r.usedText);
            ASSERT_TRUE(rate && percent && capacity && slash && usedText);
            EXPECT_EQ(CPoint(72, 72), CPoint(rate->rect.right, rate->rect.top));
            EXPECT_EQ(rate->rect.bottom + 2, percent->rect.top);
            EXPECT_EQ(percent->rect.bottom + 1, capacity->rect.top);
            EXPECT_EQ(capacity->rect.left - 2, slash->rect.right);
            EXPECT_EQ(over ? RGB(255, 0, 0) : RGB(255, 255, 255), percent->colour);
            EXPECT_EQ(r.inserted ? RGB(0, 255, 255) : RGB(255, 255, 255), capacity->colour);
            for (const WritePaintText* t : {rate, percent, capacity, slash, usedText})
                EXPECT_TRUE(pic.Any(t->rect, t->colour)) << Narrow(t->text);
            // The opposite colour must be absent as well, so a text painted twice in both colours
            // would fail.
            EXPECT_FALSE(pic.Any(percent->rect, over ? RGB(255, 255, 255) : RGB(255, 0, 0)));
            // The gauge: heights truncated, the data on disc never above the top.
            const int y0 = 120, y1 = height - 110, H = y1 - y0;
            EXPECT_EQ(H, m.height);
            // Multiplying before dividing keeps the fraction from vanishing. In the first row at
            // height 450, 100 * 220 / 650 gives 33, so top1 is 340 - 33 = 307.
            ULONGLONG h1 = r.recorded * H / r.capacity;
            // 800 MiB recorded against 650 would give 270 rows out of 220, so the bar is held at
            // the full gauge.
            if (h1 > (ULONGLONG)H) h1 = H;
            const int top1 = y1 - (int)h1;
            // Each part is truncated on its own: 200 * 220 / 650 gives 67, so top2 is 307 - 67 =
            // 240, one row lower than truncating the sum of 300 MiB would put it. Over the
            // capacity the compilation fills whatever is left up to the top.
            const int top2 = over ? y0 : top1 - (int)(r.compilation * H / r.capacity);
            std::vector<CRect> bars;
            if (h1) bars.push_back(CRect(5, top1, 12, y1));
            // A part without height has no bar in the model. When recorded data alone fills the
            // gauge, top1 and top2 are both y0 and only the first bar remains.
            if (top2 < top1) bars.push_back(CRect(5, top2, 12, top1));
            std::vector<CRect> modelBars;
            for (const WritePaintBar& b : m.bars) modelBars.push_back(b.rect);
            EXPECT_EQ(bars, modelBars);
            for (const WritePaintBar& b : m.bars) EXPECT_GE(b.rect.top, y0);
            // Pixels: grey around, a dark empty face, a bright or red bar from its first row.
            EXPECT_EQ(kGrey, pic.At(40, height - 5));
            if (top2 > y0 + 1) {
                EXPECT_LT(GetRValue(pic.At(5, y0 + 1)), 60);
            }
            if (top2 < y1) {
                // Red only where the compilation spills over; the data on disc stays light.
                const COLORREF c = pic.At(5, top2);
                EXPECT_GE(GetRValue(c), 120);
                // With 800 MiB recorded the total is over the capacity, yet top1 equals y0 and the
                // pixel belongs to the recorded bar, so it must be light although over is set.
                if (over && top1 > y0)
                    EXPECT_EQ(0, GetGValue(c));
                else
                    EXPECT_GE(GetGValue(c), 200);
            }
            // The row just above the bar must still show the empty face, which catches a bar drawn
            // one row too high.
            if (top2 - 1 > y0) {
                EXPECT_LT(GetRValue(pic.At(5, top2 - 1)), 60);
            }
            if (h1 > 4) {
                // A dark line lies two rows below the top of the recorded part and not one row
                // higher; the bar must be more than four rows tall for this check.
                EXPECT_EQ(RGB(63, 63, 63), pic.At(8, top1 + 2));
                EXPECT_NE(RGB(63, 63, 63), pic.At(8, top1 + 1));
            }
            // The marker at the compilation's top, in its colour.
            ASSERT_TRUE(m.marker);
            // This cyan has a red part of 2, while the capacity of an inserted disc is drawn with
            // 0, so the two constants are not interchangeable.
            const COLORREF marker = over ? RGB(255, 0, 0) : RGB(2, 255, 255);
            EXPECT_EQ(top2, m.triangle[0].y);
            EXPECT_EQ(marker, pic.At(18, top2));
            EXPECT_EQ(marker, usedText->colour);
            EXPECT_EQ(CPoint(27, top2 - 5), usedText->rect.TopLeft());
            // Over the capacity the record buttons go off with the drawing; data needs a tree.
            EXPECT_EQ(!over && (r.mode == MODE_AUDIO_CD || doc_->GetDataRoot() != nullptr), !!col_->m_bWriteEnabled);
            // This compares pointers, not characters: r refers to the array element itself, so it
            // holds for the first row only and one picture is saved.
            if (height == 450 && r.name == rows[0].name) {
                EXPECT_TRUE(pic.Save("write_ctrl_gauge"));
            }
        }
    }

    // One picture per mode.
    col_->m_ullRecordedBytes = 0;
    col_->m_ullCompilationBytes = 300 * kMiB;
    col_->SetInsertedSize(0);
    const struct {
        int mode;
        const char* name;
    } modes[] = {{MODE_AUDIO_CD, "audio"},
                 {MODE_DATA_DISC, "data"},
                 {MODE_DISC_BACKUP, "backup"},
                 {MODE_DISC_TO_IMAGE, "to_image"},
                 {MODE_IMAGE_TO_DISC, "image_to_disc"}};
    for (const auto& md : modes) {
        SCOPED_TRACE(md.name);
        Mode(md.mode);
        // Repeated after each mode change, so that the automatic capacity is worked out for the
        // mode about to be drawn.
        col_->SetCapacity(0);
        WritePaintModel m;
        Picture pic = Render(*col_, 450, &m);
        EXPECT_EQ(kGrey, pic.At(70, 440));
        EXPECT_TRUE(pic.Save(std::string("write_ctrl_") + md.name));
        EXPECT_EQ(md.mode == MODE_AUDIO_CD, Shown(*col_, 1151));
        EXPECT_EQ(md.mode == MODE_AUDIO_CD, Shown(*col_, 1152));
        // Making an image shows button 1145 in place of 1141; in the other four modes it is the
        // other way round.
        EXPECT_EQ(md.mode != MODE_DISC_TO_IMAGE, Shown(*col_, 1141));
        EXPECT_EQ(md.mode == MODE_DISC_TO_IMAGE, Shown(*col_, 1145));
    }
    // Without a device context nothing is drawn and the column's own error box says so.
    const size_t boxes = uidriver::MessageBoxes().size();
    col_->SendMessage(WM_ERASEBKGND, 0);
    ASSERT_EQ(boxes + 1, uidriver::MessageBoxes().size());
}

TEST_F(WriteColumnTest, ButtonsToolTipsAndLayout)
{
    Make();
    frame_->ShowWindow(SW_SHOWNOACTIVATE);
    Mode(MODE_AUDIO_CD);
    col_->MoveWindow(0, 0, 76, 500);
    CWnd* pCol = col_;  // the tool hit test is the framework's entry
    // GetWindowRect answers in screen coordinates, so the result is converted to the column's
    // client area, in which both the layout and the tool hit test work.
    auto rectOf = [&](int id) {
        CRect r;
        ::GetWindowRect(::GetDlgItem(col_->m_hWnd, id), &r);
        col_->ScreenToClient(&r);
        return r;
    };
    EXPECT_EQ(CRect(4, 2, 74, 19), rectOf(1151));
    EXPECT_EQ(CRect(4, 21, 74, 38), rectOf(1152));
    EXPECT_EQ(CRect(3, 399, 75, 471), rectOf(1141));
    EXPECT_EQ(42, rectOf(1144).top);

    struct Tip {
        int mode, id;
        const wchar_t* text;
    } tips[] = {
        {MODE_AUDIO_CD, 1141, L"Start to record to disc."},
        {MODE_AUDIO_CD, 1151, L"Up one in the order."},
        {MODE_AUDIO_CD, 1152, L"Down one in the order"},
        {MODE_DISC_TO_IMAGE, 1145, L"Start to make a disc image."},
        {MODE_DISC_BACKUP, 1141, L"Starting to backup the disc."},
        {MODE_DISC_BACKUP, 1144, L"Starting to backup the disc."},
    };
    for (const Tip& t : tips) {
        SCOPED_TRACE(testing::Message() << t.mode << " " << t.id);
        Mode(t.mode);
        col_->MoveWindow(0, 0, 76, 500);
        const CPoint at = rectOf(t.id).CenterPoint();
        for (BOOL enabled : {TRUE, FALSE}) {
            col_->EnableRecordButtons(enabled);
            TOOLINFOW ti{};
            ti.cbSize = sizeof ti;
            const INT_PTR hit = pCol->OnToolHitTest(at, &ti);
            // Disabling the record buttons silences the tips of the order buttons and the size
            // list as well, so each row here must then give no hit.
            if (!enabled) {
                EXPECT_EQ(-1, hit);
                continue;
            }
            EXPECT_EQ(t.id, hit);
            ASSERT_NE(nullptr, ti.lpszText);
            // The callback marker is not a real string and could be neither compared nor freed, so
            // it is ruled out before the text is used.
            ASSERT_NE(LPSTR_TEXTCALLBACKW, ti.lpszText);
            EXPECT_STREQ(t.text, ti.lpszText);
            // The hit test hands over an allocated copy of the text, which the caller has to free,
            // as the framework does for its own tool tips.
            free(ti.lpszText);
        }
    }
    TOOLINFOW none{};
    none.cbSize = sizeof none;
    col_->EnableRecordButtons(TRUE);
    // The point lies in the gauge area, between the controls at the top and the record button that
    // starts at y 399, so no tool answers.
    EXPECT_EQ(-1, pCol->OnToolHitTest(CPoint(40, 200), &none));

    // The order buttons move the selected track; the record buttons start recording.
    Mode(MODE_AUDIO_CD);
    CListCtrl& tracks = static_cast<CTargetListView*>(frame_->GetPane(PANE_TARGET_LIST))->GetListCtrl();
    tracks.DeleteAllItems();
    // Each row's item data identifies its track, so comparing these values shows the order without
    // looking at any text.
    const std::vector<LPARAM> rows = InsertBareTrackRows(tracks, 3);
    tracks.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    uidriver::Click(col_->m_hWnd, 1151);
    uidriver::Pump();
    EXPECT_EQ((std::vector<LPARAM>{rows[1], rows[0], rows[2]}), RowRecords(tracks));
    // Nothing is selected again before this click, so the original order returns only if the
    // selection moved along with the track.
    uidriver::Click(col_->m_hWnd, 1152);
    uidriver::Pump();
    EXPECT_EQ(rows, RowRecords(tracks));
    frame_->m_nMode = 0;  // the write sequence then runs no job
    orvfw::MessageBoxSeam::Clear();
    for (int id : {1141, 1145}) uidriver::Click(col_->m_hWnd, id);
    uidriver::Pump();
    // Both buttons end in the same record command, even 1145, which is hidden in audio mode but
    // still handles its click.
    EXPECT_EQ(2, StandInCtrl().recordCommands);
    EXPECT_EQ(std::vector<UINT>{}, uidriver::MessageBoxIds());
}
