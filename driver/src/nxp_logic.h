/* The filter driver's decisions that need no kernel: code decoding, hide states and their faked
   replies, the eject latch, the filter list and its numbering, and the checks of caller buffers.
   Plain C without DDK headers, so the same file is built into the driver and the host tests. */
#ifndef NXP_LOGIC_H
#define NXP_LOGIC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status values as the kernel spells them (checked against the DDK in the glue). */
#define NXP_STATUS_SUCCESS            ((int32_t)0x00000000)
#define NXP_STATUS_UNSUCCESSFUL       ((int32_t)0xC0000001)
#define NXP_STATUS_INVALID_PARAMETER  ((int32_t)0xC000000D)
#define NXP_STATUS_NOT_SUPPORTED      ((int32_t)0xC00000BB)
#define NXP_STATUS_IO_DEVICE_ERROR    ((int32_t)0xC0000185)

#define NXP_POOL_TAG 0x2074764Bu /* "Kvt " */

/* Hide states, one byte per drive letter (index 1-26 = A-Z, 0 = a drive without a letter). */
#define NXP_HIDE_SLOTS      27
#define NXP_HIDE_NORMAL     0
#define NXP_HIDE_HIDDEN     1
#define NXP_HIDE_REQUESTED  2
#define NXP_HIDE_RELEASING  3

/* Bits of the driver's mode flags. */
#define NXP_MODE_ANTIDLA      0x00001000u
#define NXP_MODE_REGISTRY_READ 0x80000000u

/* Walks of the filter list stop after this many entries. */
#define NXP_MAX_DEVICES 27

/* Flags of a request passed down with a completion routine. */
#define NXP_CTX_TRACE     0x0001u
#define NXP_CTX_ALIAS     0x0010u
#define NXP_CTX_LATCH     0x0100u
#define NXP_CTX_DISGUISE  0x1000u

/* Standard SCSI codes the driver looks at. */
#define NXP_IOCTL_SCSI_PASS_THROUGH        0x0004D004u
#define NXP_IOCTL_SCSI_PASS_THROUGH_DIRECT 0x0004D014u
#define NXP_IOCTL_SCSI_GET_INQUIRY_DATA    0x0004100Cu

/* SCSI_PASS_THROUGH and SCSI_PASS_THROUGH_DIRECT as the 32-bit callers send them. */
#define NXP_SPT_SIZE             44u
#define NXP_SPT_LENGTH           0u  /* 16-bit */
#define NXP_SPT_SCSI_STATUS      2u
#define NXP_SPT_LUN              5u
#define NXP_SPT_CDB_LENGTH       6u
#define NXP_SPT_SENSE_LENGTH     7u
#define NXP_SPT_DATA_IN          8u
#define NXP_SPT_DATA_LENGTH      12u /* 32-bit */
#define NXP_SPT_DATA_OFFSET      20u /* 32-bit; the data pointer in the direct form */
#define NXP_SPT_SENSE_OFFSET     24u /* 32-bit */
#define NXP_SPT_CDB              28u /* 16 bytes */

#define NXP_SCSI_DATA_OUT         0
#define NXP_SCSI_DATA_IN          1
#define NXP_SCSI_DATA_UNSPECIFIED 2

#define NXP_OP_TEST_UNIT_READY 0x00
#define NXP_OP_GET_EVENT_STATUS 0x4A

#define NXP_SRB_FUNCTION_EXECUTE_SCSI 0x00
#define NXP_SRB_FUNCTION_SHUTDOWN     0x07
#define NXP_SRB_STATUS_SUCCESS        0x01
#define NXP_SRB_STATUS_ERROR_SENSE    0x84 /* error, autosense valid */
#define NXP_SRB_STATUS_ERROR_FROZEN_SENSE 0xC4 /* error, queue frozen, autosense valid */

uint16_t NxpGetLe16(const uint8_t *p);
uint32_t NxpGetLe32(const uint8_t *p);
void NxpPutLe32(uint8_t *p, uint32_t v);

/* ---- Control codes on a drive handle ---- */
enum NxpDriveCodeKind {
    NXP_CODE_OTHER = 0,   /* another device type: passed down untouched */
    NXP_CODE_STANDARD,    /* device type 4 (the standard SCSI codes) */
    NXP_CODE_ALIAS,       /* one of our ten aliases of a standard code */
    NXP_CODE_PRIVATE,     /* one of our five drive-handle codes */
    NXP_CODE_OWN_UNKNOWN  /* device type ECD0h, not ours on a drive handle */
};
int NxpClassifyDriveCode(uint32_t code);
/* The standard code an alias stands for: device type 4, same function, access and method. */
uint32_t NxpAliasToStandard(uint32_t code);
int NxpIsPassThroughCode(uint32_t standard_code);

/* Index into the hide states for a stored drive letter. */
unsigned NxpHideIndex(uint8_t letter);

/* ---- The part of a filter device's extension the logic works on ---- */
typedef struct NxpLink {
    struct NxpLink *Flink;
    struct NxpLink *Blink;
} NxpLink;

typedef struct NxpFilterCore {
    NxpLink Link;           /* in the control device's filter list; must stay first */
    void *LowerDevice;      /* target of every pass-down */
    void *OwnDevice;
    void *PhysicalDevice;   /* registry and property queries */
    uint8_t DeviceNumber;   /* position in the list, oldest first */
    uint8_t TraceFlag;
    uint8_t Reserved;
    uint8_t DriveLetter;    /* 'A'-'Z', 0 when none */
    uint8_t EjectMonitor;
    uint8_t EjectLatch;
} NxpFilterCore;

/* The driver-wide state that the logic works on (the control device's extension holds it). */
typedef struct NxpGlobal {
    NxpLink FilterList;          /* newest at the head */
    uint8_t DeviceCount;
    uint8_t RemovedWhileTracing;
    uint8_t TracingActive;
    uint32_t ModeFlags;
    uint8_t HideStates[NXP_HIDE_SLOTS];
} NxpGlobal;

void NxpGlobalInit(NxpGlobal *g);

/* ---- Filter list ---- */
/* Inserts at the head; returns the device number (the count before the increment).
   The caller holds the list lock. */
uint8_t NxpListAdd(NxpGlobal *g, NxpFilterCore *dev);
/* Unlinks the device (walking from the oldest, at most 27 entries and at most the count),
   adjusts the counts and renumbers when tracing is off. Returns 1 when the device was found. */
int NxpListRemove(NxpGlobal *g, NxpFilterCore *dev);
/* Numbers the devices 0, 1, 2 ... oldest first (at most 27). */
void NxpListRenumber(NxpGlobal *g);
NxpFilterCore *NxpListFindNumber(const NxpGlobal *g, uint8_t number);

/* ---- Drive-handle private codes (buffered: one buffer, input then output) ---- */
int32_t NxpSetDriveLetter(NxpFilterCore *dev, const uint8_t *buf, uint32_t in_len);
int32_t NxpGetDriveLetter(const NxpFilterCore *dev, uint8_t *buf, uint32_t out_len, uint32_t *info);
int32_t NxpSetEjectMonitor(NxpFilterCore *dev, const uint8_t *buf, uint32_t in_len);
int32_t NxpGetEjectRequest(NxpFilterCore *dev, uint8_t *buf, uint32_t out_len, uint32_t *info);

/* ---- Control-device hide codes ---- */
int32_t NxpHideDrive(NxpGlobal *g, const uint8_t *buf, uint32_t in_len);
int32_t NxpReleaseDrive(NxpGlobal *g, const uint8_t *buf, uint32_t in_len);
int32_t NxpQueryDriveState(const NxpGlobal *g, uint8_t *buf, uint32_t in_len, uint32_t out_len,
                           uint32_t *info);
int32_t NxpGetDeviceCount(const NxpGlobal *g, uint8_t *buf, uint32_t out_len, uint32_t *info);
/* AntiDLA on (first byte 1) or off (0); success with 0 bytes. */
int32_t NxpSetAntiDla(NxpGlobal *g, const uint8_t *buf, uint32_t in_len);

/* ---- Pass-through records ---- */
/* Checks a 32-bit SCSI_PASS_THROUGH(_DIRECT) against the lengths of its buffered request:
   record length, CDB length, data and sense areas inside the buffer. */
int32_t NxpCheckPassThrough(const uint8_t *buf, uint32_t in_len, uint32_t out_len, int direct);

/* After an alias completed: puts the filter's device number into the returned LUN byte. */
void NxpWriteDeviceNumber(uint32_t standard_code, uint8_t *buf, uint32_t buf_len,
                          uint32_t returned, uint8_t number);

/* ---- Faked replies of a hidden drive ---- */
typedef struct NxpSrbView {
    const uint8_t *Cdb;
    uint32_t CdbLength;
    uint8_t *Data;          /* NULL when the data cannot be reached */
    uint32_t DataLength;
    uint8_t *Sense;
    uint32_t SenseLength;
} NxpSrbView;

typedef struct NxpSrbReply {
    int32_t Status;          /* the request's status */
    uint32_t Information;    /* the request's byte count */
    uint8_t SrbStatus;
    uint8_t ScsiStatus;
    uint32_t DataLength;     /* bytes returned, for the SRB's transfer length */
} NxpSrbReply;

/* Answers an EXECUTE_SCSI SRB of a drive in hide state 1, 2 or 3; returns the new state. */
uint8_t NxpHiddenSrbReply(uint8_t state, const NxpSrbView *srb, NxpSrbReply *reply);

/* The SCSI path of a drive that may be hidden: reads the state once, answers from it and
   stores the next state with one compare-exchange (HIDE and RELEASE store at any time on
   another processor). Returns 1 when answered, 0 when the drive is normal. */
int NxpAnswerHiddenSrb(uint8_t *state, const NxpSrbView *srb, NxpSrbReply *reply);

/* Another program's standard code on a drive handle ends a release: state 3 becomes 0 in one
   compare-exchange. Returns the state to act on. */
uint8_t NxpEndRelease(uint8_t *state);

/* Answers a standard pass-through of another caller on a drive in state 1 or 2; updates the
   state (2 to 1, only while still 2) and fills status and byte count. */
int32_t NxpHiddenPassThroughReply(uint8_t *state, uint8_t *buf, uint32_t in_len, uint32_t *info);

/* GET EVENT STATUS NOTIFICATION data that reports a press of the eject button. */
int NxpIsEjectRequestEvent(const uint8_t *data, uint32_t length);

/* ---- Mount reads and the engine's UDF identifier (AntiDLA) ---- */
#define NXP_OP_READ10          0x28
#define NXP_UDF_BLOCK          2048u
#define NXP_UDF_TAG_LVID       9
#define NXP_MOUNT_READ_BYTES   0x10000u /* 32 blocks from block 64 */

/* READ(10) of 32 blocks from block 64: the system's first read of a UDF volume. */
int NxpIsMountReadCdb(const uint8_t *cdb, uint32_t cdb_length);
/* Both image names (as the kernel gives them, up to 15 characters) equal "System" in their
   first 12 characters, case aside; a missing requestor is not the system. */
int NxpIsSystemProcess(const char *requestor, const char *current);
/* Rewrites a descriptor tag: identifier, serial number 1, CRC length and CRC over that many
   bytes from byte 16, location, checksum; the descriptor version stays. */
void NxpFinishTag(uint8_t *descriptor, uint16_t identifier, uint32_t location, uint16_t crc_length);
/* In one 2048-byte block: a Logical Volume Integrity Descriptor whose implementation
   identifier starts "*ORVANTIX", with identifier and descriptor inside their bounds, gets
   "*Prassi" and a fresh tag. Returns 1 when changed. */
int NxpDisguiseLvid(uint8_t *block);
/* The 32 blocks of a mount read; returns the number of descriptors changed. */
unsigned NxpDisguiseMountRead(uint8_t *data, uint32_t length);


/* ---- CDB tracing ---- */
#define NXP_STATUS_BUFFER_TOO_SMALL ((int32_t)0xC0000023)

/* A trace record: 120 bytes of header, then the first data bytes; little-endian. */
#define NXP_TR_MAGIC        0u   /* "KVTRACE_CDB_" */
#define NXP_TR_DEVICE       12u
#define NXP_TR_NAME         13u  /* 25 bytes, zero-padded */
#define NXP_TR_CDB          39u  /* 16 bytes */
#define NXP_TR_CDB_LENGTH   55u
#define NXP_TR_SRB_STATUS   56u
#define NXP_TR_SCSI_STATUS  57u
#define NXP_TR_SENSE        58u  /* 24 bytes */
#define NXP_TR_SENSE_LENGTH 82u
#define NXP_TR_KIND         83u
#define NXP_TR_SIZE         84u
#define NXP_TR_FUNCTION     88u
#define NXP_TR_TRANSFER     92u
#define NXP_TR_COPIED       96u
#define NXP_TR_STATUS       100u
#define NXP_TR_START        104u /* 64-bit counters */
#define NXP_TR_END          112u
#define NXP_TR_DATA         120u
#define NXP_TR_NAME_MAX     25u
#define NXP_TR_SENSE_MAX    24u

/* Kind and direction of a record. */
#define NXP_TR_SRB_NONE     0x00
#define NXP_TR_SRB_IN       0x10
#define NXP_TR_SRB_OUT      0x20
#define NXP_TR_SPT_OTHER    0x01
#define NXP_TR_SPT_IN       0x11
#define NXP_TR_SPT_OUT      0x21

/* Size of the record for a request: (min(transfer, io_length) + 135) rounded down to 16,
   in 64 bits so that no length near 4 GiB wraps. */
uint64_t NxpTraceRecordSize(uint32_t transfer_length, uint32_t io_length);
/* Whether a buffer of log_length bytes holds the largest record (start refuses otherwise). */
int NxpTraceSizesFit(uint32_t io_length, uint32_t log_length);

/* The ring's allocation state; the caller holds the trace lock. */
typedef struct NxpTraceRing {
    uint32_t Size;           /* bytes; larger than the largest record */
    uint32_t IoLength;       /* TraceIOLength */
    uint32_t Method;         /* 1: stop when full, else wrap */
    uint32_t WritePosition;
    uint32_t Wrapped;
    int32_t Generation;
} NxpTraceRing;

enum { NXP_TRACE_NONE = 0, NXP_TRACE_TAKEN = 1, NXP_TRACE_FULL = 2 };
/* Takes a record for a request: NXP_TRACE_TAKEN with its offset and size, the generation it
   belongs to; NXP_TRACE_FULL when the buffer is full under method 1 (tracing must stop). */
int NxpTraceAllocate(NxpTraceRing *ring, uint32_t transfer_length, uint32_t *offset, uint32_t *size,
                     int32_t *generation);
/* Whether a record taken in that generation at that offset has not been overwritten since. */
int NxpTraceRecordIntact(const NxpTraceRing *ring, uint32_t offset, int32_t generation);

/* What is known of a request when it goes down. */
typedef struct NxpTraceStart {
    uint8_t Device;
    const char *Image;        /* requesting process's image name; NULL when none */
    const uint8_t *Cdb;       /* NULL when the request carries none */
    uint32_t CdbLength;
    uint8_t Kind;             /* NXP_TR_* */
    uint32_t Function;        /* SRB function or the control code passed down */
    uint32_t Transfer;        /* the request's transfer length, recorded with outgoing data */
    const uint8_t *Data;      /* outgoing data, NULL when none is copied */
    uint32_t DataLength;      /* bytes readable at Data */
    uint64_t Counter;
} NxpTraceStart;

/* What is known when it completes. */
typedef struct NxpTraceEnd {
    uint8_t SrbStatus;
    uint8_t ScsiStatus;
    const uint8_t *Sense;
    uint32_t SenseLength;
    uint32_t Transfer;        /* bytes the request returned, recorded with incoming data */
    const uint8_t *Data;      /* incoming data, NULL when none is copied */
    uint32_t DataLength;      /* bytes readable at Data */
    int32_t Status;
    uint64_t Counter;
} NxpTraceEnd;

/* Fills a fresh record of the given size (zeroed first); data is cut to the record's room. */
void NxpTraceWriteStart(uint8_t *record, uint32_t size, const NxpTraceStart *start);
/* Completes a record; its size is read back from the record, so data never passes its end. */
void NxpTraceWriteEnd(uint8_t *record, const NxpTraceEnd *end);

/* SET_TRACE_FLAGS: byte i to the i-th device, oldest first; the caller holds the list lock. */
int32_t NxpSetTraceFlags(NxpGlobal *g, const uint8_t *buf, uint32_t in_len);
/* GET_TRACE_FLAGS: byte k := the flag of the device numbered k, for every number in use. */
int32_t NxpGetTraceFlags(const NxpGlobal *g, uint8_t *buf, uint32_t out_len, uint32_t *info);
/* After a stop: the devices removed while tracing leave the count, the rest are renumbered. */
void NxpTraceSettleRemovals(NxpGlobal *g);

#ifdef __cplusplus
}
#endif

#endif
