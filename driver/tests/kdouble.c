/* The kernel double: the kernel routines the driver imports, written for one user-mode test
   process. Stack locations, completion and pending follow the I/O manager's rules, and the
   rules a driver can break without noticing on one processor (IRQL of the calls, pending
   marks, remove-lock tags, use of a deleted device) are recorded as violations. Two test
   threads may drive it at once. */
#include <ntddk.h>
#include <srb.h>

#include "kdouble.h"
#include "nxp_kshim.h"

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

__declspec(dllimport) void __stdcall Sleep(unsigned long);
__declspec(dllimport) int __stdcall SwitchToThread(void);
__declspec(dllimport) unsigned long __stdcall GetCurrentThreadId(void);

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);

/* Fixed sizes of the tables in kd and in PortExt. A table that runs full is handled where its
   entry is added: some calls return a failure status, the pool reports a violation, and the
   test-side setters rely on the caller to stay within the limit. */
#define MAX_LIVE_POOL 4096
#define MAX_NAMED 32
#define MAX_REG 32
#define MAX_HANDLES 64
#define MAX_VIOLATIONS 32
#define MAX_HELD 64
#define MAX_PROPS 16
#define MAX_TAGS 256
#define QUARANTINE 1024

#define NXP_POOL_TAG_VALUE 0x2074764Bu /* the driver's "Kvt " */
#define DEVICE_ALIVE 0x4B44564Cu /* "LVDK" */
/* Written over DEVICE_ALIVE by bury. The header lies in front of the poisoned bytes, so this mark
   stays readable for as long as the device sits in the quarantine. */
#define DEVICE_DEAD 0x4B444544u  /* "DEDK" */

typedef struct PoolRecord {
    void *p;
    ULONG tag;
    size_t size;
} PoolRecord;

#define POOL_QUARANTINE 64
#define POOL_FREED 0xDD
#define KD_MUTANT_TYPE 2 /* the dispatcher type of a mutex */

typedef struct RegValue {
    wchar_t subkey[64];
    wchar_t name[64];
    ULONG type;
    UCHAR data[64];
    ULONG length;
} RegValue;

/* The extension of each device that kd_create_port makes. It holds both sides of a simulated
   drive: what the test configures (responder, registry values, properties, the pending switch) and
   what the driver did to it (the log, the held IRPs, remove_seen). kd.machine reuses the type for
   its registry table alone. */
typedef struct PortExt {
    KdResponder responder;
    void *context;
    int pending;
    /* IRPs that port_dispatch answered with STATUS_PENDING, in order of arrival. They stay here
       until kd_port_complete takes the whole list. The count is guarded by the table lock. */
    PIRP held[MAX_HELD];
    size_t held_count;
    NTSTATUS other_status;
    ULONG other_information;
    KdPortRecord *log;
    size_t log_count, log_cap;
    /* Zero makes IoOpenDeviceRegistryKey answer STATUS_OBJECT_NAME_NOT_FOUND, as for a device
       without a hardware key. kd_create_port sets it to 1. */
    int device_key;
    int gone_on_remove;      /* deleted once removed and detached, as a vanished PDO */
    int remove_seen;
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

/* One request begun by a test. It owns the IRP, the system buffer, the SRB and the MDL, which are
   freed together by kd_request_end or, for a request still open, by kd_reset. The out buffer
   belongs to the caller and must outlive the request. */
struct KdRequest {
    PEPROCESS process;
    unsigned long thread;   /* the test thread that began it */
    uint32_t code;
    /* Set by IofCompleteRequest once the walk up the stack has passed the top location. It stays 0
       while a completion routine holds the request back with STATUS_MORE_PROCESSING_REQUIRED. */
    volatile LONG done;
    int returned_pending;
    void *system_buffer;
    void *out;
    uint32_t out_length;
    PSCSI_REQUEST_BLOCK srb;
    PMDL mdl;
    PIRP irp;
    /* What each stack location's dispatch routine returned, checked against the location's
       pending mark once the request has completed. */
    NTSTATUS location_status[16];
    /* Set when the dispatch routine for that location has returned, so that a zero in
       location_status is not mistaken for a returned STATUS_SUCCESS. Index 0 is the lowest
       location in the stack, the one numbered 1 in CurrentLocation. */
    UCHAR location_returned[16];
};

/* Every device object is preceded by this header, so that a pointer can be judged alive or
   deleted without trusting the object's own bytes. */
typedef struct DeviceHeader {
    ULONG magic;
    /* bury takes the number of bytes to overwrite from here, because nothing in a device object
       itself tells how long its extension is. */
    ULONG size;              /* of the device object and its extension */
    void *pad;
} DeviceHeader;

/* How often one remove lock is currently held with one tag. An entry disappears when its count
   reaches 0, so a release that finds no entry has no matching acquisition. */
typedef struct TagRecord {
    PIO_REMOVE_LOCK lock;
    PVOID tag;
    LONG count;
} TagRecord;

static struct {
    PDRIVER_OBJECT driver, port_driver;
    /* Live blocks, packed at the front in no particular order: a free moves the last record into
       the gap, so an index is valid just while the table lock is held. */
    PoolRecord pool[MAX_LIVE_POOL];
    size_t pool_live;
    PoolRecord freed[POOL_QUARANTINE];  /* filled with POOL_FREED, checked before reuse */
    size_t freed_next;
    size_t pool_total;
    size_t pool_bad_tags;
    /* Countdown to one failed allocation; -1 switches it off. With 2, two allocations succeed and
       count it down to 0, the third returns NULL and sets it back to -1, and the fourth succeeds
       again. */
    long pool_fail_after;
    struct {
        /* NULL marks a free slot. delete_device clears it, so the name can be used again as soon
           as its device is gone. */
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
    PDEVICE_OBJECT *devices;     /* alive */
    size_t device_count, device_cap;
    DeviceHeader *quarantine[QUARANTINE]; /* deleted, poisoned, not yet freed */
    size_t quarantine_next;
    char violations[MAX_VIOLATIONS][120];
    volatile LONG violation_count;
    /* Switches for injected failures, indexed by the KD_FAIL_ constants and set through kd_fail.
       Each one stays on until the test turns it off or resets the double. */
    int fail[8];
    size_t power_starts;
    KdRequest **requests;        /* begun and not yet ended */
    size_t request_count, request_cap;
    TagRecord tags[MAX_TAGS];
    size_t tag_count;
    unsigned port_count;
    PortExt machine;             /* keys by absolute path: subkey holds the path */
    struct {
        /* The address of this array serves as the PEPROCESS of the process, so
           PsGetProcessImageFileName can return the pointer it is given. */
        char image[16];
    } processes[8];
    size_t process_count;
    /* current answers IoGetCurrentProcess. requestor is copied into each request when it begins,
       so changing it later leaves open requests as they are. */
    PEPROCESS current, requestor;
    uint64_t counter;
    size_t waits;
} kd;

/* Guards the double's own tables; never held while driver code runs. */
static volatile LONG table_lock;
/* Separate from table_lock, which lets violation be called whether or not the tables are held. */
static volatile LONG violation_lock;

/* The lock is not recursive: a thread that takes it twice spins for ever. Functions that lock for
   themselves, such as request_of and port_log, must therefore be called without it, while
   held_by_a_port expects it to be held. */
static void lock_tables(void)
{
    while (__sync_lock_test_and_set(&table_lock, 1))
        SwitchToThread();
}

static void unlock_tables(void)
{
    __sync_lock_release(&table_lock);
}

/* Per thread: the IRQL and the spin locks held. */
static __thread KIRQL tls_irql;
static __thread int tls_spin_locks;

/* Pointers in a deleted device's memory are overwritten with the address of this zeroed
   block: a late walk through them ends here instead of in freed memory, and the checks below
   recognise it. */
static ULONG_PTR poison_block[1024] __attribute__((aligned(4096)));

/* True for an address inside the poison block, not just its start, so a pointer computed as a
   small offset from a poisoned one is recognised too. */
static int is_poison(const void *p)
{
    return (const char *)p >= (const char *)poison_block &&
           (const char *)p < (const char *)poison_block + sizeof poison_block;
}

/* Records a broken rule and lets the caller carry on, so one test can collect several. The text is
   cut to 119 characters. */
static void violation(const char *what)
{
    LONG n;
    while (__sync_lock_test_and_set(&violation_lock, 1))
        SwitchToThread();
    n = kd.violation_count;
    if (n < MAX_VIOLATIONS)
        snprintf(kd.violations[n], sizeof kd.violations[0], "%s", what);
    /* The count goes on past MAX_VIOLATIONS although the texts stop there: after 40 violations the
       count says 40 and the first 32 can be read. */
    kd.violation_count = n + 1;
    __sync_lock_release(&violation_lock);
}

/* Calls that may block or touch pageable memory. */
static void passive_only(const char *call)
{
    char text[120];
    /* The IRQL is judged first, and taking a spin lock raises it, so a call made under a lock is
       normally reported as, for example, "ZwOpenKey at IRQL 2". The second branch catches a thread
       whose IRQL was lowered while its lock count is still above 0. */
    if (tls_irql != PASSIVE_LEVEL) {
        snprintf(text, sizeof text, "%s at IRQL %u", call, (unsigned)tls_irql);
        violation(text);
    } else if (tls_spin_locks) {
        snprintf(text, sizeof text, "%s while holding a spin lock", call);
        violation(text);
    }
}

/* The header lies directly in front of the device object in one allocation. The result has meaning
   just for a pointer that IoCreateDevice returned, since for another one it points at unrelated
   memory. */
static DeviceHeader *header_of(PDEVICE_OBJECT d)
{
    return (DeviceHeader *)d - 1;
}

/* 1 alive, 0 deleted or never made by the double. */
static int device_alive(PDEVICE_OBJECT d)
{
    /* Pointers read out of a buried device lead into the poison block, which has no header, so
       they are turned away before header_of would look in front of them. */
    if (!d || is_poison(d))
        return 0;
    return header_of(d)->magic == DEVICE_ALIVE;
}

static void check_device(PDEVICE_OBJECT d, const char *call)
{
    char text[120];
    if (!device_alive(d)) {
        snprintf(text, sizeof text, "%s with a deleted or unknown device object", call);
        violation(text);
    }
}

/* ---- IRQL shim ---- */

KIRQL NTAPI KdShimGetCurrentIrql(VOID) { return tls_irql; }
/* Time stands still: every call gives the same instant, which keeps results that depend on it
   repeatable. */
VOID NTAPI KdShimQuerySystemTime(PLARGE_INTEGER t) { t->QuadPart = 0x01D0000000000000LL; }
/* A made-up pointer that differs between threads and is not NULL. It is compared with a mutex's
   OwnerThread and not followed, and NULL there means that nobody owns the mutex. */
PKTHREAD NTAPI KdShimGetCurrentThread(VOID) { return (PKTHREAD)(ULONG_PTR)(0x1000 + GetCurrentThreadId()); }

/* ---- Pool ---- */

PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag)
{
    void *p;
    /* The lowest bit of the pool type separates paged from nonpaged pool: PagedPool is 1 and
       PagedPoolCacheAligned is 5, both odd, while the nonpaged types 0 and 4 are even. Paged pool
       needs PASSIVE_LEVEL here; nonpaged pool may be taken up to DISPATCH_LEVEL. */
    if ((type & 1) == PagedPool)
        passive_only("paged pool allocation");
    else if (tls_irql > DISPATCH_LEVEL)
        violation("pool allocation above DISPATCH_LEVEL");
    lock_tables();
    if (kd.pool_fail_after == 0) {
        /* The injected failure happens once and switches itself off, so the driver's clean-up and
           later allocations are not hit by it. */
        kd.pool_fail_after = -1;
        unlock_tables();
        return NULL;
    }
    if (kd.pool_fail_after > 0)
        kd.pool_fail_after--;
    if (kd.pool_live >= MAX_LIVE_POOL) {
        /* The lock is released before the violation is reported, as on the other error paths here,
           so the table lock is not held while waiting for the violation lock. */
        unlock_tables();
        violation("more than 4096 pool blocks outstanding");
        return NULL;
    }
    /* A request for 0 bytes still gets its own address, which the table needs to find the record
       on free. The recorded size stays 0, so no byte of it is filled or checked later. */
    p = malloc(size ? size : 1);
    kd.pool[kd.pool_live].p = p;
    kd.pool[kd.pool_live].tag = tag;
    kd.pool[kd.pool_live].size = size;
    kd.pool_live++;
    kd.pool_total++;
    /* A foreign tag is counted rather than reported as a violation. The test reads the number
       through kd_pool_bad_tags. */
    if (tag != NXP_POOL_TAG_VALUE)
        kd.pool_bad_tags++;
    unlock_tables();
    return p;
}

PVOID NTAPI ExAllocatePool(POOL_TYPE type, SIZE_T size)
{
    /* Tag 0 differs from the driver's tag, so each block allocated through this call also raises
       the count of bad tags. */
    return ExAllocatePoolWithTag(type, size, 0);
}

/* Freed pool stays allocated for a while, filled with a pattern: a write after the free (a
   late completion, say) shows when the block leaves the quarantine or at the next check. */
static int freed_intact(const PoolRecord *r)
{
    size_t i;
    for (i = 0; i < r->size; i++)
        if (((const UCHAR *)r->p)[i] != POOL_FREED)
            return 0;
    return 1;
}

static void release_freed(PoolRecord *r)
{
    /* The pattern has to be compared before the memory is given back, while the report can wait
       until afterwards. A slot that was never filled has a NULL pointer and passes through without
       a report. */
    int written = r->p && !freed_intact(r);
    free(r->p);
    r->p = NULL;
    if (written)
        violation("pool written after it was freed");
}

VOID NTAPI ExFreePoolWithTag(PVOID p, ULONG tag)
{
    PoolRecord old;
    size_t i;
    if (tls_irql > DISPATCH_LEVEL)
        violation("pool freed above DISPATCH_LEVEL");
    lock_tables();
    for (i = 0; i < kd.pool_live; i++) {
        if (kd.pool[i].p == p) {
            /* Tag 0 means that the caller named none, as ExFreePool does, and matches any block. */
            int bad = tag && kd.pool[i].tag != tag;
            /* The quarantine is a ring of 64. The 65th free finds freed_next at 64, takes slot 0
               again and so pushes out the oldest block, whose pattern is checked one last time in
               release_freed. */
            PoolRecord *slot = &kd.freed[kd.freed_next++ % POOL_QUARANTINE];
            memset(p, POOL_FREED, kd.pool[i].size);
            old = *slot;
            *slot = kd.pool[i];
            /* Must come after the record was copied to the quarantine slot, because the last live
               record overwrites it here. If the block was itself the last one, the copy is onto
               itself and just the count drops. */
            kd.pool[i] = kd.pool[--kd.pool_live];
            unlock_tables();
            if (bad)
                violation("pool freed with another tag");
            /* The evicted block is released from a local copy after the unlock, since by now the
               slot belongs to the new block and another thread may already be replacing it. */
            release_freed(&old);
            return;
        }
    }
    unlock_tables();
    /* A second free of the same block arrives here as well: its record left the live table with
       the first free, and the address cannot be handed out again while the quarantine keeps it. */
    violation("free of memory not from the pool");
}

VOID NTAPI ExFreePool(PVOID p)
{
    ExFreePoolWithTag(p, 0);
}

/* ---- Spin locks and events ---- */

KIRQL NTAPI KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK lock)
{
    KIRQL old = tls_irql;
    /* The lock word holds its owner's thread id plus 1. That keeps it different from 0, the value
       of a free lock, and lets both acquire and release tell whether the calling thread is the
       owner. */
    KSPIN_LOCK me = (KSPIN_LOCK)GetCurrentThreadId() + 1;
    if (old > DISPATCH_LEVEL)
        violation("spin lock acquired above DISPATCH_LEVEL");
    /* The IRQL goes up before the first try, so a thread that is still spinning already counts as
       running at DISPATCH_LEVEL. The old level is handed back for KeReleaseSpinLock to restore. */
    tls_irql = DISPATCH_LEVEL;
    while (!__sync_bool_compare_and_swap(lock, (KSPIN_LOCK)0, me)) {
        if (*lock == me) {
            /* On a real processor this thread would spin for ever. */
            violation("spin lock acquired twice by one thread");
            /* The acquisition is counted although the lock was already held, so the per-thread
               count matches the two releases that the caller will make. */
            tls_spin_locks++;
            return old;
        }
        SwitchToThread();
    }
    tls_spin_locks++;
    return old;
}

VOID NTAPI KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL old)
{
    KSPIN_LOCK me = (KSPIN_LOCK)GetCurrentThreadId() + 1;
    if (*lock != me)
        violation("spin lock released by a thread that does not hold it");
    if (tls_spin_locks > 0)
        tls_spin_locks--;
    /* The lock is opened before the IRQL drops, so the thread does not run at the lower level
       while it still owns the lock. */
    __sync_lock_release(lock);
    tls_irql = old;
}

VOID NTAPI KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state)
{
    /* The type decides how KeWaitForSingleObject treats the object: a notification event (0) stays
       set after a wait, a synchronization event (1) is cleared by it, and KD_MUTANT_TYPE (2) takes
       the mutex path. */
    event->Header.Type = (UCHAR)type;
    event->Header.SignalState = state;
}

LONG NTAPI KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait)
{
    (void)increment;
    (void)wait;
    if (tls_irql > DISPATCH_LEVEL)
        violation("KeSetEvent above DISPATCH_LEVEL");
    /* Nobody has to be woken, because waiting threads poll SignalState. The return value is the
       previous state, as the driver would get it from the kernel. */
    return InterlockedExchange(&event->Header.SignalState, 1);
}

VOID NTAPI KeClearEvent(PRKEVENT event)
{
    InterlockedExchange(&event->Header.SignalState, 0);
}

LONG NTAPI KeResetEvent(PRKEVENT event)
{
    return InterlockedExchange(&event->Header.SignalState, 0);
}

VOID NTAPI KeInitializeMutex(PRKMUTEX mutex, ULONG level)
{
    (void)level;
    /* A free mutex has a SignalState of 1 and no owner. KeWaitForSingleObject and KeReleaseMutex
       depend on both values. */
    memset(mutex, 0, sizeof *mutex);
    mutex->Header.Type = KD_MUTANT_TYPE;
    mutex->Header.SignalState = 1;
}

LONG NTAPI KeReleaseMutex(PRKMUTEX mutex, BOOLEAN wait)
{
    PKTHREAD me = KdShimGetCurrentThread();
    (void)wait;
    /* The state is left untouched for a thread that is not the owner, so the real owner's
       recursion count survives the mistake. */
    if (mutex->OwnerThread != me) {
        violation("mutex released by a thread that does not own it");
        return 0;
    }
    /* SignalState counts down from 1 with each recursive acquisition. */
    if (++mutex->Header.SignalState == 1)
        __atomic_store_n(&mutex->OwnerThread, NULL, __ATOMIC_SEQ_CST);
    return 0;
}

static int held_by_a_port(PIRP irp);

/* Requests begun by another test thread that are neither done nor held by a port: one of
   them may still set what this thread waits for. */
static int requests_running_elsewhere(void)
{
    unsigned long me = GetCurrentThreadId();
    size_t i;
    int running = 0;
    /* The lock also keeps the requests alive during the scan, as kd_request_end takes a request
       out of the table under it before freeing the memory. */
    lock_tables();
    for (i = 0; i < kd.request_count && !running; i++) {
        KdRequest *r = kd.requests[i];
        /* A request held by a port does not count as running: it moves just when a test calls
           kd_port_complete, so waiting for it could last for ever. The calling thread's own
           requests are left out because that thread is the one waiting. */
        running = r->thread != me && !r->done && !held_by_a_port(r->irp);
    }
    unlock_tables();
    return running;
}

/* A wait that would block: the test's hook runs (it completes what the driver waits for);
   an event still clear afterwards would hang a real machine and is a violation. */
static void (*wait_hook)(void *);
static void *wait_hook_context;

NTSTATUS NTAPI KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                                     PLARGE_INTEGER timeout)
{
    DISPATCHER_HEADER *header = (DISPATCHER_HEADER *)object;
    (void)reason;
    (void)mode;
    (void)alertable;
    /* A zero timeout is a poll, which is permitted above PASSIVE_LEVEL. The timeout has no further
       effect: this function does not return STATUS_TIMEOUT. */
    if (!timeout || timeout->QuadPart != 0)
        passive_only("KeWaitForSingleObject");
    if (header->Type == KD_MUTANT_TYPE) {
        PRKMUTEX mutex = (PRKMUTEX)object;
        PKTHREAD me = KdShimGetCurrentThread();
        /* The unlocked read is enough for this question, because no other thread can store or
           remove this thread's own id. A thread that already owns the mutex skips the loop and
           just goes one level deeper. */
        if (mutex->OwnerThread != me) {
            PKTHREAD none = NULL;
            while (!__atomic_compare_exchange_n(&mutex->OwnerThread, &none, me, 0, __ATOMIC_SEQ_CST,
                                                __ATOMIC_SEQ_CST)) {
                /* A failed exchange stores the present owner in none. Without the reset, the next
                   try would compare with that owner, succeed and take the mutex away from it. */
                none = NULL;
                SwitchToThread();
            }
        }
        /* Example: two nested waits take SignalState from 1 to 0 and then to -1. The first release
           brings it to 0 and the mutex stays owned; the second brings it to 1, and KeReleaseMutex
           clears the owner. */
        mutex->Header.SignalState--;
        return STATUS_SUCCESS;
    }
    /* Exchanging 0 for 0 changes nothing and serves as an atomic read of the state. */
    if (!InterlockedCompareExchange(&header->SignalState, 0, 0)) {
        if (wait_hook)
            wait_hook(wait_hook_context);
        /* Another test thread may still be inside a request that will set it. */
        while (!InterlockedCompareExchange(&header->SignalState, 0, 0) && requests_running_elsewhere())
            SwitchToThread();
        if (!InterlockedCompareExchange(&header->SignalState, 0, 0)) {
            /* The wait still ends with success, so the driver runs on and the test can report the
               violation instead of hanging. */
            violation("wait on an event that nothing sets");
            return STATUS_SUCCESS;
        }
    }
    /* Counts waits on events that ended with the event set. Mutex waits returned earlier and are
       not part of the number that kd_event_waits gives. */
    kd.waits++;
    if (header->Type == SynchronizationEvent)
        InterlockedExchange(&header->SignalState, 0);
    return STATUS_SUCCESS;
}

LARGE_INTEGER NTAPI KeQueryPerformanceCounter(PLARGE_INTEGER frequency)
{
    LARGE_INTEGER now;
    if (frequency)
        frequency->QuadPart = KD_COUNTER_FREQUENCY;
    /* The counter moves just when the test calls kd_set_counter, so elapsed times in the driver
       are exactly what the test chose. */
    now.QuadPart = (LONGLONG)__atomic_load_n(&kd.counter, __ATOMIC_SEQ_CST);
    return now;
}

/* ---- Strings ---- */

VOID NTAPI RtlInitUnicodeString(PUNICODE_STRING s, PCWSTR text)
{
    size_t n = text ? wcslen(text) : 0;
    /* The string borrows the caller's text and copies nothing, so the text must outlive it.
       Lengths are in bytes: for L"ab", Length is 4 and MaximumLength 6, which includes the
       terminator. */
    s->Buffer = (PWSTR)text;
    s->Length = (USHORT)(n * sizeof(WCHAR));
    s->MaximumLength = (USHORT)(s->Length + (text ? sizeof(WCHAR) : 0));
}

/* Strings handed out by IoRegisterDeviceInterface and not yet freed. kd_pool_outstanding adds them
   to the live pool blocks, so a forgotten one shows up as a leak. */
static volatile LONG interface_strings;

VOID NTAPI RtlFreeUnicodeString(PUNICODE_STRING s)
{
    /* After the first call the buffer is NULL, so freeing the same string again does nothing and
       the count is not lowered twice. */
    if (s->Buffer) {
        free(s->Buffer);
        InterlockedDecrement(&interface_strings);
    }
    s->Buffer = NULL;
    s->Length = s->MaximumLength = 0;
}

/* Makes a terminated copy of a counted string, whose buffer need not end in a zero. Text that does
   not fit is cut: with room for 64, a Length of 140 bytes is 70 characters, of which 63 are kept.
   room must be at least 1. */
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
    DeviceHeader *h;
    size_t i;
    (void)exclusive;
    passive_only("IoCreateDevice");
    /* The injected failure hits just the driver under test. Ports and the devices of the rule
       cases belong to other driver objects and can still be created. */
    if (kd.fail[KD_FAIL_CREATE_DEVICE] && driver == kd.driver)
        return STATUS_INSUFFICIENT_RESOURCES;
    lock_tables();
    if (name) {
        wchar_t buf[64];
        copy_counted(buf, 64, name);
        /* Device names are compared with their case, unlike symbolic links, which are looked up
           without it. */
        for (i = 0; i < MAX_NAMED; i++)
            if (kd.named[i].device && wcscmp(kd.named[i].name, buf) == 0) {
                unlock_tables();
                return STATUS_OBJECT_NAME_COLLISION;
            }
    }
    /* Header, device object and extension form one zeroed block. bury relies on this when it
       overwrites the object and its extension in a single run. */
    h = (DeviceHeader *)calloc(1, sizeof(DeviceHeader) + sizeof(DEVICE_OBJECT) + extension_size);
    h->magic = DEVICE_ALIVE;
    h->size = (ULONG)(sizeof(DEVICE_OBJECT) + extension_size);
    d = (PDEVICE_OBJECT)(h + 1);
    d->Type = IO_TYPE_DEVICE;
    d->Size = (USHORT)sizeof(DEVICE_OBJECT);
    d->DriverObject = driver;
    d->DeviceExtension = extension_size ? (PVOID)(d + 1) : NULL;
    d->DeviceType = type;
    d->Characteristics = characteristics;
    /* The double does not clear this flag for the driver's devices, so a test can see through
       kd_device_flags whether the driver did. */
    d->Flags = DO_DEVICE_INITIALIZING;
    /* A device on its own needs one stack location. IoAttachDeviceToDeviceStack raises the number
       for a device that is put on top of others. */
    d->StackSize = 1;
    if (name) {
        for (i = 0; i < MAX_NAMED && kd.named[i].device; i++)
            ;
        if (i < MAX_NAMED) {
            kd.named[i].device = d;
            copy_counted(kd.named[i].name, 64, name);
        }
    }
    if (kd.device_count == kd.device_cap) {
        kd.device_cap = kd.device_cap ? kd.device_cap * 2 : 64;
        kd.devices = (PDEVICE_OBJECT *)realloc(kd.devices, kd.device_cap * sizeof *kd.devices);
    }
    kd.devices[kd.device_count++] = d;
    unlock_tables();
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

/* Overwrites a deleted device with pointers to the poison block and keeps the memory for a
   while, so that a late use is seen rather than reading whatever the heap put there. */
static void bury(PDEVICE_OBJECT d)
{
    /* The caller holds the table lock, which guards the quarantine ring, and has already taken the
       device out of kd.devices. */
    DeviceHeader *h = header_of(d);
    ULONG_PTR *w = (ULONG_PTR *)d;
    size_t i, n = h->size / sizeof(ULONG_PTR);
    for (i = 0; i < n; i++)
        w[i] = (ULONG_PTR)poison_block;
    /* The header itself is not poisoned, so device_alive can go on reading the mark. The memory is
       freed when QUARANTINE further deletions have come round to the same slot. */
    h->magic = DEVICE_DEAD;
    if (kd.quarantine[kd.quarantine_next])
        free(kd.quarantine[kd.quarantine_next]);
    kd.quarantine[kd.quarantine_next] = h;
    kd.quarantine_next = (kd.quarantine_next + 1) % QUARANTINE;
}

static void delete_device(PDEVICE_OBJECT d, int check_attached)
{
    size_t i;
    int in_flight = 0, found = 0;
    /* A second delete ends here, before any field of the poisoned object is used. */
    if (!device_alive(d)) {
        violation("delete of an unknown or already deleted device");
        return;
    }
    if (check_attached && d->AttachedDevice)
        violation("device deleted while another is attached above it");
    lock_tables();
    /* Requests in flight are looked for before bury, as the question needs the device pointers as
       they are. The result is kept in a flag and reported after the unlock; the device is deleted
       all the same. */
    for (i = 0; i < kd.request_count; i++)
        if (!kd.requests[i]->done && irp_uses_device(kd.requests[i]->irp, d))
            in_flight = 1;
    for (i = 0; i < MAX_NAMED; i++)
        if (kd.named[i].device == d)
            kd.named[i].device = NULL;
    for (i = 0; i < kd.device_count; i++)
        if (kd.devices[i] == d) {
            /* The order of kd.devices has no meaning, so the last entry fills the gap. */
            kd.devices[i] = kd.devices[--kd.device_count];
            found = 1;
            break;
        }
    if (found)
        bury(d);
    unlock_tables();
    if (in_flight)
        violation("device deleted while a request in flight uses it");
}

static PortExt *port_of(PDEVICE_OBJECT d);

VOID NTAPI IoDeleteDevice(PDEVICE_OBJECT d)
{
    passive_only("IoDeleteDevice");
    delete_device(d, 1);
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
    check_device(target, "IoAttachDeviceToDeviceStack");
    if (kd.fail[KD_FAIL_ATTACH])
        return NULL;
    /* The source goes on top of whatever is attached already, which need not be the target itself.
       The caller must keep the returned device, since that is the one to pass requests to and to
       detach from. */
    while (top->AttachedDevice)
        top = top->AttachedDevice;
    top->AttachedDevice = source;
    /* One location more than the device below: above a port with 1, the first attached device gets
       2 and the next one 3. new_request sizes its IRP by this number, so each driver in the stack
       finds a location of its own. */
    source->StackSize = (CCHAR)(top->StackSize + 1);
    return top;
}

VOID NTAPI IoDetachDevice(PDEVICE_OBJECT target)
{
    PortExt *port;
    check_device(target, "IoDetachDevice");
    if (!device_alive(target))
        return;
    if (!target->AttachedDevice)
        violation("detach from a device with nothing attached");
    /* Cleared before the possible delete_device below, which would otherwise report that a device
       is still attached above the port. */
    target->AttachedDevice = NULL;
    /* A vanished drive's own device goes with the last reference above it. */
    port = port_of(target);
    /* All three must hold: the device is a port, the test asked for this behaviour, and
       port_answer has seen IRP_MN_REMOVE_DEVICE. A detach without a remove request leaves the port
       in place. */
    if (port && port->gone_on_remove && port->remove_seen)
        delete_device(target, 1);
}

/* ---- Remove locks ---- */

static int lock_buried(PIO_REMOVE_LOCK lock)
{
    /* bury fills the whole extension with the address of the poison block, so the first word of a
       lock that lived there now points into that block. Reading it works as long as the device is
       in the quarantine. */
    return is_poison((void *)*(ULONG_PTR *)lock);
}

/* Counts acquisitions per lock and tag; a release must match an acquisition. */
static void tag_take(PIO_REMOVE_LOCK lock, PVOID tag)
{
    size_t i;
    lock_tables();
    for (i = 0; i < kd.tag_count; i++)
        if (kd.tags[i].lock == lock && kd.tags[i].tag == tag) {
            kd.tags[i].count++;
            unlock_tables();
            return;
        }
    if (kd.tag_count < MAX_TAGS) {
        kd.tags[kd.tag_count].lock = lock;
        kd.tags[kd.tag_count].tag = tag;
        kd.tags[kd.tag_count].count = 1;
        kd.tag_count++;
    }
    unlock_tables();
}

static int tag_give(PIO_REMOVE_LOCK lock, PVOID tag)
{
    size_t i;
    lock_tables();
    for (i = 0; i < kd.tag_count; i++)
        if (kd.tags[i].lock == lock && kd.tags[i].tag == tag) {
            /* A pair that is no longer held is dropped at once, which keeps the table down to held
               pairs and makes the next release with this tag a violation. */
            if (--kd.tags[i].count == 0)
                kd.tags[i] = kd.tags[--kd.tag_count];
            unlock_tables();
            return 1;
        }
    unlock_tables();
    violation("remove lock released with a tag that holds none");
    return 0;
}

VOID NTAPI IoInitializeRemoveLockEx(PIO_REMOVE_LOCK lock, ULONG tag, ULONG minutes, ULONG high_water,
                                    ULONG size)
{
    (void)tag;
    (void)minutes;
    (void)high_water;
    (void)size;
    lock->Common.Removed = FALSE;
    /* The count starts at 1 for the device itself. IoReleaseRemoveLockAndWaitEx gives up that
       reference, so the count cannot reach 0 before removal as long as acquisitions and releases
       match. */
    lock->Common.IoCount = 1;
    KeInitializeEvent(&lock->Common.RemoveEvent, NotificationEvent, FALSE);
}

NTSTATUS NTAPI IoAcquireRemoveLockEx(PIO_REMOVE_LOCK lock, PVOID tag, PCSTR file, ULONG line, ULONG size)
{
    (void)file;
    (void)line;
    (void)size;
    if (lock_buried(lock)) {
        violation("remove lock of a deleted device acquired");
        return STATUS_DELETE_PENDING;
    }
    /* The count goes up before Removed is read. A removal that starts at the same moment therefore
       either finds this reference and waits for it, or has already set Removed and is noticed
       here. In the other order both could miss each other. */
    InterlockedIncrement(&lock->Common.IoCount);
    if (lock->Common.Removed) {
        /* The reference taken above is given back. If the remover has dropped its own references
           meanwhile, this is the last one and must set the event, or the remover would wait for
           ever. */
        if (InterlockedDecrement(&lock->Common.IoCount) == 0)
            KeSetEvent(&lock->Common.RemoveEvent, 0, FALSE);
        return STATUS_DELETE_PENDING;
    }
    tag_take(lock, tag);
    return STATUS_SUCCESS;
}

VOID NTAPI IoReleaseRemoveLockEx(PIO_REMOVE_LOCK lock, PVOID tag, ULONG size)
{
    LONG n;
    (void)size;
    if (lock_buried(lock)) {
        violation("remove lock of a deleted device released");
        return;
    }
    /* A wrong tag is reported, but the count below still goes down, so the test can run on and a
       later removal does not hang on this mistake. */
    tag_give(lock, tag);
    n = InterlockedDecrement(&lock->Common.IoCount);
    if (n < 0)
        violation("remove lock released more often than taken");
    if (n == 0)
        KeSetEvent(&lock->Common.RemoveEvent, 0, FALSE);
}

VOID NTAPI IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK lock, PVOID tag, ULONG size)
{
    (void)size;
    passive_only("IoReleaseRemoveLockAndWait");
    if (lock_buried(lock)) {
        violation("remove lock of a deleted device waited on");
        return;
    }
    tag_give(lock, tag);
    /* Set before the references are dropped, so from here on new acquisitions are refused and the
       count can only fall to 0 for good. */
    lock->Common.Removed = TRUE;
    /* Two references go: the caller's own and the initial one. With one other request in flight
       the count runs from 3 to 2 to 1 and the wait begins; that request's release takes it to 0
       and sets the event. With no other holder the second decrement gives 0 and there is no wait. */
    InterlockedDecrement(&lock->Common.IoCount);
    if (InterlockedDecrement(&lock->Common.IoCount) > 0) {
        /* Another test thread completes the requests in flight. */
        while (!InterlockedCompareExchange(&lock->Common.RemoveEvent.Header.SignalState, 0, 0))
            SwitchToThread();
    }
}

/* ---- IRPs ---- */

static KdRequest *request_of(PIRP irp)
{
    /* The result is NULL for an IRP that no test began, for instance one the driver allocated
       itself. A found request is valid until kd_request_end, because the lock is gone by the time
       the pointer is returned. */
    KdRequest *r = NULL;
    size_t i;
    lock_tables();
    for (i = 0; i < kd.request_count; i++)
        if (kd.requests[i]->irp == irp) {
            r = kd.requests[i];
            break;
        }
    unlock_tables();
    return r;
}

NTSTATUS FASTCALL IofCallDriver(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION sp;
    NTSTATUS status;
    if (tls_irql > DISPATCH_LEVEL)
        violation("IoCallDriver above DISPATCH_LEVEL");
    check_device(device, "IoCallDriver");
    /* Locations are used from the top down: a new IRP stands at StackCount + 1, the first call
       moves it to StackCount, and the port of a full stack receives it at 1. At 0 there is no
       location left, so the call is refused before the device is entered. */
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
    if (irp->CurrentLocation <= 0) {
        violation("request passed below its last stack location");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    sp = irp->Tail.Overlay.CurrentStackLocation;
    sp->DeviceObject = device;
    status = device->DriverObject->MajorFunction[sp->MajorFunction](device, irp);
    /* A completion routine may set the mark after the dispatch returned: the pair is checked
       when the request ends. */
    {
        KdRequest *r = request_of(irp);
        /* The index comes from the saved sp, since the IRP's own current location has moved on if
           the request was completed inside the dispatch routine. */
        size_t index = (size_t)(sp - (PIO_STACK_LOCATION)(irp + 1));
        if (r && index < 16) {
            r->location_status[index] = status;
            r->location_returned[index] = 1;
        }
    }
    return status;
}

VOID FASTCALL IofCompleteRequest(PIRP irp, CCHAR boost)
{
    PIO_STACK_LOCATION sp;
    KdRequest *r;
    /* Kept because routines below run at DISPATCH_LEVEL, and the caller must get its own level
       back after each one. */
    KIRQL caller = tls_irql;
    (void)boost;
    if (tls_irql > DISPATCH_LEVEL)
        violation("request completed above DISPATCH_LEVEL");
    if (irp->IoStatus.Status == STATUS_PENDING)
        violation("request completed with STATUS_PENDING");
    /* The current location passes StackCount when the whole stack has been completed. Such an IRP
       has no location left to read, hence the return before the loop. */
    if (irp->CurrentLocation > irp->StackCount) {
        violation("request completed twice");
        return;
    }
    for (sp = IoGetCurrentIrpStackLocation(irp); irp->CurrentLocation <= irp->StackCount; sp++) {
        PIO_COMPLETION_ROUTINE routine = sp->CompletionRoutine;
        PVOID context = sp->Context;
        UCHAR control = sp->Control;
        /* Tells the routine whether the driver below marked the request pending. After the last
           round it holds the mark of the top location, which kd_request_end hands to the test as
           pending_marked. */
        irp->PendingReturned = (control & SL_PENDING_RETURNED) != 0;
        /* The IRP moves up before the routine runs. A location holds the routine of the driver
           above it, so that driver must find its own location current, and the device below no
           longer counts as in use. */
        irp->CurrentLocation++;
        irp->Tail.Overlay.CurrentStackLocation++;
        if (routine && ((NT_SUCCESS(irp->IoStatus.Status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                        (!NT_SUCCESS(irp->IoStatus.Status) && (control & SL_INVOKE_ON_ERROR)) ||
                        (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)))) {
            /* NULL when the routine was set by whoever created the IRP, since the creator stands
               above the top location and has no device in it. */
            PDEVICE_OBJECT upper = irp->CurrentLocation <= irp->StackCount
                                       ? irp->Tail.Overlay.CurrentStackLocation->DeviceObject
                                       : NULL;
            NTSTATUS back;
            /* Completion routines may run in an arbitrary thread at DISPATCH_LEVEL. */
            tls_irql = DISPATCH_LEVEL;
            back = routine(upper, irp, context);
            if (tls_spin_locks)
                violation("completion routine returned holding a spin lock");
            tls_irql = caller;
            /* The driver has taken the IRP back. The walk stops where it is, done stays 0, and a
               later IoCompleteRequest continues from the location that is then current. */
            if (back == STATUS_MORE_PROCESSING_REQUIRED)
                return;
        } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
            /* Without a routine to do it, the pending mark is carried up here. At the top there is
               no location above, and IoMarkIrpPending would write past the array, which is why the
               condition compares with StackCount. */
            IoMarkIrpPending(irp);
        }
    }
    /* Reached when no routine above stopped the walk. Setting done is the last thing done to the
       request, as a test thread that polls it may end and free it right afterwards. */
    r = request_of(irp);
    if (r)
        InterlockedExchange(&r->done, 1);
}

PEPROCESS NTAPI IoGetCurrentProcess(VOID)
{
    return kd.current;
}

PCHAR NTAPI PsGetProcessImageFileName(PEPROCESS process)
{
    return process ? (PCHAR)process : NULL;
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
    if (tls_irql > DISPATCH_LEVEL)
        violation("MDL mapped above DISPATCH_LEVEL");
    if (kd.fail[KD_FAIL_MDL_MAP])
        return NULL;
    /* The test and the driver share one address space, so the mapping is simply the buffer's own
       address. With the mapped flag set, MmGetSystemAddressForMdlSafe takes this address without a
       new call, so KD_FAIL_MDL_MAP affects an MDL that has not been mapped yet. */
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
    /* The next location is the right one to look at, because IofCallDriver has not yet moved the
       IRP down to it. */
    if (IoGetNextIrpStackLocation(irp)->MajorFunction != IRP_MJ_POWER)
        violation("PoCallDriver with a request that is not a power request");
    return IofCallDriver(device, irp);
}

/* ---- Registry and properties ---- */

static PortExt *port_of(PDEVICE_OBJECT d)
{
    /* Gives NULL for a device of another driver as well as for a deleted one. The order matters:
       the DriverObject of a buried device is poison, so it is read after the device was found
       alive. It takes no lock and may be called with the tables held. */
    return device_alive(d) && d->DriverObject == kd.port_driver ? (PortExt *)d->DeviceExtension : NULL;
}

static HANDLE new_handle(PortExt *port, int is_subkey, PCUNICODE_STRING subkey)
{
    size_t i;
    lock_tables();
    for (i = 0; i < MAX_HANDLES; i++)
        if (!kd.handles[i].live) {
            kd.handles[i].live = 1;
            kd.handles[i].port = port;
            kd.handles[i].is_subkey = is_subkey;
            kd.handles[i].subkey[0] = 0;
            if (subkey)
                copy_counted(kd.handles[i].subkey, 64, subkey);
            unlock_tables();
            /* Handles are 0x100 plus four times the slot, so slot 3 is 0x10C. None of them is
               NULL, which is left to mean that the table is full. */
            return (HANDLE)(ULONG_PTR)(0x100 + i * 4);
        }
    unlock_tables();
    return NULL;
}

static size_t handle_index(HANDLE h)
{
    ULONG_PTR v = (ULONG_PTR)h;
    /* Reverses new_handle: 0x10C gives slot 3, 0x10D fails on the remainder, 0x200 lies past the
       64 slots, and the handle of a closed slot is refused too. The order of the tests keeps the
       index inside the table. */
    if (v < 0x100 || (v - 0x100) % 4 || (v - 0x100) / 4 >= MAX_HANDLES || !kd.handles[(v - 0x100) / 4].live)
        return (size_t)-1;
    return (v - 0x100) / 4;
}

NTSTATUS NTAPI IoOpenDeviceRegistryKey(PDEVICE_OBJECT device, ULONG which, ACCESS_MASK access, PHANDLE key)
{
    PortExt *port = port_of(device);
    (void)access;
    passive_only("IoOpenDeviceRegistryKey");
    if (!port || which != PLUGPLAY_REGKEY_DEVICE)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (!port->device_key)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    *key = new_handle(port, 0, NULL);
    return *key ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS NTAPI ZwOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes)
{
    /* Without a root directory the lookup gives (size_t)-1, which does not matter because the
       index is used just in the branch for a relative path. */
    size_t i = handle_index(attributes->RootDirectory), v;
    wchar_t name[64];
    PortExt *port;
    (void)access;
    passive_only("ZwOpenKey");
    if (!(attributes->Attributes & OBJ_KERNEL_HANDLE))
        violation("registry key opened without OBJ_KERNEL_HANDLE");
    if (!attributes->RootDirectory) {
        port = &kd.machine;  /* an absolute path */
    } else {
        /* There is one level of subkeys: the root must be a device key opened with
           IoOpenDeviceRegistryKey, not a key that came from this function. */
        if (i == (size_t)-1 || kd.handles[i].is_subkey)
            return STATUS_OBJECT_PATH_NOT_FOUND;
        port = kd.handles[i].port;
    }
    copy_counted(name, 64, attributes->ObjectName);
    /* Keys have no entry of their own. One exists when some value is stored under its name, so a
       test has to set a value before the driver can open the key. */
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
    passive_only("ZwQueryValueKey");
    if (i == (size_t)-1)
        return STATUS_INVALID_HANDLE;
    if (klass != KeyValuePartialInformation)
        return STATUS_INVALID_PARAMETER;
    port = kd.handles[i].port;
    copy_counted(value, 64, name);
    for (v = 0; v < port->reg_count; v++) {
        RegValue *r = &port->reg[v];
        /* Both the key and the value name are compared without case. The first match wins. */
        if (_wcsicmp(r->subkey, kd.handles[i].subkey) == 0 && _wcsicmp(r->name, value) == 0) {
            ULONG need = (ULONG)FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data) + r->length;
            PKEY_VALUE_PARTIAL_INFORMATION p = (PKEY_VALUE_PARTIAL_INFORMATION)out;
            *result = need;
            /* The data begins 12 bytes into the structure. For a 4-byte value need is 16: a length
               of 8 fails with nothing written, 12 to 15 gives type and length with
               STATUS_BUFFER_OVERFLOW, and 16 gives the data as well. The needed size has been
               stored in every one of these cases. */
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
    passive_only("ZwClose");
    if (i == (size_t)-1) {
        violation("close of an unknown handle");
        return STATUS_INVALID_HANDLE;
    }
    /* The slot is free again at once, so the next open may give out the same handle value. */
    kd.handles[i].live = 0;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI IoGetDeviceProperty(PDEVICE_OBJECT device, DEVICE_REGISTRY_PROPERTY property, ULONG length,
                                   PVOID buffer, PULONG result)
{
    PortExt *port;
    size_t i;
    passive_only("IoGetDeviceProperty");
    if (!device_alive(device)) {
        violation("IoGetDeviceProperty with a deleted or unknown device object");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    /* Let another thread run inside the call: a device deleted meanwhile was used unsafely. */
    SwitchToThread();
    if (!device_alive(device)) {
        violation("device deleted while IoGetDeviceProperty used it");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    port = port_of(device);
    if (!port)
        return STATUS_INVALID_DEVICE_REQUEST;
    /* A property number out of range gets another status than a valid property that the test did
       not set, which ends in STATUS_OBJECT_NAME_NOT_FOUND below. */
    if ((ULONG)property > 0x20)
        return STATUS_INVALID_PARAMETER_2;
    for (i = 0; i < port->prop_count; i++)
        if (port->props[i].id == (ULONG)property) {
            *result = port->props[i].length;
            /* The length was stored before this check, so a driver can ask with a short buffer
               first and then allocate what it needs. */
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
    PortExt *port;
    wchar_t *s;
    int n = 0, i;
    passive_only("IoRegisterDeviceInterface");
    if (!device_alive(device)) {
        violation("IoRegisterDeviceInterface with a deleted or unknown device object");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    /* The same two-step check as in IoGetDeviceProperty: the yield gives another thread the chance
       to delete the device while the call is using it. */
    SwitchToThread();
    if (!device_alive(device)) {
        violation("device deleted while IoRegisterDeviceInterface used it");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    port = port_of(device);
    if (!port || reference)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (kd.fail[KD_FAIL_REGISTER_INTERFACE])
        return STATUS_INVALID_DEVICE_REQUEST;
    /* Room for 64 characters, of which 21 are used: 11 for the prefix, one digit, a separator and
       8 hex digits. The zeroed rest ends the string, and Length comes to 42 bytes without the
       terminator. */
    s = (wchar_t *)calloc(64, sizeof(wchar_t));
    for (const wchar_t *p = L"\\??\\KDPORT#"; *p; p++)
        s[n++] = *p;
    s[n++] = (wchar_t)(L'0' + port->number % 10);
    s[n++] = L'#';
    /* Writes the first field of the GUID with its highest digit first: 0x1234ABCD starts at i = 7
       with the digit 1 and ends at i = 0 with D. */
    for (i = 7; i >= 0; i--)
        s[n++] = hex[(guid->Data1 >> (i * 4)) & 15];
    link->Buffer = s;
    link->Length = (USHORT)(n * sizeof(wchar_t));
    link->MaximumLength = 64 * sizeof(wchar_t);
    /* The caller now owns the buffer and must give it back through RtlFreeUnicodeString, which
       lowers this count. */
    InterlockedIncrement(&interface_strings);
    return STATUS_SUCCESS;
}

/* ---- The port device ---- */

static void port_log(PortExt *port, PIRP irp)
{
    /* Runs before the request is answered or held, so the record shows what the driver sent down
       and not what the responder wrote over it. */
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    KdPortRecord *rec;
    lock_tables();
    if (port->log_count == port->log_cap) {
        /* The log doubles from 16 entries and moves to new memory as it grows. */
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
        /* The copy stops at the size of in_bytes, while in_length keeps the full length the driver
           gave. */
        if (irp->AssociatedIrp.SystemBuffer)
            memcpy(rec->in_bytes, irp->AssociatedIrp.SystemBuffer, n < sizeof rec->in_bytes ? n : sizeof rec->in_bytes);
    } else if (sp->MajorFunction == IRP_MJ_SCSI && sp->Parameters.Scsi.Srb) {
        PSCSI_REQUEST_BLOCK srb = sp->Parameters.Scsi.Srb;
        rec->srb_function = srb->Function;
        rec->cdb_length = srb->CdbLength;
        memcpy(rec->cdb, srb->Cdb, 16);
    }
    unlock_tables();
}

static uint32_t le32(const UCHAR *p)
{
    /* Built byte by byte, so neither alignment nor the byte order of the machine matters: the
       bytes 2C 01 00 00 give 0x12C, or 300. */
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
    /* Input and output share one system buffer, which is as long as the larger of the two lengths.
       The offsets in the request are measured against that size. */
    ULONG size = in > out ? in : out;
    KdScsiCommand cmd;
    KdScsiOutcome o;
    uint32_t data_off, sense_off, sense_len, len;
    /* The fixed part is 28 bytes plus a command block of 16, hence the minimum of 44. Byte 6 is
       the length of the command, which must be 1 to 16 to fit in that block. */
    if (!b || in < 44 || b[6] < 1 || b[6] > 16) {
        irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
        irp->IoStatus.Information = 0;
        return;
    }
    len = le32(b + 12);
    data_off = le32(b + 20);
    sense_off = le32(b + 24);
    sense_len = b[7];
    /* The sums are made in 64 bits. In 32 bits an offset of 0xFFFFFFF0 with a length of 0x20 would
       wrap to 0x10 and pass the check. An area with length 0 is not checked, as its offset is not
       used for copying. */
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
    /* Points into the system buffer itself, so what the responder writes is already in place for
       the driver and needs no copy. */
    cmd.data = len ? b + data_off : NULL;
    cmd.data_length = len;
    cmd.timeout = le32(b + 16);
    cmd.source = KD_SRC_PASS_THROUGH;
    /* The control code with which the test began the request, not the one the driver sent down. If
       the driver turned another request into a pass-through in the same IRP, the responder can
       tell. For an IRP that the driver made itself it is 0. */
    cmd.origin_code = request_of(irp) ? request_of(irp)->code : 0;
    if (port->responder.execute)
        port->responder.execute(port->context, &cmd, &o);
    b[2] = o.scsi_status;
    /* The responder's counts are cut to what the caller made room for, before they are written
       back and used for copying. */
    if (o.data_transferred > len)
        o.data_transferred = len;
    put_le32(b + 12, o.data_transferred);
    if (o.sense_length > sense_len)
        o.sense_length = sense_len;
    if (o.sense_length)
        memcpy(b + sense_off, o.sense, o.sense_length);
    b[7] = (UCHAR)o.sense_length;
    /* The request succeeds even when the command did not. The SCSI status in byte 2 and the sense
       data carry that failure, and the driver has to look there. */
    irp->IoStatus.Status = STATUS_SUCCESS;
    /* As the port driver counts: data in up to the end of the data, else up to the end of the
       sense. */
    irp->IoStatus.Information = b[8] == 1 ? (ULONG_PTR)data_off + o.data_transferred
                                          : (ULONG_PTR)sense_off + o.sense_length;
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
    /* Functions other than a SCSI command succeed at once, without reaching the responder. They
       still appear in the port's log. */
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
            /* DataBuffer is an address in the MDL's own terms, so its distance from the start of
               the MDL is added to the mapped address. If the MDL begins at 0x5010 and DataBuffer
               is 0x5810, the data starts 0x800 bytes into the mapping. */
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
    /* The length field now says how much was really moved, so a driver that sends the same SRB
       again has to restore it first. */
    srb->DataTransferLength = o.data_transferred;
    srb->ScsiStatus = o.scsi_status;
    if (o.scsi_status == 0) {
        srb->SrbStatus = SRB_STATUS_SUCCESS;
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = o.data_transferred;
    } else {
        srb->SrbStatus = SRB_STATUS_ERROR;
        if (srb->SenseInfoBuffer && srb->SenseInfoBufferLength && o.sense_length) {
            /* The sense data is cut to the caller's buffer and the length field is set to what was
               copied. The autosense flag is added just in this case, so a driver can tell real
               sense bytes from old contents. */
            ULONG n = o.sense_length < srb->SenseInfoBufferLength ? o.sense_length : srb->SenseInfoBufferLength;
            memcpy(srb->SenseInfoBuffer, o.sense, n);
            srb->SenseInfoBufferLength = (UCHAR)n;
            srb->SrbStatus |= SRB_STATUS_AUTOSENSE_VALID;
        }
        /* Every SCSI status other than 0 ends like this, with Information left at 0 from above. */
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
        /* Remembered for IoDetachDevice, which deletes a port with gone_on_remove once the driver
           has let go of it. */
        if (sp->MajorFunction == IRP_MJ_PNP && sp->MinorFunction == IRP_MN_REMOVE_DEVICE)
            port->remove_seen = 1;
        irp->IoStatus.Status = STATUS_SUCCESS;
    } else {
        /* Everything else gets the answer the test chose with kd_port_set_other_status; after
           kd_create_port that is success with no information. */
        irp->IoStatus.Status = port->other_status;
        irp->IoStatus.Information = port->other_information;
    }
}

/* The caller holds the tables. */
static int held_by_a_port(PIRP irp)
{
    size_t i, j;
    for (i = 0; i < kd.device_count; i++) {
        PortExt *port = port_of(kd.devices[i]);
        for (j = 0; port && j < port->held_count; j++)
            if (port->held[j] == irp)
                return 1;
    }
    return 0;
}

static NTSTATUS NTAPI port_dispatch(PDEVICE_OBJECT device, PIRP irp)
{
    PortExt *port = (PortExt *)device->DeviceExtension;
    NTSTATUS status;
    /* Must come before lock_tables, because port_log takes the same lock and it is not recursive. */
    port_log(port, irp);
    lock_tables();
    if (port->pending && port->held_count < MAX_HELD) {
        /* Marking and queueing happen under the lock. As soon as it is released, another thread
           may complete the request through kd_port_complete, and a mark set after that would come
           too late. */
        IoMarkIrpPending(irp);
        port->held[port->held_count++] = irp;
        unlock_tables();
        return STATUS_PENDING;
    }
    unlock_tables();
    port_answer(port, irp);
    /* Read before the completion, since a completion routine may free or reuse the IRP and its
       status is then no longer there to return. */
    status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

/* ---- Test face ---- */

static PDRIVER_OBJECT new_driver(void)
{
    /* Driver object and extension share one allocation, so kd_reset can release both with a single
       free. */
    PDRIVER_OBJECT d = (PDRIVER_OBJECT)calloc(1, sizeof(DRIVER_OBJECT) + sizeof(DRIVER_EXTENSION));
    d->Type = IO_TYPE_DRIVER;
    d->DriverExtension = (PDRIVER_EXTENSION)(d + 1);
    d->DriverExtension->DriverObject = d;
    return d;
}

/* Brings the double back to its starting state and must run before its first use, as it also
   creates the port driver. It takes no lock, so no other test thread may be inside the double.
   Requests still open are freed, and their KdRequest pointers must not be used again. */
void kd_reset(void)
{
    size_t i;
    for (i = 0; i < kd.request_count; i++) {
        free(kd.requests[i]->irp);
        free(kd.requests[i]->system_buffer);
        free(kd.requests[i]->srb);
        free(kd.requests[i]->mdl);
        free(kd.requests[i]);
    }
    free(kd.requests);
    for (i = 0; i < kd.device_count; i++) {
        /* Port logs have to go while kd.port_driver is still set, because port_of recognises a
           port by comparing with it. */
        PortExt *port = port_of(kd.devices[i]);
        if (port)
            free(port->log);
    }
    free(kd.devices);
    for (i = 0; i < kd.pool_live; i++)
        free(kd.pool[i].p);
    for (i = 0; i < POOL_QUARANTINE; i++)
        free(kd.freed[i].p);
    /* Live and buried device objects stay allocated: a test may still hold a pointer. */
    free(kd.driver);
    free(kd.port_driver);
    memset(&kd, 0, sizeof kd);
    memset(poison_block, 0, sizeof poison_block);
    interface_strings = 0;
    wait_hook = NULL;
    wait_hook_context = NULL;
    /* After the clearing above the value would be 0, which means that the next allocation fails;
       -1 switches the countdown off. */
    kd.pool_fail_after = -1;
    /* These two are per thread, so just the calling thread is reset. Other test threads keep their
       own values. */
    tls_irql = PASSIVE_LEVEL;
    tls_spin_locks = 0;
    kd.port_driver = new_driver();
    for (i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; i++)
        kd.port_driver->MajorFunction[i] = port_dispatch;
}

int32_t kd_load_driver(const wchar_t *service_path)
{
    UNICODE_STRING path;
    /* Expects a kd_reset before it, which frees the previous driver object. The driver gets a
       string that borrows service_path. */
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
    size_t n;
    lock_tables();
    n = kd.device_count;
    unlock_tables();
    return n;
}

uint32_t kd_device_type(KdDevice *d) { return ((PDEVICE_OBJECT)d)->DeviceType; }
uint32_t kd_device_flags(KdDevice *d) { return ((PDEVICE_OBJECT)d)->Flags; }
uint32_t kd_device_characteristics(KdDevice *d) { return ((PDEVICE_OBJECT)d)->Characteristics; }
void *kd_device_extension(KdDevice *d) { return ((PDEVICE_OBJECT)d)->DeviceExtension; }
KdDevice *kd_attached(KdDevice *d) { return (KdDevice *)((PDEVICE_OBJECT)d)->AttachedDevice; }

size_t kd_pool_outstanding(void)
{
    size_t n;
    lock_tables();
    n = kd.pool_live + (size_t)interface_strings;
    unlock_tables();
    return n;
}

size_t kd_pool_bad_tags(void)
{
    return kd.pool_bad_tags;
}

size_t kd_pool_allocations(void) { return kd.pool_total; }

size_t kd_open_handles(void)
{
    size_t i, n = 0;
    /* live is 0 or 1, so the sum is the number of open handles. */
    for (i = 0; i < MAX_HANDLES; i++)
        n += kd.handles[i].live;
    return n;
}

size_t kd_violations(void)
{
    size_t i;
    lock_tables();
    /* Looks through the quarantine first, so a late write into freed pool is found even if its
       block has not been pushed out yet. A test should call this before it reads the texts with
       kd_violation. */
    for (i = 0; i < POOL_QUARANTINE; i++)
        if (kd.freed[i].p && !freed_intact(&kd.freed[i])) {
            /* Reported once: the block is let go. */
            free(kd.freed[i].p);
            /* Cleared before the lock is released for the report, so neither a later pass nor an
               ExFreePoolWithTag in another thread frees the block again. */
            kd.freed[i].p = NULL;
            unlock_tables();
            violation("pool written after it was freed");
            lock_tables();
        }
    unlock_tables();
    return (size_t)kd.violation_count;
}
const char *kd_violation(size_t i) { return i < (size_t)kd.violation_count && i < MAX_VIOLATIONS ? kd.violations[i] : ""; }
size_t kd_power_starts(void) { return kd.power_starts; }
void kd_set_counter(uint64_t value) { __atomic_store_n(&kd.counter, value, __ATOMIC_SEQ_CST); }
void kd_set_wait_hook(void (*hook)(void *), void *context)
{
    /* Called by KeWaitForSingleObject, in the waiting thread, when an event is not set. It stays
       in place until it is replaced or the double is reset. */
    wait_hook = hook;
    wait_hook_context = context;
}
size_t kd_event_waits(void) { return kd.waits; }
void kd_fail(int what, int on) { kd.fail[what] = on; }
void kd_fail_pool_after(long n) { kd.pool_fail_after = n; }
/* Applies to the calling thread alone. The test has to put PASSIVE_LEVEL back, or the calls that
   follow are recorded as violations. */
void kd_set_irql(uint8_t irql) { tls_irql = irql; }
int kd_device_alive(KdDevice *d) { return device_alive((PDEVICE_OBJECT)d); }

KdDevice *kd_create_port(const KdResponder *responder, void *context)
{
    PDEVICE_OBJECT d;
    PortExt *port;
    if (!NT_SUCCESS(IoCreateDevice(kd.port_driver, sizeof(PortExt), NULL, FILE_DEVICE_CD_ROM, 0, FALSE, &d)))
        return NULL;
    port = (PortExt *)d->DeviceExtension;
    /* The structure is copied, so the caller's need not stay. Without a responder, commands end
       with the zeroed outcome: SCSI status 0 and no data transferred. */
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

/* Affects requests that arrive from now on. Those already held stay so until kd_port_complete,
   even when the switch is turned off. */
void kd_port_set_pending(KdDevice *port, int on) { port_of((PDEVICE_OBJECT)port)->pending = on; }
void kd_port_set_gone_on_remove(KdDevice *port, int on) { port_of((PDEVICE_OBJECT)port)->gone_on_remove = on; }

size_t kd_port_complete(KdDevice *device)
{
    PortExt *port = port_of((PDEVICE_OBJECT)device);
    PIRP held[MAX_HELD];
    size_t i, n;
    /* The list is copied and emptied before anything is completed. A completion routine may send a
       new request down to this port, which takes the table lock and may be held in turn; it then
       waits for the next call and is not part of the number returned. */
    lock_tables();
    n = port->held_count;
    memcpy(held, port->held, n * sizeof held[0]);
    port->held_count = 0;
    unlock_tables();
    for (i = 0; i < n; i++) {
        port_answer(port, held[i]);
        IoCompleteRequest(held[i], IO_NO_INCREMENT);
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
    /* Entries are added and not replaced, and a query returns the first match, so a name should be
       set once per port. The caller keeps within 32 values, 63 characters for each name and 64
       bytes of data. */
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

void kd_registry_machine_set(const wchar_t *path, const wchar_t *value, uint32_t type, const void *data,
                             uint32_t length)
{
    RegValue *r = NULL;
    size_t i;
    for (i = 0; i < kd.machine.reg_count && !r; i++)
        if (_wcsicmp(kd.machine.reg[i].subkey, path) == 0 && _wcsicmp(kd.machine.reg[i].name, value ? value : L"") == 0)
            r = &kd.machine.reg[i];  /* a new value replaces the old */
    if (!r)
        r = &kd.machine.reg[kd.machine.reg_count++];
    /* Copies at most 63 characters. The 64th is zero from kd_reset and is not written here, so the
       text stays terminated. */
    wcsncpy(r->subkey, path, 63);
    wcsncpy(r->name, value ? value : L"", 63);
    r->type = type;
    r->length = length;
    if (data)
        memcpy(r->data, data, length);
}

void *kd_process(const char *image)
{
    size_t i;
    /* The same image name gives the same pointer each time, so a driver that compares processes by
       address sees one process. */
    for (i = 0; i < kd.process_count; i++)
        if (strcmp(kd.processes[i].image, image) == 0)
            return kd.processes[i].image;
    if (kd.process_count == 8)
        return NULL;
    /* As the kernel keeps it: 15 characters, terminated only when shorter. */
    memset(kd.processes[kd.process_count].image, 0, 16);
    strncpy(kd.processes[kd.process_count].image, image, 15);
    return kd.processes[kd.process_count++].image;
}

void kd_set_current_process(void *process) { kd.current = (PEPROCESS)process; }
void kd_set_requestor(void *process) { kd.requestor = (PEPROCESS)process; }

void kd_registry_device_key(KdDevice *physical, int present) { port_of((PDEVICE_OBJECT)physical)->device_key = present; }

void kd_set_property(KdDevice *physical, uint32_t property, const void *data, uint32_t length)
{
    PortExt *port = port_of((PDEVICE_OBJECT)physical);
    /* Added behind the earlier ones, and IoGetDeviceProperty returns the first match. A port has
       room for 16 properties of up to 128 bytes, which the caller must respect. */
    port->props[port->prop_count].id = property;
    port->props[port->prop_count].length = length;
    memcpy(port->props[port->prop_count].data, data, length);
    port->prop_count++;
}

size_t kd_port_log_count(KdDevice *port) { return port_of((PDEVICE_OBJECT)port)->log_count; }
/* The pointer is valid until the port receives another request, because the log may then move to
   larger memory. i must be below kd_port_log_count. */
const KdPortRecord *kd_port_log(KdDevice *port, size_t i) { return &port_of((PDEVICE_OBJECT)port)->log[i]; }

static KdRequest *new_request(PDEVICE_OBJECT device)
{
    KdRequest *r = (KdRequest *)calloc(1, sizeof *r);
    /* Taken from the device the request is sent to, so that should be the top of the stack. With
       the size of a lower device the upper drivers would have no locations. */
    CCHAR n = device->StackSize;
    PIRP irp = (PIRP)calloc(1, sizeof(IRP) + n * sizeof(IO_STACK_LOCATION));
    irp->Type = IO_TYPE_IRP;
    irp->StackCount = n;
    /* One above the top location, as IofCallDriver steps down before it enters the driver: with
       three locations the IRP starts at 4 and the top driver sees 3. */
    irp->CurrentLocation = (CCHAR)(n + 1);
    irp->Tail.Overlay.CurrentStackLocation = (PIO_STACK_LOCATION)(irp + 1) + n;
    irp->RequestorMode = KernelMode;
    /* A driver that completes the request without setting a status leaves this in place, and
       IofCompleteRequest reports it. */
    irp->IoStatus.Status = STATUS_PENDING;
    r->irp = irp;
    r->process = kd.requestor;
    r->thread = GetCurrentThreadId();
    lock_tables();
    if (kd.request_count == kd.request_cap) {
        kd.request_cap = kd.request_cap ? kd.request_cap * 2 : 64;
        kd.requests = (KdRequest **)realloc(kd.requests, kd.request_cap * sizeof *kd.requests);
    }
    /* The request is listed before it is sent, so IofCallDriver and IofCompleteRequest can find it
       by its IRP from the first call on. */
    kd.requests[kd.request_count++] = r;
    unlock_tables();
    return r;
}

static void start(KdRequest *r, PDEVICE_OBJECT device)
{
    NTSTATUS status = IoCallDriver(device, r->irp);
    /* If the dispatch routine did not return STATUS_PENDING, the request must be complete by now
       and with the very status that was returned. After STATUS_PENDING neither is demanded, since
       completion may come earlier or later. */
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
    /* One buffer serves both directions, as in buffered I/O. The part behind the input is filled
       with 0xCC: with 8 bytes in and 32 out, bytes 8 to 31 carry the pattern, so output the driver
       counted but did not write is visible to the test. */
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
            /* An MDL made by hand: the address is split into its 4 KB page and the offset in it,
               so 0x12345 becomes 0x12000 and 0x345. MmMapLockedPagesSpecifyCache adds the two
               again. */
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
    /* With no_mdl the driver and port_srb have to use DataBuffer directly. Data and sense buffers
       stay the caller's and must live until the request has ended. */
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
    /* Also the place where the request's memory goes, so r must not be used after this call. An
       unfinished request is reported and then released like any other. */
    if (!r->done)
        violation("request ended before it completed");
    for (i = 0; i < 16 && i < (size_t)r->irp->StackCount; i++) {
        PIO_STACK_LOCATION sp = (PIO_STACK_LOCATION)(r->irp + 1) + i;
        /* A location the request did not reach has no returned status to compare. For the others,
           the pending mark and a returned STATUS_PENDING must go together, whichever of the two
           came first. */
        if (!r->location_returned[i])
            continue;
        if (r->location_status[i] == STATUS_PENDING && !(sp->Control & SL_PENDING_RETURNED))
            violation("STATUS_PENDING returned without IoMarkIrpPending");
        else if (r->location_status[i] != STATUS_PENDING && (sp->Control & SL_PENDING_RETURNED))
            violation("IoMarkIrpPending and then a status other than STATUS_PENDING returned");
    }
    result->status = r->irp->IoStatus.Status;
    result->information = r->irp->IoStatus.Information;
    result->returned_pending = r->returned_pending;
    result->pending_marked = r->irp->PendingReturned;
    /* Follows the I/O manager for buffered requests: Information bytes go back unless the status
       is an error. A warning such as STATUS_BUFFER_OVERFLOW still delivers its partial data. The
       copy is limited to the caller's buffer even if the driver claims more. */
    if (r->out && r->system_buffer && r->irp->IoStatus.Information && !NT_ERROR(r->irp->IoStatus.Status)) {
        ULONG_PTR n = r->irp->IoStatus.Information;
        memcpy(r->out, r->system_buffer, n < r->out_length ? n : r->out_length);
    }
    if (srb && r->srb) {
        srb->srb_status = r->srb->SrbStatus;
        srb->scsi_status = r->srb->ScsiStatus;
        srb->data_length = r->srb->DataTransferLength;
    }
    /* The request leaves the table before its memory is freed, since the scans in request_of,
       delete_device and requests_running_elsewhere follow the pointers they find there. */
    lock_tables();
    for (i = 0; i < kd.request_count; i++)
        if (kd.requests[i] == r) {
            kd.requests[i] = kd.requests[--kd.request_count];
            break;
        }
    unlock_tables();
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
    /* Begins and ends in one step as a user-mode caller, so the driver must complete the request
       before the call returns. With a port that holds its requests, use kd_ioctl_begin and
       kd_port_complete instead. */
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

/* ---- Rule breaks the double must see ---- */

static NTSTATUS NTAPI rule_pending_unmarked(PDEVICE_OBJECT device, PIRP irp)
{
    (void)device;
    (void)irp;
    /* Breaks the rule on purpose and leaves the IRP open; rule_pending_without_mark completes it.
       Other rule cases use this routine just as a filler for a device that receives no requests. */
    return STATUS_PENDING;
}

static NTSTATUS NTAPI rule_marked_not_pending(PDEVICE_OBJECT device, PIRP irp)
{
    (void)device;
    IoMarkIrpPending(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

static PDEVICE_OBJECT rule_device(PDRIVER_DISPATCH dispatch)
{
    /* Each rule device gets a driver object of its own, with the same routine for every major
       function. The extension is exactly one remove lock, which the lock cases use. */
    PDRIVER_OBJECT driver = new_driver();
    PDEVICE_OBJECT d = NULL;
    size_t i;
    for (i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; i++)
        driver->MajorFunction[i] = dispatch;
    IoCreateDevice(driver, sizeof(IO_REMOVE_LOCK), NULL, FILE_DEVICE_CD_ROM, 0, FALSE, &d);
    return d;
}

static void rule_paged_pool_at_dispatch(void)
{
    void *p;
    tls_irql = DISPATCH_LEVEL;
    p = ExAllocatePoolWithTag(PagedPool, 16, NXP_POOL_TAG_VALUE);
    /* The level is restored before the free, so the allocation is the one violation this case
       produces. */
    tls_irql = PASSIVE_LEVEL;
    ExFreePoolWithTag(p, NXP_POOL_TAG_VALUE);
}

static void rule_registry_under_spin_lock(void)
{
    KSPIN_LOCK lock = 0;
    KIRQL irql;
    HANDLE key;
    OBJECT_ATTRIBUTES attributes;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, L"Classpnp");
    InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE, NULL, NULL);
    KeAcquireSpinLock(&lock, &irql);
    /* The open finds no such key, and its result does not matter: the check of the IRQL comes
       before the lookup. */
    ZwOpenKey(&key, KEY_READ, &attributes);
    KeReleaseSpinLock(&lock, irql);
}

static void rule_property_at_dispatch(void)
{
    KdDevice *port = kd_create_port(NULL, NULL);
    ULONG result;
    UCHAR data[8];
    tls_irql = DISPATCH_LEVEL;
    IoGetDeviceProperty((PDEVICE_OBJECT)port, DevicePropertyDeviceDescription, sizeof data, data, &result);
    tls_irql = PASSIVE_LEVEL;
}

static void rule_wait_under_spin_lock(void)
{
    PDEVICE_OBJECT d = rule_device(rule_pending_unmarked);
    PIO_REMOVE_LOCK lock = (PIO_REMOVE_LOCK)d->DeviceExtension;
    KSPIN_LOCK spin = 0;
    KIRQL irql;
    IoInitializeRemoveLock(lock, NXP_POOL_TAG_VALUE, 0, 0);
    IoAcquireRemoveLock(lock, d);
    KeAcquireSpinLock(&spin, &irql);
    /* The caller and the device hold the sole two references, so the count drops from 2 to 0 and
       the call returns without waiting. What is left is the violation for the raised IRQL. */
    IoReleaseRemoveLockAndWait(lock, d);
    KeReleaseSpinLock(&spin, irql);
}

static void rule_pending_without_mark(void)
{
    KdRequest *r = kd_major_begin((KdDevice *)rule_device(rule_pending_unmarked), KD_MJ_READ, 0, NULL, 0);
    KdResult result;
    /* new_request starts the IRP with STATUS_PENDING, and completing it like that would be a
       second violation next to the one this case is about. */
    r->irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(r->irp, IO_NO_INCREMENT);
    kd_request_end(r, &result, NULL);
}

static void rule_mark_without_pending(void)
{
    KdResult result;
    kd_request_end(kd_major_begin((KdDevice *)rule_device(rule_marked_not_pending), KD_MJ_READ, 0, NULL, 0),
                   &result, NULL);
}

static void rule_remove_lock_other_tag(void)
{
    PDEVICE_OBJECT d = rule_device(rule_pending_unmarked);
    PIO_REMOVE_LOCK lock = (PIO_REMOVE_LOCK)d->DeviceExtension;
    /* Just the addresses are used, as two tags that are certain to differ. */
    int a, b;
    IoInitializeRemoveLock(lock, NXP_POOL_TAG_VALUE, 0, 0);
    IoAcquireRemoveLock(lock, &a);
    IoReleaseRemoveLock(lock, &b);
}

static void rule_property_of_deleted_device(void)
{
    PDEVICE_OBJECT d = rule_device(rule_pending_unmarked);
    ULONG result;
    UCHAR data[8];
    IoDeleteDevice(d);
    /* The pointer can still be judged, because bury keeps the memory and its DEVICE_DEAD mark in
       the quarantine. */
    IoGetDeviceProperty(d, DevicePropertyDeviceDescription, sizeof data, data, &result);
}

static void rule_remove_lock_of_deleted_device(void)
{
    PDEVICE_OBJECT d = rule_device(rule_pending_unmarked);
    PIO_REMOVE_LOCK lock = (PIO_REMOVE_LOCK)d->DeviceExtension;
    IoInitializeRemoveLock(lock, NXP_POOL_TAG_VALUE, 0, 0);
    IoDeleteDevice(d);
    /* The lock's memory is poisoned by now, so lock_buried recognises it and the acquisition is
       refused. */
    IoAcquireRemoveLock(lock, d);
}

static void rule_wait_nothing_sets(void)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    /* Ends with a violation instead of hanging provided that no wait hook sets the event and no
       other thread has a request running, which is the state right after kd_reset. */
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
}

static void rule_pool_written_after_free(void)
{
    UCHAR *p = (UCHAR *)ExAllocatePoolWithTag(NonPagedPool, 16, NXP_POOL_TAG_VALUE);
    ExFreePoolWithTag(p, NXP_POOL_TAG_VALUE);
    p[3] = 1;  /* still allocated in the quarantine, so the test itself stays sound */
}

/* expected is a piece of the violation text, not always the whole of it: "tag that holds none"
   stands for the longer message from tag_give. Changing the wording of a violation means changing
   it here too. */
static const struct {
    const char *name;
    const char *expected;
    void (*run)(void);
} rule_cases[] = {
    {"wait on an event nothing sets", "wait on an event that nothing sets", rule_wait_nothing_sets},
    {"pool written after free", "pool written after it was freed", rule_pool_written_after_free},
    {"paged pool at DISPATCH_LEVEL", "paged pool allocation at IRQL 2", rule_paged_pool_at_dispatch},
    {"registry under a spin lock", "ZwOpenKey at IRQL 2", rule_registry_under_spin_lock},
    {"device property at DISPATCH_LEVEL", "IoGetDeviceProperty at IRQL 2", rule_property_at_dispatch},
    {"remove-lock wait under a spin lock", "IoReleaseRemoveLockAndWait at IRQL 2", rule_wait_under_spin_lock},
    {"pending without the mark", "STATUS_PENDING returned without IoMarkIrpPending", rule_pending_without_mark},
    {"mark without pending", "IoMarkIrpPending and then a status other", rule_mark_without_pending},
    {"remove lock released with another tag", "tag that holds none", rule_remove_lock_other_tag},
    {"property of a deleted device", "deleted or unknown device object", rule_property_of_deleted_device},
    {"remove lock of a deleted device", "remove lock of a deleted device", rule_remove_lock_of_deleted_device},
};

size_t kd_rule_cases(void) { return sizeof rule_cases / sizeof rule_cases[0]; }

const char *kd_rule_case_run(size_t i, const char **expected)
{
    *expected = rule_cases[i].expected;
    /* Runs on the double as it stands and clears nothing, so the caller resets it before each case
       and then looks for the expected text among the violations. i must be below kd_rule_cases. */
    rule_cases[i].run();
    return rule_cases[i].name;
}
