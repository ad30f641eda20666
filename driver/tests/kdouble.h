/* A user-mode double of the few Windows kernel services the filter driver uses, and the test
   face to drive it: load the driver, create drive stacks over a port device, send requests.
   No DDK types here, so C++ tests can include it. */
#ifndef KDOUBLE_H
#define KDOUBLE_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KdDevice KdDevice; /* a DEVICE_OBJECT */
typedef struct KdRequest KdRequest;

/* ---- The port device's responder: a drive behind the port ---- */
enum { KD_DIR_NONE = 0, KD_DIR_IN = 1, KD_DIR_OUT = 2 };
enum { KD_SRC_PASS_THROUGH = 1, KD_SRC_SRB = 2 };

typedef struct KdScsiCommand {
    const uint8_t *cdb;
    uint32_t cdb_length;
    int direction;
    uint8_t *data;          /* data out to read or room for data in */
    uint32_t data_length;
    uint32_t timeout;       /* seconds */
    int source;             /* KD_SRC_* */
    uint32_t origin_code;   /* pass-through: the control code its sender used */
} KdScsiCommand;

typedef struct KdScsiOutcome {
    uint8_t scsi_status;     /* 0 GOOD, 2 CHECK CONDITION */
    uint32_t data_transferred;
    uint8_t sense[32];
    uint32_t sense_length;
} KdScsiOutcome;

typedef struct KdResponder {
    void (*execute)(void *context, const KdScsiCommand *command, KdScsiOutcome *outcome);
} KdResponder;

/* Request kinds (IRP major and minor functions). */
enum {
    KD_MJ_CREATE = 0x00, KD_MJ_CLOSE = 0x02, KD_MJ_READ = 0x03, KD_MJ_WRITE = 0x04,
    KD_MJ_DEVICE_CONTROL = 0x0E, KD_MJ_SCSI = 0x0F, KD_MJ_SHUTDOWN = 0x10, KD_MJ_POWER = 0x16,
    KD_MJ_PNP = 0x1B,
    KD_MN_START_DEVICE = 0x00, KD_MN_REMOVE_DEVICE = 0x02, KD_MN_SET_POWER = 0x02
};

/* ---- Kernel state ---- */
void kd_reset(void);                /* forgets everything; call before each test */
int32_t kd_load_driver(const wchar_t *service_path);
KdDevice *kd_find_device(const wchar_t *name);          /* by \Device\... name */
const wchar_t *kd_symlink_target(const wchar_t *link);  /* NULL when no such link */
size_t kd_device_count(void);
uint32_t kd_device_type(KdDevice *device);
uint32_t kd_device_flags(KdDevice *device);       /* DO_* */
uint32_t kd_device_characteristics(KdDevice *device);
void *kd_device_extension(KdDevice *device);
KdDevice *kd_attached(KdDevice *device);         /* the device directly above */
size_t kd_pool_outstanding(void);   /* allocations of the driver not yet freed */
size_t kd_pool_bad_tags(void);      /* allocations whose tag is not the driver's */
size_t kd_pool_allocations(void);   /* every allocation made since the reset */
size_t kd_open_handles(void);       /* registry handles not yet closed */
/* Rule breaks the double saw (listed by kd_violation): calls that need PASSIVE_LEVEL made at a
   higher IRQL or holding a spin lock, pending returned without the mark or marked without
   pending, remove-lock releases without a matching acquisition, use of a deleted device. */
size_t kd_violations(void);
const char *kd_violation(size_t index);
size_t kd_power_starts(void);       /* PoStartNextPowerIrp calls */
/* KeQueryPerformanceCounter: a fixed frequency and the value the test sets. */
#define KD_COUNTER_FREQUENCY 3579545u
void kd_set_counter(uint64_t value);
/* Runs when the driver waits for an event that is not signalled (e.g. kd_port_complete of
   the requests it waits for); an event still clear afterwards is a violation, not a hang. */
void kd_set_wait_hook(void (*hook)(void *), void *context);
size_t kd_event_waits(void);        /* event waits that returned signalled */

/* Failure injection. */
enum {
    KD_FAIL_CREATE_DEVICE = 1, KD_FAIL_SYMLINK, KD_FAIL_ATTACH, KD_FAIL_MDL_MAP,
    KD_FAIL_REGISTER_INTERFACE
};
void kd_fail(int what, int on);
void kd_fail_pool_after(long successes); /* the allocation after that many succeeds fails; -1 off */
void kd_set_irql(uint8_t irql);      /* of the calling thread */
int kd_device_alive(KdDevice *device);  /* 0 once deleted */

/* ---- Drive stacks ---- */
KdDevice *kd_create_port(const KdResponder *responder, void *context);
int32_t kd_add_device(KdDevice *physical);     /* the driver's AddDevice */
KdDevice *kd_top(KdDevice *physical);           /* the highest device attached */
void kd_port_set_pending(KdDevice *port, int on); /* hold requests until kd_port_complete */
/* The drive vanishes with its removal: the port device is deleted once removed and detached. */
void kd_port_set_gone_on_remove(KdDevice *port, int on);
size_t kd_port_complete(KdDevice *port);        /* completes the held requests, returns how many */
void kd_port_set_other_status(KdDevice *port, int32_t status, uint32_t information);
/* Registry and properties of a physical device. */
void kd_registry_set(KdDevice *physical, const wchar_t *subkey, const wchar_t *value, uint32_t type,
                     const void *data, uint32_t length);
void kd_registry_device_key(KdDevice *physical, int present);
/* A key by absolute path ("\\REGISTRY\\MACHINE\\..."); value NULL makes the key alone. */
void kd_registry_machine_set(const wchar_t *path, const wchar_t *value, uint32_t type, const void *data,
                             uint32_t length);
/* Processes by image name; the current one, and the requestor of requests begun from now on
   (NULL: none, as for requests the kernel itself makes). */
void *kd_process(const char *image);
void kd_set_current_process(void *process);
void kd_set_requestor(void *process);
void kd_set_property(KdDevice *physical, uint32_t property, const void *data, uint32_t length);

typedef struct KdPortRecord {
    uint8_t major, minor;
    uint32_t code;          /* device control */
    uint32_t in_length, out_length;
    uint8_t in_bytes[96];   /* first bytes of the system buffer as it arrived */
    uint8_t srb_function;
    uint8_t cdb[16];
    uint32_t cdb_length;
} KdPortRecord;
size_t kd_port_log_count(KdDevice *port);
const KdPortRecord *kd_port_log(KdDevice *port, size_t index);

/* ---- Requests ---- */
typedef struct KdResult {
    int32_t status;
    uint64_t information;
    int returned_pending;   /* the dispatch returned STATUS_PENDING */
    int pending_marked;     /* the request came back marked pending to its sender */
} KdResult;

/* Buffered device control. The output is copied back on completion (at most out_length). */
KdRequest *kd_ioctl_begin(KdDevice *device, uint32_t code, const void *in, uint32_t in_length, void *out,
                          uint32_t out_length, int kernel_mode);
KdRequest *kd_major_begin(KdDevice *device, uint8_t major, uint8_t minor, void *buffer, uint32_t length);

typedef struct KdSrbSpec {
    uint8_t function;
    const uint8_t *cdb;
    uint32_t cdb_length;
    void *data;
    uint32_t data_length;
    int direction;          /* KD_DIR_* */
    void *sense;
    uint32_t sense_length;
    int no_mdl;             /* send without an MDL */
} KdSrbSpec;
typedef struct KdSrbState {
    uint8_t srb_status;
    uint8_t scsi_status;
    uint32_t data_length;
} KdSrbState;
KdRequest *kd_srb_begin(KdDevice *device, const KdSrbSpec *desc);

int kd_request_done(const KdRequest *request);
void kd_request_set_process(KdRequest *request, void *process);
/* Finishes a completed request: fills result (and srb, for SRB requests) and frees it. */
void kd_request_end(KdRequest *request, KdResult *result, KdSrbState *srb);

/* Whole round trips for the common case. */
KdResult kd_ioctl(KdDevice *device, uint32_t code, const void *in, uint32_t in_length, void *out,
                  uint32_t out_length);
KdResult kd_srb(KdDevice *device, const KdSrbSpec *desc, KdSrbState *srb);
KdResult kd_major(KdDevice *device, uint8_t major, uint8_t minor);

/* Deliberate rule breaks, to show the double sees them: runs case i (after kd_reset) and
   returns its name; expected receives a part of the violation text it must leave. */
size_t kd_rule_cases(void);
const char *kd_rule_case_run(size_t i, const char **expected);

#ifdef __cplusplus
}
#endif

#endif
