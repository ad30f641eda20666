/*
 * Keeps the folder behind a CD letter in step with the disc in a virtual drive. Observers on the
 * drive and the filter only queue changes; one worker thread takes them in order, unpacks or
 * deletes the folder through host shell commands, then broadcasts the event, holds it for Deliver
 * or drops it, as the mode says. lock_ guards the queue, the mode, the counters and the last
 * error, and is released during host commands and broadcasts. A thread that owns windows must keep
 * answering sent messages while it waits for the worker, because the worker's broadcast waits for
 * those windows.
 */
#include "mountsim/mount.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "devio/clock.h"
#include "vdrive/discs.h"

namespace mountsim {
namespace {

// The outside reader of a large image takes seconds; a stuck one must not hang the test run.
constexpr DWORD kReaderLimitMs = 120000;

// Inside single quotes the shell treats every character but the quote itself as plain, so a quote
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The count includes the terminating zero: "abc" gives n = 4 and a string of 3, and the second
// call puts its zero on the string's own terminator.
std::wstring Widen(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
    return w;
}

// A file that cannot be opened reads as empty, the same as a file without content.
std::string ReadAll(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string all;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) all.append(buf, got);
    CloseHandle(h);
    return all;
}

// The file system Windows would mount from the last session: UDF before ISO 9660.
bool SessionHasUdf(const vdrive::Disc& disc, uint32_t start) {
    uint8_t block[2048];
    // UDF announces itself in the volume recognition area, 16 blocks into the session. Byte 0 of a
    // descriptor is its type, so the identifier is compared from byte 1. A session at block 0 is
    // searched in blocks 16 to 31.
    for (uint32_t lba = start + 16; lba < start + 32; ++lba) {
        disc.ReadUser(lba, block, sizeof block);
        if (std::memcmp(block + 1, "NSR02", 5) == 0 || std::memcmp(block + 1, "NSR03", 5) == 0)
            return true;
    }
    return false;
}

}  // namespace

// Asks Wine's own kernel32 export for the Unix path, so outside Wine the result is empty, and
// callers treat that as failure. The returned name comes from the process heap and is freed here.
std::string HostPath(const std::wstring& path) {
    using Fn = char*(CDECL*)(const WCHAR*);
    static const Fn unixName = reinterpret_cast<Fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) return {};
    char* name = unixName(path.c_str());
    if (!name) return {};
    std::string s = name;
    HeapFree(GetProcessHeap(), 0, name);
    return s;
}

// Runs script in the host's shell and returns its exit status, or -1 if it could not be started or
// did not finish in time. *output gets what the script printed, or a message on a timeout.
int RunHost(const std::string& script, DWORD timeoutMs, std::string* output) {
    // Wine gives no handle for a host process, so the script leaves its status in a marker.
    static LONG serial = 0;
    wchar_t tag[64];
    // The process id and the counter give each call its own marker and log, so runs that overlap
    // do not read each other's status.
    swprintf(tag, 64, L"T:\\mountsim-%lu-%ld", GetCurrentProcessId(), InterlockedIncrement(&serial));
    const std::wstring marker = std::wstring(tag) + L".rc", log = std::wstring(tag) + L".log";
    DeleteFileW(marker.c_str());
    const std::string hostMarker = HostPath(marker), hostLog = HostPath(log);
    if (hostMarker.empty() || hostLog.empty()) return -1;
    // The parentheses make a subshell: an exit inside the script, as in Mount's, ends only that,
    // and the echo after it still records the status.
    const std::string full = "( " + script + " ) >" + Quote(hostLog) + " 2>&1; echo $? >" +
                             Quote(hostMarker + ".tmp") + " && mv " + Quote(hostMarker + ".tmp") +
                             " " + Quote(hostMarker);
    // The script travels as one double-quoted argument, so it must not contain a double quote
    // itself; Quote uses single quotes.
    std::wstring command = L"sh -c \"" + Widen(full) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(L"\\\\?\\unix\\bin\\sh", &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &pi))
        return -1;
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    // The marker appears once, whole (it is renamed into place); the wait is bounded.
    const DWORD began = GetTickCount();
    // This is the real clock, not the devio one that tests can replace, because the host process
    // runs in real time. The unsigned difference stays right when the tick count wraps.
    while (GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - began > timeoutMs) {
            if (output) *output = "the host command did not finish: " + script;
            return -1;
        }
        Sleep(20);
    }
    const int rc = atoi(ReadAll(marker).c_str());
    if (output) *output = ReadAll(log);
    DeleteFileW(marker.c_str());
    DeleteFileW(log.c_str());
    return rc;
}

Letter::Letter(wchar_t letter, std::shared_ptr<vdrive::VirtualDrive> drive)
    : letter_(static_cast<wchar_t>(towupper(letter))), drive_(std::move(drive)) {}

// Clears what an earlier run left, shows a disc that is already in the drive, starts the worker
// and only then listens for changes.
std::unique_ptr<Letter> Letter::Bind(wchar_t letter, std::shared_ptr<vdrive::VirtualDrive> drive,
                                     std::wstring* error) {
    if (!CheckCdLetter(letter, error)) return nullptr;
    std::unique_ptr<Letter> l(new Letter(letter, std::move(drive)));
    l->hostBase_ = HostPath(L"T:\\");
    if (l->hostBase_.empty()) {
        if (error) *error = L"T: has no host folder (scripts/lib.sh sets it up)";
        return nullptr;
    }
    if (l->hostBase_.back() != '/') l->hostBase_ += '/';
    l->folder_ = l->hostBase_ + "cdrom-" + static_cast<char>(towlower(letter));
    l->Unmount();
    // No broadcast goes out for a disc that was there before the letter. shown_ is still set, so
    // its later removal is announced.
    if (l->DiscVisible()) l->shown_ = l->Mount();
    Letter* self = l.get();
    l->worker_ = std::thread([self] { self->Run(); });
    // The observer only queues, so the call that changed the disc does not wait for the unpacking
    // or for windows to answer.
    l->drive_->SetMediaObserver([self](vdrive::VirtualDrive::MediaChange c) {
        self->Enqueue(c == vdrive::VirtualDrive::MediaChange::Arrived ? Change::Arrived : Change::Gone);
    });
    return l;
}

Letter::~Letter() {
    // Both observers capture this object, so they are detached before anything else is torn down.
    drive_->SetMediaObserver(nullptr);
    FollowFilter(nullptr, 0);
    {
        std::lock_guard<std::mutex> g(lock_);
        // Set under the lock so that the worker cannot miss it between testing stop_ and starting
        // to wait. Changes still in the queue are dropped.
        stop_ = true;
    }
    wake_.notify_all();
    // The worker may be sending to this thread's windows: keep answering until it is done.
    for (;;) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (finished_) break;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
        MSG m;
        // Peeking is what lets the sent messages through to the window procedures; PM_NOREMOVE
        // with the send-message filter leaves posted messages in the queue.
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    worker_.join();
    Unmount();
}

// Applies to changes queued from now on as far as the delay goes; those already queued keep their
// due time. Any mode but Delayed throws away the broadcasts still held for Deliver.
void Letter::SetMode(MountMode mode, DWORD delayMs) {
    std::lock_guard<std::mutex> g(lock_);
    mode_ = mode;
    delayMs_ = mode == MountMode::DelayedBy ? delayMs : 0;
    if (mode != MountMode::Delayed) held_.clear();
}

// Makes the end of the filter's hold on driveNumber a reason to mount again. Null stops following.
// The filter has to outlive the letter or be unfollowed first, since the destructor still calls
// it.
void Letter::FollowFilter(vdrive::FilterState* filter, uint32_t driveNumber) {
    if (filter_) filter_->SetReleaseObserver(nullptr);
    filter_ = filter;
    if (filter_)
        filter_->SetReleaseObserver([this, driveNumber](uint32_t released) {
            if (released == driveNumber) Enqueue(Change::Released);
        });
}

void Letter::Remount() { Enqueue(Change::Released); }

void Letter::Enqueue(Change change) {
    {
        std::lock_guard<std::mutex> g(lock_);
        const bool timed = mode_ == MountMode::DelayedBy;
        // The due time is fixed here: queued at tick 5000 with a delay of 2000, the change is
        // handled from tick 7000 on.
        queue_.push_back({change, timed, timed ? devio::GetTickCount() + delayMs_ : 0});
    }
    wake_.notify_all();
}

namespace {
// The signed difference survives the wrap of the tick count: now 0xFFFFFFF0 and due 0x10 give -32,
// not yet due, where a plain comparison would say it is.
bool Due(DWORD due) { return static_cast<int32_t>(devio::GetTickCount() - due) >= 0; }
}  // namespace

// Needs lock_ held. A change whose time has not come counts as idle, or a test could not wait for
// quiet before it moves the virtual clock on. The front alone decides because the worker never
// passes it over.
bool Letter::IdleLocked() const {
    return !busy_ && (queue_.empty() || (queue_.front().timed && !Due(queue_.front().due)));
}

bool Letter::Idle() const {
    std::lock_guard<std::mutex> g(lock_);
    return IdleLocked();
}

bool Letter::WaitIdle(DWORD limitMs) const {
    const DWORD began = GetTickCount();
    while (!Idle()) {
        if (GetTickCount() - began > limitMs) return false;
        // The worker's broadcast to this thread's windows is answered here.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    return true;
}

// Holds lock_ except while it waits or handles a change.
void Letter::Run() {
    std::unique_lock<std::mutex> g(lock_);
    while (!stop_) {
        if (queue_.empty()) {
            wake_.wait(g);
            continue;
        }
        if (queue_.front().timed && !Due(queue_.front().due)) {
            // Virtual time moves without a signal: look at the clock again shortly.
            wake_.wait_for(g, std::chrono::milliseconds(5));
            continue;
        }
        const Change change = queue_.front().change;
        queue_.pop_front();
        // Set in the same locked stretch as the pop, so Idle cannot see an empty queue while a
        // change is still in hand.
        busy_ = true;
        g.unlock();
        Handle(change);
        g.lock();
        busy_ = false;
    }
    finished_ = true;
}

bool Letter::DiscVisible() const {
    return drive_->HasDisc() && !drive_->TrayOpen() && !drive_->Removed();
}

// Runs on the worker without lock_. The folder is changed before the broadcast, so a window that
// looks at the letter on arrival finds the files.
void Letter::Handle(Change change) {
    switch (change) {
    case Change::Arrived:
    case Change::Released:
        // A later change may have taken the disc away again before this one's turn.
        if (!DiscVisible()) return;
        // The same disc may hold new data after a write or an erase, so the old folder goes first.
        // No removal is announced for it; windows get one arrival.
        if (change == Change::Released) Unmount();
        if (Mount()) {
            // A blank disc also counts as mounted: it has no folder, but its arrival and later
            // removal are announced.
            shown_ = true;
            Announce(VolumeEvent::Arrival);
        }
        return;
    case Change::Gone:
        Unmount();
        if (shown_) {
            shown_ = false;
            Announce(VolumeEvent::RemoveComplete);
        }
        return;
    }
}

// Sends the held events in the order they happened, on the caller's thread. They are swapped out
// first so that no lock is held while windows answer.
void Letter::Deliver() {
    std::vector<VolumeEvent> held;
    {
        std::lock_guard<std::mutex> g(lock_);
        held.swap(held_);
    }
    for (VolumeEvent e : held) {
        int unanswered = 0;
        BroadcastVolume(letter_, e, &unanswered);
        std::lock_guard<std::mutex> g(lock_);
        (e == VolumeEvent::Arrival ? arrivals_ : removals_)++;
        unanswered_ += unanswered;
    }
}

void Letter::Announce(VolumeEvent event) {
    {
        std::lock_guard<std::mutex> g(lock_);
        // The mode is read when the change is handled, not when it was queued.
        if (mode_ == MountMode::None) return;
        if (mode_ == MountMode::Delayed) {
            held_.push_back(event);
            return;
        }
    }
    int unanswered = 0;
    // Sent without lock_, because a window may ask the letter for its state while it answers.
    BroadcastVolume(letter_, event, &unanswered);
    std::lock_guard<std::mutex> g(lock_);
    (event == VolumeEvent::Arrival ? arrivals_ : removals_)++;
    unanswered_ += unanswered;
}

void Letter::Unmount() {
    std::string out;
    // Mount takes the write permission from the whole tree, and entries of a read-only folder
    // cannot be deleted, so it is given back first. The status is ignored: a missing folder is the
    // usual case.
    RunHost("chmod -R u+w " + Quote(folder_) + " 2>/dev/null; rm -rf " + Quote(folder_) + " " +
                Quote(folder_ + ".new"),
            kReaderLimitMs, &out);
}

// Returns true when the folder matches the disc, which for a blank disc means no folder, and
// otherwise false with the reason in lastError_.
bool Letter::Mount() {
    wchar_t image[64];
    swprintf(image, 64, L"T:\\mountsim-%c.img", letter_);
    const std::wstring folder = std::wstring(L"T:\\cdrom-") + static_cast<wchar_t>(towlower(letter_));
    enum { Blank, Audio, Iso, Udf } kind = Blank;
    uint32_t sessionStart = 0;
    std::vector<AudioTrack> audio;
    {
        // Held to read the tracks and copy the disc to an image; the slow reader then works from
        // the image with the drive free again. lock_ is taken inside this lock below, so nothing
        // may take the two the other way round.
        std::lock_guard<std::mutex> g(drive_->lock());
        const vdrive::Disc& disc = drive_->disc();
        // Windows mounts the last session holding data; audio shows only on an audio-only disc.
        uint16_t dataSession = 0;
        for (size_t i = 0; i < disc.tracks.size(); ++i) {
            const vdrive::Track& t = disc.tracks[i];
            if (t.invisible || t.Blank()) continue;
            if (t.mode != vdrive::TrackMode::Audio) {
                dataSession = std::max(dataSession, t.session);
                continue;
            }
            // The TOC's length: up to the next track's start, or the end of the last one.
            const bool next = i + 1 < disc.tracks.size() && !disc.tracks[i + 1].invisible;
            // A gap before the next track counts as part of this one: a track at 0 with the next
            // at 4650 is 4650 blocks long, even if its own size is 4500.
            const uint32_t length = next ? static_cast<uint32_t>(disc.tracks[i + 1].start - t.start) : t.size;
            audio.push_back({static_cast<uint8_t>(t.number), static_cast<uint32_t>(t.start), length});
        }
        // The first visible data track of that session marks where its descriptors are searched
        // and which session is loaded.
        for (const vdrive::Track& t : disc.tracks)
            if (!t.invisible && !t.Blank() && t.mode != vdrive::TrackMode::Audio && t.session == dataSession) {
                sessionStart = static_cast<uint32_t>(t.start);
                break;
            }
        const bool data = dataSession != 0;
        if (data) {
            kind = SessionHasUdf(disc, sessionStart) ? Udf : Iso;
            if (!vdrive::DumpImage(disc, image)) {
                std::lock_guard<std::mutex> l(lock_);
                lastError_ = "the disc could not be dumped";
                return false;
            }
        } else if (!audio.empty()) {
            kind = Audio;
        }
    }
    {
        std::lock_guard<std::mutex> l(lock_);
        lastError_.clear();
    }
    if (kind == Blank) return true;  // nothing to show: no folder, as for a blank disc
    if (kind == Audio) {
        if (WriteCdaFiles(folder, audio, 0x0A0D10C0u)) return true;
        std::lock_guard<std::mutex> l(lock_);
        lastError_ = "the track files could not be written";
        return false;
    }
    // The reader fills a folder beside the real one, which is renamed into place at the end, so
    // the letter does not show a half-unpacked tree.
    const std::string img = HostPath(image), fresh = folder_ + ".new";
    std::string reader;
    if (kind == Udf) {
        reader = "7z x -tudf -y -o" + Quote(fresh) + " " + Quote(img);
    } else {
        // Windows reads the Joliet names, not Rock Ridge.
        std::string x = "xorriso -abort_on FAILURE -read_fs norock -osirrox on";
        if (sessionStart) x += " -load sbsector " + std::to_string(sessionStart);
        x += " -indev " + Quote(img) + " -extract / " + Quote(fresh);
        // Without a volume xorriso only warns and extracts an empty tree: that is no mount.
        const std::string log = Quote(folder_ + ".log");
        // The log is kept apart so that it can be searched and still be printed for RunHost. s is
        // the reader's status and g is 0 when the message was found, so success needs s = 0 and g
        // not 0.
        reader = "{ " + x + " >" + log + " 2>&1; s=$?; cat " + log + "; grep -q 'No ISO 9660 image' " +
                 log + "; g=$?; rm -f " + log + "; [ $s -eq 0 ] && [ $g -ne 0 ]; }";
    }
    // Any step that fails jumps to the last part, which saves the status before the clean-up
    // commands overwrite it. Files lose their write permission to look as they do on a CD.
    const std::string script = "rm -rf " + Quote(fresh) + " && mkdir -p " + Quote(fresh) + " && " +
                               reader + " && chmod -R a-w " + Quote(fresh) + " && mv " +
                               Quote(fresh) + " " + Quote(folder_) + " || { s=$?; chmod -R u+w " +
                               Quote(fresh) + "; rm -rf " + Quote(fresh) + "; exit $s; }";
    std::string out;
    const int rc = RunHost(script, kReaderLimitMs, &out);
    DeleteFileW(image);
    if (rc == 0) return true;
    std::lock_guard<std::mutex> l(lock_);
    lastError_ = out.empty() ? "the reader failed with status " + std::to_string(rc) : out;
    return false;
}

std::wstring Letter::Root() const { return std::wstring(1, letter_) + L":\\"; }

std::string Letter::LastError() const {
    std::lock_guard<std::mutex> g(lock_);
    return lastError_;
}
int Letter::Arrivals() const {
    std::lock_guard<std::mutex> g(lock_);
    return arrivals_;
}
int Letter::Removals() const {
    std::lock_guard<std::mutex> g(lock_);
    return removals_;
}
int Letter::Unanswered() const {
    std::lock_guard<std::mutex> g(lock_);
    return unanswered_;
}

}  // namespace mountsim
