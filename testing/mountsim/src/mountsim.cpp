/*
 * Builds the small track files an audio disc shows and sends this process's windows the volume
 * broadcasts. WriteCdaFiles writes one MakeCdaFile record per track under the name from
 * CdaFileName. BroadcastVolume fills one volume record and passes it through EnumWindows to
 * SendToWindow, which counts the answers in a shared Sender. CheckCdLetter tells a caller whether
 * a letter is fit for this before it is used.
 */
#include "mountsim/mountsim.h"

#include <dbt.h>

#include <cstdio>
#include <cstring>
#include <cwctype>

namespace mountsim {
namespace {

// The fields are little-endian: 0x1234 is stored as 34 12.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Frame, second, minute, zero: the order the shell's track files use.
void PutMsf(uint8_t* p, uint32_t frames) {
    // At 75 frames a second, 150 frames give 0, 2, 0 and 4500 frames give 0, 0, 1.
    p[0] = static_cast<uint8_t>(frames % 75);
    p[1] = static_cast<uint8_t>((frames / 75) % 60);
    p[2] = static_cast<uint8_t>(frames / (75 * 60));
    p[3] = 0;
}

struct Sender {
    DWORD pid;
    WPARAM what;
    DEV_BROADCAST_VOLUME* record;
    int answered;
    int unanswered;
};

// Returns TRUE in every case so that the enumeration goes on past windows of other processes and
// windows that did not answer.
BOOL CALLBACK SendToWindow(HWND hwnd, LPARAM param) {
    auto* s = reinterpret_cast<Sender*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != s->pid) return TRUE;
    DWORD_PTR result = 0;
    // The record goes over as a plain pointer, which is valid because only windows of this process
    // get this far.
    if (SendMessageTimeoutW(hwnd, WM_DEVICECHANGE, s->what, reinterpret_cast<LPARAM>(s->record),
                            SMTO_NORMAL, 5000, &result))
        ++s->answered;
    else
        ++s->unanswered;
    return TRUE;
}

}  // namespace

std::array<uint8_t, 44> MakeCdaFile(const AudioTrack& track, uint32_t serial) {
    std::array<uint8_t, 44> f{};
    uint8_t* p = f.data();
    std::memcpy(p, "RIFF", 4);
    // RIFF sizes leave out the bytes up to and including the size field: 44 - 8 = 36 here, and 44
    // - 20 = 24 for the fmt chunk below.
    Put32(p + 4, 36);
    std::memcpy(p + 8, "CDDA", 4);
    std::memcpy(p + 12, "fmt ", 4);
    Put32(p + 16, 24);
    Put16(p + 20, 1);  // format version
    Put16(p + 22, track.number);
    Put32(p + 24, serial);
    Put32(p + 28, track.startLba);
    Put32(p + 32, track.lengthBlocks);
    // A track at block 0 therefore starts at 2 seconds, while the length below is a plain count
    // without the 150.
    PutMsf(p + 36, track.startLba + 150);  // MSF addresses count the 2 s pregap
    PutMsf(p + 40, track.lengthBlocks);
    return f;
}

std::wstring CdaFileName(uint8_t trackNumber) {
    wchar_t name[16];
    // The longest name, Track255.cda, takes 12 characters and the zero.
    swprintf(name, 16, L"Track%02u.cda", static_cast<unsigned>(trackNumber));
    return name;
}

bool WriteCdaFiles(const std::wstring& folder, const std::vector<AudioTrack>& tracks,
                   uint32_t serial) {
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    for (const AudioTrack& t : tracks) {
        const std::wstring path = folder + L"\\" + CdaFileName(t.number);
        // The read-only attribute binds later opens; the handle that creates the file can still
        // write.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_READONLY, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        const auto bytes = MakeCdaFile(t, serial);
        DWORD written = 0;
        const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(h);
        if (!ok || written != bytes.size()) return false;
    }
    return true;
}

bool CheckCdLetter(wchar_t letter, std::wstring* error) {
    const wchar_t root[] = {letter, L':', L'\\', 0};
    const UINT type = GetDriveTypeW(root);
    if (type == DRIVE_CDROM) return true;
    if (error)
        *error = std::wstring(L"drive ") + letter +
                 L": is not a CD letter of this prefix (type " + std::to_wstring(type) +
                 L"); add it with orv_add_cdrom_letter in scripts/lib.sh";
    return false;
}

int BroadcastVolume(wchar_t letter, VolumeEvent event, int* unanswered) {
    DEV_BROADCAST_VOLUME record{};
    record.dbcv_size = sizeof(record);
    record.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    const wchar_t upper = static_cast<wchar_t>(towupper(letter));
    // Bit 0 is A:, so R: gives 1 << 17. The letter must lie between A and Z, as it is not checked
    // here.
    record.dbcv_unitmask = 1u << (upper - L'A');
    record.dbcv_flags = DBTF_MEDIA;
    Sender s{GetCurrentProcessId(),
             static_cast<WPARAM>(event == VolumeEvent::Arrival ? DBT_DEVICEARRIVAL
                                                               : DBT_DEVICEREMOVECOMPLETE),
             &record, 0, 0};
    // The record lives on this stack frame, so it has to be sent: a posted message would be read
    // after the return.
    EnumWindows(SendToWindow, reinterpret_cast<LPARAM>(&s));
    if (unanswered) *unanswered = s.unanswered;
    return s.answered;
}

}  // namespace mountsim
