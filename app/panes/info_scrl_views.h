// The text views of the copy modes: the source disc and the target drive or image. They draw the
// three texts the document's copy controller builds: a description, a notice in red and a
// closing part.
#pragma once
#include "afxwin.h"

class CKelvasDoc;

class CInfoScrlViewBase : public CScrollView {
    DECLARE_DYNAMIC(CInfoScrlViewBase)
public:
    ~CInfoScrlViewBase() override;

    // The mode of the last refresh.
    int GetMode() const { return m_nMode; }

protected:
    CInfoScrlViewBase();
    // The side's three texts, in drawing order; NULL without a document.
    virtual void GetTexts(CKelvasDoc* pDoc, const CString** ppDescription, const CString** ppNotice,
                          const CString** ppClosing) = 0;
    // Whether the view shows anything in that mode.
    virtual BOOL ShowsMode(int nMode) const = 0;
    void OnInitialUpdate() override;
    void OnDraw(CDC* pDC) override;
    afx_msg BOOL OnMouseWheel(UINT nFlags, short zDelta, CPoint pt);
    DECLARE_MESSAGE_MAP()

protected:
    int m_nMode = 0;
    CFont m_fontHeading;
    CFont m_fontBody;
};

class CSourceInfoScrlView : public CInfoScrlViewBase {
    DECLARE_DYNCREATE(CSourceInfoScrlView)
public:
    CSourceInfoScrlView();
    ~CSourceInfoScrlView() override;

    // Non-zero when texts were built or cleared.
    int UpdateInfo(int nMode);
protected:
    void GetTexts(CKelvasDoc* pDoc, const CString** ppDescription, const CString** ppNotice,
                  const CString** ppClosing) override;
    BOOL ShowsMode(int nMode) const override;
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL m_bRegistered = FALSE;
};

class CTargetInfoScrlView : public CInfoScrlViewBase {
    DECLARE_DYNCREATE(CTargetInfoScrlView)
public:
    CTargetInfoScrlView();
    ~CTargetInfoScrlView() override;

    // Non-zero when texts were built or cleared; in Disc to Image: whether an image file may be
    // chosen.
    int UpdateInfo(int nMode);
protected:
    void GetTexts(CKelvasDoc* pDoc, const CString** ppDescription, const CString** ppNotice,
                  const CString** ppClosing) override;
    BOOL ShowsMode(int nMode) const override;
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL m_bRegistered = FALSE;
};
