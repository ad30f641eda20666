/*
 * Simulates an optical drive at SCSI command level, so that a test can script its answers and
 * inspect what was sent. Execute lets a matching gate hold the command, then takes the drive's
 * lock, tries the injections, checks the CDB against the command table, reports a pending medium
 * change, checks readiness and runs the handler. The result travels through a Context, which
 * becomes status, sense and data at the end, and the command is logged on each way out. Drive
 * state sits under lock_, the gate list under gatesLock_ and the media callback under
 * observerLock_, which is taken before lock_ where both are needed.
 */
#include "internal.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace vdrive {

// Only the first byte goes without a leading space, so 28 00 comes out with no space at either
// end; n of 0 gives an empty string.
std::string Hex(const uint8_t* p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

// Lays out one contiguous buffer: the header with the CDB inside it, sense room from offset 48,
// and data from offset 80. That leaves 32 bytes for sense. The data area is allocated and zeroed
// even when dataOut is null, so a read request has room for its answer.
std::vector<uint8_t> BuildSpt32(const uint8_t* cdb, uint8_t cdbLength, uint8_t dataIn,
                                uint32_t dataLength, uint32_t timeout, uint8_t senseLength,
                                const uint8_t* dataOut)
{
    std::vector<uint8_t> b(80 + dataLength, 0);
    Put16LE(&b[spt32::kLength], spt32::kSize);
    b[spt32::kCdbLength] = cdbLength;
    b[spt32::kSenseInfoLength] = senseLength;
    b[spt32::kDataIn] = dataIn;
    Put32LE(&b[spt32::kDataTransferLength], dataLength);
    Put32LE(&b[spt32::kTimeOutValue], timeout);
    Put32LE(&b[spt32::kDataBufferOffset], 80);
    Put32LE(&b[spt32::kSenseInfoOffset], 48);
    // The CDB field holds 16 bytes, so a larger cdbLength is recorded as given but copies no more
    // than that.
    std::memcpy(&b[spt32::kCdb], cdb, std::min<size_t>(cdbLength, 16));
    if (dataOut && dataLength)
        std::memcpy(&b[80], dataOut, dataLength);
    return b;
}

// Builds fixed-format sense. Progress and field pointer share bytes 15 to 17, so progress wins
// when both are set; a negative value means absent.
void FillSense(ScsiReply& reply, SenseTriple s, int progress, int fieldPointer, uint8_t senseBytes,
               uint32_t information, bool informationValid)
{
    reply.sense.fill(0);
    // The length is kept between 18 and 32: a senseBytes of 8 gives 18 and 64 gives 32. At least
    // 18 is needed because bytes 16 and 17 may be filled in below.
    uint8_t n = std::max<uint8_t>(18, std::min<uint8_t>(senseBytes, 32));
    // The top bit tells the host whether the information field in bytes 3 to 6 is valid; the field
    // is written either way.
    reply.sense[0] = informationValid ? 0xF0 : 0x70;
    reply.sense[2] = s.key;
    Put32BE(&reply.sense[3], information);
    // Additional length counts the bytes after byte 7, so 18 bytes of sense give 10 here.
    reply.sense[7] = uint8_t(n - 8);
    reply.sense[12] = s.asc;
    reply.sense[13] = s.ascq;
    if (progress >= 0) {
        reply.sense[15] = 0x80;
        Put16BE(&reply.sense[16], uint32_t(progress));
    } else if (fieldPointer >= 0) {
        reply.sense[15] = 0xC0;  // SKSV, C/D: the field is in the CDB
        Put16BE(&reply.sense[16], uint32_t(fieldPointer));
    }
    reply.senseLength = n;
}

// Extracts the parts of a CDB that injections and gates can match on. Opcodes without a case keep
// the CommandScope defaults, and a format is the field that selects the kind of answer for that
// opcode.
CommandScope ScopeOf(const uint8_t* cdb)
{
    CommandScope s;
    switch (cdb[0]) {
    case 0x28: case 0x2A: case 0x2F:
        s.lba = Get32BE(cdb + 2);
        s.count = Get16BE(cdb + 7);
        break;
    case 0xA8: case 0xAA:
        s.lba = Get32BE(cdb + 2);
        s.count = Get32BE(cdb + 6);
        break;
    case 0xBE:
        s.lba = Get32BE(cdb + 2);
        s.count = Get24BE(cdb + 6);
        break;
    case 0x2B:
        s.lba = Get32BE(cdb + 2);
        s.count = 1;
        break;
    case 0x52:
        // Only address type 0 carries a block address in bytes 2 to 5. For the other types the
        // number there is not an LBA, so lba is left unset and an lba filter cannot match it by
        // accident.
        if ((cdb[1] & 3) == 0) {
            s.lba = Get32BE(cdb + 2);
            s.count = 1;
        }
        s.format = cdb[1] & 3;
        break;
    case 0x43: s.format = cdb[2] & 0x0F; break;
    case 0xAD: case 0xBF: s.format = cdb[7]; break;
    case 0x46: s.format = int(Get16BE(cdb + 2)); break;
    case 0x4A: s.format = cdb[4]; break;
    case 0x5A: case 0x1A: s.format = cdb[2] & 0x3F; break;
    case 0xAC: s.format = cdb[10]; break;
    default: break;
    }
    return s;
}

namespace {

// Accepts a whole non-negative number in the given base. Empty text, a minus value or trailing
// characters are refused, and out is written only on success.
bool ParseNumber(const std::string& v, int base, int64_t* out)
{
    if (v.empty())
        return false;
    char* end = nullptr;
    long long n = std::strtoll(v.c_str(), &end, base);
    if (*end || n < 0)
        return false;
    *out = n;
    return true;
}

}  // namespace

// Reads one rule: an opcode in hex or "any", then filters and an outcome in any order. For example
// "28 lba=16 sense=3/11/0 times=2" fails two READ(10) commands that cover block 16 with sense
// 3/11/00. LBA, call, times and fail are decimal; the other numbers are hex. On failure out is
// left untouched.
bool Injection::Parse(const std::string& text, Injection* out)
{
    Injection inj;
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        size_t j = i;
        while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])))
            ++j;
        if (j > i)
            words.push_back(text.substr(i, j - i));
        i = j;
    }
    if (words.empty())
        return false;
    int64_t n = 0;
    if (words[0] == "any")
        inj.opcode = -1;
    else if (ParseNumber(words[0], 16, &n) && n <= 0xFF)
        inj.opcode = int(n);
    else
        return false;
    // Set once a word names an outcome. A rule with filters alone is refused at the end, and if
    // several outcomes are given the last one decides the kind.
    bool what = false;
    for (size_t k = 1; k < words.size(); ++k) {
        const std::string& w = words[k];
        const size_t eq = w.find('=');
        const std::string key = w.substr(0, eq);
        const std::string val = eq == std::string::npos ? "" : w.substr(eq + 1);
        if (key == "sense") {
            unsigned a = 0, b = 0, c = 0;
            char tail = 0;
            // The trailing %c catches leftovers: "3/11/0" converts three items, while "3/11/0z"
            // converts four and is refused.
            if (std::sscanf(val.c_str(), "%x/%x/%x%c", &a, &b, &c, &tail) != 3 || a > 15 || b > 255 || c > 255)
                return false;
            inj.kind = Kind::Sense;
            inj.sense = {uint8_t(a), uint8_t(b), uint8_t(c)};
            what = true;
        } else if (key == "progress" && ParseNumber(val, 16, &n) && n <= 0xFFFF) {
            inj.progress = int(n);
        } else if (key == "lba" && ParseNumber(val, 10, &n)) {
            inj.lba = n;
        } else if (key == "format" && ParseNumber(val, 16, &n)) {
            inj.format = int(n);
        } else if (key == "call" && ParseNumber(val, 10, &n) && n > 0) {
            inj.call = uint32_t(n);
        } else if (key == "times" && val == "forever") {
            inj.times = -1;
        } else if (key == "times" && ParseNumber(val, 10, &n) && n > 0) {
            inj.times = int(n);
        } else if (key == "fail" && ParseNumber(val, 10, &n) && n > 0) {
            inj.kind = Kind::Win32Error;
            inj.win32Error = uint32_t(n);
            what = true;
        } else if (key == "status" && ParseNumber(val, 16, &n) && n > 0 && n <= 0xFF) {
            inj.kind = Kind::StatusNoSense;
            inj.status = uint8_t(n);
            what = true;
        } else if (key == "nodata" && val.empty() && eq == std::string::npos) {
            inj.kind = Kind::GoodNoData;
            what = true;
        } else {
            return false;
        }
    }
    if (!what)
        return false;
    *out = inj;
    return true;
}

// Splits the script at semicolons and skips blank parts, so a trailing semicolon is harmless.
// Rules are added only after every part has parsed, so a mistake in the last one leaves the drive
// unchanged.
bool VirtualDrive::InjectScript(const std::string& script)
{
    std::vector<Injection> parsed;
    size_t at = 0;
    // The last part sets at to one past the size, which ends the loop; the <= lets an empty tail
    // be visited and skipped.
    while (at <= script.size()) {
        size_t end = script.find(';', at);
        if (end == std::string::npos)
            end = script.size();
        std::string part = script.substr(at, end - at);
        if (part.find_first_not_of(" \t\r\n") != std::string::npos) {
            Injection inj;
            if (!Injection::Parse(part, &inj))
                return false;
            parsed.push_back(inj);
        }
        at = end + 1;
    }
    for (const Injection& inj : parsed)
        Inject(inj);
    return true;
}

// The kind stays at the Injection default. As in a script, a negative times is not counted down
// and so lasts until the injections are cleared.
Injection Injection::Check(int opcode, SenseTriple s, int times)
{
    Injection i;
    i.opcode = opcode;
    i.sense = s;
    i.times = times;
    return i;
}

// The progress value ends up in sense bytes 16 and 17 as a fraction of 65536, so 0x8000 reads as
// half done.
Injection Injection::Busy(int opcode, SenseTriple s, uint16_t progress, int times)
{
    Injection i = Check(opcode, s, times);
    i.progress = progress;
    return i;
}

// The bytes replace the handler's answer for a data-in command and are cut to the caller's buffer.
// The CDB is not checked, as ExecuteCommand returns before that step.
Injection Injection::Reply(int opcode, std::vector<uint8_t> bytes, int format, int times)
{
    Injection i;
    i.kind = Kind::Reply;
    i.opcode = opcode;
    i.format = format;
    i.times = times;
    i.reply = std::move(bytes);
    return i;
}

// Models a request that fails in the operating system: the caller gets the error code and the
// command is not carried out.
Injection Injection::Fail(int opcode, uint32_t win32Error, int times)
{
    Injection i;
    i.kind = Kind::Win32Error;
    i.opcode = opcode;
    i.win32Error = win32Error;
    i.times = times;
    return i;
}

// Gives a SCSI status with a sense length of 0, for hosts that must cope with a failure that
// explains nothing.
Injection Injection::Status(int opcode, uint8_t status, int times)
{
    Injection i;
    i.kind = Kind::StatusNoSense;
    i.opcode = opcode;
    i.status = status;
    i.times = times;
    return i;
}

// Decides whether this gate claims the command. Filters are tested before the count is lowered, so
// commands that do not match use up nothing; a negative times claims matches until release.
bool CommandGate::Take(const ScsiRequest& request)
{
    std::lock_guard<std::mutex> g(lock_);
    if (released_ || times_ == 0)
        return false;
    if (opcode_ >= 0 && opcode_ != request.cdb[0])
        return false;
    if (format_ >= 0 && format_ != ScopeOf(request.cdb.data()).format)
        return false;
    if (times_ > 0)
        --times_;
    return true;
}

// Blocks the calling thread until Release. Because the wait tests released_, a release that falls
// between Take and Hold is not lost.
void CommandGate::Hold()
{
    std::unique_lock<std::mutex> g(lock_);
    ++held_;
    // Wakes WaitHeld, which waits on the same condition variable as the held commands.
    changed_.notify_all();
    changed_.wait(g, [this] { return released_; });
}

// Lets all held commands go and makes Take refuse new ones, so the gate may stay in the drive's
// list.
void CommandGate::Release()
{
    std::lock_guard<std::mutex> g(lock_);
    released_ = true;
    changed_.notify_all();
}

// Returns true as soon as count commands have arrived, or the state of that test when the time
// runs out. Release does not lower held_, so commands already let go still count.
bool CommandGate::WaitHeld(uint32_t count, uint32_t milliseconds)
{
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, std::chrono::milliseconds(milliseconds), [&] { return held_ >= count; });
}

uint32_t CommandGate::Held() const
{
    std::lock_guard<std::mutex> g(lock_);
    return held_;
}

// The gate is fully set up before it enters the list, since a command on another thread may try it
// at once. The caller keeps the returned pointer to wait on the gate and release it.
std::shared_ptr<CommandGate> VirtualDrive::Hold(int opcode, int format, int times)
{
    auto gate = std::make_shared<CommandGate>();
    gate->opcode_ = opcode;
    gate->format_ = format;
    gate->times_ = times;
    std::lock_guard<std::mutex> g(gatesLock_);
    gates_.push_back(gate);
    return gate;
}

namespace {
constexpr DataDirection kIn = DataDirection::In;
constexpr DataDirection kOut = DataDirection::Out;
constexpr DataDirection kNone = DataDirection::None;
}  // namespace

// Every opcode the drive knows. A null handler is a command the model does not carry out
// yet: answered as an unknown opcode and listed as a violation so a test notices.
const VirtualDrive::CommandInfo* VirtualDrive::FindCommand(uint8_t opcode)
{
    // The columns are opcode, required CDB length, data direction, whether a ready medium is
    // needed, and handler. ExecuteCommand enforces the middle three before it calls the handler.
    static const CommandInfo kCommands[] = {
        {0x00, 6, kNone, true, &VirtualDrive::TestUnitReady},
        {0x03, 6, kIn, false, &VirtualDrive::RequestSense},
        {0x04, 6, kOut, true, &VirtualDrive::FormatUnit},
        {0x12, 6, kIn, false, &VirtualDrive::Inquiry},
        {0x1B, 6, kNone, false, &VirtualDrive::StartStopUnit},
        {0x1E, 6, kNone, false, &VirtualDrive::PreventAllow},
        {0x23, 10, kIn, true, &VirtualDrive::ReadFormatCapacities},
        {0x25, 10, kIn, true, &VirtualDrive::ReadCapacity},
        {0x28, 10, kIn, true, &VirtualDrive::Read10},
        {0x2A, 10, kOut, true, &VirtualDrive::Write10},
        {0x2B, 10, kNone, true, &VirtualDrive::Seek10},
        {0x35, 10, kNone, true, &VirtualDrive::SynchronizeCache},
        {0x43, 10, kIn, true, &VirtualDrive::ReadTocPmaAtip},
        {0x46, 10, kIn, false, &VirtualDrive::GetConfiguration},
        {0x4A, 10, kIn, false, &VirtualDrive::GetEventStatus},
        {0x51, 10, kIn, true, &VirtualDrive::ReadDiscInformation},
        {0x52, 10, kIn, true, &VirtualDrive::ReadTrackInformation},
        {0x53, 10, kNone, true, &VirtualDrive::ReserveTrack},
        {0x55, 10, kOut, false, &VirtualDrive::ModeSelect10},
        {0x5A, 10, kIn, false, &VirtualDrive::ModeSense10},
        {0x5B, 10, kNone, true, &VirtualDrive::CloseTrackSession},
        {0x5D, 10, kOut, true, &VirtualDrive::SendCueSheet},
        {0xA1, 12, kNone, true, &VirtualDrive::Blank},
        {0xA8, 12, kIn, true, &VirtualDrive::Read12},
        {0xAC, 12, kIn, false, &VirtualDrive::GetPerformance},
        {0xAD, 12, kIn, true, &VirtualDrive::ReadDiscStructure},
        {0xB6, 12, kOut, false, &VirtualDrive::SetStreaming},
        {0xBB, 12, kNone, false, &VirtualDrive::SetCdSpeed},
        {0xBE, 12, kIn, true, &VirtualDrive::ReadCd},
        {0xBF, 12, kOut, true, &VirtualDrive::SendDiscStructure},
    };
    for (const CommandInfo& c : kCommands)
        if (c.opcode == opcode)
            return &c;
    return nullptr;
}

// Prepares the write parameters page as it stands after power-on. page05Length excludes the two
// header bytes and must be at least 14, because the pause length is written at bytes 14 and 15.
VirtualDrive::VirtualDrive(DriveConfig config) : config_(std::move(config))
{
    page05_.assign(2 + config_.page05Length, 0);
    page05_[0] = 0x05 | (config_.page05Ps ? 0x80 : 0);
    page05_[1] = config_.page05Length;
    page05_[2] = uint8_t(config_.powerOnWriteType & 0x0F);
    page05_[3] = 0x04;        // track mode 4
    page05_[4] = 0x08;        // Mode 1
    // 150 sectors are two seconds at 75 sectors per second.
    Put16BE(&page05_[14], 150);  // audio pause length
}

// Takes no lock, because ExecuteCommand calls it with lock_ already held and that mutex is not
// recursive.
void VirtualDrive::Violation(const std::string& what)
{
    violations_.push_back(what);
}

// Records the violation and fails the command with a pointer to the offending byte. Byte 7 of a
// 28h command is logged as "28h byte 7: " plus the text, and 7 lands in sense bytes 16 and 17.
void VirtualDrive::RejectField(Context& c, uint32_t byteIndex, const std::string& what)
{
    char head[64];
    std::snprintf(head, sizeof head, "%02Xh byte %u: ", c.cdb[0], byteIndex);
    Violation(head + what);
    c.Fail(sense::kInvalidFieldInCdb);
    c.fieldPointer = int(byteIndex);
}

// Shortcut for sending a CDB written out as a list. The list's size becomes the CDB length, so six
// bytes for a ten-byte opcode are answered as a length violation.
ScsiReply VirtualDrive::Command(std::initializer_list<uint8_t> cdb, DataDirection dir,
                                uint8_t* data, uint32_t length)
{
    ScsiRequest r;
    std::copy(cdb.begin(), cdb.end(), r.cdb.begin());
    r.cdbLength = uint8_t(cdb.size());
    r.direction = dir;
    r.data = data;
    r.dataLength = length;
    r.timeoutSeconds = 30;
    return Execute(r);
}

// The order sets which reason the host sees: open tray, no disc, spinning up, unreadable disc,
// then busy. An open tray therefore hides all the others.
bool VirtualDrive::CheckReady(Context& c)
{
    if (trayOpen_) {
        c.Fail(sense::kNoMediumOpen);
        return false;
    }
    if (!hasDisc_) {
        c.Fail({2, 0x3A, config_.noMediumClosedAscq});
        return false;
    }
    // Spin-up is counted in commands, not time: with 2 left, two checks fail and the third goes
    // on.
    if (notReadyLeft_ > 0) {
        --notReadyLeft_;
        c.Fail(sense::kBecomingReady);
        return false;
    }
    if (CurrentProfile() == 0) {
        c.Fail(sense::kIncompatibleFormat);  // a disc this drive cannot read
        return false;
    }
    return CheckBusy(c);
}

// NotifyMedia runs after ExecuteCommand has returned and dropped lock_, which NotifyMedia needs to
// take itself.
ScsiReply VirtualDrive::Execute(const ScsiRequest& request)
{
    ScsiReply reply = ExecuteCommand(request);
    NotifyMedia();  // a START STOP UNIT may have moved the tray
    return reply;
}

// Records the present state as already reported, so a new observer hears only of later changes.
// The lock order matches NotifyMedia; reversing it could deadlock.
void VirtualDrive::SetMediaObserver(MediaObserver observer)
{
    std::lock_guard<std::mutex> o(observerLock_);
    std::lock_guard<std::mutex> g(lock_);
    mediaObserver_ = std::move(observer);
    notifiedPresent_ = hasDisc_ && !trayOpen_ && !removed_;
}

// Compares the state with the last one reported, so calls without a change are silent. The
// callback runs with observerLock_ held but lock_ free: it may read the log, but must not call
// Execute, SetRemoved or SetMediaObserver, which would take observerLock_ again.
void VirtualDrive::NotifyMedia()
{
    std::lock_guard<std::mutex> o(observerLock_);
    if (!mediaObserver_)
        return;
    bool present;
    {
        std::lock_guard<std::mutex> g(lock_);
        present = hasDisc_ && !trayOpen_ && !removed_;
    }
    if (present == notifiedPresent_)
        return;
    notifiedPresent_ = present;
    mediaObserver_(present ? MediaChange::Arrived : MediaChange::Gone);
}

// The first gate that claims the command holds it. Since lock_ is taken after the wait, the log
// shows the order in which commands ran, not the order in which they arrived.
ScsiReply VirtualDrive::ExecuteCommand(const ScsiRequest& request)
{
    // A gated command waits outside the drive's lock, so that other commands go on.
    std::shared_ptr<CommandGate> gate;
    {
        std::lock_guard<std::mutex> g(gatesLock_);
        for (const auto& candidate : gates_)
            if (candidate->Take(request)) {
                gate = candidate;
                break;
            }
    }
    if (gate)
        gate->Hold();

    std::lock_guard<std::mutex> g(lock_);
    ScsiReply reply;
    LogEntry entry;
    uint8_t len = std::min<uint8_t>(request.cdbLength, 16);
    entry.cdb.assign(request.cdb.begin(), request.cdb.begin() + len);
    entry.direction = request.direction;
    entry.dataLength = request.dataLength;
    entry.timeout = request.timeoutSeconds;
    entry.path = request.path;
    if (request.direction == DataDirection::Out && request.data && request.dataLength &&
        !(discardWrites_ && request.cdb[0] == 0x2A))
        entry.dataOut.assign(request.data, request.data + request.dataLength);

    // A removed device fails before injections and checks, so no rule is used up and no violation
    // is recorded.
    if (removed_) {
        reply.win32Error = removedError_;
        entry.win32Error = removedError_;
        log_.push_back(std::move(entry));
        return reply;
    }

    Context c(request);
    const uint8_t op = request.cdb[0];
    const CommandInfo* info = FindCommand(op);

    // Injected answers come first: they stand for what the drive or the bus did.
    CommandScope scope = ScopeOf(request.cdb.data());
    // Used-up rules are skipped rather than erased, because injectionMatches_ is paired with this
    // list by index.
    for (size_t i = 0; i < injections_.size(); ++i) {
        Injection& inj = injections_[i];
        if (inj.times == 0)
            continue;
        if (inj.opcode >= 0 && inj.opcode != op)
            continue;
        if (inj.format >= 0 && inj.format != scope.format)
            continue;
        // Matches when the address lies inside the command's range: a read of 8 blocks from 100
        // matches 100 to 107 but not 108. A count of 0 is treated as one block.
        if (inj.lba >= 0 && (scope.lba < 0 || inj.lba < scope.lba ||
                             inj.lba >= scope.lba + std::max<int64_t>(1, scope.count)))
            continue;
        // Matches are counted before the call test: with call=3 the first two pass by and the
        // third is hit. A command answered by an earlier rule does not reach this one and is not
        // counted.
        uint32_t n = ++injectionMatches_[i];
        if (inj.call && n != inj.call)
            continue;
        if (inj.times > 0)
            --inj.times;
        // Every kind but Sense returns here, which skips the CDB checks, a pending medium change
        // and lastSense_.
        switch (inj.kind) {
        case Injection::Kind::Win32Error:
            reply.win32Error = inj.win32Error;
            entry.win32Error = inj.win32Error;
            log_.push_back(std::move(entry));
            return reply;
        case Injection::Kind::GoodNoData:
            reply.zeroBytesReturned = true;
            log_.push_back(std::move(entry));
            return reply;
        case Injection::Kind::StatusNoSense:
            reply.status = inj.status;
            reply.senseLength = 0;
            entry.status = inj.status;
            log_.push_back(std::move(entry));
            return reply;
        case Injection::Kind::Reply: {
            size_t n = 0;
            if (request.direction == DataDirection::In && request.data) {
                n = std::min<size_t>(inj.reply.size(), request.dataLength);
                if (n)
                    std::memcpy(request.data, inj.reply.data(), n);
            }
            reply.transferred = uint32_t(n);
            log_.push_back(std::move(entry));
            return reply;
        }
        case Injection::Kind::Sense:
            // Goes on to the common failure path below, so that injected sense is formatted,
            // remembered and logged like the drive's own.
            c.Fail(inj.sense);
            c.progress = inj.progress;
            break;
        }
        break;
    }

    if (!c.failed) {
        // The checks run from opcode to handler, and the first that fails sets the answer.
        // Direction matters only when there is data, so a command with no data may carry any
        // direction.
        if (!info) {
            char b[64];
            std::snprintf(b, sizeof b, "unknown opcode %02Xh", op);
            Violation(b);
            c.Fail(sense::kInvalidOpcode);
            c.fieldPointer = 0;
        } else if (request.cdbLength != info->cdbLength) {
            char b[80];
            std::snprintf(b, sizeof b, "%02Xh sent with CDB length %u instead of %u", op,
                          request.cdbLength, info->cdbLength);
            Violation(b);
            c.Fail(sense::kInvalidFieldInCdb);
        } else if (request.dataLength > 0 && request.direction != info->direction) {
            char b[80];
            std::snprintf(b, sizeof b, "%02Xh sent with data direction %u", op,
                          unsigned(request.direction));
            Violation(b);
            c.Fail(sense::kInvalidFieldInCdb);
        } else if (!info->handler) {
            char b[64];
            std::snprintf(b, sizeof b, "%02Xh is not modelled", op);
            Violation(b);
            c.Fail(sense::kInvalidOpcode);
            c.fieldPointer = 0;
        }
    }

    // A medium change is reported once to the first command that is not exempt from it.
    if (!c.failed && unitAttention_ && op != 0x12 && op != 0x03 && op != 0x4A && op != 0x46) {
        // Cleared before failing, so that a retry gets through. The four exempt opcodes leave it
        // pending for the next command.
        unitAttention_ = false;
        c.Fail(sense::kMediumChanged);
    }
    // CheckReady may fail the context, which is why failure is tested again before the handler
    // runs.
    if (!c.failed && info->needsMedium)
        CheckReady(c);
    // info cannot be null here, since an unknown opcode has already failed the context.
    if (!c.failed)
        (this->*info->handler)(c);

    if (c.failed) {
        reply.status = 2;
        FillSense(reply, c.sense, c.progress, c.fieldPointer, config_.senseBytes, c.information,
                  c.informationValid);
        // This function stores the sense only after the handler has run, so a handler starts with
        // the result left by an earlier command.
        lastSense_ = c.sense;
        // Some failures still deliver the data gathered before the error; without keepData the
        // caller's buffer is not written here.
        if (c.keepData && request.direction == DataDirection::In && request.data) {
            size_t n = std::min<size_t>({c.out.size(), c.allocation, request.dataLength});
            if (n)
                std::memcpy(request.data, c.out.data(), n);
            reply.transferred = uint32_t(n);
        }
    } else {
        reply.status = 0;
        lastSense_ = sense::kNone;
        // UINT32_MAX stands for no allocation limit. A violation needs data that really would not
        // fit: allocation 2048 with a buffer of 1024 passes for 512 bytes of output but is
        // recorded for 2000. The copy is cut to the buffer either way.
        if (request.direction == DataDirection::In && c.allocation != UINT32_MAX &&
            c.allocation > request.dataLength && c.out.size() > request.dataLength) {
            char b[80];
            std::snprintf(b, sizeof b, "%02Xh allocation length %u exceeds the data buffer of %u", op,
                          c.allocation, request.dataLength);
            Violation(b);
        }
        if (request.direction == DataDirection::In && request.data) {
            // The smallest of output, allocation and buffer wins: 34 bytes with an allocation of 8
            // and a buffer of 64 transfer 8.
            size_t n = std::min<size_t>({c.out.size(), c.allocation, request.dataLength});
            if (n)
                std::memcpy(request.data, c.out.data(), n);
            reply.transferred = uint32_t(n);
        } else if (request.direction == DataDirection::Out) {
            reply.transferred = request.dataLength;
        }
    }
    entry.status = reply.status;
    entry.sense = c.failed ? c.sense : sense::kNone;
    log_.push_back(std::move(entry));
    return reply;
}

// While on, WRITE(10) data is left out of the log, though its length is still recorded. Switching
// off also drops the observer.
void VirtualDrive::DiscardWrites(bool on, WriteObserver observer)
{
    std::lock_guard<std::mutex> g(lock_);
    discardWrites_ = on;
    writeObserver_ = on ? std::move(observer) : nullptr;
}

// Adds the rule and its match counter under one lock, so that both lists keep the same length.
void VirtualDrive::Inject(const Injection& injection)
{
    std::lock_guard<std::mutex> g(lock_);
    injections_.push_back(injection);
    injectionMatches_.push_back(0);
}

void VirtualDrive::ClearInjections()
{
    std::lock_guard<std::mutex> g(lock_);
    injections_.clear();
    injectionMatches_.clear();
}

// The error is what each command returns while the device is removed. The inner scope frees lock_
// before NotifyMedia takes it.
void VirtualDrive::SetRemoved(bool removed, uint32_t error)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        removed_ = removed;
        removedError_ = error;
    }
    NotifyMedia();
}

bool VirtualDrive::Removed() const
{
    std::lock_guard<std::mutex> g(lock_);
    return removed_;
}

uint32_t VirtualDrive::RemovedError() const
{
    std::lock_guard<std::mutex> g(lock_);
    return removedError_;
}

// Returns a copy, so a test can go through it while other threads send commands.
std::vector<LogEntry> VirtualDrive::Log() const
{
    std::lock_guard<std::mutex> g(lock_);
    return log_;
}

std::vector<LogEntry> VirtualDrive::LogOf(uint8_t opcode) const
{
    std::lock_guard<std::mutex> g(lock_);
    std::vector<LogEntry> r;
    for (const LogEntry& e : log_)
        if (e.opcode() == opcode)
            r.push_back(e);
    return r;
}

void VirtualDrive::ClearLog()
{
    std::lock_guard<std::mutex> g(lock_);
    log_.clear();
}

std::vector<std::string> VirtualDrive::Violations() const
{
    std::lock_guard<std::mutex> g(lock_);
    return violations_;
}

void VirtualDrive::ClearViolations()
{
    std::lock_guard<std::mutex> g(lock_);
    violations_.clear();
}

std::vector<uint8_t> VirtualDrive::WriteParametersPage() const
{
    std::lock_guard<std::mutex> g(lock_);
    return page05_;
}

}  // namespace vdrive
