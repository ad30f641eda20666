// The main program's one document: the engine controllers, the optical drives with their source
// and target marks, the source CD's tracks and names, and the recording jobs. It has no stored
// form.
#pragma once
#include "afxwin.h"
#include "afxcoll.h"
#include "orvantix.h"

#include "controllers/orv_audio_ctrl.h"
#include "controllers/orv_copy_ctrl.h"
#include "controllers/orv_data_ctrl.h"
#include "shell/drive_param.h"

class CTargetListView;
class CAudioWriteSetDlg;
class CCopyWriteSetDlg;
class WmpCdInfo;
struct tagDATASETPARAM;

class CKelvasDoc : public CDocument {
    DECLARE_DYNCREATE(CKelvasDoc)
public:
    CKelvasDoc();
    ~CKelvasDoc() override;

    BOOL OnNewDocument() override;

    // 15000-15004 choose the mode and its controller; other values change nothing.
    void SetMode(int nMode);
    int GetMode() const { return m_nMode; }
    // A view update of that kind with every other field empty; 0.
    int UpdateView(int nKind);
    // The copy controller's image file (the output of Disc to Image, the input of Image to Disc).
    void SetImagePath(LPCWSTR pszPath);
    CString GetImagePath() const { return m_copyCtrl.m_strImagePath; }

    // Audio forwarders.
    int GetAudioDiscType(int nDrive);
    int GetWaveDataLength(LPCWSTR pszPath, DWORD* pdwLength);

    // Data-disc forwarders: an invalid node (NULL or all ones) never reaches the engine.
    int AccessVolumeLabel(LPWSTR pszLabel, int bSet);
    HDATADISKFILE GetDataRoot();
    HDATADISKFILE GetDataParent(HDATADISKFILE hNode);
    HDATADISKFILE GetDataChild(HDATADISKFILE hNode);
    HDATADISKFILE GetDataNext(HDATADISKFILE hNode);
    int GetDataSourceFilename(HDATADISKFILE hNode, LPWSTR pszBuffer);
    int GetDataFilename(HDATADISKFILE hNode, LPWSTR pszBuffer);
    BOOL GetDataFindData(HDATADISKFILE hNode, WIN32_FIND_DATAW* pFindData);
    HDATADISKFILE FindDataFullPath(LPCWSTR pszDiscPath);
    ULONGLONG GetDataDiscSize();
    // FALSE when hTested lies on the way from hStart up to hStop (hStart included).
    BOOL IsNotAncestor(HDATADISKFILE hStop, HDATADISKFILE hTested, HDATADISKFILE hStart);
    int MoveDataItem(HDATADISKFILE hNode, HDATADISKFILE hNewParent);
    BOOL DeleteDataItem(HDATADISKFILE hNode);
    HDATADISKFILE RenameDataItem(HDATADISKFILE hNode, CString strName);
    // A free name "name(n).ext" is chosen when the name is taken; NULL when it cannot be made.
    HDATADISKFILE CreateDataFolder(HDATADISKFILE hParent, LPCWSTR pszName);
    BOOL IsBootImage(int nWhich);
    BOOL ReadBootImage(CWnd* pOwner, int nFloppyDrive, LPCWSTR pszPath, int nEmulation);
    int CreateBootImageEntry(LPCWSTR pszName);
    int SaveBootImageFile(LPCWSTR pszPath);
    int DeleteBootImage();
    // The data controller's result: FALSE when the import failed.
    int ImportDiscSession();
    int ResetDataDisc();
    int SaveProject(LPCWSTR pszPath);
    int LoadProject(LPCWSTR pszPath);
    int RecreateDataDisc();
    // pItems: source path -> path on the disc.
    int AddFilesToDataDisc(CMapStringToString* pItems);

    // Drive list. A record's root item belongs to the list once added; copies share it.
    int BuildDriveList();
    BOOL FillDriveRecord(int nDrive, tagDRIVEPARAM* pRecord);
    BOOL AddDriveRecord(tagDRIVEPARAM record);
    BOOL RemoveDriveRecord(int nDrive);
    BOOL GetDriveRecord(int nDrive, tagDRIVEPARAM* pRecord);
    BOOL RefreshDriveMedia(int nDrive);
    CList<tagDRIVEPARAM>* GetDriveList() { return &m_driveList; }

    void SetSourceDrive(int nDrive);
    int SetTargetDrive(int nDrive);
    int GetSourceDrive();
    int GetTargetDrive();
    int PromoteSourceDrive(int nDrive);
    int PromoteTargetDrive(int nDrive);

    // Media and tracks.
    DWORD GetMediaInformation(int nDrive, _MEDIAINFORMATION* pInfo);
    // A track of the disc in a drive (1 = A:); track 0 asks for the count and may pass NULL.
    int GetTrackInformation(int nDrive, WORD wTrack, _TRACKINFORMATION* pInfo);
    int ReadTrackList(int nDrive);
    BOOL LockTargetMedia(int nLock, int nDrive);
    BOOL EraseDisc(int nQuick, int nDrive);
    BOOL EjectDisc(int nWhich);
    CTrackArray& GetSourceTracks() { return m_sourceTracks; }

    // Source CD track names.
    int LoadSourceCdTrackNames(int nLoad, int nDrive);
    BOOL GetSourceTrackInfo(int nTrack, CString* pTitle, CString* pArtist, DWORD* pdwLength);
    BOOL GetCdaTrackInfo(LPCWSTR pszPath, CString* pTitle, CString* pArtist, DWORD* pdwLength);
    CString RipSourceTrack(int nTrack, int nDrive, LPCWSTR pszFolder);
    WORD GetNameCount() const { return m_wNameCount; }
    // Made when Audio CD mode is entered, deleted when it is left.
    void RecreateCdInfo();
    void DeleteCdInfo();

    // Jobs.
    int GetCdTextLength();
    int WriteAudioCd(CAudioWriteSetDlg* pSettings);
    int WriteDataDisc(tagDATASETPARAM* pSettings);
    BOOL BuildSourceDiscText(CString* pText);
    BOOL BuildBackupTargetText(CString* pSource, CString* pTarget);
    int BuildDiscToImageText(CString* pText);
    BOOL BuildImageRecordText(CString* pText);
    int RunCopyJob(CCopyWriteSetDlg* pSettings, int nMode);

    void SetAudioList(CTargetListView* pList) { m_pAudioList = pList; }
    CTargetListView* GetAudioList() const { return m_pAudioList; }
    int GetWriteState() const { return m_nWriteState; }
    void SetWriteState(int nState) { m_nWriteState = nState; }

    CORVCtrl* m_pCurrentCtrl;
    CORVAudioCtrl m_audioCtrl;
    CORVDataCtrl m_dataCtrl;
    CORVCopyCtrl m_copyCtrl;

protected:
    static bool IsValidNode(HDATADISKFILE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Report(int nLine);
    void FreeTrackNames();
    void FreeDriveList();
    POSITION FindDrive(int nDrive);

    CTargetListView* m_pAudioList;
    int m_nMode;
    CList<tagDRIVEPARAM> m_driveList;
    CTrackArray m_sourceTracks;
    CArray<_TRACKINFORMATION> m_cdTextTracks;
    // Each name array keeps its own length: the reader and the media player size them apart.
    wchar_t** m_ppTitles;
    int m_nTitleEntries;
    wchar_t** m_ppArtists;
    int m_nArtistEntries;
    WORD m_wNameCount;
    WmpCdInfo* m_pCdInfo;
    int m_nWriteState;
};
