// The test MCI CD-audio driver: winmm's DriverProc entry and the test's binding export.
#include "cda_device.h"
#include "drive_link.h"

#include <windows.h>
#include <mmddk.h>
#include <mmsystem.h>

#include <map>

using fakecda::CdaDevice;

namespace {

CRITICAL_SECTION g_lock;
struct LockInit {
    LockInit() { InitializeCriticalSection(&g_lock); }
} g_lockInit;

// Driver ids handed to winmm at DRV_OPEN; it passes them back with every message.
std::map<DWORD_PTR, CdaDevice*> g_devices;
// winmm first opens a driver module without MCI parameters (its session instance), and takes a
// zero answer for a failed load.
constexpr DWORD_PTR kSessionId = 0xFFFFFFFF;
// Starts at 1 because an answer of 0 to DRV_OPEN means failure. Ids are not reused after a close.
DWORD_PTR g_nextId = 1;

// The lock covers the map lookup alone; the device guards its own state. Null comes back for an
// unknown id, which includes the session instance.
CdaDevice* Find(DWORD_PTR id)
{
    EnterCriticalSection(&g_lock);
    auto it = g_devices.find(id);
    CdaDevice* device = it != g_devices.end() ? it->second : nullptr;
    LeaveCriticalSection(&g_lock);
    return device;
}

LRESULT OpenInstance(MCI_OPEN_DRIVER_PARMS* modp)
{
    if (modp == nullptr)
        return LRESULT(kSessionId);
    // The device adds no commands of its own, so winmm uses its standard table for the CD-audio
    // type set below.
    modp->wCustomCommandTable = MCI_NO_COMMAND_TABLE;
    modp->wType = MCI_DEVTYPE_CD_AUDIO;
    CdaDevice* device = new CdaDevice(modp->wDeviceID);
    EnterCriticalSection(&g_lock);
    const DWORD_PTR id = g_nextId++;
    g_devices[id] = device;
    LeaveCriticalSection(&g_lock);
    return LRESULT(id);
}

// Also answers 1 for the session instance, which has no map entry; device is then null and the
// delete does nothing.
LRESULT CloseInstance(DWORD_PTR id)
{
    EnterCriticalSection(&g_lock);
    auto it = g_devices.find(id);
    CdaDevice* device = nullptr;
    if (it != g_devices.end()) {
        device = it->second;
        g_devices.erase(it);
    }
    LeaveCriticalSection(&g_lock);
    // Done outside the lock because the destructor waits for the play thread, and messages to
    // other devices need g_lock meanwhile.
    delete device;
    return 1;
}

// For MCI messages the second parameter is the address of a block whose type depends on the
// message, so each case below must name the matching type.
template <class T>
T* Parms(LPARAM p)
{
    return reinterpret_cast<T*>(p);
}

}  // namespace

// Handles the driver's life cycle first, passes other non-MCI messages to winmm's default, and
// sends MCI commands to the device behind the id. Whatever the device method returns, error or
// formatting flag, goes back to winmm unchanged.
extern "C" LRESULT WINAPI DriverProc(DWORD_PTR id, HDRVR driver, UINT message, LPARAM p1, LPARAM p2)
{
    switch (message) {
    // There is nothing to set up at these stages, but a zero answer to load or enable would count
    // as failure.
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_ENABLE:
    case DRV_DISABLE:
        return 1;
    // Zero says the driver has no configuration dialog.
    case DRV_QUERYCONFIGURE:
        return 0;
    case DRV_INSTALL:
    case DRV_REMOVE:
        return DRVCNF_OK;
    case DRV_OPEN:
        return OpenInstance(Parms<MCI_OPEN_DRIVER_PARMS>(p2));
    case DRV_CLOSE:
        return CloseInstance(id);
    default:
        break;
    }
    // Comes before the lookup, so a general driver message works without a device, for example on
    // the session instance.
    if (message < DRV_MCI_FIRST || message > DRV_MCI_LAST)
        return DefDriverProc(id, driver, message, p1, p2);
    CdaDevice* device = Find(id);
    if (device == nullptr)
        return MCIERR_INVALID_DEVICE_ID;
    const DWORD flags = DWORD(p1);
    switch (message) {
    case MCI_OPEN_DRIVER:
        return device->Open(flags, Parms<MCI_OPEN_PARMSW>(p2));
    case MCI_CLOSE_DRIVER:
        return device->Close(flags, Parms<MCI_GENERIC_PARMS>(p2));
    case MCI_SET:
        return device->Set(flags, Parms<MCI_SET_PARMS>(p2));
    case MCI_STATUS:
        return device->Status(flags, Parms<MCI_STATUS_PARMS>(p2));
    case MCI_PLAY:
        return device->Play(flags, Parms<MCI_PLAY_PARMS>(p2));
    case MCI_STOP:
    case MCI_PAUSE:  // the position stays where the play stood, as after a stop
        return device->Stop(flags, Parms<MCI_GENERIC_PARMS>(p2));
    case MCI_SEEK:
        return device->Seek(flags, Parms<MCI_SEEK_PARMS>(p2));
    case MCI_GETDEVCAPS:
        return device->GetDevCaps(flags, Parms<MCI_GETDEVCAPS_PARMS>(p2));
    default:
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
}

// The test finds this export by name through FAKECDA_BIND, so its signature and calling convention
// have to match FakeCdaBindFn.
extern "C" void __cdecl FakeCdaBind(FakeCdaCommandFn command, void* context, uint32_t speed)
{
    fakecda::Bind(command, context, speed);
}
