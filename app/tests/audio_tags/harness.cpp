/*
 * Counts live heap bytes through replaced operator new and delete, lays test input against
 * no-access pages, and keeps the current input on disc in case a call crashes or hangs. A global
 * test environment, registered during static initialisation, maps the reproducer file, installs
 * the fault handler and starts the watchdog before the first test. For a guarded call the order is
 * SaveReproducer, ArmWatchdog, the call, DisarmWatchdog, on the thread that ran SetUp, since the
 * watchdog measures only that one. A fault or a timeout saves the input and ends the process. The
 * remaining functions write work files and build byte buffers.
 */
#include "harness.h"

#include "orvfw_seams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// ---- live heap bytes: every operator new of the program goes through here ----

namespace {

// Holds the sizes callers asked for, without the prefixes. Memory taken directly from malloc or
// VirtualAlloc is not counted.
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};
const size_t kPrefix = 16;  // keeps the caller's block aligned as malloc's

// Stores the size at the start of the prefix and hands out the address 16 bytes further on: a
// request for 100 takes 116 from malloc and adds 100 to g_live. On failure nothing is counted.
void* CountedAlloc(size_t n) noexcept
{
    void* raw = std::malloc(n + kPrefix);
    if (!raw) return nullptr;
    *static_cast<size_t*>(raw) = n;
    // fetch_add returns the value before the addition, so n is added once more to get the new
    // total.
    long long live = g_live.fetch_add((long long)n) + (long long)n;
    long long peak = g_peak.load();
    // A failed exchange reloads peak, so the loop also ends when another thread has stored a
    // higher value.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(raw) + kPrefix;
}

// Accepts only pointers from CountedAlloc, because the size and the real start of the block are
// found in front of them.
void CountedFree(void* p) noexcept
{
    if (!p) return;
    void* raw = static_cast<char*>(p) - kPrefix;
    g_live.fetch_sub((long long)*static_cast<size_t*>(raw));
    std::free(raw);
}

void* CountedOrThrow(size_t n)
{
    void* p = CountedAlloc(n);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

// These forms must stay replaced together: a block with a prefix that reached the library's own
// delete would be freed at an address 16 bytes inside it.
void* operator new(size_t n) { return CountedOrThrow(n); }
void* operator new[](size_t n) { return CountedOrThrow(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
// The size argument is not needed, as the prefix holds it.
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedFree(p); }

namespace tagtest {

long long LiveBytes() { return g_live.load(); }
long long PeakBytes() { return g_peak.load(); }
// Drops the peak to the present level, so that a later PeakBytes covers only what was allocated
// since.
void ResetPeak() { g_peak.store(g_live.load()); }

// ---- guard spans ----

GuardSpan::GuardSpan(size_t capacity)
{
    SYSTEM_INFO si;
    ::GetSystemInfo(&si);
    m_page = si.dwPageSize;
    // Rounds up to whole pages, since protection works per page: with 4096-byte pages, 5000
    // becomes 8192, and the block with its two guards 16384.
    m_capacity = (capacity + m_page - 1) / m_page * m_page;
    m_base = static_cast<unsigned char*>(
        ::VirtualAlloc(nullptr, m_capacity + 2 * m_page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!m_base) {
        std::fprintf(stderr, "guard span: VirtualAlloc failed (%lu)\n", ::GetLastError());
        std::abort();
    }
    DWORD old = 0;
    // The first and the last page become the guards; touching either raises an access violation at
    // once.
    if (!::VirtualProtect(m_base, m_page, PAGE_NOACCESS, &old) ||
        !::VirtualProtect(m_base + m_page + m_capacity, m_page, PAGE_NOACCESS, &old)) {
        std::fprintf(stderr, "guard span: VirtualProtect failed (%lu)\n", ::GetLastError());
        std::abort();
    }
}

GuardSpan::~GuardSpan()
{
    // MEM_RELEASE requires a size of 0 and gives back the whole reservation, guards included.
    if (m_base) ::VirtualFree(m_base, 0, MEM_RELEASE);
}

// With atEnd the input's last byte touches the upper guard, so reading one byte too far faults;
// otherwise its first byte touches the lower guard. Ten bytes in a span of 4096 start at offset
// 4086. The result points into the span and holds until the next Place or the destructor.
unsigned char* GuardSpan::Place(const Bytes& input, bool atEnd)
{
    if (input.size() > m_capacity) {
        std::fprintf(stderr, "guard span: %u bytes do not fit\n", (unsigned)input.size());
        std::abort();
    }
    unsigned char* first = m_base + m_page;
    unsigned char* p = atEnd ? first + m_capacity - input.size() : first;
    // data() of an empty vector may be null, which memcpy must not be given.
    if (!input.empty()) std::memcpy(p, input.data(), input.size());
    return p;
}

// ---- work folder ----

std::wstring WorkDir()
{
    wchar_t buf[MAX_PATH] = {0};
    DWORD n = ::GetEnvironmentVariableW(L"ORV_WORK", buf, MAX_PATH);
    // The call returns 0 for an unset variable and the needed size for one that is too long; both
    // cases fall back to the default folder. So dir is never empty, and back() below is valid.
    std::wstring dir = n > 0 && n < MAX_PATH ? std::wstring(buf) : std::wstring(L".\\audio_tag_tests");
    ::CreateDirectoryW(dir.c_str(), nullptr);
    if (dir.back() != L'\\') dir += L'\\';
    return dir;
}

std::wstring WorkRoot()
{
    std::wstring dir = WorkDir();
    // The search starts before the trailing backslash: "C:\t\work\" is cut to "C:\t\". With no
    // other separator the work folder itself is returned.
    size_t cut = dir.find_last_of(L'\\', dir.size() - 2);
    return cut == std::wstring::npos ? dir : dir.substr(0, cut + 1);
}

std::wstring WriteWorkFile(const std::wstring& name, const Bytes& data)
{
    std::wstring path = WorkDir() + name;
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Marks the test as failed but lets it go on; the path is returned all the same.
        ADD_FAILURE() << "cannot write " << Narrow(path);
        return path;
    }
    DWORD done = 0;
    if (!data.empty()) ::WriteFile(h, data.data(), (DWORD)data.size(), &done, nullptr);
    ::CloseHandle(h);
    return path;
}

// ---- reproducer: a mapped file that holds the input of the call under way ----
// Layout: 128 bytes of label text ("family index"), the input's length (4 bytes, little-endian),
// then the input. A crash leaves it on disc; the fault handler and the watchdog also copy the input
// alone to reproducer.bin.

namespace {

const size_t kReproLabel = 128;
// 1 MiB; of a longer input only the first part is kept.
const size_t kReproCapacity = 1 << 20;
unsigned char* g_repro = nullptr;
std::wstring g_reproDir;

void OpenReproducer()
{
    // Both SetUp and SaveReproducer may call this; the first one to come does the work.
    if (g_repro) return;
    g_reproDir = WorkDir();
    std::wstring path = g_reproDir + L"reproducer.map";
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    // Creating the mapping extends the file to its full size, 128 + 4 + 1048576 bytes.
    HANDLE map = file == INVALID_HANDLE_VALUE
                     ? nullptr
                     : ::CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0,
                                            (DWORD)(kReproLabel + 4 + kReproCapacity), nullptr);
    g_repro = map ? static_cast<unsigned char*>(::MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
    if (!g_repro) {
        std::fprintf(stderr, "reproducer: cannot map %s (%lu)\n", Narrow(path).c_str(), ::GetLastError());
        std::abort();
    }
    // The view keeps the mapping and the file alive.
    ::CloseHandle(map);
    ::CloseHandle(file);
}

void DumpReproducer(const char* why)
{
    if (!g_repro) return;
    DWORD n = 0;
    // Copied rather than read through a cast pointer, as in SaveReproducer, which capped the
    // length at the capacity.
    std::memcpy(&n, g_repro + kReproLabel, 4);
    std::wstring path = g_reproDir + L"reproducer.bin";
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        DWORD done = 0;
        ::WriteFile(h, g_repro + kReproLabel + 4, n, &done, nullptr);
        ::CloseHandle(h);
    }
    ::FlushViewOfFile(g_repro, 0);
    // The precision keeps the print within the label area.
    std::fprintf(stderr, "\n%s while parsing %.*s (%lu bytes); input saved as %s\n", why, (int)kReproLabel,
                 (const char*)g_repro, n, Narrow(path).c_str());
    std::fflush(stderr);
}

// Vectored handlers run before frame-based ones, so even an access violation that the tested code
// would handle itself ends the process here. Other exceptions, C++ ones among them, pass on. Exit
// code 4 means a fault, 3 the watchdog.
LONG CALLBACK OnFault(EXCEPTION_POINTERS* info)
{
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
    DumpReproducer("access violation");
    ::TerminateProcess(::GetCurrentProcess(), 4);
    return EXCEPTION_CONTINUE_SEARCH;
}

// ---- watchdog: CPU time of the armed call, read from another thread ----

std::atomic<long long> g_callSeq{0};
std::atomic<bool> g_armed{false};
// A real handle made in SetUp: the pseudo handle from GetCurrentThread would mean the watchdog
// itself when used on its thread.
HANDLE g_testThread = nullptr;

// Kernel plus user time in units of 100 ns. A failure gives 0, so the difference stays 0 and only
// the wall clock limit can trip.
ULONGLONG ThreadCpu100ns(HANDLE thread)
{
    FILETIME created, exited, kernel, user;
    if (!::GetThreadTimes(thread, &created, &exited, &kernel, &user)) return 0;
    auto v = [](const FILETIME& f) { return (ULONGLONG)f.dwHighDateTime << 32 | f.dwLowDateTime; };
    return v(kernel) + v(user);
}

DWORD WINAPI WatchdogThread(void*)
{
    const ULONGLONG limitCpu = 2 * 10000000ULL;  // 2 s
    // Where the system reports no CPU times for another thread, a call stuck for 2 minutes trips.
    const DWORD limitWallMs = 120000;
    // No call has this number, so the first armed one is taken as new.
    long long seenSeq = -1;
    ULONGLONG cpuAtSeen = 0;
    DWORD tickAtSeen = 0;
    for (;;) {
        ::Sleep(200);  // polling period only: what trips is the call's own CPU time
        long long seq = g_callSeq.load();
        // While nothing is armed, or when the call has changed since the last poll, the baseline
        // starts afresh. Many short calls therefore never add up to the limit.
        if (!g_armed.load() || seq != seenSeq) {
            seenSeq = seq;
            cpuAtSeen = ThreadCpu100ns(g_testThread);
            tickAtSeen = ::GetTickCount();
            continue;
        }
        // The unsigned tick difference stays right when GetTickCount wraps around.
        if (ThreadCpu100ns(g_testThread) - cpuAtSeen > limitCpu || ::GetTickCount() - tickAtSeen > limitWallMs) {
            DumpReproducer("watchdog: more than 2 s of CPU in one call");
            ::TerminateProcess(::GetCurrentProcess(), 3);
        }
    }
}

class HarnessEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        orvfw::EnableTestSeams();
        OpenReproducer();
        ::AddVectoredExceptionHandler(1, OnFault);
        ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &g_testThread, 0, FALSE,
                          DUPLICATE_SAME_ACCESS);
        HANDLE t = ::CreateThread(nullptr, 0, WatchdogThread, nullptr, 0, nullptr);
        // Closing the handle does not stop the thread, which polls until the process ends.
        if (t) ::CloseHandle(t);
    }
};

// The variable exists only to run the registration before main. GoogleTest owns the object and
// deletes it.
const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new HarnessEnvironment);

}  // namespace

// Must come before the call it describes, because a crash leaves whatever was stored last.
void SaveReproducer(const char* family, long long index, const Bytes& input)
{
    if (!g_repro) OpenReproducer();
    char label[kReproLabel] = {0};
    std::snprintf(label, sizeof(label), "%s %lld", family, index);
    std::memcpy(g_repro, label, kReproLabel);
    DWORD n = (DWORD)(input.size() < kReproCapacity ? input.size() : kReproCapacity);
    std::memcpy(g_repro + kReproLabel, &n, 4);
    if (n) std::memcpy(g_repro + kReproLabel + 4, input.data(), n);
}

void ArmWatchdog()
{
    // A new number makes the watchdog restart its measurement even if the disarming and this
    // arming both fell between two polls.
    g_callSeq.fetch_add(1);
    g_armed.store(true);
}

void DisarmWatchdog() { g_armed.store(false); }

// ---- builders ----

void Put16Le(Bytes& b, size_t at, unsigned v)
{
    // The Put functions overwrite in place and never grow the buffer, so all the bytes written
    // must already exist.
    b[at] = (unsigned char)v;
    b[at + 1] = (unsigned char)(v >> 8);
}

void Put32Le(Bytes& b, size_t at, unsigned long v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = (unsigned char)(v >> (8 * i));
}

void Put32Be(Bytes& b, size_t at, unsigned long v)
{
    // The shifts run 24, 16, 8, 0, so 0x01020304 is stored as 01 02 03 04.
    for (int i = 0; i < 4; ++i) b[at + i] = (unsigned char)(v >> (24 - 8 * i));
}

void Append(Bytes& b, const void* p, size_t n)
{
    const unsigned char* c = static_cast<const unsigned char*>(p);
    // p must not point into b itself, as insert may move the buffer.
    b.insert(b.end(), c, c + n);
}

// Leaves out the terminator and stops at the first zero byte; data containing zeros needs the form
// with a length.
void Append(Bytes& b, const char* text) { Append(b, text, std::strlen(text)); }

void AppendLe16(Bytes& b, unsigned v)
{
    b.push_back((unsigned char)v);
    b.push_back((unsigned char)(v >> 8));
}

void AppendLe32(Bytes& b, unsigned long v)
{
    for (int i = 0; i < 4; ++i) b.push_back((unsigned char)(v >> (8 * i)));
}

void AppendLe64(Bytes& b, unsigned long long v)
{
    for (int i = 0; i < 8; ++i) b.push_back((unsigned char)(v >> (8 * i)));
}

void AppendBe32(Bytes& b, unsigned long v)
{
    for (int i = 0; i < 4; ++i) b.push_back((unsigned char)(v >> (24 - 8 * i)));
}

// Gives UTF-8, measured first and then filled, for paths in messages; an empty text stays empty.
std::string Narrow(const std::wstring& w)
{
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s((size_t)(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), &s[0], n, nullptr, nullptr);
    return s;
}

}  // namespace tagtest
