// Helpers of the preview player's tests: the audio rig's files, long files made here (the rig's
// clips end within a second), the mixer's master mute as another program would read it, and the
// names of the filters in a graph.
#pragma once
#include <windows.h>

// The tests keep the C library's string functions the safe-string header would deprecate.
#ifndef STRSAFE_NO_DEPRECATE
#define STRSAFE_NO_DEPRECATE
#endif
#include <dshow.h>

#include <string>
#include <vector>

namespace playerrig {

// The audio rig's folder (beside the test work folder) and a file in it.
std::wstring AudioFile(const std::wstring& name);
// A silent 16-bit mono 8-kHz WAV of that many seconds in the work folder; its path.
std::wstring SilentWav(const std::wstring& name, int seconds);

// The master line's mute of mixer device 0; -1 when it cannot be read.
int MasterMute();
bool SetMasterMute(int value);

// Keeps the master mute as it was when made.
class MasterMuteKeeper {
public:
    MasterMuteKeeper() : saved_(MasterMute()) {}
    ~MasterMuteKeeper()
    {
        if (saved_ >= 0) SetMasterMute(saved_);
    }

private:
    int saved_;
};

// The names under which the graph holds its filters.
std::vector<std::wstring> FilterNames(IGraphBuilder* graph);
// The file the graph's source filter reads; empty when none.
std::wstring SourceFile(IGraphBuilder* graph);

// COM for the test's thread while the object lives.
class ComScope {
public:
    ComScope() : ok_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComScope()
    {
        if (ok_) ::CoUninitialize();
    }

private:
    bool ok_;
};

}  // namespace playerrig
