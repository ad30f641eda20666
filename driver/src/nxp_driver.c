/* Driver objects: the control device, one filter device per drive, the dispatch table, the
   plain pass-down, removal and power. */
#include "nexrapol.h"

/* These two sizes are checked for 32-bit pointers only; with 8-byte pointers the first operand is
   true and the assertion passes. */
_Static_assert(sizeof(void *) != 4 || sizeof(NxpFilterCore) == 28, "filter extension core layout");
/* Three fields of 4 bytes give 12. */
_Static_assert(sizeof(void *) != 4 || sizeof(NXP_REQUEST_CONTEXT) == 12, "request context layout");
/* Results of the Nxp helpers go into IRPs without translation, so the NXP_ names must have the
   same values as the kernel's. A mismatch stops the build here. */
_Static_assert(NXP_STATUS_UNSUCCESSFUL == (int32_t)STATUS_UNSUCCESSFUL, "status value");
_Static_assert(NXP_STATUS_INVALID_PARAMETER == (int32_t)STATUS_INVALID_PARAMETER, "status value");
_Static_assert(NXP_STATUS_NOT_SUPPORTED == (int32_t)STATUS_NOT_SUPPORTED, "status value");
_Static_assert(NXP_STATUS_IO_DEVICE_ERROR == (int32_t)STATUS_IO_DEVICE_ERROR, "status value");
_Static_assert(NXP_SRB_FUNCTION_SHUTDOWN == SRB_FUNCTION_SHUTDOWN, "SRB function value");
_Static_assert(NXP_SRB_FUNCTION_EXECUTE_SCSI == SRB_FUNCTION_EXECUTE_SCSI, "SRB function value");

/* Set once, near the end of DriverEntry. NxpControl dereferences it without a check, so nothing
   that uses the global state may run earlier. */
PDEVICE_OBJECT NxpControlDevice;

static const WCHAR control_name[] = L"\\Device\\nexrapol";
static const WCHAR control_link[] = L"\\DosDevices\\nexrapol";

/* Hands the status back so that a dispatch routine can complete and return in one statement. The
   IRP belongs to the I/O manager afterwards and must not be read again. */
NTSTATUS NxpCompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

/* The lock covers the call into the lower driver, not the whole life of the request, which may
   still be pending on return. That is enough because the skipped stack location carries no
   completion routine: this driver is not called back and fx is not needed again. */
NTSTATUS NxpPassDown(NXP_FILTER_EXTENSION *fx, PIRP irp)
{
    NTSTATUS status;
    IoSkipCurrentIrpStackLocation(irp);
    status = IoCallDriver((PDEVICE_OBJECT)fx->Core.LowerDevice, irp);
    IoReleaseRemoveLock(&fx->RemoveLock, irp);
    return status;
}

/* Translates the SRB's data address into a system address by its distance from the start of the
   MDL. DataBuffer itself is used only for this arithmetic and never dereferenced, as it need not
   be valid in the current context. */
PUCHAR NxpSrbData(PIRP irp, PSCSI_REQUEST_BLOCK srb, ULONG length)
{
    PUCHAR system;
    ULONG_PTR offset;
    if (!srb->DataBuffer || length == 0)
        return NULL;
    if (!irp->MdlAddress)
        return NULL;
    system = (PUCHAR)MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
    if (!system)
        return NULL;
    /* With an MDL of 800h bytes starting at 1000h and DataBuffer at 1600h, the offset is 600h: a
       length of 200h just fits and 201h gives NULL. The length is compared with the bytes left,
       not added to the offset, so a huge length cannot wrap round. An address below the start is
       rejected separately, because its offset would wrap. */
    offset = (ULONG_PTR)((PUCHAR)srb->DataBuffer - (PUCHAR)MmGetMdlVirtualAddress(irp->MdlAddress));
    if ((PUCHAR)srb->DataBuffer < (PUCHAR)MmGetMdlVirtualAddress(irp->MdlAddress) ||
        offset > MmGetMdlByteCount(irp->MdlAddress) ||
        length > MmGetMdlByteCount(irp->MdlAddress) - offset)
        return NULL;
    return system + offset;
}

/* Takes the remove lock of a filter device, or completes the request when the device is
   going away. */
static BOOLEAN acquire(NXP_FILTER_EXTENSION *fx, PIRP irp, NTSTATUS *status)
{
    *status = IoAcquireRemoveLock(&fx->RemoveLock, irp);
    if (NT_SUCCESS(*status))
        return TRUE;
    /* The request is finished at this point; on FALSE the caller may only return the status. */
    NxpCompleteRequest(irp, *status, 0);
    return FALSE;
}

/* The default for every major function without a routine of its own. The control device has no
   driver below it, so its requests end here instead of going down. */
static NTSTATUS NTAPI dispatch_pass_down(PDEVICE_OBJECT device, PIRP irp)
{
    NXP_FILTER_EXTENSION *fx;
    NTSTATUS status;
    if (NxpIsControl(device))
        return NxpCompleteRequest(irp, STATUS_NOT_SUPPORTED, 0);
    fx = (NXP_FILTER_EXTENSION *)device->DeviceExtension;
    if (!acquire(fx, irp, &status))
        return status;
    return NxpPassDown(fx, irp);
}

static NTSTATUS NTAPI dispatch_create(PDEVICE_OBJECT device, PIRP irp)
{
    if (!NxpIsControl(device))
        return dispatch_pass_down(device, irp);
    NxpControl()->TraceReadPosition = 0;
    return NxpCompleteRequest(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI dispatch_close(PDEVICE_OBJECT device, PIRP irp)
{
    if (!NxpIsControl(device))
        return dispatch_pass_down(device, irp);
    return NxpCompleteRequest(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI dispatch_read(PDEVICE_OBJECT device, PIRP irp)
{
    if (!NxpIsControl(device))
        return dispatch_pass_down(device, irp);
    return NxpTraceRead(irp);
}

static NTSTATUS NTAPI dispatch_device_control(PDEVICE_OBJECT device, PIRP irp)
{
    if (NxpIsControl(device))
        return NxpControlDeviceControl(device, irp);
    return NxpDispatchDriveControl(device, irp);
}

static NTSTATUS NTAPI dispatch_internal_control(PDEVICE_OBJECT device, PIRP irp)
{
    if (NxpIsControl(device))
        return NxpCompleteRequest(irp, STATUS_NOT_SUPPORTED, 0);
    return NxpDispatchScsi(device, irp);
}

/* Only the removal of a filter device is handled here; all other PNP requests, including those
   that ask for or cancel a removal, go down unchanged. The steps run in a fixed order: stop new
   requests and wait for the old ones, leave the list, pass the request down, then detach and
   delete. */
static NTSTATUS NTAPI dispatch_pnp(PDEVICE_OBJECT device, PIRP irp)
{
    NXP_FILTER_EXTENSION *fx;
    PDEVICE_OBJECT lower;
    NTSTATUS status;
    unsigned index;
    KIRQL irql;
    if (NxpIsControl(device) || IoGetCurrentIrpStackLocation(irp)->MinorFunction != IRP_MN_REMOVE_DEVICE)
        return dispatch_pass_down(device, irp);

    fx = (NXP_FILTER_EXTENSION *)device->DeviceExtension;
    if (!acquire(fx, irp, &status))
        return status;
    index = NxpHideIndex(fx->Core.DriveLetter);
    /* The hide states live in the control device and outlast this one. Without the reset, a later
       drive with the same letter would start out hidden. */
    if (index)
        __atomic_store_n(&NxpControl()->Core.HideStates[index], NXP_HIDE_NORMAL, __ATOMIC_SEQ_CST);
    /* No request may still be inside this device when it goes: wait for those in flight. */
    IoReleaseRemoveLockAndWait(&fx->RemoveLock, irp);
    /* Until this point a lookup by number can still find the entry, but its remove lock can no
       longer be taken, so acquire_by_number returns NULL. After the removal the list holds no
       pointer to the extension that is deleted below. */
    KeAcquireSpinLock(&NxpControl()->ListLock, &irql);
    NxpListRemove(&NxpControl()->Core, &fx->Core);
    KeReleaseSpinLock(&NxpControl()->ListLock, irql);

    lower = (PDEVICE_OBJECT)fx->Core.LowerDevice;
    IoSkipCurrentIrpStackLocation(irp);
    /* The lower drivers must see the removal while this device is still attached. fx lies inside
       the device object, so nothing may use it after IoDeleteDevice. */
    status = IoCallDriver(lower, irp);
    IoDetachDevice(lower);
    IoDeleteDevice(device);
    return status;
}

static NTSTATUS NTAPI dispatch_power(PDEVICE_OBJECT device, PIRP irp)
{
    NXP_FILTER_EXTENSION *fx;
    NTSTATUS status;
    if (NxpIsControl(device)) {
        PoStartNextPowerIrp(irp);
        return NxpCompleteRequest(irp, STATUS_NOT_SUPPORTED, 0);
    }
    fx = (NXP_FILTER_EXTENSION *)device->DeviceExtension;
    /* PoStartNextPowerIrp has to come while the current stack location is still this driver's, so
       before the skip, and also on the paths that fail the request. Without it the next power
       request could be held back. */
    PoStartNextPowerIrp(irp);
    status = IoAcquireRemoveLock(&fx->RemoveLock, irp);
    if (!NT_SUCCESS(status))
        return NxpCompleteRequest(irp, status, 0);
    IoSkipCurrentIrpStackLocation(irp);
    status = PoCallDriver((PDEVICE_OBJECT)fx->Core.LowerDevice, irp);
    IoReleaseRemoveLock(&fx->RemoveLock, irp);
    return status;
}

static NTSTATUS NTAPI add_device(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical)
{
    NXP_CONTROL_EXTENSION *cx = NxpControl();
    NXP_FILTER_EXTENSION *fx;
    PDEVICE_OBJECT filter, lower;
    NTSTATUS status;
    KIRQL irql;

    /* The list walks stop after 27 entries; a drive beyond that runs without the filter. */
    if (cx->Core.DeviceCount >= NXP_MAX_DEVICES)
        return STATUS_SUCCESS;

    status = IoCreateDevice(driver, sizeof(NXP_FILTER_EXTENSION), NULL, physical->DeviceType,
                            FILE_DEVICE_SECURE_OPEN, FALSE, &filter);
    if (!NT_SUCCESS(status))
        return status;
    filter->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
    fx = (NXP_FILTER_EXTENSION *)filter->DeviceExtension;
    RtlZeroMemory(fx, sizeof *fx);
    /* Must be ready before the attach, because from then on requests can arrive and each takes
       this lock first. The zeros set no limit on holding time or count. */
    IoInitializeRemoveLock(&fx->RemoveLock, NXP_TAG, 0, 0);

    /* The result is the device that was on top of the stack, which may be another filter and not
       physical itself. Both are kept: requests go to LowerDevice, while the property and registry
       calls need PhysicalDevice. */
    lower = IoAttachDeviceToDeviceStack(filter, physical);
    if (!lower) {
        IoDeleteDevice(filter);
        return STATUS_NO_SUCH_DEVICE;
    }
    fx->Core.LowerDevice = lower;
    fx->Core.OwnDevice = filter;
    fx->Core.PhysicalDevice = physical;

    KeAcquireSpinLock(&cx->ListLock, &irql);
    NxpListAdd(&cx->Core, &fx->Core);
    KeReleaseSpinLock(&cx->ListLock, irql);

    /* The I/O manager does not clear this flag for devices created in AddDevice, and nothing can
       open or attach to the device until it is cleared. It comes last so that the extension is
       complete by then. */
    filter->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

static VOID NTAPI unload(PDRIVER_OBJECT driver)
{
    /* The control device stays: once started, the driver stays loaded. */
    (void)driver;
}

/* Builds the control device first and fills the dispatch table last, so each failure only has to
   undo the link and the device made so far. */
NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path)
{
    UNICODE_STRING name, link;
    PDEVICE_OBJECT control;
    NXP_CONTROL_EXTENSION *cx;
    NTSTATUS status;
    ULONG i;

    RtlInitUnicodeString(&name, control_name);
    RtlInitUnicodeString(&link, control_link);
    /* Secure open: the device's security also covers names opened below it. */
    status = IoCreateDevice(driver, sizeof(NXP_CONTROL_EXTENSION), &name, NEXRAPOL_DEVICE_TYPE,
                            FILE_DEVICE_SECURE_OPEN, FALSE, &control);
    if (!NT_SUCCESS(status))
        return status;
    control->Flags |= DO_DIRECT_IO;
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(control);
        return status;
    }

    cx = (NXP_CONTROL_EXTENSION *)control->DeviceExtension;
    RtlZeroMemory(cx, sizeof *cx);
    NxpGlobalInit(&cx->Core);
    KeInitializeSpinLock(&cx->ListLock);
    NxpTraceInit(cx);
    /* The path is copied because the caller's string need not outlive DriverEntry. Length leaves
       out the terminator and MaximumLength includes it: 40 characters give 80 and 82 bytes, and
       the zero goes to index 40. */
    cx->ServicePath.Length = registry_path->Length;
    cx->ServicePath.MaximumLength = (USHORT)(registry_path->Length + sizeof(WCHAR));
    cx->ServicePath.Buffer = (PWCH)ExAllocatePoolWithTag(NonPagedPool, cx->ServicePath.MaximumLength, NXP_TAG);
    if (!cx->ServicePath.Buffer) {
        IoDeleteSymbolicLink(&link);
        IoDeleteDevice(control);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(cx->ServicePath.Buffer, registry_path->Buffer, registry_path->Length);
    cx->ServicePath.Buffer[registry_path->Length / sizeof(WCHAR)] = 0;

    NxpControlDevice = control;
    /* The table has IRP_MJ_MAXIMUM_FUNCTION + 1 entries, hence the <=. Filling all of them first
       makes the filter forward requests it does not know; left alone, those entries would fail
       requests meant for the drive below. The special routines must be set after the loop or it
       would overwrite them. */
    for (i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; i++)
        driver->MajorFunction[i] = dispatch_pass_down;
    driver->MajorFunction[IRP_MJ_CREATE] = dispatch_create;
    driver->MajorFunction[IRP_MJ_CLOSE] = dispatch_close;
    driver->MajorFunction[IRP_MJ_READ] = dispatch_read;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatch_device_control;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = dispatch_internal_control;
    driver->MajorFunction[IRP_MJ_PNP] = dispatch_pnp;
    driver->MajorFunction[IRP_MJ_POWER] = dispatch_power;
    driver->DriverExtension->AddDevice = add_device;
    driver->DriverUnload = unload;
    return STATUS_SUCCESS;
}
