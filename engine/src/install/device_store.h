// The device-installation calls the filter installation needs, behind one interface so that
// tests can stand a table of devices in for the machine's. The default speaks SetupDi.
#pragma once
#include <windows.h>

#include <cstdint>

namespace orv {

// One device of an open set; `index` is its place in the set.
struct DeviceRef {
    void* set;
    DWORD index;
};

class DeviceClassStore {
public:
    virtual ~DeviceClassStore() = default;
    // The CD-ROM interface class devices: present ones only, or every one known. Null on
    // failure, with the last error set.
    virtual void* OpenSet(bool presentOnly) = 0;
    virtual bool CloseSet(void* set) = 0;
    // False past the last device.
    virtual bool Device(void* set, DWORD index, DeviceRef* device) = 0;
    // As SetupDiGetDeviceRegistryPropertyW for LowerFilters: with a short buffer it fails with
    // ERROR_INSUFFICIENT_BUFFER and gives the size; an absent value fails with ERROR_INVALID_DATA.
    virtual bool GetLowerFilters(const DeviceRef& device, DWORD* type, BYTE* buffer, DWORD size,
                                 DWORD* required) = 0;
    // Null data of 0 bytes removes the value.
    virtual bool SetLowerFilters(const DeviceRef& device, const BYTE* data, DWORD size) = 0;
    // A DIF_PROPERTYCHANGE with this state change (DICS_STOP, DICS_START) through the class
    // installer.
    virtual bool ChangeState(const DeviceRef& device, DWORD stateChange) = 0;
    // The device's install parameters: whether DI_NEEDREBOOT is set.
    virtual bool NeedsReboot(const DeviceRef& device, bool* reboot) = 0;
};

// Replaces the store; null restores SetupDi. Returns the previous one.
DeviceClassStore* SetDeviceClassStore(DeviceClassStore* store);
DeviceClassStore& CurrentDeviceClassStore();

}  // namespace orv
