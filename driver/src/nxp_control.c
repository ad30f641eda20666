/* Control codes of the control device \\.\NEXRAPOL: drive hiding, AntiDLA, the device queries;
   the trace codes are passed on to nxp_trace.c. */
#include "nexrapol.h"

VOID NxpReadMountMode(VOID)
{
    static const WCHAR key_name[] = L"\\REGISTRY\\MACHINE\\SOFTWARE\\VORANTE\\Quorvane";
    static const WCHAR value_name[] = L"MountMode";
    NXP_CONTROL_EXTENSION *cx = NxpControl();
    union {
        KEY_VALUE_PARTIAL_INFORMATION info;
        UCHAR raw[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONG)];
    } value;
    UNICODE_STRING name;
    OBJECT_ATTRIBUTES attributes;
    HANDLE key;
    ULONG length, mode;

    if (KeGetCurrentIrql() != PASSIVE_LEVEL || (cx->Core.ModeFlags & NXP_MODE_REGISTRY_READ))
        return;
    RtlInitUnicodeString(&name, key_name);
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes)))
        return;
    RtlInitUnicodeString(&name, value_name);
    /* Only a DWORD counts as read; anything else is tried again with the next request. */
    if (NT_SUCCESS(ZwQueryValueKey(key, &name, KeyValuePartialInformation, &value, sizeof value, &length)) &&
        value.info.Type == REG_DWORD && value.info.DataLength == sizeof(ULONG)) {
        RtlCopyMemory(&mode, value.info.Data, sizeof mode);
        /* A value without bit 0 does not switch off what the control code switched on. */
        __atomic_fetch_or(&cx->Core.ModeFlags, NXP_MODE_REGISTRY_READ | ((mode & 1) ? NXP_MODE_ANTIDLA : 0),
                          __ATOMIC_SEQ_CST);
    }
    ZwClose(key);
}

BOOLEAN NxpIsSystemRequest(PIRP irp)
{
    PEPROCESS requestor = IoGetRequestorProcess(irp);
    PEPROCESS current = IoGetCurrentProcess();
    return NxpIsSystemProcess(requestor ? PsGetProcessImageFileName(requestor) : NULL,
                              current ? PsGetProcessImageFileName(current) : NULL)
               ? TRUE
               : FALSE;
}

/* Finds a filter device by number and takes its remove lock (tag: the request) before the list
   lock goes, so that a removal running meanwhile waits until the caller releases it. The
   caller runs at PASSIVE_LEVEL and releases with IoReleaseRemoveLock(&fx->RemoveLock, irp). */
static NXP_FILTER_EXTENSION *acquire_by_number(uint8_t number, PIRP irp)
{
    NXP_CONTROL_EXTENSION *cx = NxpControl();
    NXP_FILTER_EXTENSION *fx;
    KIRQL irql;
    KeAcquireSpinLock(&cx->ListLock, &irql);
    fx = (NXP_FILTER_EXTENSION *)NxpListFindNumber(&cx->Core, number);
    if (fx && !NT_SUCCESS(IoAcquireRemoveLock(&fx->RemoveLock, irp)))
        fx = NULL;
    KeReleaseSpinLock(&cx->ListLock, irql);
    return fx;
}

static NTSTATUS device_property(PIRP irp, PUCHAR buf, ULONG in_len, ULONG out_len, ULONG_PTR *info)
{
    NXP_FILTER_EXTENSION *fx;
    ULONG result = 0;
    NTSTATUS status;
    /* The record carries the device number and the property id on the way in. */
    if (!buf || in_len < 8 || out_len < 12)
        return STATUS_UNSUCCESSFUL;
    fx = acquire_by_number(buf[0], irp);
    if (!fx)
        return STATUS_UNSUCCESSFUL;
    status = IoGetDeviceProperty((PDEVICE_OBJECT)fx->Core.PhysicalDevice,
                                 (DEVICE_REGISTRY_PROPERTY)NxpGetLe32(buf + 4), out_len - 12, buf + 12,
                                 &result);
    IoReleaseRemoveLock(&fx->RemoveLock, irp);
    if (!NT_SUCCESS(status) || result > out_len - 12)
        result = 0;
    NxpPutLe32(buf + 8, result);
    *info = result + 12;
    return STATUS_SUCCESS;
}

static NTSTATUS register_interface(PIRP irp, PUCHAR buf, ULONG in_len, ULONG out_len, ULONG_PTR *info)
{
    UNICODE_STRING link;
    NXP_FILTER_EXTENSION *fx;
    const GUID *guid;
    ULONG count = 0, room, i;
    NTSTATUS status;
    if (!buf || in_len < 8 || out_len < 8)
        return STATUS_UNSUCCESSFUL;
    /* The record carries a pointer to the GUID. Without structured exception handling that
       pointer cannot be probed, so only kernel-mode callers, whose pointers are trusted, may
       use this code. */
    if (irp->RequestorMode != KernelMode)
        return STATUS_ACCESS_DENIED;
    guid = (const GUID *)(ULONG_PTR)NxpGetLe32(buf + 4);
    if (!guid)
        return STATUS_INVALID_PARAMETER;
    fx = acquire_by_number(buf[0], irp);
    if (!fx)
        return STATUS_UNSUCCESSFUL;
    room = out_len - 8;
    status = IoRegisterDeviceInterface((PDEVICE_OBJECT)fx->Core.PhysicalDevice, guid, NULL, &link);
    IoReleaseRemoveLock(&fx->RemoveLock, irp);
    if (NT_SUCCESS(status)) {
        for (i = 0; i < link.Length / sizeof(WCHAR) && count < room; i++)
            buf[8 + count++] = (UCHAR)link.Buffer[i];
        RtlFreeUnicodeString(&link);
    } else if (room) {
        buf[8 + count++] = 0;
    }
    *info = count + 8;
    return STATUS_SUCCESS;
}

NTSTATUS NxpControlDeviceControl(PDEVICE_OBJECT device, PIRP irp)
{
    NXP_CONTROL_EXTENSION *cx = NxpControl();
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ULONG in_len = sp->Parameters.DeviceIoControl.InputBufferLength;
    ULONG out_len = sp->Parameters.DeviceIoControl.OutputBufferLength;
    PUCHAR buf = (PUCHAR)irp->AssociatedIrp.SystemBuffer;
    ULONG_PTR info = 0;
    uint32_t n = 0;
    NTSTATUS status;
    (void)device;

    switch (sp->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_NEXRAPOL_HIDE_DRIVE:
        status = NxpHideDrive(&cx->Core, buf, in_len);
        break;
    case IOCTL_NEXRAPOL_RELEASE_DRIVE:
        status = NxpReleaseDrive(&cx->Core, buf, in_len);
        break;
    case IOCTL_NEXRAPOL_QUERY_DRIVE_STATE:
        status = NxpQueryDriveState(&cx->Core, buf, in_len, out_len, &n);
        info = n;
        break;
    case IOCTL_NEXRAPOL_SET_ANTIDLA:
        status = NxpSetAntiDla(&cx->Core, buf, in_len);
        break;
    case IOCTL_NEXRAPOL_TRACE_START:
    case IOCTL_NEXRAPOL_TRACE_STOP:
    case IOCTL_NEXRAPOL_TRACE_FREE:
    case IOCTL_NEXRAPOL_SET_TRACE_FLAGS:
    case IOCTL_NEXRAPOL_GET_TRACE_FLAGS:
    case IOCTL_NEXRAPOL_GET_TRACE_STATUS:
    case IOCTL_NEXRAPOL_GET_TRACE_TIMING:
        status = NxpTraceControl(sp->Parameters.DeviceIoControl.IoControlCode, buf, in_len, out_len, &info);
        break;
    case IOCTL_NEXRAPOL_GET_DEVICE_COUNT:
        status = NxpGetDeviceCount(&cx->Core, buf, out_len, &n);
        info = n;
        break;
    case IOCTL_NEXRAPOL_GET_DEVICE_PROPERTY:
        status = device_property(irp, buf, in_len, out_len, &info);
        break;
    case IOCTL_NEXRAPOL_REGISTER_DEVICE_INTERFACE:
        status = register_interface(irp, buf, in_len, out_len, &info);
        break;
    default:
        status = STATUS_NOT_SUPPORTED;
        break;
    }
    return NxpCompleteRequest(irp, status, info);
}
