// The tag reader tests' harness: spans that end (or begin) at a no-access page, a count of live
// heap bytes through a replaced operator new, a watchdog that stops a parse running away with the
// CPU, and a reproducer file that always holds the input being parsed.
#pragma once
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tagtest {

using Bytes = std::vector<unsigned char>;

// Heap bytes the program holds (operator new), and the peak since ResetPeak.
long long LiveBytes();
long long PeakBytes();
void ResetPeak();

// Committed pages between two no-access pages. Place copies the input so that it ends where the
// trailing no-access page starts (or begins where the leading one ends).
class GuardSpan {
public:
    explicit GuardSpan(size_t capacity);
    ~GuardSpan();
    GuardSpan(const GuardSpan&) = delete;
    GuardSpan& operator=(const GuardSpan&) = delete;
    unsigned char* Place(const Bytes& input, bool atEnd = true);
    size_t Capacity() const { return m_capacity; }

private:
    unsigned char* m_base = nullptr;
    size_t m_page = 4096;
    size_t m_capacity = 0;
};

// What one guarded call did.
struct CallOutcome {
    BOOL result = FALSE;
    long long peakBytes = 0;  // above the live bytes at the call's start
};

// Saves the input as the reproducer, arms the watchdog and counts the call's peak heap use.
// The watchdog ends the program (exit code 3) when one call has used more than 2 s of CPU time,
// and an access violation ends it (exit code 4); either way the reproducer names the input.
template <class F>
CallOutcome GuardedCall(const char* family, long long index, const Bytes& input, F&& call);

void SaveReproducer(const char* family, long long index, const Bytes& input);
void ArmWatchdog();
void DisarmWatchdog();

template <class F>
CallOutcome GuardedCall(const char* family, long long index, const Bytes& input, F&& call)
{
    SaveReproducer(family, index, input);
    CallOutcome out;
    const long long base = LiveBytes();
    ResetPeak();
    ArmWatchdog();
    out.result = call();
    DisarmWatchdog();
    out.peakBytes = PeakBytes() - base;
    return out;
}

// The test work folder (ORV_WORK) and the folder above it, each ending in a backslash.
std::wstring WorkDir();
std::wstring WorkRoot();
// Writes a file into the work folder; returns its full path.
std::wstring WriteWorkFile(const std::wstring& name, const Bytes& data);

// Small builders.
void Put16Le(Bytes& b, size_t at, unsigned v);
void Put32Le(Bytes& b, size_t at, unsigned long v);
void Put32Be(Bytes& b, size_t at, unsigned long v);
void Append(Bytes& b, const void* p, size_t n);
void Append(Bytes& b, const char* text);  // without its NUL
void AppendLe16(Bytes& b, unsigned v);
void AppendLe32(Bytes& b, unsigned long v);
void AppendLe64(Bytes& b, unsigned long long v);
void AppendBe32(Bytes& b, unsigned long v);
std::string Narrow(const std::wstring& w);  // for messages

}  // namespace tagtest
