// The controller of the three copy modes (disc backup, disc to image, image to disc): what is
// known of the source disc or image file, which target media can take it, the copy panes' texts
// and the pass counter of the copy progress dialog.
#pragma once
#include "afxcoll.h"
#include "controllers/orv_ctrl.h"
#include "shell/drive_param.h"
#include "shell/general_util.h"

class CCopyProgressDlg;

typedef CArray<_TRACKINFORMATION, _TRACKINFORMATION&> CTrackArray;

class CORVCopyCtrl : public CORVCtrl {
public:
    CORVCopyCtrl();
    ~CORVCopyCtrl() override;

    // Sets the pass count by the mode; bTempImage: a backup through a temporary image.
    void SetPassCount(BOOL bTempImage);
    // The multi-track DVD-ROM row and the HD DVD rows follow the track count and the flags.
    DWORD GetMultiTrackTargets(DWORD dwMedia) const;
    DWORD GetSingleTrackTargets(DWORD dwMedia) const;
    static DWORD GetIsoTargets(DWORD dwMedia);
    // The source's table by track count (the ISO table for a plain ISO file in image-to-disc
    // mode), masked with dwWritable; DVD-R DL sequential joins layer jump. No track: unchanged.
    DWORD BuildTargetMask(DWORD dwWritable);
    // pszOut holds MAX_PATH characters. FALSE (reported, pszOut empty) when the path would not
    // fit: a truncated name would be written and later deleted somewhere else.
    BOOL MakeTempImagePath(LPCWSTR pszFolder, LPWSTR pszOut);
    BOOL OpenImageFile(CTrackArray* pTracks);

    // Target discs: checked, erased after a question, or asked for until one fits.
    DWORD CheckTargetMedium(HWND hOwner, int nDrive, HDRIVE hDrive, _MEDIAINFORMATION* pTarget);
    DWORD WaitForTargetDisc(HWND hOwner, int nDrive, HDRIVE hDrive, _MEDIAINFORMATION* pTarget);
    DWORD ConfirmAndErase(HWND hOwner, int nDrive, HDRIVE hDrive, int nQuick);

    // The copy jobs; 2 when there is no main window. Declining another copy keeps ORV_OK.
    DWORD CreateImage(int nDrive);
    DWORD WriteImage(int nDrive);
    DWORD BackupDisc(int nSource, int nTarget);
    DWORD ReadDiscToImage(HWND hOwner, int nDrive, LPCWSTR pszPath);
    DWORD ReadDiscToIso(HWND hOwner, int nDrive);
    DWORD RecordImageFile(HWND hOwner, int nDrive, LPCWSTR pszPath, int nMode, BOOL bCompare);
    DWORD RecordIsoFile(HWND hOwner, int nDrive);
    DWORD BackupWithOneDrive(HWND hOwner, int nDrive, int nMode, BOOL bCompare);
    DWORD BackupDriveToDrive(HWND hOwner, int nSource, int nTarget, int nMode, BOOL bCompare);

    // The copy panes' texts.
    BOOL SourceDiscInfo(tagDRIVEPARAM* pSource, CTrackArray* pTracks);
    BOOL BackupTargetInfo(tagDRIVEPARAM* pSource, tagDRIVEPARAM* pTarget);
    int ImageTargetInfo(tagDRIVEPARAM* pSource, CTrackArray* pTracks);
    BOOL ImageFileInfo(tagDRIVEPARAM* pTarget, CTrackArray* pTracks);

    int m_bSourceSupported;
    int m_bReadyToStart;
    int m_bJobRunning;
    int m_bSourceChosen;
    int m_bTargetChosen;
    CString m_strSourceAdvice;
    CString m_strSourceInfo;
    CString m_strTargetAdvice;
    CString m_strTargetList;
    CString m_strSourceStatus;
    CString m_strTargetStatus;
    CString m_strImagePath;
    CString m_strTempFolder;  // empty: the Windows temporary folder
    WORD m_wTrackCount;
    int m_bIsoFile;
    int m_bOwnFormat;
    int m_bMultiBorder;
    int m_bHdMultiTrack;
    int m_bAppendable;
    DWORD m_dwSourceMedia;
    ULONGLONG m_ullImageSize;
    DWORD m_dwTargetMask;
    CGeneralUtil m_names;
    int m_bFullErasePending;
    int m_nMode;
    UINT m_nPassCount;
    UINT m_nPassIndex;
    UINT m_nRepeatCount;
    ULONGLONG m_ullSourceSize;
    int m_nSectorType;
    int m_nWriteMode;
    int m_bCompare;
    CCopyProgressDlg* m_pSharedProgress;
    int m_bReadingPassDropped;  // the copies after the first of a one-drive run have no reading pass

private:
    static void Report(int nLine, DWORD dwCategory, DWORD dwLastError = ::GetLastError());
    // One line per medium of dwMask; bMergeDualLayer: the two DVD-R DL bits give one line.
    CString MediaList(DWORD dwMask, BOOL bMergeDualLayer);
    CString TrackLine(int nIndex, const _TRACKINFORMATION& track);
    static CString SizeLine(UINT nLabel, ULONGLONG ullBytes);
    // Write mode 1 for a DVD+RW target, 3 for DVD-R DL sequential unless the source is layer jump.
    void AdjustWriteModeForTarget(DWORD dwTargetMedia);
    static void SetHeaderState(int nState);
    HDRIVE OpenJobDrive(HWND hOwner, int nDrive, int nLine);
    // Opens the job drive, waits there for a usable target disc and closes the drive again;
    // false when the drive could not be opened or closed and the job must end with *pResult.
    bool WaitOnJobDrive(HWND hOwner, int nDrive, int nLine, _MEDIAINFORMATION* pTarget, DWORD* pResult);
    static void ReportStage(UINT nStage, int nCommandLine, int nLine, DWORD dwResult);
    static void CleanUp(DWORD dwStep, int nLine, DWORD* pResult);
    DWORD RunPass(CCopyProgressDlg& dlg, HPROGRESS hProgress);
    void StartFrom(CCopyProgressDlg& dlg) const;
    void NewSharedProgress();
    void DeleteSharedProgress();
    void DropReadingPass();
    static bool SourceHasCdText(HDRIVE hSource);
};
