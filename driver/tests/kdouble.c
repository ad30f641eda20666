/* The kernel double: the kernel routines the driver imports, written for one user-mode test
   process. Stack locations, completion and pending follow the I/O manager's rules. */
#include <ntddk.h>
#include <srb.h>

#include "kdouble.h"
#include "nxp_kshim.h"

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

__declspec(dllimport) void __stdcall Sleep(unsigned long);

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);

#define MAX_RECORDS 4096
#define MAX_NAMED 32
#define MAX_REG 32
#define MAX_HANDLES 64
#define MAX_VIOLATIONS 32
#define MAX_HELD 64
#define MAX_PROPS 16

typedef struct PoolRecord {
    void *p;
    ULONG tag;
    int live;
} PoolRecord;

typedef struct RegValue {
    wchar_t subkey[64];
    wchar_t name[64];
    ULONG type;
    UCHAR data[64];
    ULONG length;
} RegValue;

typedef struct PortExt {
    KdResponder responder;
    void *context;
    int pending;
    PIRP held[MAX_HELD];
    size_t held_count;
    NTSTATUS other_status;
    ULONG other_information;
    KdPortRecord *log;
    size_t log_count, log_cap;
    int device_key;
    RegValue reg[MAX_REG];
    size_t reg_count;
    struct {
        ULONG id;
        UCHAR data[128];
        ULONG length;
    } props[MAX_PROPS];
    size_t prop_count;
    unsigned number;
} PortExt;

struct KdRequest {
    PEPROCESS process;
    uint32_t code;
    int done;
    int returned_pending;
    void *system_buffer;
    void *out;
    uint32_t out_length;
    PSCSI_REQUEST_BLOCK srb;
    PMDL mdl;
    PIRP irp;
};

static struct {
    PDRIVER_OBJECT driver, port_driver;
    PoolRecord pool[MAX_RECORDS];
    size_t pool_count;
    long pool_fail_after;
    struct {
        PDEVICE_OBJECT device;
        wchar_t name[64];
    } named[MAX_NAMED];
    struct {
        wchar_t link[64], target[64];
        int live;
    } links[MAX_NAMED];
    struct {
        int live;
        PortExt *port;
        int is_subkey;
        wchar_t subkey[64];
    } handles[MAX_HANDLES];
    PDEVICE_OBJECT devices[MAX_RECORDS];
    size_t device_total;
    char violations[MAX_VIOLATIONS][96];
    size_t violation_count;
    int fail[8];
    KIRQL irql;
    size_t power_starts;
    KdRequest *requests[MAX_RECORDS];
    size_t request_total;
    unsigned port_count;
    volatile LONG spin_held;
} kd;

static void violation(const char *what)
{
    if (kd.violation_count < MAX_VIOLATIONS)
        snprintf(kd.violations[kd.violation_count], sizeof kd.violations[0], "%s", what);
    kd.violation_count++;
}

/* ---- IRQL shim ---- */

KIRQL NTAPI KdShimGetCurrentIrql(VOID) { return kd.irql; }
VOID NTAPI KdShimQuerySystemTime(PLARGE_INTEGER t) { t->QuadPart = 0x01D0000000000000LL; }
PKTHREAD NTAPI KdShimGetCurrentThread(VOID) { return (PKTHREAD)(ULONG_PTR)0x1000; }

/* ---- Pool ---- */

PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag)
{
    void *p;
    (void)type;
    if (kd.pool_fail_after == 0) {
        kd.pool_fail_after = -1;
        return NULL;
    }
    if (kd.pool_fail_after > 0)
        kd.pool_fail_after--;
    if (kd.pool_count >= MAX_RECORDS) {
        violation("pool record table full");
        return NULL;
    }
    p = malloc(size ? size : 1);
    kd.pool[kd.pool_count].p = p;
    kd.pool[kd.pool_count].tag = tag;
    kd.pool[kd.pool_count].live = 1;
    kd.pool_count++;
    return p;
}

PVOID NTAPI ExAllocatePool(POOL_TYPE type, SIZE_T size)
{
    return ExAllocatePoolWithTag(type, size, 0);
}

VOID NTAPI ExFreePoolWithTag(PVOID p, ULONG tag)
{
    size_t i;
    for (i = kd.pool_count; i-- > 0;) {
        if (kd.pool[i].p == p && kd.pool[i].live) {
            if (tag && kd.pool[i].tag != tag)
                violation("pool freed with another tag");
            kd.pool[i].live = 0;
            free(p);
            return;
        }
    }
    violation("free of memory not from the pool");
}

VOID NTAPI ExFreePool(PVOID p)
{
    ExFreePoolWithTag(p, 0);
}

/* ---- Spin locks and events ---- */

KIRQL NTAPI KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK lock)
{
    KIRQL old = kd.irql;
    if (*lock)
        violation("spin lock acquired twice");
    *lock = 1;
    kd.irql = DISPATCH_LEVEL;
    return old;
}

VOID NTAPI KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL old)
{
    if (!*lock)
        violation("spin lock released while free");
    *lock = 0;
    kd.irql = old;
}

VOID NTAPI KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state)
{
    event->Header.Type = (UCHAR)type;
    event->Header.SignalState = state;
}

LONG NTAPI KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait)
{
    (void)increment;
    (void)wait;
    return InterlockedExchange(&event->Header.SignalState, 1);
}

/* ---- Strings ---- */

VOID NTAPI RtlInitUnicodeString(PUNICODE_STRING s, PCWSTR text)
{
    size_t n = text ? wcslen(text) : 0;
    s->Buffer = (PWSTR)text;
    s->Length = (USHORT)(n * sizeof(WCHAR));
    s->MaximumLength = (USHORT)(s->Length + (text ? sizeof(WCHAR) : 0));
}

static size_t interface_strings;

VOID NTAPI RtlFreeUnicodeString(PUNICODE_STRING s)
{
    if (s->Buffer) {
        free(s->Buffer);
        interface_strings--;
    }
    s->Buffer = NULL;
    s->Length = s->MaximumLength = 0;
}

static void copy_counted(wchar_t *dst, size_t room, PCUNICODE_STRING s)
{
    size_t n = s->Length / sizeof(WCHAR);
    if (n >= room)
        n = room - 1;
    memcpy(dst, s->Buffer, n * sizeof(WCHAR));
    dst[n] = 0;
}

/* ---- Devices ---- */

NTSTATUS NTAPI IoCreateDevice(PDRIVER_OBJECT driver, ULONG extension_size, PUNICODE_STRING name,
                              DEVICE_TYPE type, ULONG characteristics, BOOLEAN exclusive,
                              PDEVICE_OBJECT *out)
{
    PDEVICE_OBJECT d;
    size_t i;
    (void)exclusive;
    if (kd.fail[KD_FAIL_CREATE_DEVICE] && driver == kd.driver)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (name) {
        wchar_t buf[64];
        copy_counted(buf, 64, name);
        for (i = 0; i < MAX_NAMED; i++)
            if (kd.named[i].device && wcscmp(kd.named[i].name, buf) == 0)
                return STATUS_OBJECT_NAME_COLLISION;
    }
    d = (PDEVICE_OBJECT)calloc(1, sizeof(DEVICE_OBJECT) + extension_size);
    d->Type = IO_TYPE_DEVICE;
    d->Size = (USHORT)sizeof(DEVICE_OBJECT);
    d->DriverObject = driver;
    d->DeviceExtension = extension_size ? (PVOID)(d + 1) : NULL;
    d->DeviceType = type;
    d->Characteristics = characteristics;
    d->Flags = DO_DEVICE_INITIALIZING;
    d->StackSize = 1;
    if (name) {
        for (i = 0; i < MAX_NAMED && kd.named[i].device; i++)
            ;
        if (i < MAX_NAMED) {
            kd.named[i].device = d;
            copy_counted(kd.named[i].name, 64, name);
        }
    }
    kd.devices[kd.device_total++] = d;
    *out = d;
    return STATUS_SUCCESS;
}

static int irp_uses_device(PIRP irp, PDEVICE_OBJECT d)
{
    PIO_STACK_LOCATION sp = (PIO_STACK_LOCATION)(irp + 1);
    int i;
    /* Once its completion routine has run, a device's location is behind the IRP's current
       one and the device is no longer in use by it. */
    for (i = 0; i < (int)irp->StackCount; i++)
        if (sp[i].DeviceObject == d && irp->CurrentLocation <= i + 1)
            return 1;
    return 0;
}

VOID NTAPI IoDeleteDevice(PDEVICE_OBJECT d)
{
    size_t i;
    for (i = 0; i < kd.request_total; i++)
        if (kd.requests[i] && !kd.requests[i]->done && irp_uses_device(kd.requests[i]->irp, d))
            violation("device deleted while a request in flight uses it");
    if (d->AttachedDevice)
        violation("device deleted while another is attached above it");
    for (i = 0; i < MAX_NAMED; i++)
        if (kd.named[i].device == d)
            kd.named[i].device = NULL;
    for (i = 0; i < kd.device_total; i++)
        if (kd.devices[i] == d) {
            /* Kept allocated: a late use is reported above instead of crashing the test. */
            kd.devices[i] = NULL;
            return;
        }
    violation("delete of an unknown device");
}

NTSTATUS NTAPI IoCreateSymbolicLink(PUNICODE_STRING link, PUNICODE_STRING target)
{
    size_t i;
    if (kd.fail[KD_FAIL_SYMLINK])
        return STATUS_OBJECT_NAME_COLLISION;
    for (i = 0; i < MAX_NAMED; i++)
        if (!kd.links[i].live) {
            copy_counted(kd.links[i].link, 64, link);
            copy_counted(kd.links[i].target, 64, target);
            kd.links[i].live = 1;
            return STATUS_SUCCESS;
        }
    return STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS NTAPI IoDeleteSymbolicLink(PUNICODE_STRING link)
{
    wchar_t buf[64];
    size_t i;
    copy_counted(buf, 64, link);
    for (i = 0; i < MAX_NAMED; i++)
        if (kd.links[i].live && _wcsicmp(kd.links[i].link, buf) == 0) {
            kd.links[i].live = 0;
            return STATUS_SUCCESS;
        }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

PDEVICE_OBJECT NTAPI IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target)
{
    PDEVICE_OBJECT top = target;
    if (kd.fail[KD_FAIL_ATTACH])
        return NULL;
    while (top->AttachedDevice)
        top = top->AttachedDevice;
    top->AttachedDevice = source;
    source->StackSize = (CCHAR)(top->StackSize + 1);
    return top;
}

VOID NTAPI IoDetachDevice(PDEVICE_OBJECT target)
{
    if (!target->AttachedDevice)
        violation("detach from a device with nothing attached");
    target->AttachedDevice = NULL;
}

/* ---- Remove locks ---- */

VOID NTAPI IoInitializeRemoveLockEx(PIO_REMOVE_LOCK lock, ULONG tag, ULONG minutes, ULONG high_water,
                                    ULONG size)
{
    (void)tag;
    (void)minutes;
    (void)high_water;
    (void)size;
    lock->Common.Removed = FALSE;
    lock->Common.IoCount = 1;
    KeInitializeEvent(&lock->Common.RemoveEvent, NotificationEvent, FALSE);
}

NTSTATUS NTAPI IoAcquireRemoveLockEx(PIO_REMOVE_LOCK lock, PVOID tag, PCSTR file, ULONG line, ULONG size)
{
    (void)tag;
    (void)file;
    (void)line;
    (void)size;
    InterlockedIncrement(&lock->Common.IoCount);
    if (lock->Common.Removed) {
        if (InterlockedDecrement(&lock->Common.IoCount) == 0)
            KeSetEvent(&lock->Common.RemoveEvent, 0, FALSE);
        return STATUS_DELETE_PENDING;
    }
    return STATUS_SUCCESS;
}

VOID NTAPI IoReleaseRemoveLockEx(PIO_REMOVE_LOCK lock, PVOID tag, ULONG size)
{
    LONG n;
    (void)tag;
    (void)size;
    n = InterlockedDecrement(&lock->Common.IoCount);
    if (n < 0)
        violation("remove lock released more often than taken");
    if (n == 0)
        KeSetEvent(&lock->Common.RemoveEvent, 0, FALSE);
}

VOID NTAPI IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK lock, PVOID tag, ULONG size)
{
    (void)tag;
    (void)size;
    lock->Common.Removed = TRUE;
    InterlockedDecrement(&lock->Common.IoCount);
    if (InterlockedDecrement(&lock->Common.IoCount) > 0) {
        /* Another test thread completes the requests in flight. */
        while (!InterlockedCompareExchange(&lock->Common.RemoveEvent.Header.SignalState, 0, 0))
            Sleep(1);
    }
}

/* ---- IRPs ---- */

static KdRequest *request_of(PIRP irp)
{
    size_t i;
    for (i = kd.request_total; i-- > 0;)
        if (kd.requests[i] && kd.requests[i]->irp == irp)
            return kd.requests[i];
    return NULL;
}

NTSTATUS FASTCALL IofCallDriver(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION sp;
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
    if (irp->CurrentLocation <= 0) {
        violation("request passed below its last stack location");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    sp = irp->Tail.Overlay.CurrentStackLocation;
    sp->DeviceObject = device;
    return device->DriverObject->MajorFunction[sp->MajorFunction](device, irp);
}

VOID FASTCALL IofCompleteRequest(PIRP irp, CCHAR boost)
{
    PIO_STACK_LOCATION sp;
    KdRequest *r;
    (void)boost;
    if (irp->IoStatus.Status == STATUS_PENDING)
        violation("request completed with STATUS_PENDING");
    if (irp->CurrentLocation > irp->StackCount) {
        violation("request completed twice");
        return;
    }
    for (sp = IoGetCurrentIrpStackLocation(irp); irp->CurrentLocation <= irp->StackCount; sp++) {
        PIO_COMPLETION_ROUTINE routine = sp->CompletionRoutine;
        PVOID context = sp->Context;
        UCHAR control = sp->Control;
        irp->PendingReturned = (control & SL_PENDING_RETURNED) != 0;
        irp->CurrentLocation++;
        irp->Tail.Overlay.CurrentStackLocation++;
        if (routine && ((NT_SUCCESS(irp->IoStatus.Status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                        (!NT_SUCCESS(irp->IoStatus.Status) && (control & SL_INVOKE_ON_ERROR)) ||
                        (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)))) {
            PDEVICE_OBJECT upper = irp->CurrentLocation <= irp->StackCount
                                       ? irp->Tail.Overlay.CurrentStackLocation->DeviceObject
                                       : NULL;
            if (routine(upper, irp, context) == STATUS_MORE_PROCESSING_REQUIRED)
                return;
        } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
            IoMarkIrpPending(irp);
        }
    }
    r = request_of(irp);
    if (r)
        r->done = 1;
}

PEPROCESS NTAPI IoGetRequestorProcess(PIRP irp)
{
    KdRequest *r = request_of(irp);
    return r ? r->process : NULL;
}

PVOID NTAPI MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE cache,
                                         PVOID address, ULONG bug_check, MM_PAGE_PRIORITY priority)
{
    (void)mode;
    (void)cache;
    (void)address;
    (void)bug_check;
    (void)priority;
    if (kd.fail[KD_FAIL_MDL_MAP])
        return NULL;
    mdl->MappedSystemVa = (PUCHAR)mdl->StartVa + mdl->ByteOffset;
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return mdl->MappedSystemVa;
}

VOID NTAPI PoStartNextPowerIrp(PIRP irp)
{
    (void)irp;
    kd.power_starts++;
}

NTSTATUS NTAPI PoCallDriver(PDEVICE_OBJECT device, PIRP irp)
{
    if (IoGetNextIrpStackLocation(irp)->MajorFunction != IRP_MJ_POWER)
        violation("PoCallDriver with a request that is not a power request");
    return IofCallDriver(device, irp);
}

/* ---- Registry and properties ---- */

static PortExt *port_of(PDEVICE_OBJECT d)
{
    return d && d->DriverObject == kd.port_driver ? (PortExt *)d->DeviceExtension : NULL;
}

static HANDLE new_handle(PortExt *port, int is_subkey, PCUNICODE_STRING subkey)
{
    size_t i;
    for (i = 0; i < MAX_HANDLES; i++)
        if (!kd.handles[i].live) {
            kd.handles[i].live = 1;
            kd.handles[i].port = port;
            kd.handles[i].is_subkey = is_subkey;
            kd.handles[i].subkey[0] = 0;
            if (subkey)
                copy_counted(kd.handles[i].subkey, 64, subkey);
            return (HANDLE)(ULONG_PTR)(0x100 + i * 4);
        }
    return NULL;
}

static size_t handle_index(HANDLE h)
{
    ULONG_PTR v = (ULONG_PTR)h;
    if (v < 0x100 || (v - 0x100) % 4 || (v - 0x100) / 4 >= MAX_HANDLES || !kd.handles[(v - 0x100) / 4].live)
        return (size_t)-1;
    return (v - 0x100) / 4;
}

NTSTATUS NTAPI IoOpenDeviceRegistryKey(PDEVICE_OBJECT device, ULONG which, ACCESS_MASK access, PHANDLE key)
{
    PortExt *port = port_of(device);
    (void)access;
    if (kd.irql != PASSIVE_LEVEL)
        violation("registry opened above PASSIVE_LEVEL");
    if (!port || which != PLUGPLAY_REGKEY_DEVICE)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (!port->device_key)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    *key = new_handle(port, 0, NULL);
    return *key ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS NTAPI ZwOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes)
{
    size_t i = handle_index(attributes->RootDirectory), v;
    wchar_t name[64];
    PortExt *port;
    (void)access;
    if (i == (size_t)-1 || kd.handles[i].is_subkey)
        return STATUS_OBJECT_PATH_NOT_FOUND;
    if (!(attributes->Attributes & OBJ_KERNEL_HANDLE))
        violation("registry key opened without OBJ_KERNEL_HANDLE");
    port = kd.handles[i].port;
    copy_counted(name, 64, attributes->ObjectName);
    for (v = 0; v < port->reg_count; v++)
        if (_wcsicmp(port->reg[v].subkey, name) == 0) {
            *key = new_handle(port, 1, attributes->ObjectName);
            return STATUS_SUCCESS;
        }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS NTAPI ZwQueryValueKey(HANDLE key, PUNICODE_STRING name, KEY_VALUE_INFORMATION_CLASS klass, PVOID out,
                               ULONG length, PULONG result)
{
    size_t i = handle_index(key), v;
    wchar_t value[64];
    PortExt *port;
    if (i == (size_t)-1)
        return STATUS_INVALID_HANDLE;
    if (klass != KeyValuePartialInformation)
        return STATUS_INVALID_PARAMETER;
    port = kd.handles[i].port;
    copy_counted(value, 64, name);
    for (v = 0; v < port->reg_count; v++) {
        RegValue *r = &port->reg[v];
        if (_wcsicmp(r->subkey, kd.handles[i].subkey) == 0 && _wcsicmp(r->name, value) == 0) {
            ULONG need = (ULONG)FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data) + r->length;
            PKEY_VALUE_PARTIAL_INFORMATION p = (PKEY_VALUE_PARTIAL_INFORMATION)out;
            *result = need;
            if (length < FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data))
                return STATUS_BUFFER_TOO_SMALL;
            p->TitleIndex = 0;
            p->Type = r->type;
            p->DataLength = r->length;
            if (length < need)
                return STATUS_BUFFER_OVERFLOW;
            memcpy(p->Data, r->data, r->length);
            return STATUS_SUCCESS;
        }
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS NTAPI ZwClose(HANDLE h)
{
    size_t i = handle_index(h);
    if (i == (size_t)-1) {
        violation("close of an unknown handle");
        return STATUS_INVALID_HANDLE;
    }
    kd.handles[i].live = 0;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI IoGetDeviceProperty(PDEVICE_OBJECT device, DEVICE_REGISTRY_PROPERTY property, ULONG length,
                                   PVOID buffer, PULONG result)
{
    PortExt *port = port_of(device);
    size_t i;
    if (!port)
        return STATUS_INVALID_DEVICE_REQUEST;
    if ((ULONG)property > 0x20)
        return STATUS_INVALID_PARAMETER_2;
    for (i = 0; i < port->prop_count; i++)
        if (port->props[i].id == (ULONG)property) {
            *result = port->props[i].length;
            if (length < port->props[i].length)
                return STATUS_BUFFER_TOO_SMALL;
            memcpy(buffer, port->props[i].data, port->props[i].length);
            return STATUS_SUCCESS;
        }
    *result = 0;
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS NTAPI IoRegisterDeviceInterface(PDEVICE_OBJECT device, CONST GUID *guid, PUNICODE_STRING reference,
                                         PUNICODE_STRING link)
{
    static const wchar_t hex[] = L"0123456789ABCDEF";
    PortExt *port = port_of(device);
    wchar_t *s;
    int n = 0, i;
    if (!port || reference)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (kd.fail[KD_FAIL_REGISTER_INTERFACE])
        return STATUS_INVALID_DEVICE_REQUEST;
    s = (wchar_t *)calloc(64, sizeof(wchar_t));
    for (const wchar_t *p = L"\\??\\KDPORT#"; *p; p++)
        s[n++] = *p;
    s[n++] = (wchar_t)(L'0' + port->number % 10);
    s[n++] = L'#';
    for (i = 7; i >= 0; i--)
        s[n++] = hex[(guid->Data1 >> (i * 4)) & 15];
    link->Buffer = s;
    link->Length = (USHORT)(n * sizeof(wchar_t));
    link->MaximumLength = 64 * sizeof(wchar_t);
    interface_strings++;
    return STATUS_SUCCESS;
}

/* ---- The port device ---- */

static void port_log(PortExt *port, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    KdPortRecord *rec;
    if (port->log_count == port->log_cap) {
        size_t cap = port->log_cap ? port->log_cap * 2 : 16;
        KdPortRecord *n = (KdPortRecord *)calloc(cap, sizeof *n);
        if (port->log)
            memcpy(n, port->log, port->log_count * sizeof *n);
        free(port->log);
        port->log = n;
        port->log_cap = cap;
    }
    rec = &port->log[port->log_count++];
    memset(rec, 0, sizeof *rec);
    rec->major = sp->MajorFunction;
    rec->minor = sp->MinorFunction;
    if (sp->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
        ULONG n = sp->Parameters.DeviceIoControl.InputBufferLength;
        rec->code = sp->Parameters.DeviceIoControl.IoControlCode;
        rec->in_length = n;
        rec->out_length = sp->Parameters.DeviceIoControl.OutputBufferLength;
        if (irp->AssociatedIrp.SystemBuffer)
            memcpy(rec->in_bytes, irp->AssociatedIrp.SystemBuffer, n < sizeof rec->in_bytes ? n : sizeof rec->in_bytes);
    } else if (sp->MajorFunction == IRP_MJ_SCSI && sp->Parameters.Scsi.Srb) {
        PSCSI_REQUEST_BLOCK srb = sp->Parameters.Scsi.Srb;
        rec->srb_function = srb->Function;
        rec->cdb_length = srb->CdbLength;
        memcpy(rec->cdb, srb->Cdb, 16);
    }
}

static uint32_t le32(const UCHAR *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static void put_le32(UCHAR *p, uint32_t v)
{
    p[0] = (UCHAR)v;
    p[1] = (UCHAR)(v >> 8);
    p[2] = (UCHAR)(v >> 16);
    p[3] = (UCHAR)(v >> 24);
}

/* IOCTL_SCSI_PASS_THROUGH in the 32-bit layout, as a port driver answers it. */
static void port_pass_through(PortExt *port, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    UCHAR *b = (UCHAR *)irp->AssociatedIrp.SystemBuffer;
    ULONG in = sp->Parameters.DeviceIoControl.InputBufferLength;
    ULONG out = sp->Parameters.DeviceIoControl.OutputBufferLength;
    ULONG size = in > out ? in : out;
    KdScsiCommand cmd;
    KdScsiOutcome o;
    uint32_t data_off, sense_off, sense_len, len;
    if (!b || in < 44 || b[6] < 1 || b[6] > 16) {
        irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
        irp->IoStatus.Information = 0;
        return;
    }
    len = le32(b + 12);
    data_off = le32(b + 20);
    sense_off = le32(b + 24);
    sense_len = b[7];
    if ((len && (uint64_t)data_off + len > size) || (sense_len && (uint64_t)sense_off + sense_len > size)) {
        irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
        irp->IoStatus.Information = 0;
        return;
    }
    memset(&cmd, 0, sizeof cmd);
    memset(&o, 0, sizeof o);
    cmd.cdb = b + 28;
    cmd.cdb_length = b[6];
    cmd.direction = !len ? KD_DIR_NONE : b[8] == 1 ? KD_DIR_IN : KD_DIR_OUT;
    cmd.data = len ? b + data_off : NULL;
    cmd.data_length = len;
    cmd.timeout = le32(b + 16);
    cmd.source = KD_SRC_PASS_THROUGH;
    cmd.origin_code = request_of(irp) ? request_of(irp)->code : 0;
    if (port->responder.execute)
        port->responder.execute(port->context, &cmd, &o);
    b[2] = o.scsi_status;
    if (o.data_transferred > len)
        o.data_transferred = len;
    put_le32(b + 12, o.data_transferred);
    if (o.sense_length > sense_len)
        o.sense_length = sense_len;
    if (o.sense_length)
        memcpy(b + sense_off, o.sense, o.sense_length);
    b[7] = (UCHAR)o.sense_length;
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = cmd.direction == KD_DIR_IN ? data_off + o.data_transferred
                                : o.sense_length      ? sense_off + o.sense_length
                                                      : 44;
    if (irp->IoStatus.Information > out)
        irp->IoStatus.Information = out;
}

static void port_srb(PortExt *port, PIRP irp)
{
    PSCSI_REQUEST_BLOCK srb = IoGetCurrentIrpStackLocation(irp)->Parameters.Scsi.Srb;
    KdScsiCommand cmd;
    KdScsiOutcome o;
    memset(&cmd, 0, sizeof cmd);
    memset(&o, 0, sizeof o);
    irp->IoStatus.Information = 0;
    if (srb->Function != SRB_FUNCTION_EXECUTE_SCSI) {
        srb->SrbStatus = SRB_STATUS_SUCCESS;
        irp->IoStatus.Status = STATUS_SUCCESS;
        return;
    }
    cmd.cdb = srb->Cdb;
    cmd.cdb_length = srb->CdbLength;
    cmd.direction = (srb->SrbFlags & SRB_FLAGS_DATA_IN) ? KD_DIR_IN : (srb->SrbFlags & SRB_FLAGS_DATA_OUT) ? KD_DIR_OUT : KD_DIR_NONE;
    cmd.data_length = srb->DataTransferLength;
    cmd.timeout = srb->TimeOutValue;
    cmd.source = KD_SRC_SRB;
    if (cmd.data_length) {
        if (!irp->MdlAddress) {
            cmd.data = (uint8_t *)srb->DataBuffer;
        } else {
            PUCHAR sys = (PUCHAR)MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
            cmd.data = sys ? sys + ((PUCHAR)srb->DataBuffer - (PUCHAR)MmGetMdlVirtualAddress(irp->MdlAddress)) : NULL;
        }
        if (!cmd.data) {
            srb->SrbStatus = SRB_STATUS_INTERNAL_ERROR;
            irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
            return;
        }
    }
    if (port->responder.execute)
        port->responder.execute(port->context, &cmd, &o);
    if (o.data_transferred > srb->DataTransferLength)
        o.data_transferred = srb->DataTransferLength;
    srb->DataTransferLength = o.data_transferred;
    srb->ScsiStatus = o.scsi_status;
    if (o.scsi_status == 0) {
        srb->SrbStatus = SRB_STATUS_SUCCESS;
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = o.data_transferred;
    } else {
        srb->SrbStatus = SRB_STATUS_ERROR;
        if (srb->SenseInfoBuffer && srb->SenseInfoBufferLength && o.sense_length) {
            ULONG n = o.sense_length < srb->SenseInfoBufferLength ? o.sense_length : srb->SenseInfoBufferLength;
            memcpy(srb->SenseInfoBuffer, o.sense, n);
            srb->SenseInfoBufferLength = (UCHAR)n;
            srb->SrbStatus |= SRB_STATUS_AUTOSENSE_VALID;
        }
        irp->IoStatus.Status = STATUS_IO_DEVICE_ERROR;
    }
}

static void port_answer(PortExt *port, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    if (sp->MajorFunction == IRP_MJ_DEVICE_CONTROL && sp->Parameters.DeviceIoControl.IoControlCode == 0x0004D004u) {
        port_pass_through(port, irp);
    } else if (sp->MajorFunction == IRP_MJ_SCSI && sp->Parameters.Scsi.Srb) {
        port_srb(port, irp);
    } else if (sp->MajorFunction == IRP_MJ_PNP || sp->MajorFunction == IRP_MJ_POWER) {
        irp->IoStatus.Status = STATUS_SUCCESS;
    } else {
        irp->IoStatus.Status = port->other_status;
        irp->IoStatus.Information = port->other_information;
    }
}

static NTSTATUS NTAPI port_dispatch(PDEVICE_OBJECT device, PIRP irp)
{
    PortExt *port = (PortExt *)device->DeviceExtension;
    NTSTATUS status;
    port_log(port, irp);
    if (port->pending && port->held_count < MAX_HELD) {
        IoMarkIrpPending(irp);
        port->held[port->held_count++] = irp;
        return STATUS_PENDING;
    }
    port_answer(port, irp);
    status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

/* ---- Test face ---- */

static PDRIVER_OBJECT new_driver(void)
{
    PDRIVER_OBJECT d = (PDRIVER_OBJECT)calloc(1, sizeof(DRIVER_OBJECT) + sizeof(DRIVER_EXTENSION));
    d->Type = IO_TYPE_DRIVER;
    d->DriverExtension = (PDRIVER_EXTENSION)(d + 1);
    d->DriverExtension->DriverObject = d;
    return d;
}

void kd_reset(void)
{
    size_t i;
    for (i = 0; i < kd.request_total; i++)
        if (kd.requests[i]) {
            free(kd.requests[i]->irp);
            free(kd.requests[i]->system_buffer);
            free(kd.requests[i]->srb);
            free(kd.requests[i]->mdl);
            free(kd.requests[i]);
        }
    for (i = 0; i < kd.device_total; i++) {
        PortExt *port = kd.devices[i] ? port_of(kd.devices[i]) : NULL;
        if (port)
            free(port->log);
    }
    for (i = 0; i < kd.pool_count; i++)
        if (kd.pool[i].live)
            free(kd.pool[i].p);
    /* Device objects stay allocated: a test may still hold a pointer to a deleted one. */
    free(kd.driver);
    free(kd.port_driver);
    memset(&kd, 0, sizeof kd);
    interface_strings = 0;
    kd.pool_fail_after = -1;
    kd.irql = PASSIVE_LEVEL;
    kd.port_driver = new_driver();
    for (i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; i++)
        kd.port_driver->MajorFunction[i] = port_dispatch;
}

int32_t kd_load_driver(const wchar_t *service_path)
{
    UNICODE_STRING path;
    kd.driver = new_driver();
    RtlInitUnicodeString(&path, service_path);
    return DriverEntry(kd.driver, &path);
}

KdDevice *kd_find_device(const wchar_t *name)
{
    size_t i;
    for (i = 0; i < MAX_NAMED; i++)
        if (kd.named[i].device && wcscmp(kd.named[i].name, name) == 0)
            return (KdDevice *)kd.named[i].device;
    return NULL;
}

const wchar_t *kd_symlink_target(const wchar_t *link)
{
    size_t i;
    for (i = 0; i < MAX_NAMED; i++)
        if (kd.links[i].live && _wcsicmp(kd.links[i].link, link) == 0)
            return kd.links[i].target;
    return NULL;
}

size_t kd_device_count(void)
{
    size_t i, n = 0;
    for (i = 0; i < kd.device_total; i++)
        n += kd.devices[i] != NULL;
    return n;
}

uint32_t kd_device_type(KdDevice *d) { return ((PDEVICE_OBJECT)d)->DeviceType; }
uint32_t kd_device_flags(KdDevice *d) { return ((PDEVICE_OBJECT)d)->Flags; }
uint32_t kd_device_characteristics(KdDevice *d) { return ((PDEVICE_OBJECT)d)->Characteristics; }
void *kd_device_extension(KdDevice *d) { return ((PDEVICE_OBJECT)d)->DeviceExtension; }
KdDevice *kd_attached(KdDevice *d) { return (KdDevice *)((PDEVICE_OBJECT)d)->AttachedDevice; }

size_t kd_pool_outstanding(void)
{
    size_t i, n = 0;
    for (i = 0; i < kd.pool_count; i++)
        n += kd.pool[i].live;
    return n + interface_strings;
}

size_t kd_pool_bad_tags(void)
{
    size_t i, n = 0;
    for (i = 0; i < kd.pool_count; i++)
        n += kd.pool[i].tag != 0x2074764Bu;
    return n;
}

size_t kd_pool_allocations(void) { return kd.pool_count; }

size_t kd_open_handles(void)
{
    size_t i, n = 0;
    for (i = 0; i < MAX_HANDLES; i++)
        n += kd.handles[i].live;
    return n;
}

size_t kd_violations(void) { return kd.violation_count; }
const char *kd_violation(size_t i) { return i < kd.violation_count && i < MAX_VIOLATIONS ? kd.violations[i] : ""; }
size_t kd_power_starts(void) { return kd.power_starts; }
void kd_fail(int what, int on) { kd.fail[what] = on; }
void kd_fail_pool_after(long n) { kd.pool_fail_after = n; }
void kd_set_irql(uint8_t irql) { kd.irql = irql; }

KdDevice *kd_create_port(const KdResponder *responder, void *context)
{
    PDEVICE_OBJECT d;
    PortExt *port;
    if (!NT_SUCCESS(IoCreateDevice(kd.port_driver, sizeof(PortExt), NULL, FILE_DEVICE_CD_ROM, 0, FALSE, &d)))
        return NULL;
    port = (PortExt *)d->DeviceExtension;
    if (responder)
        port->responder = *responder;
    port->context = context;
    port->other_status = STATUS_SUCCESS;
    port->device_key = 1;
    port->number = kd.port_count++;
    d->Flags &= ~DO_DEVICE_INITIALIZING;
    return (KdDevice *)d;
}

int32_t kd_add_device(KdDevice *physical)
{
    return kd.driver->DriverExtension->AddDevice(kd.driver, (PDEVICE_OBJECT)physical);
}

KdDevice *kd_top(KdDevice *physical)
{
    PDEVICE_OBJECT d = (PDEVICE_OBJECT)physical;
    while (d->AttachedDevice)
        d = d->AttachedDevice;
    return (KdDevice *)d;
}

void kd_port_set_pending(KdDevice *port, int on) { port_of((PDEVICE_OBJECT)port)->pending = on; }

size_t kd_port_complete(KdDevice *device)
{
    PortExt *port = port_of((PDEVICE_OBJECT)device);
    size_t i, n = port->held_count;
    port->held_count = 0;
    for (i = 0; i < n; i++) {
        port_answer(port, port->held[i]);
        IoCompleteRequest(port->held[i], IO_NO_INCREMENT);
    }
    return n;
}

void kd_port_set_other_status(KdDevice *device, int32_t status, uint32_t information)
{
    PortExt *port = port_of((PDEVICE_OBJECT)device);
    port->other_status = status;
    port->other_information = information;
}

void kd_registry_set(KdDevice *physical, const wchar_t *subkey, const wchar_t *value, uint32_t type,
                     const void *data, uint32_t length)
{
    PortExt *port = port_of((PDEVICE_OBJECT)physical);
    RegValue *r = &port->reg[port->reg_count++];
    size_t n;
    n = wcslen(subkey);
    memcpy(r->subkey, subkey, (n + 1) * sizeof(wchar_t));
    n = wcslen(value);
    memcpy(r->name, value, (n + 1) * sizeof(wchar_t));
    r->type = type;
    r->length = length;
    memcpy(r->data, data, length);
}

void kd_registry_device_key(KdDevice *physical, int present) { port_of((PDEVICE_OBJECT)physical)->device_key = present; }

void kd_set_property(KdDevice *physical, uint32_t property, const void *data, uint32_t length)
{
    PortExt *port = port_of((PDEVICE_OBJECT)physical);
    port->props[port->prop_count].id = property;
    port->props[port->prop_count].length = length;
    memcpy(port->props[port->prop_count].data, data, length);
    port->prop_count++;
}

size_t kd_port_log_count(KdDevice *port) { return port_of((PDEVICE_OBJECT)port)->log_count; }
const KdPortRecord *kd_port_log(KdDevice *port, size_t i) { return &port_of((PDEVICE_OBJECT)port)->log[i]; }

static KdRequest *new_request(PDEVICE_OBJECT device)
{
    KdRequest *r = (KdRequest *)calloc(1, sizeof *r);
    CCHAR n = device->StackSize;
    PIRP irp = (PIRP)calloc(1, sizeof(IRP) + n * sizeof(IO_STACK_LOCATION));
    irp->Type = IO_TYPE_IRP;
    irp->StackCount = n;
    irp->CurrentLocation = (CCHAR)(n + 1);
    irp->Tail.Overlay.CurrentStackLocation = (PIO_STACK_LOCATION)(irp + 1) + n;
    irp->RequestorMode = KernelMode;
    irp->IoStatus.Status = STATUS_PENDING;
    r->irp = irp;
    kd.requests[kd.request_total++] = r;
    return r;
}

static void start(KdRequest *r, PDEVICE_OBJECT device)
{
    NTSTATUS status = IoCallDriver(device, r->irp);
    r->returned_pending = status == STATUS_PENDING;
    if (!r->returned_pending && !r->done)
        violation("dispatch returned without pending and without completing");
    if (r->done && r->irp->IoStatus.Status != status && !r->returned_pending)
        violation("dispatch returned another status than the request completed with");
}

KdRequest *kd_ioctl_begin(KdDevice *device, uint32_t code, const void *in, uint32_t in_length, void *out,
                          uint32_t out_length, int kernel_mode)
{
    PDEVICE_OBJECT d = (PDEVICE_OBJECT)device;
    KdRequest *r = new_request(d);
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(r->irp);
    uint32_t size = in_length > out_length ? in_length : out_length;
    if (size) {
        r->system_buffer = calloc(1, size);
        if (in && in_length)
            memcpy(r->system_buffer, in, in_length);
        memset((UCHAR *)r->system_buffer + in_length, 0xCC, size - in_length);
    }
    r->irp->AssociatedIrp.SystemBuffer = r->system_buffer;
    r->irp->RequestorMode = kernel_mode ? KernelMode : UserMode;
    r->out = out;
    r->out_length = out_length;
    r->code = code;
    sp->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    sp->Parameters.DeviceIoControl.IoControlCode = code;
    sp->Parameters.DeviceIoControl.InputBufferLength = in_length;
    sp->Parameters.DeviceIoControl.OutputBufferLength = out_length;
    start(r, d);
    return r;
}

KdRequest *kd_major_begin(KdDevice *device, uint8_t major, uint8_t minor, void *buffer, uint32_t length)
{
    PDEVICE_OBJECT d = (PDEVICE_OBJECT)device;
    KdRequest *r = new_request(d);
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(r->irp);
    sp->MajorFunction = major;
    sp->MinorFunction = minor;
    if (major == IRP_MJ_READ) {
        sp->Parameters.Read.Length = length;
        if (buffer) {
            r->mdl = (PMDL)calloc(1, sizeof(MDL));
            r->mdl->StartVa = (PVOID)((ULONG_PTR)buffer & ~(ULONG_PTR)0xFFF);
            r->mdl->ByteOffset = (ULONG)((ULONG_PTR)buffer & 0xFFF);
            r->mdl->ByteCount = length;
            r->mdl->MdlFlags = MDL_PAGES_LOCKED;
            r->irp->MdlAddress = r->mdl;
        }
    }
    start(r, d);
    return r;
}

KdRequest *kd_srb_begin(KdDevice *device, const KdSrbSpec *desc)
{
    PDEVICE_OBJECT d = (PDEVICE_OBJECT)device;
    KdRequest *r = new_request(d);
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(r->irp);
    PSCSI_REQUEST_BLOCK srb = (PSCSI_REQUEST_BLOCK)calloc(1, sizeof(SCSI_REQUEST_BLOCK));
    srb->Length = sizeof(SCSI_REQUEST_BLOCK);
    srb->Function = desc->function;
    srb->CdbLength = (UCHAR)desc->cdb_length;
    if (desc->cdb)
        memcpy(srb->Cdb, desc->cdb, desc->cdb_length < 16 ? desc->cdb_length : 16);
    srb->DataBuffer = desc->data;
    srb->DataTransferLength = desc->data_length;
    srb->SrbFlags = desc->direction == KD_DIR_IN ? SRB_FLAGS_DATA_IN : desc->direction == KD_DIR_OUT ? SRB_FLAGS_DATA_OUT : 0;
    srb->SenseInfoBuffer = desc->sense;
    srb->SenseInfoBufferLength = (UCHAR)desc->sense_length;
    srb->TimeOutValue = 30;
    srb->OriginalRequest = r->irp;
    if (desc->data && desc->data_length && !desc->no_mdl) {
        r->mdl = (PMDL)calloc(1, sizeof(MDL));
        r->mdl->StartVa = (PVOID)((ULONG_PTR)desc->data & ~(ULONG_PTR)0xFFF);
        r->mdl->ByteOffset = (ULONG)((ULONG_PTR)desc->data & 0xFFF);
        r->mdl->ByteCount = desc->data_length;
        r->mdl->MdlFlags = MDL_PAGES_LOCKED;
        r->irp->MdlAddress = r->mdl;
    }
    r->srb = srb;
    sp->MajorFunction = IRP_MJ_SCSI;
    sp->Parameters.Scsi.Srb = srb;
    start(r, d);
    return r;
}

int kd_request_done(const KdRequest *r) { return r->done; }
void kd_request_set_process(KdRequest *r, void *process) { r->process = (PEPROCESS)process; }

void kd_request_end(KdRequest *r, KdResult *result, KdSrbState *srb)
{
    size_t i;
    if (!r->done)
        violation("request ended before it completed");
    result->status = r->irp->IoStatus.Status;
    result->information = r->irp->IoStatus.Information;
    result->returned_pending = r->returned_pending;
    result->pending_marked = r->irp->PendingReturned;
    if (r->out && r->system_buffer && r->irp->IoStatus.Information && !NT_ERROR(r->irp->IoStatus.Status)) {
        ULONG_PTR n = r->irp->IoStatus.Information;
        memcpy(r->out, r->system_buffer, n < r->out_length ? n : r->out_length);
    }
    if (srb && r->srb) {
        srb->srb_status = r->srb->SrbStatus;
        srb->scsi_status = r->srb->ScsiStatus;
        srb->data_length = r->srb->DataTransferLength;
    }
    for (i = 0; i < kd.request_total; i++)
        if (kd.requests[i] == r)
            kd.requests[i] = NULL;
    free(r->irp);
    free(r->system_buffer);
    free(r->srb);
    free(r->mdl);
    free(r);
}

KdResult kd_ioctl(KdDevice *device, uint32_t code, const void *in, uint32_t in_length, void *out,
                  uint32_t out_length)
{
    KdResult result;
    kd_request_end(kd_ioctl_begin(device, code, in, in_length, out, out_length, 0), &result, NULL);
    return result;
}

KdResult kd_srb(KdDevice *device, const KdSrbSpec *desc, KdSrbState *srb)
{
    KdResult result;
    kd_request_end(kd_srb_begin(device, desc), &result, srb);
    return result;
}

KdResult kd_major(KdDevice *device, uint8_t major, uint8_t minor)
{
    KdResult result;
    kd_request_end(kd_major_begin(device, major, minor, NULL, 0), &result, NULL);
    return result;
}
