// Virtual drives inside the x86_64 engine, for people who run the program under Wine without a
// burner: ORV_VIRTUAL_DRIVES="D=dvd-writer:dvd+r;E=cd-writer:audio-cd" installs them before the
// engine's first device open. Never part of the 32-bit deliverable.
#pragma once

#include <string>
#include <vector>

namespace vdrive {
class VirtualDrive;
}

namespace orv_embedded {

struct DriveSpec {
    char letter;        // upper case
    std::string kind;   // a drive configuration: cd-rom, cd-writer, dvd-rom, dvd-writer, ...
    std::string media;  // none, a blank kind, or audio-cd
};

// Parses the whole value; false (and why) when any part is malformed.
bool ParseVirtualDrives(const std::string& value, std::vector<DriveSpec>* drives, std::string* error);
// The kinds and media the parser accepts.
const std::vector<std::string>& DriveKinds();
const std::vector<std::string>& MediaKinds();
// Reads ORV_VIRTUAL_DRIVES and installs its drives (with the filter's control device and the
// real clock). A malformed value installs nothing and says why on stderr and the debugger.
// With ORV_VIRTUAL_DISC_IMAGES naming a folder, every disc recorded during the run is dumped
// there (DumpDisc) once it holds still, for the host to show its files behind the drive's letter.
void InstallFromEnvironment();
// folder\X.iso: the user data of the disc's complete data sessions from block 0 (empty for a
// disc without one); folder\X.session: the first block of the last of them, as text.
bool DumpDisc(vdrive::VirtualDrive& drive, char letter, const std::wstring& folder);

}  // namespace orv_embedded
