// What the source and target header bars share: their fonts, the picture of each disc state,
// the background, the lines, the drive line's text and the tool tips' texts.
#pragma once
#include "afxcmn.h"
#include "afxcoll.h"
#include "shell/drive_param.h"

namespace headerbar {

constexpr int kPictureSize = 55;
constexpr COLORREF kLineColour = RGB(122, 122, 144);

// Height 12, FF_SWISS, the default face; the caption font is bold and, under code page 932,
// "MS UI Gothic".
BOOL CreateNormalFont(CFont& font);
BOOL CreateCaptionFont(CFont& font);

// The bitmap of a picture state 0-12; 0 for -1 and other values.
UINT PictureBitmapId(int nState);

// Two horizontal gradients split at xSplit, the caption right-aligned over the right one;
// FALSE when a gradient failed.
struct Gradient {
    int xSplit;
    COLORREF leftFrom, leftTo, rightTo;
};
BOOL PaintBackground(CWnd* pWnd, CDC* pDC, const Gradient& g, CFont* pCaptionFont, UINT nCaptionId);

// The picture at (0,0), the line under the buttons and the one beside the picture, and the
// separator after an eject button at x = 59 when bSeparator.
void PaintPicture(CDC* pDC, HBITMAP hPicture);
void PaintLines(CWnd* pWnd, CDC* pDC, BOOL bSeparator);

// "(X:) vendor product (revision)" of the first drive flagged as source (or target); empty
// without one.
CString DriveDescription(CList<tagDRIVEPARAM>* pList, BOOL bTarget);

// A string of the program's resources.
CString LoadText(UINT nID);
// A tool's text for the framework's tool tips: a malloc'ed copy of string nID.
void SetToolText(TOOLINFOW* pTI, UINT nID);

// Shows and plays the busy clip, or stops and hides it: a hidden clip left playing costs a
// thread and may still draw over the picture.
void ShowBusy(CAnimateCtrl& clip, BOOL bShow);

// Moves and shows a control.
void Place(CWnd& wnd, int x, int y, int cx, int cy);
void Hide(CWnd& wnd);

}  // namespace headerbar
