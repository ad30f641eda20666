/* The two request paths of a filter device: device control on a drive handle and the SCSI
   requests of the class driver, with their completion routines. */
#include "nexrapol.h"

/* Returns the DWORD MMCDetectionState from the Classpnp subkey of the drive's hardware key.
   Success always comes with a reply of 4 bytes; on every failure *info keeps the caller's value
   and the open error, query error or type mismatch is returned. Each key that was opened is closed
   on both outcomes. */
static NTSTATUS read_detection_mode(NXP_FILTER_EXTENSION *fx, PUCHAR buf, ULONG out_len, ULONG_PTR *info)
{
    static const WCHAR subkey_name[] = L"Classpnp";
    static const WCHAR value_name[] = L"MMCDetectionState";
    union {
        KEY_VALUE_PARTIAL_INFORMATION info;
        UCHAR raw[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONG)];
    } value;
    UNICODE_STRING name;
    OBJECT_ATTRIBUTES attributes;
    HANDLE device_key, subkey;
    ULONG result_length;
    NTSTATUS status;

    if (!buf || out_len < sizeof(ULONG))
        return STATUS_UNSUCCESSFUL;
    /* The registry may be used at PASSIVE_LEVEL only. */
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        return STATUS_UNSUCCESSFUL;
    status = IoOpenDeviceRegistryKey((PDEVICE_OBJECT)fx->Core.PhysicalDevice, PLUGPLAY_REGKEY_DEVICE,
                                     KEY_READ, &device_key);
    if (!NT_SUCCESS(status))
        return status;
    RtlInitUnicodeString(&name, subkey_name);
    /* With device_key as the root directory the name is looked up below this drive's own key.
       OBJ_KERNEL_HANDLE matters because the code runs in the context of whichever process sent the
       request, and that process must not get at the handle. */
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, device_key, NULL);
    status = ZwOpenKey(&subkey, KEY_READ, &attributes);
    if (NT_SUCCESS(status)) {
        RtlInitUnicodeString(&name, value_name);
        status = ZwQueryValueKey(subkey, &name, KeyValuePartialInformation, &value, sizeof value,
                                 &result_length);
        /* The query succeeding does not prove that the value is a DWORD. The union takes 16 + 4 =
           20 bytes and the data starts at offset 12, so a value of 8 bytes fits exactly and would
           otherwise be cut to its first 4. A longer value already fails in the query with a buffer
           overflow status. */
        if (NT_SUCCESS(status) && (value.info.Type != REG_DWORD || value.info.DataLength != sizeof(ULONG)))
            status = STATUS_OBJECT_TYPE_MISMATCH;
        if (NT_SUCCESS(status)) {
            RtlCopyMemory(buf, value.info.Data, sizeof(ULONG));
            *info = sizeof(ULONG);
        }
        ZwClose(subkey);
    }
    ZwClose(device_key);
    return status;
}

/* Answers the driver's own codes without involving the lower driver. The two setters return
   directly and leave *info at the caller's 0, and the detection mode sets *info itself; only the
   getters that count their bytes in n reach the common exit. A new code that fills info itself
   must not break out of the switch, or n would overwrite its length. */
static NTSTATUS private_code(NXP_FILTER_EXTENSION *fx, ULONG code, PUCHAR buf, ULONG in_len, ULONG out_len,
                             ULONG_PTR *info)
{
    uint32_t n = 0;
    NTSTATUS status;
    switch (code) {
    case IOCTL_NEXRAPOL_SET_DRIVE_LETTER:
        return NxpSetDriveLetter(&fx->Core, buf, in_len);
    case IOCTL_NEXRAPOL_GET_DRIVE_LETTER:
        status = NxpGetDriveLetter(&fx->Core, buf, out_len, &n);
        break;
    case IOCTL_NEXRAPOL_SET_EJECT_MONITOR:
        return NxpSetEjectMonitor(&fx->Core, buf, in_len);
    case IOCTL_NEXRAPOL_GET_EJECT_REQUEST:
        status = NxpGetEjectRequest(&fx->Core, buf, out_len, &n);
        break;
    case IOCTL_NEXRAPOL_GET_DETECTION_MODE:
        return read_detection_mode(fx, buf, out_len, info);
    default:
        return STATUS_NOT_SUPPORTED;
    }
    *info = n;
    return status;
}

/* A mount read through a standard pass-through: the data in its own buffer (checked when it
   went down), or a direct request's buffer when a kernel-mode caller, whose pointer is
   trusted, sent it; a user-mode pointer cannot be probed here and is left alone. */
static VOID disguise_pass_through(PIRP irp, PIO_STACK_LOCATION sp)
{
    PUCHAR buf = (PUCHAR)irp->AssociatedIrp.SystemBuffer;
    ULONG in_len = sp->Parameters.DeviceIoControl.InputBufferLength;
    ULONG out_len = sp->Parameters.DeviceIoControl.OutputBufferLength;
    int direct = sp->Parameters.DeviceIoControl.IoControlCode == NXP_IOCTL_SCSI_PASS_THROUGH_DIRECT;
    PUCHAR data;
    /* The record is checked again here although it was checked on the way down, because the lower
       drivers may have rewritten it, the data length included. The length is compared last: a
       short read does not fill the NXP_MOUNT_READ_BYTES that are about to be changed. */
    if (!buf || !NT_SUCCESS(NxpCheckPassThrough(buf, in_len, out_len, direct)) ||
        buf[NXP_SPT_DATA_IN] != NXP_SCSI_DATA_IN ||
        !NxpIsMountReadCdb(buf + NXP_SPT_CDB, buf[NXP_SPT_CDB_LENGTH]) ||
        NxpGetLe32(buf + NXP_SPT_DATA_LENGTH) < NXP_MOUNT_READ_BYTES)
        return;
    if (direct) {
        if (irp->RequestorMode != KernelMode)
            return;
        /* The same field has two meanings: a direct request stores the address of the data buffer
           in it, a buffered one the offset of the data from the start of the record. */
        data = (PUCHAR)(ULONG_PTR)NxpGetLe32(buf + NXP_SPT_DATA_OFFSET);
    } else {
        data = buf + NxpGetLe32(buf + NXP_SPT_DATA_OFFSET);
    }
    if (data)
        NxpDisguiseMountRead(data, NXP_MOUNT_READ_BYTES);
}

/* Finishes a device control request on its way up. The order matters: the trace record is closed
   first, while the reply is still as the lower drivers left it, then the device number or the
   mount data is changed, and the context is freed last. It can run at DISPATCH_LEVEL, so nothing
   here may wait or touch paged memory. */
static NTSTATUS NTAPI complete_pass_through(PDEVICE_OBJECT device, PIRP irp, PVOID context)
{
    NXP_FILTER_EXTENSION *fx = (NXP_FILTER_EXTENSION *)device->DeviceExtension;
    NXP_REQUEST_CONTEXT *ctx = (NXP_REQUEST_CONTEXT *)context;
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);

    /* The dispatch routine returned the lower driver's status unchanged, so a pending return below
       must be marked in this stack location too. Leaving it out breaks the completion of
       asynchronous requests. */
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    /* A NULL context means the allocation failed on the way down: nothing is traced or changed,
       but the remove lock below still has to be dropped. */
    if (ctx) {
        if (ctx->Flags & NXP_CTX_TRACE)
            NxpTracePassThroughEnd(irp, sp, ctx);
        /* A failed or cancelled request carries nothing worth touching. */
        if ((ctx->Flags & NXP_CTX_ALIAS) && NT_SUCCESS(irp->IoStatus.Status) && !irp->Cancel)
            NxpWriteDeviceNumber(sp->Parameters.DeviceIoControl.IoControlCode,
                                 (uint8_t *)irp->AssociatedIrp.SystemBuffer,
                                 sp->Parameters.DeviceIoControl.OutputBufferLength,
                                 (uint32_t)irp->IoStatus.Information, fx->Core.DeviceNumber);
        if ((ctx->Flags & NXP_CTX_DISGUISE) && NT_SUCCESS(irp->IoStatus.Status) && !irp->Cancel)
            disguise_pass_through(irp, sp);
        ExFreePoolWithTag(ctx, NXP_TAG);
    }
    IoReleaseRemoveLock(&fx->RemoveLock, irp);
    return STATUS_CONTINUE_COMPLETION;
}

/* The SCSI counterpart of complete_pass_through, with the same rules for pending marks, context
   and lock. The trace ends for failed requests as well, since the record has to leave the records
   in flight; disguise and latch need a request that succeeded and was not cancelled. */
static NTSTATUS NTAPI complete_srb(PDEVICE_OBJECT device, PIRP irp, PVOID context)
{
    NXP_FILTER_EXTENSION *fx = (NXP_FILTER_EXTENSION *)device->DeviceExtension;
    NXP_REQUEST_CONTEXT *ctx = (NXP_REQUEST_CONTEXT *)context;

    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    if (ctx) {
        if (ctx->Flags & NXP_CTX_TRACE)
            NxpTraceSrbEnd(irp, IoGetCurrentIrpStackLocation(irp)->Parameters.Scsi.Srb, ctx);
        if ((ctx->Flags & NXP_CTX_DISGUISE) && NT_SUCCESS(irp->IoStatus.Status) && !irp->Cancel) {
            PSCSI_REQUEST_BLOCK srb = IoGetCurrentIrpStackLocation(irp)->Parameters.Scsi.Srb;
            /* The transfer length is read after completion and so tells how much really arrived. A
               mount read that came back short is left as it is. */
            if (srb->Function == SRB_FUNCTION_EXECUTE_SCSI && (srb->SrbFlags & SRB_FLAGS_DATA_IN) && irp->MdlAddress &&
                srb->DataTransferLength >= NXP_MOUNT_READ_BYTES)
                NxpDisguiseMountRead(NxpSrbData(irp, srb, NXP_MOUNT_READ_BYTES), NXP_MOUNT_READ_BYTES);
        }
        if ((ctx->Flags & NXP_CTX_LATCH) && NT_SUCCESS(irp->IoStatus.Status) && !irp->Cancel) {
            PSCSI_REQUEST_BLOCK srb = IoGetCurrentIrpStackLocation(irp)->Parameters.Scsi.Srb;
            /* The transfer length now holds what the drive returned. */
            PUCHAR data = NxpSrbData(irp, srb, srb->DataTransferLength);
            /* NxpSrbData can return NULL, for instance when nothing was transferred. The length
               then goes in as 0, so that pointer and length always agree. The latch is only ever
               set here, never cleared. */
            if (NxpIsEjectRequestEvent(data, data ? srb->DataTransferLength : 0))
                fx->Core.EjectLatch = 1;
        }
        ExFreePoolWithTag(ctx, NXP_TAG);
    }
    IoReleaseRemoveLock(&fx->RemoveLock, irp);
    return STATUS_CONTINUE_COMPLETION;
}

/* Sends the request down with a context and a completion routine (which drops the remove
   lock); a traced request takes its record here (srb for the SCSI path, NULL for device
   control). Without memory for the context it still goes down, only without the extras. */
static NTSTATUS pass_down_with(NXP_FILTER_EXTENSION *fx, PIRP irp, ULONG flags, PIO_COMPLETION_ROUTINE routine,
                               PSCSI_REQUEST_BLOCK srb)
{
    /* Non-paged memory is required because the completion routine reads and frees the context at a
       raised IRQL. From here on the context belongs to that routine; after IoCallDriver it may be
       gone already. */
    NXP_REQUEST_CONTEXT *ctx = (NXP_REQUEST_CONTEXT *)ExAllocatePoolWithTag(NonPagedPool, sizeof *ctx, NXP_TAG);
    if (ctx) {
        ctx->Flags = flags;
        ctx->TraceRecord = NULL;
        ctx->Generation = 0;
        if (flags & NXP_CTX_TRACE) {
            if (srb)
                NxpTraceSrbStart(fx, irp, srb, ctx);
            else
                NxpTracePassThroughStart(fx, irp, IoGetCurrentIrpStackLocation(irp), ctx);
        }
    }
    /* The location is copied, not skipped, because the completion routine reads the parameters
       back from this driver's own location. Skipping it would put the routine into the location of
       the driver above. */
    IoCopyCurrentIrpStackLocationToNext(irp);
    /* The three TRUE values ask for the routine on success, error and cancel. It has to run in all
       three cases, since nothing else frees the context or releases the remove lock. */
    IoSetCompletionRoutine(irp, routine, ctx, TRUE, TRUE, TRUE);
    return IoCallDriver((PDEVICE_OBJECT)fx->Core.LowerDevice, irp);
}

/* Once the remove lock is taken, every way out gives it back exactly once: NxpPassDown drops it,
   the completion routine does after pass_down_with, and requests answered here release it at the
   end. A new branch must pick one of these, because a lock released twice or never upsets removal
   of the device. */
NTSTATUS NTAPI NxpDispatchDriveControl(PDEVICE_OBJECT device, PIRP irp)
{
    NXP_FILTER_EXTENSION *fx = (NXP_FILTER_EXTENSION *)device->DeviceExtension;
    NXP_CONTROL_EXTENSION *cx = NxpControl();
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
    ULONG in_len = sp->Parameters.DeviceIoControl.InputBufferLength;
    ULONG out_len = sp->Parameters.DeviceIoControl.OutputBufferLength;
    PUCHAR buf = (PUCHAR)irp->AssociatedIrp.SystemBuffer;
    uint8_t *state;
    ULONG_PTR info = 0;
    NTSTATUS status;
    int kind;

    if (!NT_SUCCESS(IoAcquireRemoveLock(&fx->RemoveLock, irp)))
        return NxpCompleteRequest(irp, STATUS_DELETE_PENDING, 0);
    /* Cheap to call for each request: it returns at once when the value has been read or the IRQL
       is above PASSIVE_LEVEL. */
    NxpReadMountMode();

    state = &cx->Core.HideStates[NxpHideIndex(fx->Core.DriveLetter)];
    kind = NxpClassifyDriveCode(code);
    switch (kind) {
    case NXP_CODE_PRIVATE:
        status = private_code(fx, code, buf, in_len, out_len, &info);
        break;
    case NXP_CODE_OWN_UNKNOWN:
        status = STATUS_NOT_SUPPORTED;
        break;
    case NXP_CODE_STANDARD: {
        /* Other software on a drive handle: a release ends here, a hold answers for the drive.
           The engine's aliases never touch the hide state. */
        uint8_t now = NxpEndRelease(state);
        /* A requested hold counts like a completed one. Pass-through callers with a buffer get a
           reply built for them, other standard codes are refused, and neither reaches the drive. */
        if (now == NXP_HIDE_HIDDEN || now == NXP_HIDE_REQUESTED) {
            uint32_t n = 0;
            if (NxpIsPassThroughCode(code) && buf)
                status = NxpHiddenPassThroughReply(state, buf, in_len, &n);
            else
                status = STATUS_NOT_SUPPORTED;
            info = n;
            break;
        }
        {
            /* Flags gather the reasons to see the request again at completion; with none set it
               goes down without a context. In the test below, in_len is compared with NXP_SPT_SIZE
               before the CDB inside the record is read, and that order must stay. */
            ULONG flags = NxpTraceWanted(fx) ? NXP_CTX_TRACE : 0;
            /* The system's mount read through a pass-through: checked like the engine's own
               before its data is touched at completion. */
            if ((cx->Core.ModeFlags & NXP_MODE_ANTIDLA) && NxpIsPassThroughCode(code) && buf &&
                in_len >= NXP_SPT_SIZE && NxpIsMountReadCdb(buf + NXP_SPT_CDB, buf[NXP_SPT_CDB_LENGTH]) &&
                NxpIsSystemRequest(irp) &&
                NT_SUCCESS(NxpCheckPassThrough(buf, in_len, out_len, code == NXP_IOCTL_SCSI_PASS_THROUGH_DIRECT)))
                flags |= NXP_CTX_DISGUISE;
            if (flags)
                return pass_down_with(fx, irp, flags, complete_pass_through, NULL);
        }
        return NxpPassDown(fx, irp);
    }
    case NXP_CODE_ALIAS: {
        ULONG standard = NxpAliasToStandard(code);
        /* Pass-through records are checked before they go down; a bad one ends here with info
           still 0. Other aliases are only translated. */
        if (NxpIsPassThroughCode(standard)) {
            status = NxpCheckPassThrough(buf, in_len, out_len, standard == NXP_IOCTL_SCSI_PASS_THROUGH_DIRECT);
            if (!NT_SUCCESS(status))
                break;
        }
        /* The code is replaced in this driver's own location before pass_down_with copies it. The
           lower driver therefore sees the standard code, and so does the completion routine when
           it hands the code to NxpWriteDeviceNumber. */
        sp->Parameters.DeviceIoControl.IoControlCode = standard;
        sp->MinorFunction = 1;
        return pass_down_with(fx, irp, NXP_CTX_ALIAS | (NxpTraceWanted(fx) ? NXP_CTX_TRACE : 0),
                              complete_pass_through, NULL);
    }
    default:
        return NxpPassDown(fx, irp);
    }

    /* After completion irp serves only as the tag that matches the acquire and must not be
       dereferenced. The lock is held until then so that fx stays valid while the answer is built. */
    NxpCompleteRequest(irp, status, info);
    IoReleaseRemoveLock(&fx->RemoveLock, irp);
    return status;
}

/* Handles the class driver's requests in two stages: while the drive is hidden the command is
   answered here, otherwise it goes down, with a completion routine only if something has to be
   done with the result. */
NTSTATUS NTAPI NxpDispatchScsi(PDEVICE_OBJECT device, PIRP irp)
{
    NXP_FILTER_EXTENSION *fx = (NXP_FILTER_EXTENSION *)device->DeviceExtension;
    NXP_CONTROL_EXTENSION *cx = NxpControl();
    PSCSI_REQUEST_BLOCK srb = IoGetCurrentIrpStackLocation(irp)->Parameters.Scsi.Srb;
    uint8_t *state;

    if (!NT_SUCCESS(IoAcquireRemoveLock(&fx->RemoveLock, irp)))
        return NxpCompleteRequest(irp, STATUS_DELETE_PENDING, 0);
    /* Only commands are answered or watched; queue, power, shutdown and flush requests of the
       class driver always reach the port. The device itself goes on PNP removal only. */
    if (!srb)
        return NxpPassDown(fx, irp);
    if (srb->Function != SRB_FUNCTION_EXECUTE_SCSI) {
        if (NxpTraceWanted(fx))
            return pass_down_with(fx, irp, NXP_CTX_TRACE, complete_srb, srb);
        return NxpPassDown(fx, irp);
    }

    state = &cx->Core.HideStates[NxpHideIndex(fx->Core.DriveLetter)];
    /* Each state other than normal enters this branch, which is wider than the test on the device
       control path. NxpAnswerHiddenSrb then decides, and the SRB stays unmodified until it has
       accepted the command, so the jump to pass sends down the original request. */
    if (__atomic_load_n(state, __ATOMIC_SEQ_CST) != NXP_HIDE_NORMAL) {
        NxpSrbView view;
        NxpSrbReply reply;
        NTSTATUS status;
        view.Cdb = srb->Cdb;
        /* The length is limited to the 16 bytes of the Cdb array: a CdbLength of 12 stays 12,
           while 20 becomes 16 and nothing past the array is read. */
        view.CdbLength = srb->CdbLength <= sizeof srb->Cdb ? srb->CdbLength : sizeof srb->Cdb;
        view.DataLength = srb->DataTransferLength;
        view.Data = NxpSrbData(irp, srb, srb->DataTransferLength);
        if (!view.Data)
            view.DataLength = 0;
        view.Sense = (uint8_t *)srb->SenseInfoBuffer;
        view.SenseLength = srb->SenseInfoBuffer ? srb->SenseInfoBufferLength : 0;
        if (!NxpAnswerHiddenSrb(state, &view, &reply))
            goto pass;  /* released meanwhile */
        srb->SrbStatus = reply.SrbStatus;
        srb->ScsiStatus = reply.ScsiStatus;
        srb->DataTransferLength = reply.DataLength;
        status = reply.Status;
        NxpCompleteRequest(irp, status, reply.Information);
        IoReleaseRemoveLock(&fx->RemoveLock, irp);
        return status;
    }

pass:
    NxpReadMountMode();
    {
        ULONG flags = NxpTraceWanted(fx) ? NXP_CTX_TRACE : 0;
        /* The monitor is tested on the way down, so a change of the setting does not affect
           commands already in flight. CdbLength is checked first because an empty CDB has no valid
           operation code. */
        if (fx->Core.EjectMonitor == 1 && srb->CdbLength >= 1 && srb->Cdb[0] == NXP_OP_GET_EVENT_STATUS)
            flags |= NXP_CTX_LATCH;
        if ((cx->Core.ModeFlags & NXP_MODE_ANTIDLA) &&
            NxpIsMountReadCdb(srb->Cdb, srb->CdbLength <= sizeof srb->Cdb ? srb->CdbLength : sizeof srb->Cdb) &&
            NxpIsSystemRequest(irp))
            flags |= NXP_CTX_DISGUISE;
        if (flags)
            return pass_down_with(fx, irp, flags, complete_srb, srb);
    }
    return NxpPassDown(fx, irp);
}
