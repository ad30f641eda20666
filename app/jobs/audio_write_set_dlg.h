// The audio-CD settings dialog, which is also the holder of those settings for the life of the
// main window: read from the settings key when built, written back when destroyed.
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

    // The DoModal result; a NULL list shows 15028 instead of the drives.
    INT_PTR ShowModal(CList<tagDRIVEPARAM>* pDriveList);
    // Asks, when needed, whether the media player may look track names up.
    void CheckWmpSettings();

    int m_bWmpSetRefused = 0;   // "ChkAudioWMPSet"
    int m_bWmpNotRefused = 0;   // "ChkAudioWMPNot"
};
