/*
 * Decides what a drive filter does with a request, working on plain memory passed in by its
 * caller. Requests are sorted by control code; the drive functions then work on one NxpFilterCore
 * or on the shared NxpGlobal, which holds the device list, hide states, mode flags and trace
 * counts. The list functions take no lock themselves, while hide states and mode flags change
 * through atomics. NxpHideDrive and NxpReleaseDrive store a hide state, and the reply functions
 * move it on as the change is reported. For tracing, NxpTraceAllocate takes space,
 * NxpTraceWriteStart fills it, and NxpTraceRecordIntact tells whether NxpTraceWriteEnd may still
 * complete it.
 */
#include "nxp_logic.h"

#include "crc16_ccitt.h"
#include "nexrapol_ioctl.h"

/* Reading byte by byte works at any alignment, which matters because the offsets used on disc
   blocks and caller buffers need not be aligned. The caller must make sure that two bytes are
   readable. */
uint16_t NxpGetLe16(const uint8_t *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

uint32_t NxpGetLe32(const uint8_t *p)
{
    /* Each byte is widened before its shift: a plain uint8_t promotes to signed int, and a top
       byte of 80h or more shifted by 24 would overflow it. */
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void NxpPutLe32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* Matched on all 32 bits, so a code with the right function but other access or method bits is not
   an alias and ends up as NXP_CODE_OWN_UNKNOWN. */
static const uint32_t alias_codes[] = {
    IOCTL_NEXRAPOL_SCSI_PASS_THROUGH,        IOCTL_NEXRAPOL_SCSI_MINIPORT,
    IOCTL_NEXRAPOL_SCSI_PASS_THROUGH_DIRECT, IOCTL_NEXRAPOL_IDE_PASS_THROUGH,
    IOCTL_NEXRAPOL_SCSI_GET_INQUIRY_DATA,    IOCTL_NEXRAPOL_SCSI_GET_CAPABILITIES,
    IOCTL_NEXRAPOL_SCSI_GET_ADDRESS,         IOCTL_NEXRAPOL_SCSI_RESCAN_BUS,
    IOCTL_NEXRAPOL_SCSI_GET_DUMP_POINTERS,   IOCTL_NEXRAPOL_SCSI_FREE_DUMP_POINTERS,
};

int NxpClassifyDriveCode(uint32_t code)
{
    /* The upper half of a control code is its device type. Codes of type 4 and of foreign types
       are settled here, before the alias table is searched. */
    uint32_t type = code >> 16;
    unsigned i;
    if (type == 4u)
        return NXP_CODE_STANDARD;
    if (type != NEXRAPOL_DEVICE_TYPE)
        return NXP_CODE_OTHER;
    for (i = 0; i < sizeof alias_codes / sizeof alias_codes[0]; i++)
        if (alias_codes[i] == code)
            return NXP_CODE_ALIAS;
    switch (code) {
    case IOCTL_NEXRAPOL_SET_DRIVE_LETTER:
    case IOCTL_NEXRAPOL_GET_DRIVE_LETTER:
    case IOCTL_NEXRAPOL_SET_EJECT_MONITOR:
    case IOCTL_NEXRAPOL_GET_EJECT_REQUEST:
    case IOCTL_NEXRAPOL_GET_DETECTION_MODE:
        return NXP_CODE_PRIVATE;
    default:
        return NXP_CODE_OWN_UNKNOWN;
    }
}

uint32_t NxpAliasToStandard(uint32_t code)
{
    /* Keeping the low 16 bits preserves access, function and method while the device type is
       replaced. An alias whose low half is D004h becomes 0004D004h, which NxpIsPassThroughCode
       recognises. */
    return (code & 0xFFFFu) | 0x40000u;
}

int NxpIsPassThroughCode(uint32_t standard_code)
{
    return standard_code == NXP_IOCTL_SCSI_PASS_THROUGH ||
           standard_code == NXP_IOCTL_SCSI_PASS_THROUGH_DIRECT;
}

unsigned NxpHideIndex(uint8_t letter)
{
    /* 'A' gives 1, 'C' gives 3 and 'Z' gives 26. Anything else, including 0 and lower-case
       letters, shares slot 0, which the hide codes cannot change because drive_number refuses 0. */
    return (letter >= 'A' && letter <= 'Z') ? (unsigned)(letter - 'A' + 1) : 0u;
}

/* ---- Filter list ---- */

void NxpGlobalInit(NxpGlobal *g)
{
    __builtin_memset(g, 0, sizeof *g);
    /* An empty list is a head that points to itself. Zeroed links would not do: the walks compare
       with the head to find the end, and NxpListAdd writes through head->Flink. */
    g->FilterList.Flink = g->FilterList.Blink = &g->FilterList;
}

uint8_t NxpListAdd(NxpGlobal *g, NxpFilterCore *dev)
{
    NxpLink *head = &g->FilterList;
    /* The new entry's own links are set first, while head->Flink still names the old first entry.
       Inserting at the head makes Blink lead from oldest to newest, the direction in which the
       walks and the numbering go. */
    dev->Link.Flink = head->Flink;
    dev->Link.Blink = head;
    head->Flink->Blink = &dev->Link;
    head->Flink = &dev->Link;
    /* The count before the increment becomes the number: with devices 0 and 1 present, the new one
       gets 2. This is also free during tracing, since removed devices stay in the count until
       tracing is settled. */
    dev->DeviceNumber = __atomic_fetch_add(&g->DeviceCount, 1, __ATOMIC_SEQ_CST);
    return dev->DeviceNumber;
}

/* Searches for the entry instead of trusting its links, so a device that is not in the list leaves
   the links and counts unchanged and gives 0. */
int NxpListRemove(NxpGlobal *g, NxpFilterCore *dev)
{
    NxpLink *head = &g->FilterList;
    NxpLink *e = head->Blink;
    unsigned walked = 0;
    while (e != head && walked < NXP_MAX_DEVICES && walked < g->DeviceCount) {
        if (e == &dev->Link) {
            e->Blink->Flink = e->Flink;
            e->Flink->Blink = e->Blink;
            /* Pointing the removed entry at itself keeps it from holding links into the list. */
            e->Flink = e->Blink = e;
            /* During tracing the count and the remaining numbers stay as they are, because records
               already written carry device numbers. Removing device 1 of 0, 1, 2 then leaves 0 and
               2 with a count of 3; without tracing the count drops to 2 and device 2 becomes 1.
               NxpTraceSettleRemovals does the postponed part. */
            if (g->TracingActive)
                __atomic_fetch_add(&g->RemovedWhileTracing, 1, __ATOMIC_SEQ_CST);
            else
                __atomic_fetch_sub(&g->DeviceCount, 1, __ATOMIC_SEQ_CST);
            if (!g->TracingActive)
                NxpListRenumber(g);
            return 1;
        }
        e = e->Blink;
        walked++;
    }
    return 0;
}

void NxpListRenumber(NxpGlobal *g)
{
    /* Starts at the oldest entry, so devices keep their relative order and gaps in the numbers
       close. The casts from link to device here and in the other walks rely on Link being the
       first member of NxpFilterCore. */
    NxpLink *head = &g->FilterList;
    NxpLink *e = head->Blink;
    unsigned n = 0;
    while (e != head && n < NXP_MAX_DEVICES) {
        ((NxpFilterCore *)e)->DeviceNumber = (uint8_t)n;
        e = e->Blink;
        n++;
    }
}

/* Compares stored numbers, not positions, because the two differ after a removal during tracing.
   Gives NULL for a number that no listed device has. */
NxpFilterCore *NxpListFindNumber(const NxpGlobal *g, uint8_t number)
{
    const NxpLink *head = &g->FilterList;
    NxpLink *e = head->Blink;
    unsigned walked = 0;
    while (e != head && walked < NXP_MAX_DEVICES && walked < g->DeviceCount) {
        if (((NxpFilterCore *)e)->DeviceNumber == number)
            return (NxpFilterCore *)e;
        e = e->Blink;
        walked++;
    }
    return NULL;
}

/* ---- Drive-handle private codes ---- */

int32_t NxpSetDriveLetter(NxpFilterCore *dev, const uint8_t *buf, uint32_t in_len)
{
    /* Only upper-case letters are accepted, and a refused call keeps the earlier letter. There is
       no value here that clears the letter. */
    if (!buf || in_len < 1 || buf[0] < 'A' || buf[0] > 'Z')
        return NXP_STATUS_UNSUCCESSFUL;
    dev->DriveLetter = buf[0];
    return NXP_STATUS_SUCCESS;
}

int32_t NxpGetDriveLetter(const NxpFilterCore *dev, uint8_t *buf, uint32_t out_len, uint32_t *info)
{
    if (!buf || out_len < 1)
        return NXP_STATUS_UNSUCCESSFUL;
    buf[0] = dev->DriveLetter;
    *info = 1;
    return NXP_STATUS_SUCCESS;
}

int32_t NxpSetEjectMonitor(NxpFilterCore *dev, const uint8_t *buf, uint32_t in_len)
{
    /* The latch is cleared even when no buffer comes with the request, so an eject press seen
       before this call is not reported under the new setting. Without an input byte the monitor
       setting itself stays. */
    dev->EjectLatch = 0;
    if (buf && in_len >= 1)
        dev->EjectMonitor = buf[0];
    return NXP_STATUS_SUCCESS;
}

int32_t NxpGetEjectRequest(NxpFilterCore *dev, uint8_t *buf, uint32_t out_len, uint32_t *info)
{
    /* Without room for the answer the latch is kept for the next read. */
    if (!buf || out_len < 1)
        return NXP_STATUS_UNSUCCESSFUL;
    /* Reading consumes the event: the latch is copied out and then cleared, so one press is
       reported to one reader. */
    buf[0] = dev->EjectLatch;
    dev->EjectLatch = 0;
    *info = 1;
    return NXP_STATUS_SUCCESS;
}

/* ---- Control-device hide codes ---- */

static int drive_number(const uint8_t *buf, uint32_t in_len, uint32_t *number)
{
    if (!buf || in_len < 4)
        return 0;
    *number = NxpGetLe32(buf);
    /* The number is 32-bit little-endian, 1 for A to 26 for Z. The bounds keep it inside
       HideStates and away from slot 0; when this returns 0 the callers must not use *number. */
    return *number >= 1 && *number <= 26;
}

/* A short buffer or a number out of range changes nothing and still gives success, so the status
   does not tell the caller whether a drive was affected; NxpQueryDriveState shows the state. */
int32_t NxpHideDrive(NxpGlobal *g, const uint8_t *buf, uint32_t in_len)
{
    uint32_t n;
    if (drive_number(buf, in_len, &n))
        __atomic_store_n(&g->HideStates[n], NXP_HIDE_REQUESTED, __ATOMIC_SEQ_CST);
    return NXP_STATUS_SUCCESS;
}

/* Stores the releasing state whatever the state was before. The drive becomes normal later, once a
   reply has reported the medium as back or NxpEndRelease ends the wait. */
int32_t NxpReleaseDrive(NxpGlobal *g, const uint8_t *buf, uint32_t in_len)
{
    uint32_t n;
    if (drive_number(buf, in_len, &n))
        __atomic_store_n(&g->HideStates[n], NXP_HIDE_RELEASING, __ATOMIC_SEQ_CST);
    return NXP_STATUS_SUCCESS;
}

int32_t NxpQueryDriveState(const NxpGlobal *g, uint8_t *buf, uint32_t in_len, uint32_t out_len,
                           uint32_t *info)
{
    uint32_t n;
    if (!buf || out_len < 1)
        return NXP_STATUS_UNSUCCESSFUL;
    /* The state table has 27 slots; a number outside 1-26 must not index it. */
    if (!drive_number(buf, in_len, &n))
        return NXP_STATUS_INVALID_PARAMETER;
    /* Input and output share the buffer, so the drive number has to be read before its first byte
       is overwritten with the state. */
    buf[0] = __atomic_load_n(&g->HideStates[n], __ATOMIC_SEQ_CST);
    *info = 1;
    return NXP_STATUS_SUCCESS;
}

int32_t NxpSetAntiDla(NxpGlobal *g, const uint8_t *buf, uint32_t in_len)
{
    if (!buf || in_len < 1)
        return NXP_STATUS_UNSUCCESSFUL;
    /* 1 on, 0 off, any other value changes nothing. */
    if (buf[0] == 1)
        __atomic_fetch_or(&g->ModeFlags, NXP_MODE_ANTIDLA, __ATOMIC_SEQ_CST);
    else if (buf[0] == 0)
        __atomic_fetch_and(&g->ModeFlags, ~NXP_MODE_ANTIDLA, __ATOMIC_SEQ_CST);
    return NXP_STATUS_SUCCESS;
}

int32_t NxpGetDeviceCount(const NxpGlobal *g, uint8_t *buf, uint32_t out_len, uint32_t *info)
{
    if (!buf || out_len < 1)
        return NXP_STATUS_UNSUCCESSFUL;
    /* During tracing this count still includes the devices removed since it started. */
    buf[0] = g->DeviceCount;
    *info = 1;
    return NXP_STATUS_SUCCESS;
}

/* ---- Pass-through records ---- */

int32_t NxpCheckPassThrough(const uint8_t *buf, uint32_t in_len, uint32_t out_len, int direct)
{
    uint32_t cdb_length, sense_length, data_length;
    uint64_t end;
    /* The minimum length is tested first, since the fields read below all lie within these 44
       bytes. The record must also state exactly that length. */
    if (!buf || in_len < NXP_SPT_SIZE || NxpGetLe16(buf + NXP_SPT_LENGTH) != NXP_SPT_SIZE)
        return NXP_STATUS_INVALID_PARAMETER;
    cdb_length = buf[NXP_SPT_CDB_LENGTH];
    if (cdb_length < 1 || cdb_length > 16)
        return NXP_STATUS_INVALID_PARAMETER;
    sense_length = buf[NXP_SPT_SENSE_LENGTH];
    if (sense_length) {
        /* Summed in 64 bits: offset FFFFFFF0h plus 20h would wrap to 10h in 32 bits and pass.
           Sense data goes back to the caller, so it is held against the output length; offset 44
           with 18 bytes needs an output length of at least 62. */
        end = (uint64_t)NxpGetLe32(buf + NXP_SPT_SENSE_OFFSET) + sense_length;
        if (NxpGetLe32(buf + NXP_SPT_SENSE_OFFSET) < NXP_SPT_SIZE || end > out_len)
            return NXP_STATUS_INVALID_PARAMETER;
    }
    data_length = NxpGetLe32(buf + NXP_SPT_DATA_LENGTH);
    /* In the direct form the field at the data offset is a pointer, so it cannot be checked as an
       offset into the buffer. Otherwise an unspecified direction must satisfy both length limits
       below. */
    if (!direct && data_length) {
        /* The data lies in the request's own buffer: inside what came in for data out,
           inside what goes back for data in. */
        uint8_t dir = buf[NXP_SPT_DATA_IN];
        uint32_t offset = NxpGetLe32(buf + NXP_SPT_DATA_OFFSET);
        end = (uint64_t)offset + data_length;
        if (offset < NXP_SPT_SIZE)
            return NXP_STATUS_INVALID_PARAMETER;
        if (dir != NXP_SCSI_DATA_IN && end > in_len)
            return NXP_STATUS_INVALID_PARAMETER;
        if (dir != NXP_SCSI_DATA_OUT && end > out_len)
            return NXP_STATUS_INVALID_PARAMETER;
    }
    return NXP_STATUS_SUCCESS;
}

void NxpWriteDeviceNumber(uint32_t standard_code, uint8_t *buf, uint32_t buf_len,
                          uint32_t returned, uint8_t number)
{
    /* Only bytes that were both returned and fit the buffer may be touched, so a short reply is
       left as it is. */
    uint32_t limit = returned < buf_len ? returned : buf_len;
    if (!buf || !limit)
        return;
    if (NxpIsPassThroughCode(standard_code)) {
        if (limit > NXP_SPT_LUN)
            buf[NXP_SPT_LUN] = number;
    } else if (standard_code == NXP_IOCTL_SCSI_GET_INQUIRY_DATA) {
        /* SCSI_ADAPTER_BUS_INFO: bus count, then per bus the unit count, the initiator id and
           the offset of the bus's first SCSI_INQUIRY_DATA (Lun at +2). */
        uint32_t offset;
        if (limit < 12 || buf[0] == 0 || buf[4] == 0)
            return;
        offset = NxpGetLe32(buf + 8);
        /* The byte written is offset + 2, hence the 3: offset 12 needs at least 15 valid bytes. An
           offset below 12 would point into the header read above. */
        if (offset < 12 || (uint64_t)offset + 3 > limit)
            return;
        buf[offset + 2] = number;
    }
}

/* ---- Faked replies ---- */

static uint32_t put_event(const NxpSrbView *srb, uint8_t media_event)
{
    /* The second byte counts the 6 bytes that follow the two-byte length, and the third names the
       media class. A shorter data buffer gets the front part of these 8 bytes. */
    uint8_t event[8] = {0x00, 0x06, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    uint32_t n = srb->DataLength < 8 ? srb->DataLength : 8;
    uint32_t i;
    event[4] = media_event;
    if (!srb->Data)
        return 0;
    for (i = 0; i < n; i++)
        srb->Data[i] = event[i];
    return n;
}

static int put_sense(const NxpSrbView *srb, uint32_t need, uint32_t zeroed, uint8_t key,
                     uint8_t additional, uint8_t asc)
{
    uint32_t n, i;
    /* Byte 12 is written below, so a caller must ask for at least 13 bytes. The return value tells
       whether the sense data really reached the buffer, and the hide states depend on it. */
    if (!srb->Sense || srb->SenseLength < need)
        return 0;
    n = srb->SenseLength < zeroed ? srb->SenseLength : zeroed;
    for (i = 0; i < n; i++)
        srb->Sense[i] = 0;
    srb->Sense[0] = 0x70;
    srb->Sense[2] = key;
    srb->Sense[7] = additional;
    srb->Sense[12] = asc;
    return 1;
}

static void reply_event(const NxpSrbView *srb, NxpSrbReply *r, uint8_t media_event)
{
    r->Status = NXP_STATUS_SUCCESS;
    r->SrbStatus = NXP_SRB_STATUS_SUCCESS;
    r->ScsiStatus = 0;
    /* Only a poll that asks for the media class gets event data. */
    r->DataLength = (srb->CdbLength > 4 && (srb->Cdb[4] & 0x10)) ? put_event(srb, media_event) : 0;
    r->Information = r->DataLength;
}

static int reply_no_medium(const NxpSrbView *srb, NxpSrbReply *r)
{
    r->Status = NXP_STATUS_IO_DEVICE_ERROR;
    r->Information = 0;
    r->DataLength = 0;
    r->SrbStatus = NXP_SRB_STATUS_ERROR_SENSE;
    r->ScsiStatus = 0x02;
    return put_sense(srb, 13, 14, 0x02, 0x06, 0x3A);
}

/* Works out the reply and the next state without storing the state; the callers do that. A state
   moves on when the change was reported by an event reply or by sense data that could be written. */
uint8_t NxpHiddenSrbReply(uint8_t state, const NxpSrbView *srb, NxpSrbReply *r)
{
    uint8_t opcode = srb->CdbLength ? srb->Cdb[0] : 0xFF;
    switch (state) {
    case NXP_HIDE_REQUESTED:
        if (opcode == NXP_OP_GET_EVENT_STATUS) {
            reply_event(srb, r, 0x03);
            return NXP_HIDE_HIDDEN;
        }
        /* Without room for sense data the host has not learned that the medium is gone, so the
           state stays requested and the next request tries again. */
        return reply_no_medium(srb, r) ? NXP_HIDE_HIDDEN : state;
    case NXP_HIDE_HIDDEN:
        if (opcode == NXP_OP_GET_EVENT_STATUS)
            reply_event(srb, r, 0x00);
        else
            reply_no_medium(srb, r);
        return state;
    case NXP_HIDE_RELEASING:
        if (opcode == NXP_OP_GET_EVENT_STATUS) {
            reply_event(srb, r, 0x02);
            return NXP_HIDE_NORMAL;
        }
        /* The return of the medium is reported once as a unit attention, after which the drive is
           normal. Other commands still get "no medium" and leave the release waiting for a poll or
           a unit-ready test. */
        if (opcode == NXP_OP_TEST_UNIT_READY) {
            r->Status = NXP_STATUS_IO_DEVICE_ERROR;
            r->Information = 0;
            r->DataLength = 0;
            r->SrbStatus = NXP_SRB_STATUS_ERROR_FROZEN_SENSE;
            r->ScsiStatus = 0x02;
            return put_sense(srb, 14, 18, 0x06, 0x0E, 0x28) ? NXP_HIDE_NORMAL : state;
        }
        reply_no_medium(srb, r);
        return state;
    default:
        return state;
    }
}

int NxpAnswerHiddenSrb(uint8_t *state, const NxpSrbView *srb, NxpSrbReply *reply)
{
    uint8_t old = __atomic_load_n(state, __ATOMIC_SEQ_CST);
    while (old != NXP_HIDE_NORMAL) {
        uint8_t next = NxpHiddenSrbReply(old, srb, reply);
        /* If the state does not move, nothing is stored and a HIDE or RELEASE arriving meanwhile
           cannot be overwritten. If the exchange fails, old receives the current value: a reply
           built for state 2 is rebuilt for state 3 when a RELEASE came in between, and the loop
           ends with 0 if the drive has become normal. */
        if (next == old ||
            __atomic_compare_exchange_n(state, &old, next, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            return 1;
        /* A HIDE or RELEASE came in between: answer again from the state it stored. */
    }
    return 0;
}

uint8_t NxpEndRelease(uint8_t *state)
{
    uint8_t old = __atomic_load_n(state, __ATOMIC_SEQ_CST);
    while (old == NXP_HIDE_RELEASING) {
        if (__atomic_compare_exchange_n(state, &old, NXP_HIDE_NORMAL, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            return NXP_HIDE_NORMAL;
    }
    /* A failed exchange reloads old, so this is the state seen last. A HIDE that arrives during
       the exchange is returned as requested and not lost. */
    return old;
}

/* A record without a usable CDB is refused before the exchange, so it cannot use up a requested
   hide. */
int32_t NxpHiddenPassThroughReply(uint8_t *state, uint8_t *buf, uint32_t in_len, uint32_t *info)
{
    uint8_t requested = NXP_HIDE_REQUESTED;
    *info = 0;
    /* The CDB lies at the end of the record: a shorter request has none to judge. */
    if (!buf || in_len < NXP_SPT_SIZE || buf[NXP_SPT_CDB_LENGTH] == 0)
        return NXP_STATUS_INVALID_PARAMETER;
    /* Only a hold still requested becomes hidden; a RELEASE stored meanwhile stays. */
    __atomic_compare_exchange_n(state, &requested, NXP_HIDE_HIDDEN, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    if (buf[NXP_SPT_CDB] != NXP_OP_TEST_UNIT_READY)
        return NXP_STATUS_IO_DEVICE_ERROR;
    buf[NXP_SPT_SCSI_STATUS] = 0;
    return NXP_STATUS_SUCCESS;
}

int NxpIsEjectRequestEvent(const uint8_t *data, uint32_t length)
{
    /* The low three bits of byte 2 give the event class, 4 being media, and byte 4 the event. Five
       bytes must be present, since byte 4 is the last one read. */
    return data && length >= 5 && (data[2] & 7) == 4 && data[4] == 1;
}

/* ---- Mount reads and the implementation identifier (AntiDLA) ---- */

int NxpIsMountReadCdb(const uint8_t *cdb, uint32_t cdb_length)
{
    /* Bytes 2 to 5 hold the block address and bytes 7 and 8 the block count, high byte first. 32
       blocks of 2048 bytes make the 65536 bytes that NxpDisguiseMountRead expects. */
    return cdb && cdb_length >= 10 && cdb[0] == NXP_OP_READ10 && cdb[2] == 0 && cdb[3] == 0 && cdb[4] == 0 &&
           cdb[5] == 64 && cdb[7] == 0 && cdb[8] == 32;
}

/* Image names as the kernel gives them (up to 15 characters, not always terminated): each is
   taken up to 12 characters into a zeroed 13-byte buffer. */
static void image_name13(const char *name, char out[13])
{
    unsigned i;
    for (i = 0; i < 13; i++)
        out[i] = 0;
    /* Stopping at 12 leaves out[12] zero, so the result is terminated even when the name is not. A
       NULL name gives an empty string. */
    for (i = 0; name && i < 12 && name[i]; i++)
        out[i] = name[i];
}

int NxpIsSystemProcess(const char *requestor, const char *current)
{
    static const char system[13] = "System";
    char a[13], b[13];
    unsigned i;
    /* A request without a requestor process is not the system's own. */
    if (!requestor || !current)
        return 0;
    image_name13(requestor, a);
    image_name13(current, b);
    /* The two names must match each other exactly; case is ignored only in the comparison with
       "System". Going through all 13 bytes includes the padding, so "System32" fails at its
       seventh character. */
    for (i = 0; i < 13; i++) {
        char c = a[i] >= 'a' && a[i] <= 'z' ? (char)(a[i] - 32) : a[i];
        char s = system[i] >= 'a' && system[i] <= 'z' ? (char)(system[i] - 32) : system[i];
        if (a[i] != b[i] || c != s)
            return 0;
    }
    return 1;
}

/* Call this after the descriptor's body is final, with crc_length bytes readable from byte 16. The
   CRC covers the body alone, so the tag fields may be set before it. */
void NxpFinishTag(uint8_t *d, uint16_t identifier, uint32_t location, uint16_t crc_length)
{
    unsigned i, sum = 0;
    uint16_t crc;
    d[0] = (uint8_t)identifier;
    d[1] = (uint8_t)(identifier >> 8);
    d[5] = 0;
    d[6] = 1;
    d[7] = 0;
    d[10] = (uint8_t)crc_length;
    d[11] = (uint8_t)(crc_length >> 8);
    NxpPutLe32(d + 12, location);
    crc = Crc16Ccitt(d + 16, crc_length);
    d[8] = (uint8_t)crc;
    d[9] = (uint8_t)(crc >> 8);
    /* The checksum comes last because it sums the other 15 tag bytes, CRC and location among them.
       Byte 4 holds the sum itself and is skipped; the sum is kept modulo 256. */
    for (i = 0; i < 16; i++)
        if (i != 4)
            sum += d[i];
    d[4] = (uint8_t)sum;
}

int NxpDisguiseLvid(uint8_t *block)
{
    static const char engine_id[9] = {'*', 'O', 'R', 'V', 'A', 'N', 'T', 'I', 'X'};
    static const char other_id[7] = {'*', 'P', 'r', 'a', 's', 's', 'i'};
    uint64_t partitions, id_end, crc_end;
    uint16_t crc_length;
    uint8_t *id;
    unsigned i;
    if (NxpGetLe16(block) != NXP_UDF_TAG_LVID)
        return 0;
    /* N and the CRC length come from the disc: the identifier must lie inside the descriptor
       and the descriptor inside the block. */
    partitions = NxpGetLe32(block + 72);
    crc_length = NxpGetLe16(block + 10);
    /* The partition count is widened to 64 bits, or 20000000h times 8 would wrap to 0. With one
       partition the 32-byte identifier field ends at 120, so the CRC length must be at least 104,
       and at most 2032 for the descriptor to fit the block. */
    id_end = 80 + 8 * partitions + 32;
    crc_end = 16 + (uint64_t)crc_length;
    if (id_end > crc_end || crc_end > NXP_UDF_BLOCK)
        return 0;
    /* The text starts one byte into the 32-byte field, after its flags byte. The cast loses
       nothing, since the check above limits the count to 242. */
    id = block + 81 + 8 * (uint32_t)partitions;
    for (i = 0; i < sizeof engine_id; i++)
        if (id[i] != (uint8_t)engine_id[i])
            return 0;
    /* The whole 23-byte text is replaced, so nothing of the longer old name remains behind the new
       one. The tag must be redone afterwards because its CRC covers these bytes. */
    for (i = 0; i < 23; i++)
        id[i] = i < sizeof other_id ? (uint8_t)other_id[i] : 0;
    /* The tag keeps its version (3 on UDF 2.50), location and CRC length. */
    NxpFinishTag(block, NXP_UDF_TAG_LVID, NxpGetLe32(block + 12), crc_length);
    return 1;
}

unsigned NxpDisguiseMountRead(uint8_t *data, uint32_t length)
{
    unsigned changed = 0;
    uint32_t at;
    /* A shorter read is left entirely unchanged, so the loop can step through 32 full blocks
       without further length checks. */
    if (!data || length < NXP_MOUNT_READ_BYTES)
        return 0;
    for (at = 0; at < NXP_MOUNT_READ_BYTES; at += NXP_UDF_BLOCK)
        changed += (unsigned)NxpDisguiseLvid(data + at);
    return changed;
}

/* ---- CDB tracing ---- */

static const char trace_magic[12] = {'K', 'V', 'T', 'R', 'A', 'C', 'E', '_', 'C', 'D', 'B', '_'};

static void put_le64(uint8_t *p, uint64_t v)
{
    NxpPutLe32(p, (uint32_t)v);
    NxpPutLe32(p + 4, (uint32_t)(v >> 32));
}

uint64_t NxpTraceRecordSize(uint32_t transfer_length, uint32_t io_length)
{
    uint64_t n = transfer_length < io_length ? transfer_length : io_length;
    /* This rounds header plus data, 120 + n, up to a multiple of 16: n = 8 gives 128 and n = 9
       gives 144. The data therefore fits and each record starts on a 16-byte step. */
    return (n + 135u) & ~(uint64_t)15u;
}

int NxpTraceSizesFit(uint32_t io_length, uint32_t log_length)
{
    return NxpTraceRecordSize(io_length, io_length) < (uint64_t)log_length;
}

int NxpTraceAllocate(NxpTraceRing *ring, uint32_t transfer_length, uint32_t *offset, uint32_t *size,
                     int32_t *generation)
{
    uint64_t need = NxpTraceRecordSize(transfer_length, ring->IoLength);
    /* A record larger than the whole buffer is never handed out, whatever the settings. */
    if (need >= ring->Size)
        return NXP_TRACE_NONE;
    /* A record may end exactly at the buffer's end. With size 1024 and position 960, a 128-byte
       record would end at 1088, so it starts at 0 in a new generation, or under method 1 is
       refused with the position and outputs untouched. */
    if ((uint64_t)ring->WritePosition + need > ring->Size) {
        ring->Wrapped = 1;
        if (ring->Method == 1)
            return NXP_TRACE_FULL;
        ring->Generation++;
        ring->WritePosition = 0;
    }
    *offset = ring->WritePosition;
    *size = (uint32_t)need;
    *generation = ring->Generation;
    ring->WritePosition += (uint32_t)need;
    return NXP_TRACE_TAKEN;
}

int NxpTraceRecordIntact(const NxpTraceRing *ring, uint32_t offset, int32_t generation)
{
    if (generation == ring->Generation)
        return 1;
    /* One wrap later the record survives while the writer has not come back to it. */
    return ring->Generation == (int32_t)((uint32_t)generation + 1u) && offset >= ring->WritePosition;
}

static uint32_t room_of(const uint8_t *record)
{
    uint32_t size = NxpGetLe32(record + NXP_TR_SIZE);
    /* A size field too small for the header gives no room instead of wrapping to a huge value. */
    return size > NXP_TR_DATA ? size - NXP_TR_DATA : 0;
}

void NxpTraceWriteStart(uint8_t *record, uint32_t size, const NxpTraceStart *start)
{
    uint32_t i, n;
    /* Ring space is reused, so old header bytes must go; fields not set below then read as zero.
       That includes byte 38 between name and CDB, which ends a name filling all 25 bytes. Data
       bytes beyond the copied count are not cleared. */
    __builtin_memset(record, 0, size < NXP_TR_DATA ? size : NXP_TR_DATA);
    if (size < NXP_TR_DATA)
        return;
    __builtin_memcpy(record + NXP_TR_MAGIC, trace_magic, sizeof trace_magic);
    record[NXP_TR_DEVICE] = start->Device;
    /* Up to the name's terminating zero, at most the field. */
    for (i = 0; start->Image && i < NXP_TR_NAME_MAX && start->Image[i]; i++)
        record[NXP_TR_NAME + i] = (uint8_t)start->Image[i];
    if (start->Cdb) {
        n = start->CdbLength < 16 ? start->CdbLength : 16;
        __builtin_memcpy(record + NXP_TR_CDB, start->Cdb, n);
        record[NXP_TR_CDB_LENGTH] = (uint8_t)n;
    }
    record[NXP_TR_KIND] = start->Kind;
    /* Must be stored before the data is copied, because room_of reads the size back from the
       record. */
    NxpPutLe32(record + NXP_TR_SIZE, size);
    NxpPutLe32(record + NXP_TR_FUNCTION, start->Function);
    if (start->Data && start->DataLength) {
        n = start->DataLength < room_of(record) ? start->DataLength : room_of(record);
        __builtin_memcpy(record + NXP_TR_DATA, start->Data, n);
        NxpPutLe32(record + NXP_TR_TRANSFER, start->Transfer);
        NxpPutLe32(record + NXP_TR_COPIED, n);
    }
    put_le64(record + NXP_TR_START, start->Counter);
}

void NxpTraceWriteEnd(uint8_t *record, const NxpTraceEnd *end)
{
    uint32_t n;
    put_le64(record + NXP_TR_END, end->Counter);
    record[NXP_TR_SRB_STATUS] = end->SrbStatus;
    record[NXP_TR_SCSI_STATUS] = end->ScsiStatus;
    if (end->Sense && end->SenseLength) {
        n = end->SenseLength < NXP_TR_SENSE_MAX ? end->SenseLength : NXP_TR_SENSE_MAX;
        __builtin_memcpy(record + NXP_TR_SENSE, end->Sense, n);
        record[NXP_TR_SENSE_LENGTH] = (uint8_t)n;
    }
    /* Incoming data goes to the same place as outgoing data and replaces its two lengths. Without
       incoming data, what NxpTraceWriteStart stored remains. */
    if (end->Data && end->DataLength) {
        n = end->DataLength < room_of(record) ? end->DataLength : room_of(record);
        __builtin_memcpy(record + NXP_TR_DATA, end->Data, n);
        NxpPutLe32(record + NXP_TR_TRANSFER, end->Transfer);
        NxpPutLe32(record + NXP_TR_COPIED, n);
    }
    NxpPutLe32(record + NXP_TR_STATUS, (uint32_t)end->Status);
}

/* Walks the list oldest first, as the numbering does. */
static unsigned walk_devices(const NxpGlobal *g, NxpFilterCore **out)
{
    const NxpLink *head = &g->FilterList;
    NxpLink *e = head->Blink;
    unsigned n = 0;
    /* The first limit also protects the output array, which must hold NXP_MAX_DEVICES entries. */
    while (e != head && n < NXP_MAX_DEVICES && n < g->DeviceCount) {
        out[n++] = (NxpFilterCore *)e;
        e = e->Blink;
    }
    return n;
}

int32_t NxpSetTraceFlags(NxpGlobal *g, const uint8_t *buf, uint32_t in_len)
{
    NxpFilterCore *devices[NXP_MAX_DEVICES];
    unsigned n = walk_devices(g, devices), i;
    if (n == 0 || !buf || in_len < n)
        return NXP_STATUS_UNSUCCESSFUL;
    /* Flags go by list position, whereas NxpGetTraceFlags answers by number. With devices 0 and 2
       left during tracing, byte 1 here sets device 2, whose flag is then read back in byte 2. */
    for (i = 0; i < n; i++)
        __atomic_store_n(&devices[i]->TraceFlag, buf[i], __ATOMIC_SEQ_CST);
    return NXP_STATUS_SUCCESS;
}

int32_t NxpGetTraceFlags(const NxpGlobal *g, uint8_t *buf, uint32_t out_len, uint32_t *info)
{
    NxpFilterCore *devices[NXP_MAX_DEVICES];
    unsigned n = walk_devices(g, devices), i;
    /* While tracing, removed devices keep their numbers: every number in use is below the
       count, so the answer covers the count. */
    uint32_t need = g->DeviceCount;
    if (need > NXP_MAX_DEVICES)
        need = NXP_MAX_DEVICES;
    /* With no devices counted, the call succeeds with 0 bytes and needs no buffer. */
    if (need && (!buf || out_len < need))
        return NXP_STATUS_UNSUCCESSFUL;
    /* Cleared first so that the numbers of removed devices, which the loop below does not reach,
       read as 0 and not as leftover input. */
    for (i = 0; i < need; i++)
        buf[i] = 0;
    for (i = 0; i < n; i++)
        if (devices[i]->DeviceNumber < need)
            buf[devices[i]->DeviceNumber] = devices[i]->TraceFlag;
    *info = need;
    return NXP_STATUS_SUCCESS;
}

void NxpTraceSettleRemovals(NxpGlobal *g)
{
    /* Taking and clearing the number in one exchange means a second call finds 0 and cannot
       subtract the same removals again. With a count of 4 and one removal, the count becomes 3 and
       the devices are numbered 0 to 2. */
    uint8_t removed = __atomic_exchange_n(&g->RemovedWhileTracing, 0, __ATOMIC_SEQ_CST);
    if (!removed)
        return;
    __atomic_fetch_sub(&g->DeviceCount, removed, __ATOMIC_SEQ_CST);
    NxpListRenumber(g);
}
