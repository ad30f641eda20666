/*
 * Carries out the device store's operations through SetupDi and holds the pointer that selects the
 * store in use. A caller opens a set, walks it by index and passes the resulting references to the
 * other calls. Each of those looks the device up again by its index, so a reference is of use only
 * while its set is open.
 */
#include "install/device_store.h"

#include <setupapi.h>

namespace orv {
namespace {

// GUID_DEVINTERFACE_CDROM
const GUID kCdromInterface = {0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

class SetupDiStore : public DeviceClassStore {
public:
    void* OpenSet(bool presentOnly) override
    {
        // DIGCF_PROFILE limits the set to devices of the current hardware profile, whether or not
        // absent ones are wanted.
        DWORD flags = DIGCF_DEVICEINTERFACE | DIGCF_PROFILE;
        if (presentOnly) flags |= DIGCF_PRESENT;
        HDEVINFO set = ::SetupDiGetClassDevsW(&kCdromInterface, nullptr, nullptr, flags);
        // SetupDi reports failure as INVALID_HANDLE_VALUE, while the interface promises null.
        return set == INVALID_HANDLE_VALUE ? nullptr : set;
    }

    bool CloseSet(void* set) override { return ::SetupDiDestroyDeviceInfoList(set) != FALSE; }

    bool Device(void* set, DWORD index, DeviceRef* device) override
    {
        SP_DEVINFO_DATA data;
        if (!Data(set, index, &data)) return false;
        device->set = set;
        device->index = index;
        return true;
    }

    bool GetLowerFilters(const DeviceRef& device, DWORD* type, BYTE* buffer, DWORD size,
                         DWORD* required) override
    {
        SP_DEVINFO_DATA data;
        if (!Data(device.set, device.index, &data)) return false;
        return ::SetupDiGetDeviceRegistryPropertyW(device.set, &data, SPDRP_LOWERFILTERS, type,
                                                   buffer, size, required) != FALSE;
    }

    bool SetLowerFilters(const DeviceRef& device, const BYTE* bytes, DWORD size) override
    {
        SP_DEVINFO_DATA data;
        if (!Data(device.set, device.index, &data)) return false;
        return ::SetupDiSetDeviceRegistryPropertyW(device.set, &data, SPDRP_LOWERFILTERS,
                                                   size ? bytes : nullptr, size) != FALSE;
    }

    bool ChangeState(const DeviceRef& device, DWORD stateChange) override
    {
        SP_DEVINFO_DATA data;
        if (!Data(device.set, device.index, &data)) return false;
        SP_PROPCHANGE_PARAMS params = {};
        // SetupDi wants the size of the header alone here; the size of the whole structure goes
        // into the call below.
        params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
        params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
        params.StateChange = stateChange;
        params.Scope = DICS_FLAG_CONFIGSPECIFIC;
        params.HwProfile = 0;  // the current hardware profile
        // The parameters must be attached to the device first, because the class installer reads
        // the wanted state change from there.
        if (!::SetupDiSetClassInstallParamsW(device.set, &data, &params.ClassInstallHeader,
                                             sizeof params))
            return false;
        return ::SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, device.set, &data) != FALSE;
    }

    bool NeedsReboot(const DeviceRef& device, bool* reboot) override
    {
        SP_DEVINFO_DATA data;
        if (!Data(device.set, device.index, &data)) return false;
        SP_DEVINSTALL_PARAMS_W params = {};
        params.cbSize = sizeof params;
        // The flag tells of changes already made, so this is asked after ChangeState.
        if (!::SetupDiGetDeviceInstallParamsW(device.set, &data, &params)) return false;
        *reboot = (params.Flags & DI_NEEDREBOOT) != 0;
        return true;
    }

private:
    static bool Data(void* set, DWORD index, SP_DEVINFO_DATA* data)
    {
        // SetupDi rejects the structure unless its size is filled in beforehand.
        data->cbSize = sizeof *data;
        return ::SetupDiEnumDeviceInfo(set, index, data) != FALSE;
    }
};

SetupDiStore g_setupDiStore;
DeviceClassStore* g_store = &g_setupDiStore;

}  // namespace

DeviceClassStore* SetDeviceClassStore(DeviceClassStore* store)
{
    DeviceClassStore* previous = g_store;
    // The pointer is borrowed, so a replacement store must stay alive until another one is set.
    g_store = store ? store : &g_setupDiStore;
    return previous;
}

DeviceClassStore& CurrentDeviceClassStore() { return *g_store; }

}  // namespace orv
