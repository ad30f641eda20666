/* Command tracing: the trace codes of the control device, the records written on the way down
   and at completion, and READ of the buffer.

   Records are taken, filled and completed under the trace lock, which also guards the active
   flag and the count of records in flight, so that a stop that has seen no record in flight
   cannot be overtaken by one. The codes that free or read the buffer run one at a time under
   the trace mutex and first wait until no record is in flight. */
#include "nexrapol.h"

/* The header's own copy of this status has to equal the system's value, because a status set under
   one name may be tested under the other. A difference stops the build instead of surfacing at run
   time. */
_Static_assert(NXP_STATUS_BUFFER_TOO_SMALL == (int32_t)STATUS_BUFFER_TOO_SMALL, "status value");
_Static_assert(NXP_TR_DATA == 120, "trace record header");

VOID NxpTraceInit(NXP_CONTROL_EXTENSION *cx)
{
    /* This has to run before any request can reach the tracing functions, since they use the lock,
       event and mutex without checking them. The event starts clear, which is harmless with no
       record in flight: stop_and_drain then skips its wait. */
    KeInitializeSpinLock(&cx->TraceLock);
    KeInitializeEvent(&cx->StopEvent, NotificationEvent, FALSE);
    KeInitializeMutex(&cx->TraceMutex, 0);
    /* Type and method are only starting values here; trace_start replaces both with what the
       registry holds. */
    cx->TraceType = 1;
    cx->Ring.Method = 0;
}

BOOLEAN NxpTraceWanted(NXP_FILTER_EXTENSION *fx)
{
    /* Both flags are read without a lock, so the answer can be out of date by the time it is used.
       That is enough to skip the work for an untraced device; begin_record tests TracingActive
       again under the trace lock before it takes a record. */
    return __atomic_load_n(&NxpControl()->Core.TracingActive, __ATOMIC_SEQ_CST) &&
           __atomic_load_n(&fx->Core.TraceFlag, __ATOMIC_SEQ_CST);
}

/* Devices removed while tracing leave the numbering once it has stopped. */
static VOID settle_removals(NXP_CONTROL_EXTENSION *cx)
{
    KIRQL irql;
    /* Callers have already released TraceLock, so the two spin locks are never nested here. The
       flag is tested again under ListLock because a new trace may have started since the caller
       ended the old one, and removals must then stay pending. */
    KeAcquireSpinLock(&cx->ListLock, &irql);
    if (!cx->Core.TracingActive)
        NxpTraceSettleRemovals(&cx->Core);
    KeReleaseSpinLock(&cx->ListLock, irql);
}

/* Takes a record and notes it in the request context, where the matching End function finds it at
   completion. When no record is taken the context is left as it was, so TraceRecord must be NULL
   on entry or the End function would complete a record that was never begun. */
static VOID begin_record(NXP_FILTER_EXTENSION *fx, PIRP irp, NXP_REQUEST_CONTEXT *ctx, ULONG transfer,
                         NxpTraceStart *start)
{
    NXP_CONTROL_EXTENSION *cx = NxpControl();
    PEPROCESS requestor = IoGetRequestorProcess(irp);
    uint32_t offset, size;
    int32_t generation;
    BOOLEAN stopped = FALSE;
    KIRQL irql;
    int taken;

    start->Device = fx->Core.DeviceNumber;
    /* A request need not belong to a process; the image name is then passed on as NULL. */
    start->Image = requestor ? PsGetProcessImageFileName(requestor) : NULL;
    /* The time is taken before the lock, so waiting for the lock does not distort it. Two
       processors may therefore store their records in a slightly different order than their
       counters suggest. */
    start->Counter = (uint64_t)KeQueryPerformanceCounter(NULL).QuadPart;
    KeAcquireSpinLock(&cx->TraceLock, &irql);
    if (cx->Core.TracingActive && cx->TraceBuffer) {
        /* The transfer length is passed rather than DataLength, because a read has no data yet at
           this point but will have some to store at completion. */
        taken = NxpTraceAllocate(&cx->Ring, transfer, &offset, &size, &generation);
        if (taken == NXP_TRACE_TAKEN) {
            /* Only the stored bytes are cut, not the recorded transfer length. With an IoLength of
               64, a write of 2048 bytes keeps 64 bytes of data while Transfer still says 2048. */
            if (start->DataLength > cx->Ring.IoLength)
                start->DataLength = cx->Ring.IoLength;
            NxpTraceWriteStart(cx->TraceBuffer + offset, size, start);
            ctx->TraceRecord = cx->TraceBuffer + offset;
            ctx->Generation = generation;
            /* The count rises and the event is cleared under the same lock that stop_and_drain
               uses to clear the flag and read the count. A stop therefore either sees this record
               and waits for it, or comes first and no record is taken. */
            cx->RecordsInFlight++;
            KeClearEvent(&cx->StopEvent);
        } else if (taken == NXP_TRACE_FULL) {
            /* Method 1: the trace ends here. Records still in flight are waited for by whoever
               next frees, restarts or reads the buffer. */
            cx->Core.TracingActive = 0;
            /* Settling the removals needs ListLock, so it is put off until TraceLock has been
               released. */
            stopped = TRUE;
        }
    }
    KeReleaseSpinLock(&cx->TraceLock, irql);
    if (stopped)
        settle_removals(cx);
}

/* Completes the record that begin_record stored in the context, and must run exactly once for it.
   Clearing TraceRecord at the end makes a second End call for the same context return early. */
static VOID end_record(NXP_REQUEST_CONTEXT *ctx, NxpTraceEnd *end)
{
    NXP_CONTROL_EXTENSION *cx = NxpControl();
    PUCHAR record = (PUCHAR)ctx->TraceRecord;
    KIRQL irql;
    KeAcquireSpinLock(&cx->TraceLock, &irql);
    /* The buffer stays while a record is in flight; the record may have been overwritten. */
    if (NxpTraceRecordIntact(&cx->Ring, (uint32_t)(record - cx->TraceBuffer), ctx->Generation)) {
        if (end->DataLength > cx->Ring.IoLength)
            end->DataLength = cx->Ring.IoLength;
        NxpTraceWriteEnd(record, end);
    }
    /* The count drops even when the record was overwritten and nothing was written to it.
       Otherwise it would never reach zero again and the next stop_and_drain would wait forever. */
    if (--cx->RecordsInFlight == 0)
        KeSetEvent(&cx->StopEvent, IO_NO_INCREMENT, FALSE);
    KeReleaseSpinLock(&cx->TraceLock, irql);
    ctx->TraceRecord = NULL;
}

/* Describes an SRB on its way down. Only an execute-SCSI function has a CDB and data worth
   recording; other functions leave a record with the function code alone. */
VOID NxpTraceSrbStart(NXP_FILTER_EXTENSION *fx, PIRP irp, PSCSI_REQUEST_BLOCK srb, NXP_REQUEST_CONTEXT *ctx)
{
    NxpTraceStart start;
    ULONG transfer = 0;
    RtlZeroMemory(&start, sizeof start);
    start.Function = srb->Function;
    start.Kind = NXP_TR_SRB_NONE;
    if (srb->Function == SRB_FUNCTION_EXECUTE_SCSI) {
        start.Cdb = srb->Cdb;
        /* The length comes from whoever built the SRB, so it is held to the size of the array it
           describes. */
        start.CdbLength = srb->CdbLength <= sizeof srb->Cdb ? srb->CdbLength : sizeof srb->Cdb;
        transfer = srb->DataTransferLength;
        if (srb->SrbFlags & SRB_FLAGS_DATA_IN) {
            /* A read's buffer holds nothing useful yet, so only the direction is noted here;
               NxpTraceSrbEnd adds the data. */
            start.Kind = NXP_TR_SRB_IN;
        } else if (srb->SrbFlags & SRB_FLAGS_DATA_OUT) {
            start.Kind = NXP_TR_SRB_OUT;
            start.Data = NxpSrbData(irp, srb, transfer);
            /* If the data cannot be reached, the record keeps the transfer length but stores no
               bytes. */
            start.DataLength = start.Data ? transfer : 0;
            start.Transfer = transfer;
        }
    }
    begin_record(fx, irp, ctx, transfer, &start);
}

VOID NxpTraceSrbEnd(PIRP irp, PSCSI_REQUEST_BLOCK srb, NXP_REQUEST_CONTEXT *ctx)
{
    NxpTraceEnd end;
    if (!ctx->TraceRecord)
        return;
    RtlZeroMemory(&end, sizeof end);
    end.SrbStatus = srb->SrbStatus;
    end.ScsiStatus = srb->ScsiStatus;
    /* The sense buffer holds sense data only if the port set the autosense bit; without it the
       contents may be left over from earlier. */
    if ((srb->SrbStatus & SRB_STATUS_AUTOSENSE_VALID) && srb->SenseInfoBuffer) {
        end.Sense = (const uint8_t *)srb->SenseInfoBuffer;
        end.SenseLength = srb->SenseInfoBufferLength;
    }
    if (srb->Function == SRB_FUNCTION_EXECUTE_SCSI && (srb->SrbFlags & SRB_FLAGS_DATA_IN)) {
        /* The transfer length now holds what the drive returned. */
        end.Data = NxpSrbData(irp, srb, srb->DataTransferLength);
        end.DataLength = end.Data ? srb->DataTransferLength : 0;
        end.Transfer = srb->DataTransferLength;
    }
    end.Status = irp->IoStatus.Status;
    end.Counter = (uint64_t)KeQueryPerformanceCounter(NULL).QuadPart;
    end_record(ctx, &end);
}

/* A direct pass-through's data lies in the caller's memory: without structured exception
   handling only a kernel-mode caller's pointer is used. */
static const uint8_t *pass_through_data(PIRP irp, PUCHAR buf, int direct)
{
    /* For the buffered form the field is an offset from the start of the request record; for the
       direct form the same field holds an address. Both callers run NxpCheckPassThrough first, so
       the offset is known to fit the buffer. */
    if (!direct)
        return buf + NxpGetLe32(buf + NXP_SPT_DATA_OFFSET);
    if (irp->RequestorMode != KernelMode)
        return NULL;
    return (const uint8_t *)(ULONG_PTR)NxpGetLe32(buf + NXP_SPT_DATA_OFFSET);
}

VOID NxpTracePassThroughStart(NXP_FILTER_EXTENSION *fx, PIRP irp, PIO_STACK_LOCATION sp, NXP_REQUEST_CONTEXT *ctx)
{
    ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
    ULONG in_len = sp->Parameters.DeviceIoControl.InputBufferLength;
    ULONG out_len = sp->Parameters.DeviceIoControl.OutputBufferLength;
    PUCHAR buf = (PUCHAR)irp->AssociatedIrp.SystemBuffer;
    NxpTraceStart start;
    ULONG transfer = 0;
    RtlZeroMemory(&start, sizeof start);
    /* The whole control code is stored as the function, so a device control that is not a
       pass-through still gets a record, with no CDB and no data. */
    start.Function = code;
    start.Kind = NXP_TR_SPT_OTHER;
    /* The length test comes before any field is read, since the CDB, its length and the direction
       all lie in the fixed part of the record. */
    if (NxpIsPassThroughCode(code) && buf && in_len >= NXP_SPT_SIZE) {
        int direct = code == NXP_IOCTL_SCSI_PASS_THROUGH_DIRECT;
        uint8_t dir = buf[NXP_SPT_DATA_IN];
        start.Cdb = buf + NXP_SPT_CDB;
        start.CdbLength = buf[NXP_SPT_CDB_LENGTH];
        start.Kind = dir == NXP_SCSI_DATA_IN ? NXP_TR_SPT_IN : dir == NXP_SCSI_DATA_OUT ? NXP_TR_SPT_OUT : NXP_TR_SPT_OTHER;
        /* Another program's offsets and lengths are used only once they fit its buffer. */
        if (NT_SUCCESS(NxpCheckPassThrough(buf, in_len, out_len, direct))) {
            transfer = NxpGetLe32(buf + NXP_SPT_DATA_LENGTH);
            if (dir == NXP_SCSI_DATA_OUT && transfer) {
                start.Data = pass_through_data(irp, buf, direct);
                start.DataLength = start.Data ? transfer : 0;
                start.Transfer = transfer;
            }
        }
    }
    begin_record(fx, irp, ctx, transfer, &start);
}

VOID NxpTracePassThroughEnd(PIRP irp, PIO_STACK_LOCATION sp, NXP_REQUEST_CONTEXT *ctx)
{
    ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
    ULONG in_len = sp->Parameters.DeviceIoControl.InputBufferLength;
    ULONG out_len = sp->Parameters.DeviceIoControl.OutputBufferLength;
    PUCHAR buf = (PUCHAR)irp->AssociatedIrp.SystemBuffer;
    NxpTraceEnd end;
    if (!ctx->TraceRecord)
        return;
    RtlZeroMemory(&end, sizeof end);
    /* The port has written its answer into the record: checked again before it is read. */
    if (NxpIsPassThroughCode(code) && buf && NT_SUCCESS(irp->IoStatus.Status)) {
        int direct = code == NXP_IOCTL_SCSI_PASS_THROUGH_DIRECT;
        if (NT_SUCCESS(NxpCheckPassThrough(buf, in_len, out_len, direct))) {
            end.ScsiStatus = buf[NXP_SPT_SCSI_STATUS];
            if (buf[NXP_SPT_SENSE_LENGTH]) {
                end.Sense = buf + NxpGetLe32(buf + NXP_SPT_SENSE_OFFSET);
                end.SenseLength = buf[NXP_SPT_SENSE_LENGTH];
            }
            /* Anything but a write is recorded here, including a request whose direction is
               neither in nor out and which NxpTracePassThroughStart marked as other. */
            if (buf[NXP_SPT_DATA_IN] != NXP_SCSI_DATA_OUT) {
                end.Transfer = NxpGetLe32(buf + NXP_SPT_DATA_LENGTH);
                end.Data = end.Transfer ? pass_through_data(irp, buf, direct) : NULL;
                end.DataLength = end.Data ? end.Transfer : 0;
            }
        }
    }
    end.Status = irp->IoStatus.Status;
    end.Counter = (uint64_t)KeQueryPerformanceCounter(NULL).QuadPart;
    end_record(ctx, &end);
}

/* ---- Control codes (PASSIVE_LEVEL, except where said) ---- */

/* Ends tracing and waits until the last record in flight has completed. */
static VOID stop_and_drain(NXP_CONTROL_EXTENSION *cx)
{
    /* Must run at PASSIVE_LEVEL because of the wait. Once the flag is cleared under the lock
       begin_record takes nothing more, so the count can only fall from the value read here. */
    LONG in_flight;
    KIRQL irql;
    KeAcquireSpinLock(&cx->TraceLock, &irql);
    cx->Core.TracingActive = 0;
    in_flight = cx->RecordsInFlight;
    KeReleaseSpinLock(&cx->TraceLock, irql);
    /* If the last record completes between the unlock and this wait, nothing is lost: a
       notification event stays set until the next record clears it. */
    if (in_flight)
        KeWaitForSingleObject(&cx->StopEvent, Executive, KernelMode, FALSE, NULL);
    settle_removals(cx);
}

static NTSTATUS read_dword(HANDLE key, PCWSTR value_name, ULONG *out)
{
    /* The union gives the query room for the header plus one DWORD. A value too long for it makes
       the query fail, and a short one of another type is caught by the check of type and length. */
    union {
        KEY_VALUE_PARTIAL_INFORMATION info;
        UCHAR raw[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONG)];
    } value;
    UNICODE_STRING name;
    ULONG length;
    NTSTATUS status;
    RtlInitUnicodeString(&name, value_name);
    status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, &value, sizeof value, &length);
    if (!NT_SUCCESS(status))
        return status;
    if (value.info.Type != REG_DWORD || value.info.DataLength != sizeof(ULONG))
        return STATUS_OBJECT_TYPE_MISMATCH;
    RtlCopyMemory(out, value.info.Data, sizeof(ULONG));
    return STATUS_SUCCESS;
}

static NTSTATUS read_settings(NXP_CONTROL_EXTENSION *cx, ULONG *type, ULONG *method, ULONG *io_length,
                              ULONG *log_length)
{
    OBJECT_ATTRIBUTES attributes;
    HANDLE key;
    NTSTATUS status;
    InitializeObjectAttributes(&attributes, &cx->ServicePath, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    status = ZwOpenKey(&key, KEY_READ, &attributes);
    if (!NT_SUCCESS(status))
        return status;
    /* All four values must be present. The first failure skips the rest and is returned, but the
       key is closed either way. */
    status = read_dword(key, L"TraceType", type);
    if (NT_SUCCESS(status))
        status = read_dword(key, L"TraceMethod", method);
    if (NT_SUCCESS(status))
        status = read_dword(key, L"TraceIOLength", io_length);
    if (NT_SUCCESS(status))
        status = read_dword(key, L"TraceLogLength", log_length);
    ZwClose(key);
    return status;
}

static NTSTATUS trace_start(NXP_CONTROL_EXTENSION *cx)
{
    ULONG type, method, io_length, log_length;
    PUCHAR buffer;
    NTSTATUS status;
    KIRQL irql;

    /* Settings are read and checked before anything is touched, so a missing value or a bad size
       leaves a running trace and its buffer as they were. */
    status = read_settings(cx, &type, &method, &io_length, &log_length);
    if (!NT_SUCCESS(status))
        return status;
    if (!NxpTraceSizesFit(io_length, log_length))
        return STATUS_BUFFER_TOO_SMALL;
    /* A running trace ends first: its completions must not write a freed buffer. */
    stop_and_drain(cx);
    /* The old buffer goes before the new one is allocated. If that allocation fails, the previous
       trace is lost and there is no buffer until a later start succeeds. */
    if (cx->TraceBuffer) {
        ExFreePoolWithTag(cx->TraceBuffer, NXP_TAG);
        cx->TraceBuffer = NULL;
        cx->Ring.Size = 0;
    }
    buffer = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, log_length, NXP_TAG);
    if (!buffer)
        return STATUS_INSUFFICIENT_RESOURCES;
    /* Space that no record reaches then reads back as zeros instead of old pool contents. */
    RtlZeroMemory(buffer, log_length);
    KeQuerySystemTime(&cx->TraceStartTime);
    cx->TraceStartCounter = KeQueryPerformanceCounter(&cx->TraceFrequency);
    cx->TraceType = type;
    cx->TraceReadPosition = 0;
    /* Buffer, ring and flag change in one hold of the lock, so begin_record sees either no trace
       or the complete new one. */
    KeAcquireSpinLock(&cx->TraceLock, &irql);
    cx->TraceBuffer = buffer;
    cx->Ring.Size = log_length;
    cx->Ring.IoLength = io_length;
    cx->Ring.Method = method;
    cx->Ring.WritePosition = 0;
    cx->Ring.Wrapped = 0;
    cx->Ring.Generation = 0;
    cx->Core.TracingActive = 1;
    KeReleaseSpinLock(&cx->TraceLock, irql);
    return STATUS_SUCCESS;
}

static NTSTATUS trace_stop(NXP_CONTROL_EXTENSION *cx)
{
    KIRQL irql;
    BOOLEAN stopped = FALSE;
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
        stop_and_drain(cx);
        return STATUS_SUCCESS;
    }
    /* No wait above PASSIVE_LEVEL: only a trace with nothing in flight can stop. */
    KeAcquireSpinLock(&cx->TraceLock, &irql);
    /* With a record in flight the request fails and the trace keeps running; the caller can try
       again later. */
    if (cx->RecordsInFlight == 0) {
        cx->Core.TracingActive = 0;
        stopped = TRUE;
    }
    KeReleaseSpinLock(&cx->TraceLock, irql);
    if (!stopped)
        return STATUS_UNSUCCESSFUL;
    settle_removals(cx);
    return STATUS_SUCCESS;
}

static NTSTATUS trace_free(NXP_CONTROL_EXTENSION *cx)
{
    /* A running trace has to be stopped first, and freeing twice fails because the pointer is
       cleared below. */
    if (cx->Core.TracingActive || !cx->TraceBuffer)
        return STATUS_UNSUCCESSFUL;
    /* A trace stopped by a full buffer may still have records in flight. */
    stop_and_drain(cx);
    ExFreePoolWithTag(cx->TraceBuffer, NXP_TAG);
    cx->TraceBuffer = NULL;
    cx->Ring.Size = 0;
    return STATUS_SUCCESS;
}

static VOID lock_control(NXP_CONTROL_EXTENSION *cx)
{
    /* This wait has no time limit, so callers check for PASSIVE_LEVEL before they come here. */
    KeWaitForSingleObject(&cx->TraceMutex, Executive, KernelMode, FALSE, NULL);
}

static VOID unlock_control(NXP_CONTROL_EXTENSION *cx)
{
    KeReleaseMutex(&cx->TraceMutex, FALSE);
}

/* Only the codes that return data write *info, so the caller has to set it to zero beforehand. */
NTSTATUS NxpTraceControl(ULONG code, PUCHAR buf, ULONG in_len, ULONG out_len, ULONG_PTR *info)
{
    NXP_CONTROL_EXTENSION *cx = NxpControl();
    BOOLEAN passive = KeGetCurrentIrql() == PASSIVE_LEVEL;
    NTSTATUS status;
    uint32_t n = 0;
    KIRQL irql;

    switch (code) {
    case IOCTL_NEXRAPOL_TRACE_START:
        if (!passive)
            return STATUS_SUCCESS;  /* above PASSIVE_LEVEL it does nothing */
        lock_control(cx);
        status = trace_start(cx);
        unlock_control(cx);
        return status;
    case IOCTL_NEXRAPOL_TRACE_STOP:
        /* The mutex cannot be waited for at this level, so this path relies on the trace lock
           alone. */
        if (!passive)
            return trace_stop(cx);
        lock_control(cx);
        status = trace_stop(cx);
        unlock_control(cx);
        return status;
    case IOCTL_NEXRAPOL_TRACE_FREE:
        if (!passive)
            return STATUS_UNSUCCESSFUL;
        lock_control(cx);
        status = trace_free(cx);
        unlock_control(cx);
        return status;
    case IOCTL_NEXRAPOL_SET_TRACE_FLAGS:
        KeAcquireSpinLock(&cx->ListLock, &irql);
        status = NxpSetTraceFlags(&cx->Core, buf, in_len);
        KeReleaseSpinLock(&cx->ListLock, irql);
        return status;
    case IOCTL_NEXRAPOL_GET_TRACE_FLAGS:
        KeAcquireSpinLock(&cx->ListLock, &irql);
        status = NxpGetTraceFlags(&cx->Core, buf, out_len, &n);
        KeReleaseSpinLock(&cx->ListLock, irql);
        *info = n;
        return status;
    case IOCTL_NEXRAPOL_GET_TRACE_STATUS:
        /* The answer is four little-endian DWORDs: active flag, buffer size, write position and
           wrapped flag, all taken under one hold of the lock so that they belong together. */
        if (!buf || out_len < 16)
            return STATUS_UNSUCCESSFUL;
        KeAcquireSpinLock(&cx->TraceLock, &irql);
        NxpPutLe32(buf, cx->Core.TracingActive);
        NxpPutLe32(buf + 4, cx->Ring.Size);
        NxpPutLe32(buf + 8, cx->Ring.WritePosition);
        NxpPutLe32(buf + 12, cx->Ring.Wrapped);
        KeReleaseSpinLock(&cx->TraceLock, irql);
        *info = 16;
        return STATUS_SUCCESS;
    case IOCTL_NEXRAPOL_GET_TRACE_TIMING:
        if (!buf || out_len < 24)
            return STATUS_UNSUCCESSFUL;
        /* These values turn a record's counter into time: subtract the start counter and divide by
           the frequency. At 10,000,000 ticks a second, a difference of 25,000 is 2.5 ms after the
           start. */
        RtlCopyMemory(buf, &cx->TraceStartCounter, 8);
        RtlCopyMemory(buf + 8, &cx->TraceFrequency, 8);
        RtlCopyMemory(buf + 16, &cx->TraceStartTime, 8);
        *info = 24;
        return STATUS_SUCCESS;
    default:
        return STATUS_NOT_SUPPORTED;
    }
}

NTSTATUS NxpTraceRead(PIRP irp)
{
    NXP_CONTROL_EXTENSION *cx = NxpControl();
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ULONG count = 0;
    PUCHAR out;

    if (KeGetCurrentIrql() != PASSIVE_LEVEL || !irp->MdlAddress)
        return NxpCompleteRequest(irp, STATUS_UNSUCCESSFUL, 0);
    lock_control(cx);
    /* The buffer is read only while no trace runs. */
    if (!cx->Core.TracingActive && cx->TraceBuffer) {
        stop_and_drain(cx);
        out = (PUCHAR)MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
        if (!out) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            /* Reads continue where the last one ended and start over after the end. With a
               65536-byte buffer, reads of 40000 bytes return 40000, then 25536, then 40000 from
               the beginning again, so a reader needs the buffer size to know when it has
               everything. */
            if (cx->TraceReadPosition >= cx->Ring.Size)
                cx->TraceReadPosition = 0;
            count = cx->Ring.Size - cx->TraceReadPosition;
            if (count > sp->Parameters.Read.Length)
                count = sp->Parameters.Read.Length;
            if (count > MmGetMdlByteCount(irp->MdlAddress))
                count = MmGetMdlByteCount(irp->MdlAddress);
            RtlCopyMemory(out, cx->TraceBuffer + cx->TraceReadPosition, count);
            cx->TraceReadPosition += count;
            if (cx->TraceReadPosition >= cx->Ring.Size)
                cx->TraceReadPosition = 0;
            status = STATUS_SUCCESS;
        }
    }
    unlock_control(cx);
    /* The request is completed after the mutex is released, so whatever completion sets off does
       not run while it is held. */
    return NxpCompleteRequest(irp, status, count);
}
