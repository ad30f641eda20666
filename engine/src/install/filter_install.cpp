/*
 * Puts a named lower filter at the head of each present CD-ROM device's LowerFilters list, or
 * takes it out of the lists again. DRV_Initialize first checks whether the filter already leads
 * everywhere and changes devices only if it does not. For each device, installation removes old
 * entries, writes the name in front and restarts the device, folding failures into one outcome by
 * severity. The last error set by the store decides between missing rights and other failures, so
 * it has to be read before another call can replace it.
 */
#include "install/filter_install.h"

#include <setupapi.h>

#include <cstring>
#include <cwchar>

#include "drive/drive_access.h"
#include "orvantix.h"

namespace orv {
namespace {

const wchar_t kFilterName[] = L"nexrapol";

// The comparison ignores case, so an entry spelled with other capitals counts as the same filter.
bool SameName(const wchar_t* a, const wchar_t* b) { return ::lstrcmpiW(a, b) == 0; }

// Rights missing beats a list that could not be changed, which beats a reboot: a later
// device must not hide an earlier device's need to ask the access service.
int Severity(uint32_t outcome)
{
    switch (outcome) {
    case kFilterDone: return 0;
    case kFilterRebootNeeded: return 1;
    case kFilterNoRights: return 3;
    // Failing to add and failing to remove rank alike at 2.
    default: return 2;
    }
}

void Keep(uint32_t* outcome, uint32_t failure)
{
    // Only a strictly worse failure replaces the outcome, so of two equal ones the first stays.
    if (Severity(failure) > Severity(*outcome)) *outcome = failure;
}

bool WriteList(const DeviceRef& device, const wchar_t* list, size_t length)
{
    return CurrentDeviceClassStore().SetLowerFilters(
        device, reinterpret_cast<const BYTE*>(list), static_cast<DWORD>(length * sizeof(wchar_t)));
}

}  // namespace

size_t MultiSzLength(const wchar_t* list)
{
    // For "a", "bc" and the closing empty string this counts 2 + 3 + 1 = 6 characters.
    const wchar_t* p = list;
    while (*p) p += std::wcslen(p) + 1;
    return static_cast<size_t>(p - list) + 1;
}

size_t RemoveFromMultiSz(const wchar_t* name, wchar_t* list, size_t* length)
{
    size_t removed = 0;
    wchar_t* p = list;
    while (*p) {
        const size_t entry = std::wcslen(p) + 1;
        if (SameName(p, name)) {
            // The count includes the final terminator: removing "x" from "x", "ab" with length 6
            // moves 6 - 0 - 2 = 4 characters and leaves length 4.
            const size_t after = *length - static_cast<size_t>(p - list) - entry;
            std::wmemmove(p, p + entry, after);
            *length -= entry;
            // p stays where it is, since the next entry has moved into its place; adjacent
            // duplicates are thus caught too.
            ++removed;
        } else {
            p += entry;
        }
    }
    return removed;
}

std::vector<wchar_t> PrependToMultiSz(const wchar_t* name, const wchar_t* list)
{
    std::vector<wchar_t> out(name, name + std::wcslen(name) + 1);
    out.insert(out.end(), list, list + MultiSzLength(list));
    return out;
}

bool GetDevicePropertyMultiSz(const DeviceRef& device, MultiSzProperty* property)
{
    DeviceClassStore& store = CurrentDeviceClassStore();
    DWORD type = 0, required = 0;
    std::vector<BYTE> bytes;
    // A call without a buffer asks for the size. If it succeeds outright, the value holds no bytes
    // and is treated as an empty list.
    if (!store.GetLowerFilters(device, &type, nullptr, 0, &required)) {
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || required == 0) return false;
        bytes.resize(required);
        DWORD got = 0;
        if (!store.GetLowerFilters(device, &type, bytes.data(), required, &got)) return false;
        // The value may have shrunk between the two calls, so only the bytes really delivered are
        // kept.
        bytes.resize(got < required ? got : required);
    }
    // A value of 0 bytes is an empty list; an odd byte is dropped; two zero characters more
    // end a list stored without its terminators.
    const size_t count = bytes.size() / sizeof(wchar_t);
    property->type = type;
    property->chars.assign(count + 2, L'\0');
    if (count) std::memcpy(property->chars.data(), bytes.data(), count * sizeof(wchar_t));
    return true;
}

int FindLowerFilter(const DeviceRef& device, const wchar_t* name)
{
    MultiSzProperty property;
    // A missing, unreadable or differently typed value gives -1, the same as a name not in the
    // list.
    if (!GetDevicePropertyMultiSz(device, &property) || property.type != REG_MULTI_SZ) return -1;
    int index = 0;
    for (const wchar_t* p = property.chars.data(); *p; p += std::wcslen(p) + 1, ++index)
        if (SameName(p, name)) return index;
    return -1;
}

bool RemoveLowerFilter(const DeviceRef& device, const wchar_t* name)
{
    MultiSzProperty property;
    // Without a readable REG_MULTI_SZ list there is nothing to take out, which counts as success.
    if (!GetDevicePropertyMultiSz(device, &property) || property.type != REG_MULTI_SZ) return true;
    wchar_t* list = property.chars.data();
    size_t length = MultiSzLength(list);
    RemoveFromMultiSz(name, list, &length);
    // Length 1 means only the final terminator is left, so the value itself is deleted rather than
    // stored as an empty list.
    if (length <= 1) return CurrentDeviceClassStore().SetLowerFilters(device, nullptr, 0);
    return WriteList(device, list, length);
}

bool MakeFilterFirst(const DeviceRef& device, const wchar_t* name)
{
    MultiSzProperty property;
    std::vector<wchar_t> list;
    if (GetDevicePropertyMultiSz(device, &property) && property.type == REG_MULTI_SZ) {
        size_t length = MultiSzLength(property.chars.data());
        // Older entries go first, so the name ends up in the list once however often it was there.
        RemoveFromMultiSz(name, property.chars.data(), &length);
        list = PrependToMultiSz(name, property.chars.data());
    } else {
        // With no usable list, the new value holds just this name; a value of another type is
        // replaced.
        list = PrependToMultiSz(name, L"");
    }
    return WriteList(device, list.data(), list.size());
}

bool RestartDevice(const DeviceRef& device)
{
    DeviceClassStore& store = CurrentDeviceClassStore();
    // If the stop fails, no start is attempted.
    if (!store.ChangeState(device, DICS_STOP) || !store.ChangeState(device, DICS_START))
        return false;
    bool reboot = true;
    if (!store.NeedsReboot(device, &reboot)) return false;
    if (reboot) {
        // Only a reboot is wanted; no stale error may read as missing rights.
        ::SetLastError(ERROR_SUCCESS);
        return false;
    }
    return true;
}

// True as well when no device is present, as no device then contradicts it. A set that cannot be
// opened gives false, which sends DRV_Initialize on to the installation.
bool IsFilterFirstEverywhere(const wchar_t* name)
{
    DeviceClassStore& store = CurrentDeviceClassStore();
    void* set = store.OpenSet(true);
    if (!set) return false;
    bool first = true;
    DeviceRef device;
    for (DWORD i = 0; first && store.Device(set, i, &device); ++i)
        first = FindLowerFilter(device, name) == 0;
    store.CloseSet(set);
    return first;
}

uint32_t InstallFilter(const wchar_t* name)
{
    DeviceClassStore& store = CurrentDeviceClassStore();
    void* set = store.OpenSet(true);
    if (!set) return kFilterCouldNotRemove;
    uint32_t outcome = kFilterDone;
    DeviceRef device;
    for (DWORD i = 0; store.Device(set, i, &device); ++i) {
        // A device that already has the filter in front is neither rewritten nor restarted.
        if (FindLowerFilter(device, name) == 0) continue;
        // A device whose step fails goes no further.
        if (!RemoveLowerFilter(device, name)) {
            Keep(&outcome, ::GetLastError() == ERROR_INVALID_DATA ? kFilterNoRights
                                                                  : kFilterCouldNotRemove);
            continue;
        }
        if (!MakeFilterFirst(device, name)) {
            Keep(&outcome,
                 ::GetLastError() == ERROR_INVALID_DATA ? kFilterNoRights : kFilterCouldNotAdd);
            continue;
        }
        // The list is already written by now, so a failed restart leaves the filter entered but
        // perhaps not loaded. Any error other than denied access is reported as a need to reboot.
        if (!RestartDevice(device))
            Keep(&outcome, ::GetLastError() == ERROR_ACCESS_DENIED ? kFilterNoRights
                                                                   : kFilterRebootNeeded);
    }
    // This ranks above a pending reboot but does not hide missing rights.
    if (!store.CloseSet(set)) Keep(&outcome, kFilterCouldNotRemove);
    return outcome;
}

uint32_t UninstallFilter(const wchar_t* name)
{
    DeviceClassStore& store = CurrentDeviceClassStore();
    // Absent devices are included, so that one connected later does not still name the filter.
    void* set = store.OpenSet(false);
    if (!set) return kFilterCouldNotRemove;
    uint32_t outcome = kFilterDone;
    DeviceRef device;
    // A failure is noted and the walk goes on, so the remaining devices are still handled. No
    // device is restarted here.
    for (DWORD i = 0; store.Device(set, i, &device); ++i)
        if (!RemoveLowerFilter(device, name)) outcome = kFilterCouldNotRemove;
    if (!store.CloseSet(set)) outcome = kFilterCouldNotRemove;
    return outcome;
}

}  // namespace orv

using namespace orv;

unsigned long ORV_CALL DRV_Initialize(void)
{
    if (IsFilterFirstEverywhere(kFilterName)) return ORV_OK;
    switch (InstallFilter(kFilterName)) {
    case kFilterDone: return ORV_OK;
    case kFilterRebootNeeded: return ORV_ERR_REBOOT_REQUIRED;
    // The access service is asked to do the work instead, and its answer becomes the result.
    case kFilterNoRights: return SendAccessServiceCommand("LowerFiltersSet");
    default: return ORV_ERR_FILTER_INSTALL;
    }
}

unsigned long ORV_CALL DRV_Uninstall(void)
{
    return UninstallFilter(kFilterName) == kFilterDone ? ORV_OK : ORV_ERR_FILTER_UNINSTALL;
}
