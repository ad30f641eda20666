// The base of the engine controllers: the choice of the target drive, the handle held for a tray
// lock, and the small drive operations every mode needs. Every operation opens its own drive
// handle and closes it before it returns (except the kept and the lock handle); drive 0 stands
// for the target drive.
#pragma once
#include "afxwin.h"

#include "orvantix.h"

class CORVCtrl {
public:
    CORVCtrl();
    // Releases nothing: a handle still open stays open.
    virtual ~CORVCtrl();

    // Media information, read twice (the second reading counts) and retried while the drive is
    // becoming ready.
    virtual DWORD GetMediaInformation(int nDrive, _MEDIAINFORMATION* pInfo);

    // The target drive number; 0 when no drive can write (searched again at the next call).
    int GetTargetDrive();
    // TRUE when the number changed.
    BOOL SetTargetDrive(int nDrive);
    // Stores whatever the open gave in *phDrive; the caller closes it.
    DWORD OpenTargetDrive(HDRIVE* phDrive, int nDrive);
    DWORD QueryDeviceSpecifications(int nDrive, _DEVICESPECIFICATIONS* pSpecs);
    // A blank or appendable medium that this drive cannot write reads as closed.
    DWORD ReadMediaInformation(HDRIVE hDrive, _MEDIAINFORMATION* pInfo);
    // One reading without retry; the target is read through the kept handle when one is held.
    DWORD QueryMediaInformation(int nDrive, _MEDIAINFORMATION* pInfo);
    DWORD QueryDeviceInfo(int nDrive, _DEVICEINFO* pInfo);
    // Track 0: the number of tracks; else nonzero when the record was filled; 0 on failure.
    WORD QueryTrackInformation(int nDrive, int nTrack, _TRACKINFORMATION* pInfo, int nUnused);
    // nQuick nonzero: quick erase. FALSE on failure (the disc is then ejected).
    BOOL EraseMedia(int nQuick, int nDrive);
    // TRUE when the disc was ejected, or when there is no target drive to eject from.
    BOOL EjectMedia(int nDrive);
    // nDrive -1 or 0: the target drive. Eject-button presses then reach the main window.
    DWORD LockMedia(int nLock, int nDrive);
    // ORV_ERR_NOT_READY once the medium has left; ORV_ERR_TIMEOUT when it stays.
    DWORD WaitForNoMedium(int nDrive);

    // Held open by the data controller from a session import to the recording or a reset; the
    // queries of its drive read through it and never close it.
    HDRIVE m_hKeptDrive;
    HDRIVE m_hLockDrive;                  // from a lock until the matching unlock
    int m_nTargetDrive;                   // -1: not chosen yet
    _MEDIAINFORMATION* m_pLastMediaInfo;  // of the last GetMediaInformation
    int m_nLastMediaDrive;                // as passed to it, 0 allowed
    int m_bBusy;                          // while an erase or a copy job runs

protected:
    int ResolveDrive(int nDrive);
    HDRIVE OpenDrive(int nDrive);
    // The kept handle when nDrive (0: the target) is the drive it holds, else null.
    HDRIVE KeptHandleFor(int nDrive);
    static HWND MainWindow();
    static void Report(int nLine, DWORD dwResult);
};
