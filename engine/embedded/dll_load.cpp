// Linked into the x86_64 engine DLL only: installs the virtual drives when the DLL is loaded,
// before any export can open a device.
#include "virtual_drives.h"

namespace {
struct InstallAtLoad {
    InstallAtLoad() { orv_embedded::InstallFromEnvironment(); }
} g_installAtLoad;
}  // namespace
