/*
 * Gives tests audio files to play and a look at what playback did: file paths and a generated
 * silent WAV, the mute state of mixer device 0, and the filters and source file of a DirectShow
 * graph. Reading and setting the mute share one path: a helper finds the control and hands over an
 * open mixer, which the caller closes after its single request. Failures show in the results, as
 * an empty string or list, -1 or false, and nothing is thrown for them here.
 */
#include "player_rig.h"

#include "uidriver/uidriver.h"

#include <mmsystem.h>

#include <cstdint>
#include <vector>

namespace playerrig {

std::wstring AudioFile(const std::wstring& name)
{
    std::wstring dir = uidriver::WorkDir();
    return dir.substr(0, dir.find_last_of(L'\\')) + L"\\audio\\" + name;
}

std::wstring SilentWav(const std::wstring& name, int seconds)
{
    const std::wstring path = uidriver::WorkDir() + L"\\" + name;
    // Two bytes per sample: 2 seconds give 32000 data bytes and a file of 32044. The seconds must
    // not be negative. The zero fill is already silence in 16-bit PCM.
    const uint32_t rate = 8000, data = rate * 2 * (uint32_t)seconds;
    std::vector<uint8_t> bytes(44 + data, 0);
    // WAV fields are little-endian, so the low byte goes first.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
    };
    auto put16 = [&](size_t at, uint16_t v) {
        bytes[at] = uint8_t(v);
        bytes[at + 1] = uint8_t(v >> 8);
    };
    memcpy(&bytes[0], "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file, hence 36 and not 44.
    put32(4, 36 + data);
    memcpy(&bytes[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);  // PCM
    // One channel of 16-bit samples, so 16000 bytes a second and 2 bytes a frame; these fields
    // have to agree with each other.
    put16(22, 1);
    put32(24, rate);
    put32(28, rate * 2);
    put16(32, 2);
    put16(34, 16);
    memcpy(&bytes[36], "data", 4);
    put32(40, data);
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::wstring();
    DWORD written = 0;
    BOOL ok = ::WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    ::CloseHandle(h);
    // A short write counts as a failure too, though the incomplete file stays on disk.
    return ok && written == bytes.size() ? path : std::wstring();
}

namespace {
// Opens mixer device 0 and finds the master line's mute control.
bool MasterControl(HMIXER* mixer, DWORD* control)
{
    if (::mixerOpen(mixer, 0, 0, 0, MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR) return false;
    HMIXEROBJ obj = reinterpret_cast<HMIXEROBJ>(*mixer);
    MIXERLINEW line{};
    line.cbStruct = sizeof line;
    MIXERCONTROLW c{};
    c.cbStruct = sizeof c;
    MIXERLINECONTROLSW lc{};
    lc.cbStruct = sizeof lc;
    lc.dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
    lc.cControls = 1;
    lc.cbmxctrl = sizeof c;
    lc.pamxctrl = &c;
    // The zeroed structure selects destination 0.
    if (::mixerGetLineInfoW(obj, &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION) == MMSYSERR_NOERROR) {
        lc.dwLineID = line.dwLineID;
        if (::mixerGetLineControlsW(obj, &lc, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) == MMSYSERR_NOERROR) {
            *control = c.dwControlID;
            // The mixer stays open on success and the caller must close it; on failure it is
            // closed here.
            return true;
        }
    }
    ::mixerClose(*mixer);
    return false;
}

// The result points at value, which must outlive it. One channel means a single setting for the
// whole line.
MIXERCONTROLDETAILS Details(DWORD control, MIXERCONTROLDETAILS_BOOLEAN* value)
{
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = control;
    d.cChannels = 1;
    d.cbDetails = sizeof *value;
    d.paDetails = value;
    return d;
}
}  // namespace

int MasterMute()
{
    HMIXER mixer = nullptr;
    DWORD control = 0;
    if (!MasterControl(&mixer, &control)) return -1;
    MIXERCONTROLDETAILS_BOOLEAN value{};
    MIXERCONTROLDETAILS d = Details(control, &value);
    MMRESULT r = ::mixerGetControlDetailsW(reinterpret_cast<HMIXEROBJ>(mixer), &d, MIXER_OBJECTF_HMIXER);
    ::mixerClose(mixer);
    return r == MMSYSERR_NOERROR ? (value.fValue ? 1 : 0) : -1;
}

bool SetMasterMute(int v)
{
    HMIXER mixer = nullptr;
    DWORD control = 0;
    if (!MasterControl(&mixer, &control)) return false;
    // Any non-zero value mutes, including the -1 that MasterMute returns on failure.
    MIXERCONTROLDETAILS_BOOLEAN value{v ? 1L : 0L};
    MIXERCONTROLDETAILS d = Details(control, &value);
    MMRESULT r = ::mixerSetControlDetails(reinterpret_cast<HMIXEROBJ>(mixer), &d, MIXER_OBJECTF_HMIXER);
    ::mixerClose(mixer);
    return r == MMSYSERR_NOERROR;
}

std::vector<std::wstring> FilterNames(IGraphBuilder* graph)
{
    std::vector<std::wstring> names;
    IEnumFilters* e = nullptr;
    if (!graph || FAILED(graph->EnumFilters(&e))) return names;
    IBaseFilter* f = nullptr;
    while (e->Next(1, &f, nullptr) == S_OK) {
        FILTER_INFO info{};
        if (SUCCEEDED(f->QueryFilterInfo(&info))) {
            names.push_back(info.achName);
            // QueryFilterInfo adds a reference to the graph, which would leak without this
            // release.
            if (info.pGraph) info.pGraph->Release();
        }
        f->Release();
    }
    e->Release();
    return names;
}

std::wstring SourceFile(IGraphBuilder* graph)
{
    std::wstring file;
    IEnumFilters* e = nullptr;
    if (!graph || FAILED(graph->EnumFilters(&e))) return file;
    IBaseFilter* f = nullptr;
    // The empty check comes before Next, so no further filter is fetched, and left unreleased,
    // once a name is found.
    while (file.empty() && e->Next(1, &f, nullptr) == S_OK) {
        IFileSourceFilter* source = nullptr;
        if (SUCCEEDED(f->QueryInterface(IID_IFileSourceFilter, (void**)&source))) {
            LPOLESTR name = nullptr;
            if (SUCCEEDED(source->GetCurFile(&name, nullptr)) && name) {
                file = name;
                ::CoTaskMemFree(name);
            }
            source->Release();
        }
        f->Release();
    }
    e->Release();
    return file;
}

}  // namespace playerrig
