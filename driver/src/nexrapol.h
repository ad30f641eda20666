/* The kernel side of the filter driver: device extensions and the routines the dispatch
   table names. */
#ifndef NEXRAPOL_H
#define NEXRAPOL_H

#include <ntddk.h>
#include <srb.h>

#include "nxp_kshim.h"
#include "nxp_logic.h"
#include "nexrapol_ioctl.h"

#define NXP_TAG ((ULONG)NXP_POOL_TAG)

/* The control device's extension: the driver's one global state. */
typedef struct NXP_CONTROL_EXTENSION {
    NxpGlobal Core;              /* filter list, counts, mode flags, hide states */
    KSPIN_LOCK ListLock;         /* guards the filter list and its numbering */
    PUCHAR TraceBuffer;          /* non-paged, Ring.Size bytes; NULL when none */
    NxpTraceRing Ring;           /* size, data limit, method, write position, wrap, generation */
    ULONG TraceReadPosition;     /* reset by every CREATE on the control device */
    KSPIN_LOCK TraceLock;        /* guards Ring, TracingActive, RecordsInFlight and the records */
    ULONG TraceType;
    LARGE_INTEGER TraceStartCounter;
    LARGE_INTEGER TraceFrequency;
    LARGE_INTEGER TraceStartTime;
    UNICODE_STRING ServicePath;  /* registry path given to DriverEntry, zero-terminated */
    KEVENT StopEvent;            /* signalled when the last record in flight completes */
    KMUTEX TraceMutex;           /* serialises the trace codes and READ (PASSIVE_LEVEL) */
    volatile LONG RecordsInFlight;
} NXP_CONTROL_EXTENSION;

/* A filter device's extension. */
typedef struct NXP_FILTER_EXTENSION {
    NxpFilterCore Core;          /* must stay first: the filter list links it */
    IO_REMOVE_LOCK RemoveLock;   /* held by every request in flight; removal waits for it */
} NXP_FILTER_EXTENSION;

/* Per-request context of a request passed down with a completion routine. */
typedef struct NXP_REQUEST_CONTEXT {
    ULONG Flags;                 /* NXP_CTX_* */
    PVOID TraceRecord;
    LONG Generation;
} NXP_REQUEST_CONTEXT;

extern PDEVICE_OBJECT NxpControlDevice;

static __inline NXP_CONTROL_EXTENSION *NxpControl(void)
{
    return (NXP_CONTROL_EXTENSION *)NxpControlDevice->DeviceExtension;
}

static __inline BOOLEAN NxpIsControl(PDEVICE_OBJECT device)
{
    return device == NxpControlDevice;
}

/* Exported by the kernel since Windows XP; the DDK headers do not declare it. */
NTKERNELAPI PCHAR NTAPI PsGetProcessImageFileName(PEPROCESS process);
NTKERNELAPI PEPROCESS NTAPI IoGetRequestorProcess(PIRP irp);

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);

NTSTATUS NxpCompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information);
/* Passes a filter request down untouched and drops the remove lock the caller took. */
NTSTATUS NxpPassDown(NXP_FILTER_EXTENSION *fx, PIRP irp);
/* Reaches the data of an SRB through the request's MDL; NULL when it cannot be mapped or
   does not cover length bytes. */
PUCHAR NxpSrbData(PIRP irp, PSCSI_REQUEST_BLOCK srb, ULONG length);

/* Reads MountMode once (PASSIVE_LEVEL only): bit 0 switches AntiDLA on. */
VOID NxpReadMountMode(VOID);
/* Whether the request comes from the system process's own mount of a volume. */
BOOLEAN NxpIsSystemRequest(PIRP irp);

/* Tracing (nxp_trace.c). */
/* Whether requests of this drive are traced now. */
BOOLEAN NxpTraceWanted(NXP_FILTER_EXTENSION *fx);
/* Takes and fills a record for a request going down; keeps it in the context. */
VOID NxpTraceSrbStart(NXP_FILTER_EXTENSION *fx, PIRP irp, PSCSI_REQUEST_BLOCK srb, NXP_REQUEST_CONTEXT *ctx);
VOID NxpTracePassThroughStart(NXP_FILTER_EXTENSION *fx, PIRP irp, PIO_STACK_LOCATION sp, NXP_REQUEST_CONTEXT *ctx);
/* Completes the context's record (if any) and drops it from the records in flight. */
VOID NxpTraceSrbEnd(PIRP irp, PSCSI_REQUEST_BLOCK srb, NXP_REQUEST_CONTEXT *ctx);
VOID NxpTracePassThroughEnd(PIRP irp, PIO_STACK_LOCATION sp, NXP_REQUEST_CONTEXT *ctx);
NTSTATUS NxpTraceControl(ULONG code, PUCHAR buf, ULONG in_len, ULONG out_len, ULONG_PTR *info);
NTSTATUS NxpTraceRead(PIRP irp);
VOID NxpTraceInit(NXP_CONTROL_EXTENSION *cx);

NTSTATUS NTAPI NxpDispatchDriveControl(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS NTAPI NxpDispatchScsi(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS NxpControlDeviceControl(PDEVICE_OBJECT device, PIRP irp);

#endif
