/* ORVANTIX: the writing engine's exported interface.
   Free functions with opaque handles and 32-bit result codes; all strings are UTF-16. */
#ifndef ORVANTIX_H
#define ORVANTIX_H

#include <windows.h>
#include <stdint.h>

#ifdef __cplusplus
#define ORV_EXTERN_C extern "C"
#else
#define ORV_EXTERN_C
#endif

/* Plain cdecl names, bound through ORVANTIX.def on both targets. */
#if defined(ORVANTIX_BUILDING) || defined(ORVANTIX_STATIC)
#define ORV_API ORV_EXTERN_C
#else
#define ORV_API ORV_EXTERN_C __declspec(dllimport)
#endif
#define ORV_CALL __cdecl

/* ---- Handles ---------------------------------------------------------------------------- */
typedef HANDLE HDRIVE;                 /* the Win32 handle of "\\.\X:" itself */
typedef struct ORV_DATADISK_ *HDATADISK;
typedef struct ORV_DATADISKFILE_ *HDATADISKFILE;
typedef struct ORV_AUDIODISK_ *HAUDIODISK;
typedef struct ORV_DISKIMAGE_ *HDISKIMAGE;
typedef struct ORV_PROGRESS_ *HPROGRESS;
typedef struct ORV_FILEPROGRESS_ *HFILEPROGRESS;

#define ORV_INVALID_HANDLE_VALUE ((void *)(intptr_t)-1)

/* ---- Result codes ----------------------------------------------------------------------- */
#define ORV_OK                          0x0000000u
#define ORV_ERR_INVALID_HANDLE          0x8000010u
#define ORV_ERR_INVALID_PARAMETER       0x8000011u
#define ORV_ERR_FILE_TOO_LARGE          0x8000012u
#define ORV_ERR_SOURCE_MISSING          0x8000013u
#define ORV_ERR_CREATE_FILE             0x8000014u
#define ORV_ERR_NOT_FOUND               0x8000015u
#define ORV_ERR_NAME_TOO_LONG           0x8000016u
#define ORV_ERR_HEAP_FREE               0x8000017u
#define ORV_ERR_OUT_OF_MEMORY           0x8000018u
#define ORV_ERR_BUSY                    0x8000019u
#define ORV_ERR_BOOT_IMAGE              0x800001Au
#define ORV_ERR_BOOT_IMAGE_SET          0x800001Bu
#define ORV_ERR_TIMEOUT                 0x800001Cu
#define ORV_ERR_OPEN_DRIVE              0x800001Du
#define ORV_ERR_CREATE_THREAD           0x800001Eu
#define ORV_ERR_WRITE_FILE              0x800001Fu
#define ORV_ERR_READ_FILE               0x8000020u
#define ORV_ERR_NAME_EXISTS             0x8000021u
#define ORV_ERR_NO_DRIVE                0x8000022u
#define ORV_ERR_NOT_READY               0x8000023u
#define ORV_ERR_NOT_WRITABLE            0x8000024u
#define ORV_ERR_CLOSE_DRIVE             0x8000025u
#define ORV_ERR_COMMAND_FAILED          0x8000026u
#define ORV_ERR_REBOOT_REQUIRED         0x8000027u
#define ORV_ERR_FILTER_INSTALL          0x8000028u
#define ORV_ERR_FILTER_UNINSTALL        0x8000029u
#define ORV_ERR_TOO_MANY_TRACKS         0x8000031u
#define ORV_ERR_CANCELLED               0x8000032u
#define ORV_ERR_MEDIA_UNSUPPORTED       0x8000033u
#define ORV_ERR_BAD_FORMAT              0x8000034u
#define ORV_ERR_EXISTING_DATA           0x8000036u
#define ORV_ERR_NO_CDTEXT               0x8000037u
#define ORV_ERR_NO_FILE_SYSTEM          0x8000038u
#define ORV_ERR_CLOSE_IMAGE             0x8000039u
#define ORV_ERR_IMPORTED_NODE           0x800003Au
#define ORV_ERR_COMPARE_MISMATCH        0x800003Cu
#define ORV_ERR_NO_SPACE                0x800003Du
#define ORV_ERR_NOT_ERASABLE            0x800003Eu
#define ORV_ERR_NEEDS_FULL_ERASE        0x800003Fu
#define ORV_ERR_MOVE_SAME_FOLDER        0x8000040u
#define ORV_ERR_MOVE_INTO_ITSELF        0x8000041u
#define ORV_ERR_MOVE_TARGET_NOT_FOLDER  0x8000042u
#define ORV_ERR_SOURCE_BLANK            0x8000043u
#define ORV_ERR_ILLEGAL_CHARACTER       0x8000044u
#define ORV_ERR_KEPT_EXISTING           0x8000045u
#define ORV_ERR_PATH_TOO_LONG           0x8000046u
#define ORV_ERR_NAME_SKIPPED            0x8000047u
#define ORV_ERR_SERVICE_PIPE            0x8000048u
#define ORV_ERR_FAILED                  0x9000000u

/* ---- Media bits: one per MMC profile ---------------------------------------------------- */
#define ORV_MEDIA_CD_ROM          0x1u
#define ORV_MEDIA_CD_R            0x2u
#define ORV_MEDIA_CD_RW           0x4u
#define ORV_MEDIA_DVD_ROM         0x8u
#define ORV_MEDIA_DVD_R           0x10u
#define ORV_MEDIA_DVD_RAM         0x20u
#define ORV_MEDIA_DVD_RW_RO       0x40u
#define ORV_MEDIA_DVD_RW_SEQ      0x80u
#define ORV_MEDIA_DVD_PLUS_RW     0x100u
#define ORV_MEDIA_DVD_PLUS_R      0x200u
#define ORV_MEDIA_DDCD_ROM        0x400u
#define ORV_MEDIA_DDCD_R          0x800u
#define ORV_MEDIA_DDCD_RW         0x1000u
#define ORV_MEDIA_DVD_PLUS_R_DL   0x2000u
#define ORV_MEDIA_DVD_R_DL_SEQ    0x4000u
#define ORV_MEDIA_DVD_R_DL_JUMP   0x8000u
#define ORV_MEDIA_HD_DVD_ROM      0x10000u
#define ORV_MEDIA_HD_DVD_R        0x20000u
#define ORV_MEDIA_HD_DVD_RAM      0x40000u
#define ORV_MEDIA_HD_DVD_R_DL     0x80000u

/* ---- Book-type bits of DVD and HD DVD media --------------------------------------------- */
#define ORV_BOOK_DVD_ROM          0x1u
#define ORV_BOOK_DVD_RAM          0x2u
#define ORV_BOOK_DVD_R            0x4u
#define ORV_BOOK_DVD_RW           0x8u
#define ORV_BOOK_DVD_PLUS_RW      0x10u
#define ORV_BOOK_DVD_PLUS_R       0x20u
#define ORV_BOOK_DVD_PLUS_R_DL    0x40u
#define ORV_BOOK_HD_DVD_ROM       0x80u
#define ORV_BOOK_HD_DVD_R         0x100u
#define ORV_BOOK_HD_DVD_RAM       0x200u

/* ---- Write modes, disc states, track modes ---------------------------------------------- */
#define ORV_WRITE_TAO_OPEN        1
#define ORV_WRITE_TAO_CLOSE       2
#define ORV_WRITE_DAO             3

#define ORV_DISC_CLOSED           0
#define ORV_DISC_BLANK            1
#define ORV_DISC_APPENDABLE       2

#define ORV_TRACK_MODE1           1
#define ORV_TRACK_MODE2           2
#define ORV_TRACK_AUDIO           3

/* ---- Data discs ------------------------------------------------------------------------- */
#define ORV_FS_ISO9660_JOLIET     1
#define ORV_FS_UDF102             2
#define ORV_FS_UDF102_BRIDGE      3
#define ORV_FS_UDF250             4
#define ORV_FS_UDF250_BRIDGE      5

#define ORV_FSBIT_ISO9660         1u
#define ORV_FSBIT_JOLIET          2u
#define ORV_FSBIT_UDF102          4u
#define ORV_FSBIT_UDF250          8u

#define ORV_DATAMODE_MODE1        1
#define ORV_DATAMODE_MODE2_XA     2

#define ORV_ATTR_BOOT_IMAGE       0x1000000u
#define ORV_ATTR_IMPORTED         0x2000000u

#define ORV_FSINFO_ISO9660        1u
#define ORV_FSINFO_UDF            2u
#define ORV_FSINFO_UDF250         4u

/* ---- Progress objects ------------------------------------------------------------------- */
#define ORV_PROGRESS_IDLE             0
#define ORV_PROGRESS_RUNNING          1
#define ORV_PROGRESS_DONE             2
#define ORV_PROGRESS_ERROR            3
#define ORV_PROGRESS_CANCELLED        4
#define ORV_PROGRESS_CANCEL_REQUESTED 16

#define ORV_PHASE_WRITING         1
#define ORV_PHASE_SYNCHRONIZING   2
#define ORV_PHASE_CLOSING         3
#define ORV_PHASE_ERASING         16
#define ORV_PHASE_RIP             32
#define ORV_PHASE_IMAGE           48
#define ORV_PHASE_BOOT_FLOPPY     64
#define ORV_PHASE_READ_DISC       80
#define ORV_PHASE_COMPARE         96

#define ORV_FILEMSG_ADDING          16
#define ORV_FILEMSG_FINISHED        32
#define ORV_FILEMSG_NAME_EXISTS     48
#define ORV_FILEMSG_BAD_NAME        64
#define ORV_FILEMSG_NO_ATTRIBUTES   80
#define ORV_FILEMSG_PATH_TOO_LONG   96
#define ORV_FILEMSG_SOURCE_MISSING  112
#define ORV_FILEMSG_CHECKING        128

/* wParam of the caller's media-lock message. */
#define ORV_EJECTMSG_WATCHER_ENDED  16
#define ORV_EJECTMSG_EJECT_PRESSED  32

/* ---- Name limits ------------------------------------------------------------------------ */
#define ORV_MAX_NAME          108
#define ORV_MAX_DISC_PATH     256
#define ORV_MAX_SOURCE_PATH   260
#define ORV_MAX_VOLUME_LABEL  32

/* ---- Records ---------------------------------------------------------------------------- */
#pragma pack(push, 1)
/* The last failed drive command. */
typedef struct _COMMANDERRORINFOMATION {
    uint8_t Cdb[16];
    uint8_t CdbLength;
    uint8_t Sense[18];
    uint8_t SenseLength;
} _COMMANDERRORINFOMATION;
#pragma pack(pop)

typedef struct _DEVICEINFO {
    uint16_t DeviceType;
    wchar_t Vendor[9];
    wchar_t Product[17];
    wchar_t Revision[5];
} _DEVICEINFO;

typedef struct _DEVICESPECIFICATIONS {
    uint32_t CurrentMedia;
    uint32_t ReadableMedia;
    uint32_t WritableMedia;
    uint32_t *ReadSpeeds;
    uint32_t ReadSpeedCount;
    uint32_t *WriteSpeeds;
    uint32_t WriteSpeedCount;
} _DEVICESPECIFICATIONS;

typedef struct _MEDIAINFORMATION {
    uint32_t Media;
    uint32_t DiscState;
    uint32_t Erasable;
    uint32_t NextWritableAddress;
    uint32_t RecordedEnd;
    uint32_t FreeBlocks;
    uint32_t Capacity;
    uint32_t CdContent;
    uint32_t BookTypes;
    uint32_t LayerValue;
    uint32_t Reserved;           /* callers clear the record as 44 bytes */
} _MEDIAINFORMATION;

typedef struct _TOCINFORMATION {
    uint16_t DataLength;
    uint8_t FirstTrack;
    uint8_t LastTrack;
    uint32_t *TrackStarts;
    uint32_t LeadOutStart;
} _TOCINFORMATION;

typedef struct _TRACKINFORMATION {
    uint32_t Start;
    uint32_t Length;
    uint32_t Type;
    uint16_t TrackNumber;
    uint16_t SessionNumber;
    uint8_t LayerJumpStatus;
    uint32_t LastLayerJumpAddress;
    uint32_t Layer1Address;
    uint32_t RecordedSize;
} _TRACKINFORMATION;

typedef struct _FILESYSTEMINFORMATION {
    wchar_t VolumeLabel[66];
    uint32_t Flags;              /* ORV_FSINFO_* */
} _FILESYSTEMINFORMATION;

typedef struct _CDTEXTITEM {
    uint32_t LanguageCode;
    BOOL DoubleByte;
    wchar_t **Strings;
    uint32_t Capacity;
    uint32_t Count;
} _CDTEXTITEM;

typedef struct _SESSIONTRACKPROGRESS {
    uint32_t CurrentSession;
    uint32_t CurrentTrack;
    uint32_t BlocksDone;
    uint32_t SessionCount;
    uint32_t TrackCount;
    uint32_t TotalBlocks;
} _SESSIONTRACKPROGRESS;

#ifdef __cplusplus
#define ORV_STATIC_ASSERT static_assert
#else
#define ORV_STATIC_ASSERT _Static_assert
#endif
ORV_STATIC_ASSERT(sizeof(_COMMANDERRORINFOMATION) == 36, "last-command-error record");
ORV_STATIC_ASSERT(sizeof(_DEVICEINFO) == 64, "_DEVICEINFO");
ORV_STATIC_ASSERT(sizeof(_MEDIAINFORMATION) == 44, "_MEDIAINFORMATION");
ORV_STATIC_ASSERT(sizeof(_SESSIONTRACKPROGRESS) == 24, "_SESSIONTRACKPROGRESS");
ORV_STATIC_ASSERT(sizeof(_FILESYSTEMINFORMATION) == 136, "_FILESYSTEMINFORMATION");
ORV_STATIC_ASSERT(sizeof(_TRACKINFORMATION) == 32, "_TRACKINFORMATION");
#if defined(_WIN64)
ORV_STATIC_ASSERT(sizeof(_DEVICESPECIFICATIONS) == 48, "_DEVICESPECIFICATIONS");
ORV_STATIC_ASSERT(sizeof(_TOCINFORMATION) == 24, "_TOCINFORMATION");
ORV_STATIC_ASSERT(sizeof(_CDTEXTITEM) == 24, "_CDTEXTITEM");
#else
ORV_STATIC_ASSERT(sizeof(_DEVICESPECIFICATIONS) == 28, "_DEVICESPECIFICATIONS");
ORV_STATIC_ASSERT(sizeof(_TOCINFORMATION) == 12, "_TOCINFORMATION");
ORV_STATIC_ASSERT(sizeof(_CDTEXTITEM) == 20, "_CDTEXTITEM");
#endif

/* ---- Exports ---------------------------------------------------------------------------- */
/* Each family's exports are declared below as they are built; ORVANTIX.def lists them. */

/* -- Data discs: the object, its node tree, naming and editing -- */
/* Node handles live as long as their disc; NULL or all-ones (or a freed or foreign pointer) is a
   bad handle. Exports that return a node return all-ones on failure, the reason in the last error.
   Buffer sizes are byte counts. */
ORV_API HDATADISK ORV_CALL MST_CreateDatadisk(void);
ORV_API unsigned long ORV_CALL MST_DestroyDatadisk(HDATADISK disk);
ORV_API HDATADISKFILE ORV_CALL MST_GetRootDatadiskFile(HDATADISK disk);
ORV_API HDATADISKFILE ORV_CALL MST_GetChildDatadiskFile(HDATADISK disk, HDATADISKFILE node);
ORV_API HDATADISKFILE ORV_CALL MST_GetParentDatadiskFile(HDATADISK disk, HDATADISKFILE node);
ORV_API HDATADISKFILE ORV_CALL MST_GetNextDatadiskFile(HDATADISK disk, HDATADISKFILE node);
ORV_API unsigned long ORV_CALL MST_GetFindDataDatadiskFile(HDATADISK disk, HDATADISKFILE node,
                                                           WIN32_FIND_DATAW *findData);
ORV_API unsigned long ORV_CALL MST_GetDatadiskFilename(HDATADISK disk, HDATADISKFILE node,
                                                       wchar_t *buffer, unsigned long bufferBytes);
ORV_API unsigned long ORV_CALL MST_GetSourceFilename(HDATADISK disk, HDATADISKFILE node,
                                                     wchar_t *buffer, unsigned long bufferBytes);
ORV_API unsigned long ORV_CALL MST_GetNumberOfWriteFile(HDATADISK disk);
ORV_API unsigned long ORV_CALL MST_GetVolumeLabel(HDATADISK disk, wchar_t *buffer);
ORV_API unsigned long ORV_CALL MST_GetLastError(HDATADISK disk);
ORV_API unsigned long ORV_CALL MST_SetLastError(HDATADISK disk, unsigned long code);
/* Both error paths hold at most 259 characters and the terminator. */
ORV_API unsigned long ORV_CALL MST_GetErrorFileName(HDATADISK disk, wchar_t *buffer);
ORV_API unsigned long ORV_CALL MST_GetErrorTargetPath(HDATADISK disk, wchar_t *buffer);
ORV_API unsigned long ORV_CALL MST_SetFileVersionNumber(HDATADISK disk, BOOL versionSuffix);
ORV_API unsigned long ORV_CALL MST_SetVolumeLabel(HDATADISK disk, const wchar_t *label);
ORV_API unsigned long ORV_CALL MST_GetFileSystem(HDATADISK disk);
ORV_API unsigned long ORV_CALL MST_SetFileSystem(HDATADISK disk, unsigned long selector);
ORV_API unsigned long ORV_CALL MST_GetDataMode(HDATADISK disk);
ORV_API unsigned long ORV_CALL MST_SetDataMode(HDATADISK disk, unsigned long mode);
ORV_API HDATADISKFILE ORV_CALL MST_CreateDatadiskFolder(HDATADISK disk, HDATADISKFILE parent,
                                                        const wchar_t *name);
ORV_API HDATADISKFILE ORV_CALL MST_FindDatadiskFile(HDATADISK disk, HDATADISKFILE parent,
                                                    const wchar_t *name);
ORV_API HDATADISKFILE ORV_CALL MST_CreateFullPathDatadiskFolder(HDATADISK disk, const wchar_t *path);
ORV_API HDATADISKFILE ORV_CALL MST_FindFullPathDatadiskFile(HDATADISK disk, const wchar_t *path,
                                                            WIN32_FIND_DATAW *findData);
ORV_API unsigned long ORV_CALL MST_DeleteDatadiskFile(HDATADISK disk, HDATADISKFILE node);
ORV_API unsigned short ORV_CALL MST_GetPossibleRenameLength(HDATADISKFILE node);
ORV_API HDATADISKFILE ORV_CALL MST_RenameDatadiskFile(HDATADISK disk, HDATADISKFILE node,
                                                      const wchar_t *newName);
ORV_API unsigned long ORV_CALL MST_MoveDatadiskFile(HDATADISK disk, HDATADISKFILE node,
                                                    HDATADISKFILE target,
                                                    const WIN32_FIND_DATAW *findData);
/* -- end of data discs: object, tree, editing -- */

/* -- Progress objects and file-progress objects -- */
/* A job export given a progress object starts a worker and returns at once; poll the object,
   then read the job's result with PRG_GetProgressErrorCode. The destroy exports return the
   worker's result, or all-ones (bad handle, no worker, or a worker that had to be stopped). */
ORV_API HPROGRESS ORV_CALL PRG_CreateProgress(void);
ORV_API void *ORV_CALL PRG_DestroyProgress(HPROGRESS progress);
ORV_API unsigned long ORV_CALL PRG_GetProgressStatus(HPROGRESS progress, unsigned long *phase,
                                                     unsigned long *position, unsigned long *total);
ORV_API unsigned long ORV_CALL PRG_GetSessionTrackProgress(HPROGRESS progress,
                                                           _SESSIONTRACKPROGRESS *counters);
ORV_API unsigned long ORV_CALL PRG_CancelProgress(HPROGRESS progress);
ORV_API unsigned long ORV_CALL PRG_GetProgressErrorCode(HPROGRESS progress);
ORV_API HFILEPROGRESS ORV_CALL PRG_CreateFileProgress(void);
ORV_API void *ORV_CALL PRG_DestroyFileProgress(HFILEPROGRESS fileProgress);
/* Binds the window that answers the file events (wParam ORV_FILEMSG_*, lParam the text) and
   lets a waiting file worker run. */
ORV_API unsigned long ORV_CALL PRG_SetFileProgressMessage(HFILEPROGRESS fileProgress, HWND window,
                                                          unsigned int messageId);
ORV_API unsigned long ORV_CALL PRG_GetFileProgressErrorCode(HFILEPROGRESS fileProgress);
/* -- end of progress objects -- */

/* -- Data discs: layout, boot images, ISO images and the size query -- */
#define ORV_BOOT_NO_EMULATION     0
#define ORV_BOOT_FLOPPY_1200K     1
#define ORV_BOOT_FLOPPY_1440K     2
#define ORV_BOOT_FLOPPY_2880K     3
#define ORV_BOOT_HARD_DISK        4
ORV_API unsigned long ORV_CALL MST_ReadBootImageFile(HDATADISK disk, const wchar_t *imagePath,
                                                     unsigned char emulation, unsigned short loadSegment,
                                                     unsigned short sectorCount);
/* driveNumber 1 is A:. */
ORV_API unsigned long ORV_CALL MST_ReadBootImageDrive(HDATADISK disk, HPROGRESS progress,
                                                      unsigned long driveNumber,
                                                      unsigned short loadSegment,
                                                      unsigned short sectorCount);
ORV_API BOOL ORV_CALL MST_IsBootImage(HDATADISK disk);
ORV_API BOOL ORV_CALL MST_IsBootImageFile(HDATADISK disk);
ORV_API unsigned long ORV_CALL MST_CreateBootImageFileEntry(HDATADISK disk, const wchar_t *name);
ORV_API unsigned long ORV_CALL MST_CreateBootImageFile(HDATADISK disk, const wchar_t *path);
ORV_API unsigned long ORV_CALL MST_DeleteBootImage(HDATADISK disk);
/* Bytes of the session that writing the disc now would record (a multiple of 32768), all ones on
   failure. Without a drive the target counts as a CD. */
ORV_API unsigned long long ORV_CALL MST_GetDatadiskSize(HDATADISK disk, HDRIVE drive);
/* A plain image of 2048-byte sectors. It is written beside the target and takes its name only
   when complete. */
ORV_API unsigned long ORV_CALL MST_CreateISOImage(const wchar_t *imagePath, HDATADISK disk,
                                                  HPROGRESS progress, BOOL useFileTimes);
/* Records the data disc as a new session on the medium in the drive (write mode ORV_WRITE_*;
   close method 4 pads a blank DVD+R DL to its middle area). With a progress object the
   worker runs on and ORV_OK means it started. MST_WriteDatadisk checks first that every source
   file still exists. */
ORV_API unsigned long ORV_CALL MST_WriteDatadisk(HDRIVE drive, HDATADISK disk, unsigned long writeMode,
                                                 HPROGRESS progress, BOOL useFileTimes,
                                                 unsigned long closeMethod);
ORV_API unsigned long ORV_CALL MST_WriteDatadiskNoExistCheck(HDRIVE drive, HDATADISK disk,
                                                             unsigned long writeMode, HPROGRESS progress,
                                                             BOOL useFileTimes, unsigned long closeMethod);
/* -- end of data discs: layout, boot images, ISO images -- */
/* -- Data discs: adding files and folders, the existence check, project files -- */
/* For a file, discPath names the target folder (empty: the root level) and the file keeps its
   name; for a folder it is the folder's own disc path. The engine copies both strings. */
ORV_API HDATADISKFILE ORV_CALL MST_AddDatadiskFile(HDATADISK disk, const wchar_t *source,
                                                   const wchar_t *discPath);
/* Starts the add worker; its result (the node, or all-ones) is the file-progress object's. */
ORV_API unsigned long ORV_CALL MST_AddDatadiskFileProgress(HDATADISK disk, const wchar_t *source,
                                                           const wchar_t *discPath,
                                                           HFILEPROGRESS fileProgress);
/* fileProgress NULL: the check runs here and a missing source ends it with
   ORV_ERR_SOURCE_MISSING (its paths in MST_GetErrorFileName / MST_GetErrorTargetPath). */
ORV_API unsigned long ORV_CALL MST_ExistCheckDatadiskFile(HDATADISK disk, HFILEPROGRESS fileProgress);
ORV_API unsigned long ORV_CALL MST_SaveProjectDatadisk(HDATADISK disk, HFILEPROGRESS fileProgress,
                                                       const wchar_t *path);
/* Checks the header and the label here, then adds the lines on a worker. */
ORV_API unsigned long ORV_CALL MST_LoadProjectDatadisk(HDATADISK disk, HFILEPROGRESS fileProgress,
                                                       const wchar_t *path);
/* -- end of data discs: adding, existence check, project files -- */
/* Drives: opening, commands' last error, the filter's switches, media lock and eject. */
/* wParam of the media-lock message, as the watcher names them. */
#define ORV_EJECTMSG_EJECT_REQUEST  ORV_EJECTMSG_EJECT_PRESSED
#define ORV_EJECTMSG_WATCH_ENDED    ORV_EJECTMSG_WATCHER_ENDED

ORV_API HDRIVE ORV_CALL DRV_OpenDrive(int driveNumber);
ORV_API unsigned long ORV_CALL DRV_CloseDrive(HDRIVE drive);
ORV_API int ORV_CALL DRV_GetDriveNumber(HDRIVE drive);
ORV_API unsigned long ORV_CALL DRV_FlushDrive(HDRIVE drive);
ORV_API unsigned long ORV_CALL DRV_GetLastCommandError(_COMMANDERRORINFOMATION *record);
ORV_API unsigned long ORV_CALL DRV_SetAntiDLA(BOOL on);
ORV_API unsigned long ORV_CALL DRV_LockMedia(HWND window, HDRIVE drive, int lock, UINT message);
ORV_API unsigned long ORV_CALL DRV_EjectMedia(HDRIVE drive, BOOL eject);


/* -- Device and media information -- */
ORV_API unsigned long ORV_CALL DRV_GetDeviceInfo(HDRIVE drive, _DEVICEINFO *info);
/* The caller sets both speed pointers (or NULL) and their capacities; the counts come back as
   the numbers of distinct speeds found, which may exceed the capacities. */
ORV_API unsigned long ORV_CALL DRV_GetDeviceSpecifications(HDRIVE drive, _DEVICESPECIFICATIONS *specs);
ORV_API unsigned long ORV_CALL DRV_GetMediaInformation(HDRIVE drive, _MEDIAINFORMATION *info);
/* length: the TOC bytes wanted (0: the header only; 1-3 are refused). TrackStarts must hold
   (length - 2) / 8 addresses; nothing past what the drive returned is read. */
ORV_API unsigned long ORV_CALL DRV_GetTOCInformation(HDRIVE drive, _TOCINFORMATION *toc,
                                                     uint16_t length);
/* -- end of device and media information -- */
/* File-system reader: session import and the file systems of a track. */
ORV_API unsigned long ORV_CALL MST_ReadFileSystem(HDATADISK disk, HDRIVE drive, unsigned short track,
                                                  HFILEPROGRESS fileProgress);
ORV_API unsigned long ORV_CALL DRV_GetFileSystemInformation(HDRIVE drive, unsigned short track,
                                                            _FILESYSTEMINFORMATION *record);
/* -- end of the file-system reader -- */

/* -- Erasing rewritable discs -- */
/* quick: 1 quick erase, 0 full. With a progress object the result comes through it. */
ORV_API unsigned long ORV_CALL DRV_EraseMedia(HDRIVE drive, HPROGRESS progress, BOOL quick);
/* -- end of erasing -- */

/* -- Audio discs: WAV tracks and CD-Text -- */
/* All-ones when the drive handle is bad or memory is short. The disc's CD-Text is read now; a
   disc without it still makes an audio disc. */
ORV_API HAUDIODISK ORV_CALL AUD_CreateAudiodisk(HDRIVE drive);
ORV_API unsigned long ORV_CALL AUD_DestroyAudiodisk(HAUDIODISK disk);
/* A 44.1 kHz 16-bit stereo PCM WAV file of a path shorter than 260 characters. */
ORV_API unsigned long ORV_CALL AUD_AddAudioTrack(HAUDIODISK disk, const wchar_t *path);
ORV_API unsigned long ORV_CALL AUD_DeleteAudioTrack(HAUDIODISK disk, unsigned short track);
/* 0xFFFF for a bad handle. */
ORV_API unsigned short ORV_CALL AUD_GetNumberOfAudioTrack(HAUDIODISK disk);
/* The track's length in 2352-byte frames (at least 300). */
ORV_API unsigned long ORV_CALL AUD_GetWaveFileDataLength(const wchar_t *path, unsigned long *sectors);
/* The number of the last track whose file was missing or failed; its path (at most 259
   characters and the terminator) into a buffer of 260. 0xFFFF for a bad handle. */
ORV_API unsigned short ORV_CALL AUD_GetErrorWavFileName(HAUDIODISK disk, wchar_t *buffer);
/* column 0-14 is pack type 80h-8Eh; the texts are stored in the ANSI code page. */
ORV_API unsigned long ORV_CALL AUD_AddCdTextItem(HAUDIODISK disk, _CDTEXTITEM *item, int column);
/* With Strings null: Count and Capacity are set for a second call that fills Count buffers of
   Capacity characters. */
ORV_API unsigned long ORV_CALL AUD_GetCdTextItem(HAUDIODISK disk, _CDTEXTITEM *item, int block,
                                                 int column);
/* 0-8 blocks; -1 for a bad handle. */
ORV_API int ORV_CALL AUD_GetCdTextNumberOfLanguage(HAUDIODISK disk);
/* One audio track per WAV file; CD-Text goes into the lead-in of a blank disc written with
   ORV_WRITE_DAO. With a progress object the result comes through it. */
ORV_API unsigned long ORV_CALL AUD_WriteAudiodisk(HAUDIODISK disk, unsigned long writeMode,
                                                  HPROGRESS progress);
/* -- end of audio discs: WAV tracks and CD-Text -- */

/* -- Tracks of the disc in a drive -- */
/* Returns the last track number of the last session, 0 on failure; track 0, a number above
   that count or a NULL record return the count alone. exact: CD lengths without the next
   track's pregap. */
ORV_API unsigned short ORV_CALL DRV_GetTrackInformation(HDRIVE drive, unsigned short track,
                                                        _TRACKINFORMATION *info, BOOL exact);
/* The last track that is not blank, 0 on failure or when every track is blank. */
ORV_API unsigned short ORV_CALL DRV_GetLastTrack(HDRIVE drive);
/* Copies one track into a new file: audio as a WAV file, Mode 2 as raw 2352-byte sectors, Mode 1
   as 2048-byte sectors. With a progress object the result comes through it. The file is deleted
   on every failure and on cancellation. */
ORV_API unsigned long ORV_CALL DRV_RippingTrack(HDRIVE drive, unsigned short track, HPROGRESS progress,
                                                const wchar_t *path);
/* -- end of tracks -- */

/* -- Filter installation and the AutoPlay hook -- */
/* Makes the filter driver the first lower filter of every CD-ROM device (restarting those it
   changed); ORV_OK, ORV_ERR_REBOOT_REQUIRED, ORV_ERR_FILTER_INSTALL, or the access service's
   answer to "LowerFiltersSet" when the rights are missing. */
ORV_API unsigned long ORV_CALL DRV_Initialize(void);
ORV_API unsigned long ORV_CALL DRV_Uninstall(void);
/* Nonzero when this call installed the desktop-wide hook; 0 when one is installed already. */
ORV_API BOOL ORV_CALL UTL_AutoRunHook(void);
/* 0 when no hook is installed, else the result of removing it. */
ORV_API BOOL ORV_CALL UTL_AutoRunUnhook(void);
/* -- end of filter installation and the AutoPlay hook -- */

/* -- Disc-image files and copyability -- */
/* Opens an image file of the engine's own format; null unless every field is consistent. */
ORV_API HDISKIMAGE ORV_CALL CPY_OpenDiskImage(const wchar_t *path);
ORV_API unsigned long ORV_CALL CPY_CloseDiskImage(HDISKIMAGE image);
/* The track count; fills the record for tracks 1 to the count (start, length, type, numbers). */
ORV_API unsigned short ORV_CALL CPY_GetTrackInformation(HDISKIMAGE image, unsigned short track,
                                                         _TRACKINFORMATION *record);
ORV_API unsigned long ORV_CALL CPY_GetMediaDiskImage(HDISKIMAGE image);
ORV_API BOOL ORV_CALL CPY_IsAppendDiskImage(HDISKIMAGE image);
ORV_API BOOL ORV_CALL CPY_IsCdTextDiskImage(HDISKIMAGE image);
ORV_API unsigned long ORV_CALL CPY_CloseMethodDiskImage(HDISKIMAGE image);
/* 0 not copyable, 1 copyable, 2, 4 and 6 conditional. */
ORV_API unsigned long ORV_CALL CPY_GetCopyableStatusFileToDrive(HDISKIMAGE image, unsigned long mediaBit,
                                                                unsigned long writeMode);
/* The disc in the drive analysed now; 0 when the analysis fails. */
ORV_API unsigned long ORV_CALL CPY_GetCopyableStatusDriveToDrive(HDRIVE drive, unsigned long mediaBit,
                                                                 unsigned long writeMode);
/* ORV_ERR_MEDIA_UNSUPPORTED when an appendable CD holds a session of more than one track. */
ORV_API unsigned long ORV_CALL CPY_GetBackupSupportMedia(HDRIVE drive);
/* A data-project image in the engine's own format. */
ORV_API unsigned long ORV_CALL MST_CreateDiskImage(const wchar_t *imagePath, HDATADISK disk,
                                                   HPROGRESS progress, BOOL useFileTimes);
/* -- end of disc-image files -- */

/* -- Copies: image files onto discs -- */
#define ORV_SECTOR_2048           1
#define ORV_SECTOR_2352           2
/* A plain image file of 2048-byte sectors (Mode 1) or raw 2352-byte Mode 2 sectors written as
   one data track at the disc's next writable address. */
ORV_API unsigned long ORV_CALL CPY_WriteISOImage(HDRIVE drive, unsigned long writeMode, unsigned long sectorType,
                                                 const wchar_t *path, HPROGRESS progress);
/* An image of the engine's own format onto the disc in the drive: a disc copy, or the track of
   an image made from a data disc at the address it was made for. closeMethod: DVD+R DL (2 or 4). */
ORV_API unsigned long ORV_CALL CPY_WriteDiskImage(HDRIVE drive, HDISKIMAGE image, unsigned long writeMode,
                                                  HPROGRESS progress, unsigned long closeMethod);
/* A disc copy from the disc in `source` onto the disc in `target`; both drives are held. */
ORV_API unsigned long ORV_CALL CPY_WriteDrive(HDRIVE target, HDRIVE source, unsigned long writeMode,
                                              HPROGRESS progress, unsigned long closeMethod);
/* The disc in the drive into an image file of the engine's own format; the file appears only
   when the image is complete. */
ORV_API unsigned long ORV_CALL CPY_CreateDiskImage(HDRIVE drive, const wchar_t *path, HPROGRESS progress);
/* -- end of copies -- */

/* -- Compares of written discs -- */
/* The written disc against the image file it was written from; ORV_ERR_COMPARE_MISMATCH when
   their data differ. Audio tracks are not compared. */
ORV_API unsigned long ORV_CALL CPY_CompareDiskImage(HDRIVE drive, HDISKIMAGE image, HPROGRESS progress);
/* The written disc against the source disc in another drive. */
ORV_API unsigned long ORV_CALL CPY_CompareDrive(HDRIVE written, HDRIVE source, HPROGRESS progress);
/* One data track against a plain image file (sector type ORV_SECTOR_2048 or ORV_SECTOR_2352)
   from its start; the file handle stays the caller's. */
ORV_API unsigned long ORV_CALL CPY_CompareDiskISO(HDRIVE drive, unsigned short track, unsigned long sectorType,
                                                  HANDLE file, HPROGRESS progress);
/* -- end of compares -- */

#endif
