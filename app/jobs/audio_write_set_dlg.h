// The audio-CD settings dialog, which is also the holder of those settings for the life of the
// main window: read from the settings key when built, written back when destroyed. Also the
// media-player notice it shows.
#pragma once
#include "afxwin.h"
#include "afxcoll.h"
#include "shell/drive_param.h"

struct tagAUDIOSETPARAM {
    int nTargetDrive = 0;   // chosen in the dialog; 0: the document's target drive
    int bCdText = 1;        // "ChkUseCDTEXT"
    int b2ByteCdText = 0;   // "ChkUse2Byte"; nonzero: two-byte CD-Text
    int bUseWmp = 1;        // "ChkUseWMP": track names from the media player
    CList<tagDRIVEPARAM>* pDriveList = nullptr;
};

class CAudioWriteSetDlg : public CDialog, public tagAUDIOSETPARAM {
public:
    enum { IDD = 209 };
    explicit CAudioWriteSetDlg(CWnd* pParent = nullptr);
    ~CAudioWriteSetDlg() override;

    // The DoModal result; a NULL list keeps the one given before (none: 15028 instead of drives).
    INT_PTR ShowModal(CList<tagDRIVEPARAM>* pDriveList);
    // Shows one of the media-player notices when due; returns 0.
    int CheckWmpSettings();

    // Whether the code page writes CD-Text with two-byte characters by default.
    static bool IsTwoByteCodePage(UINT codePage);

    int m_bWmpSetRefused = 0;   // "ChkAudioWMPSet"
    int m_bWmpNotRefused = 0;   // "ChkAudioWMPNot"

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnCdTextClicked();
    afx_msg void OnWmpClicked();
    // bWmpTicked: called from the ticked box, whose state is stored only by OK.
    void ShowWmpNoticeIfDue(bool bWmpTicked);

    CMap<int, int, DWORD, DWORD> m_rowToDrive;

    DECLARE_MESSAGE_MAP()
};

// The media-player notice: up to three texts and "In the future, do not display this ".
class CAudioWMPCDDBDlg : public CDialog {
public:
    enum { IDD = 229 };
    explicit CAudioWMPCDDBDlg(CWnd* pParent = nullptr);

    // String ids of the three texts (0: empty), set before DoModal. DoModal gives 1 when the box
    // was ticked at OK, 0 when not, IDCANCEL for Esc.
    UINT m_nText1 = 0, m_nText2 = 0, m_nText3 = 0;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnText1Clicked() {}

    DECLARE_MESSAGE_MAP()
};
