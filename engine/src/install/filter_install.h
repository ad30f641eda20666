// Making the filter driver the first lower filter of every CD-ROM device, and removing it.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "install/device_store.h"

namespace orv {

// InstallFilter and UninstallFilter outcomes.
enum : uint32_t {
    kFilterDone = 0,
    kFilterRebootNeeded = 256,
    kFilterCouldNotAdd = 0x80000001u,
    kFilterCouldNotRemove = 0x80000002u,
    kFilterNoRights = 0x80000004u,
};

// REG_MULTI_SZ lists: zero-terminated strings ended by an empty one.
size_t MultiSzLength(const wchar_t* list);  // characters with the final terminator
size_t RemoveFromMultiSz(const wchar_t* name, wchar_t* list, size_t* length);
std::vector<wchar_t> PrependToMultiSz(const wchar_t* name, const wchar_t* list);

struct MultiSzProperty {
    DWORD type = 0;
    std::vector<wchar_t> chars;  // always ends in two zero characters beyond what was stored
};
bool GetDevicePropertyMultiSz(const DeviceRef& device, MultiSzProperty* property);
int FindLowerFilter(const DeviceRef& device, const wchar_t* name);
bool RemoveLowerFilter(const DeviceRef& device, const wchar_t* name);
bool MakeFilterFirst(const DeviceRef& device, const wchar_t* name);
bool RestartDevice(const DeviceRef& device);

bool IsFilterFirstEverywhere(const wchar_t* name);
uint32_t InstallFilter(const wchar_t* name);
uint32_t UninstallFilter(const wchar_t* name);

}  // namespace orv
