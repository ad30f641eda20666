// Putting the filter driver first in every CD-ROM device's LowerFilters, against a table of
// devices standing in for the machine's.
#include <gtest/gtest.h>

#include <windows.h>
#include <setupapi.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "access_service.h"
#include "install/filter_install.h"
#include "orvantix.h"

namespace {

using Bytes = std::vector<BYTE>;

// Runs DRV_Initialize and DRV_Uninstall on devices held in memory and checks the result codes, the
// stored lists and the restart counts. The fixture puts a FakeStore in place of the device class
// store for each of its tests and restores the previous one afterwards. A test fills
// store.devices, the calls under test read and change them through the store's methods, and the
// test compares what is left. Failures are set in fields of FakeDevice and FakeStore and reported
// as Win32 does, by a false or null result with SetLastError.
Bytes MultiSz(std::initializer_list<const wchar_t*> entries)
{
    std::wstring s;
    for (const wchar_t* e : entries) {
        s += e;
        s.push_back(L'\0');
    }
    // The empty string that ends the list: {a, b} becomes a\0b\0\0, and no entries at all become a
    // single terminator.
    s.push_back(L'\0');
    Bytes b(s.size() * sizeof(wchar_t));
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}

// Gives the characters with no terminator, since wcslen stops at the first one: "other\0" yields
// five characters. The extra bytes are filler; "otherflt" with one extra is 17 bytes, an odd
// length.
Bytes Raw(const wchar_t* text, size_t extraBytes = 0)
{
    Bytes b(std::wcslen(text) * sizeof(wchar_t) + extraBytes, 'x');
    std::memcpy(b.data(), text, std::wcslen(text) * sizeof(wchar_t));
    return b;
}

struct FakeDevice {
    // No value and a value of zero bytes are different cases: the first makes GetLowerFilters
    // fail, the second succeeds with size 0.
    std::optional<Bytes> value;  // LowerFilters as stored
    DWORD type = REG_MULTI_SZ;
    bool present = true;
    DWORD writeError = 0;  // nonzero: every write fails with it
    // If nonzero, a stop request fails with it; other state changes still succeed.
    DWORD stopError = 0;
    bool reboot = false;
    // Counts attempts, refused ones included; restarts counts stop requests in the same way.
    int writes = 0;
    int restarts = 0;
};

class FakeStore : public orv::DeviceClassStore {
public:
    std::vector<FakeDevice> devices;
    bool openFails = false;
    bool closeFails = false;
    // The device indexes of each set opened so far. Sets are not dropped on closing, so a handle
    // stays valid for the store's life.
    std::vector<std::vector<size_t>> sets;

    void* OpenSet(bool presentOnly) override
    {
        if (openFails) {
            ::SetLastError(ERROR_GEN_FAILURE);
            return nullptr;
        }
        std::vector<size_t> members;
        for (size_t i = 0; i < devices.size(); ++i)
            if (devices[i].present || !presentOnly) members.push_back(i);
        sets.push_back(members);
        // The handle is the set's position plus one, so the first set does not look like the null
        // that means failure.
        return reinterpret_cast<void*>(sets.size());
    }
    bool CloseSet(void*) override { return !closeFails; }
    bool Device(void* set, DWORD index, orv::DeviceRef* device) override
    {
        // Running past the end fails with ERROR_NO_MORE_ITEMS, as enumeration in SetupAPI does.
        if (index >= Members(set).size()) {
            ::SetLastError(ERROR_NO_MORE_ITEMS);
            return false;
        }
        *device = {set, index};
        return true;
    }
    bool GetLowerFilters(const orv::DeviceRef& ref, DWORD* type, BYTE* buffer, DWORD size,
                         DWORD* required) override
    {
        FakeDevice& d = Of(ref);
        if (!d.value) {
            ::SetLastError(ERROR_INVALID_DATA);
            return false;
        }
        *type = d.type;
        // The size is given even when the buffer is too small, so a caller can ask first and
        // allocate afterwards.
        if (required) *required = DWORD(d.value->size());
        if (size < d.value->size()) {
            ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return false;
        }
        // An empty vector may have a null data pointer, which memcpy must not be given.
        if (!d.value->empty()) std::memcpy(buffer, d.value->data(), d.value->size());
        return true;
    }
    bool SetLowerFilters(const orv::DeviceRef& ref, const BYTE* data, DWORD size) override
    {
        FakeDevice& d = Of(ref);
        ++d.writes;
        if (d.writeError) {
            ::SetLastError(d.writeError);
            return false;
        }
        // Writing zero bytes removes the value, which is how a list that lost its lone entry ends
        // as nullopt.
        if (!size)
            d.value.reset();
        else
            d.value = Bytes(data, data + size);
        d.type = REG_MULTI_SZ;
        return true;
    }
    bool ChangeState(const orv::DeviceRef& ref, DWORD state) override
    {
        FakeDevice& d = Of(ref);
        // Only the stop is counted and can fail, so a stop followed by a start is one restart.
        if (state == DICS_STOP) {
            ++d.restarts;
            if (d.stopError) {
                ::SetLastError(d.stopError);
                return false;
            }
        }
        return true;
    }
    bool NeedsReboot(const orv::DeviceRef& ref, bool* reboot) override
    {
        // A stale error from earlier must not count as missing rights.
        ::SetLastError(ERROR_ACCESS_DENIED);
        *reboot = Of(ref).reboot;
        return true;
    }

private:
    // A null handle wraps round to a huge index, so at() throws instead of reading a wrong set.
    const std::vector<size_t>& Members(void* set) { return sets.at(size_t(set) - 1); }
    // Maps in two steps, because a set may skip devices: if device 0 is absent, index 0 of a
    // present-only set is device 1.
    FakeDevice& Of(const orv::DeviceRef& ref) { return devices.at(Members(ref.set).at(ref.index)); }
};

class FilterInstall : public ::testing::Test {
protected:
    void SetUp() override { previous = orv::SetDeviceClassStore(&store); }
    // The store dies with the fixture, so the global pointer must not be left on it.
    void TearDown() override { orv::SetDeviceClassStore(previous); }
    FakeStore store;
    orv::DeviceClassStore* previous = nullptr;
};

FakeDevice With(std::optional<Bytes> value)
{
    FakeDevice d;
    d.value = std::move(value);
    return d;
}

TEST(MultiSz, LengthRemoveAndPrepend)
{
    EXPECT_EQ(orv::MultiSzLength(L"\0"), 1u);
    // Counts every character with the closing terminator: a, b, 0, c, 0, 0. The last one is the
    // literal's own.
    EXPECT_EQ(orv::MultiSzLength(L"ab\0c\0"), 6u);

    wchar_t list[] = L"NexRapol\0other\0nexrapol\0last\0";
    size_t length = orv::MultiSzLength(list);
    // Both spellings go, since names are compared without regard to case, and the length is
    // updated in place.
    EXPECT_EQ(orv::RemoveFromMultiSz(L"nexrapol", list, &length), 2u);
    EXPECT_EQ(length, orv::MultiSzLength(list));
    // 12 characters: "other" and "last" with their terminators make 11, and the closing one is the
    // twelfth.
    EXPECT_EQ(std::wstring(list, length), std::wstring(L"other\0last\0", 12));

    auto joined = orv::PrependToMultiSz(L"nexrapol", L"other\0");
    EXPECT_EQ(std::wstring(joined.data(), joined.size()), std::wstring(L"nexrapol\0other\0", 16));
}

TEST_F(FilterInstall, InitializeTable)
{
    struct Row {
        const char* name;
        std::vector<FakeDevice> devices;
        unsigned long result;
        std::vector<std::optional<Bytes>> after;
        std::vector<int> restarts;
    };
    FakeDevice absentButKnown = With(MultiSz({L"other"}));
    absentButKnown.present = false;
    // The stored bytes hold a name, but the type is not a list, so the name is not carried over to
    // the new value.
    FakeDevice otherType = With(Raw(L"other\0", 2));
    otherType.type = REG_SZ;
    FakeDevice reboot = With(MultiSz({L"other"}));
    reboot.reboot = true;
    FakeDevice cannotWrite = With(MultiSz({L"other"}));
    cannotWrite.writeError = ERROR_GEN_FAILURE;
    FakeDevice cannotStop = With(std::nullopt);
    // This error does not count as missing rights, so the outcome is a reboot and not a call to
    // the access service.
    cannotStop.stopError = ERROR_NOT_SUPPORTED;

    // A failure to change a list outranks a needed reboot, whichever comes first, and the
    // remaining devices are still handled. A device whose list could not be written is not
    // stopped, so its restart count stays 0.
    const Row rows[] = {
        {"no devices", {}, ORV_OK, {}, {}},
        {"already first: untouched, not restarted",
         {With(MultiSz({L"nexrapol", L"other"}))}, ORV_OK,
         {MultiSz({L"nexrapol", L"other"})}, {0}},
        {"first in other case counts as first",
         {With(MultiSz({L"NEXRAPOL"}))}, ORV_OK, {MultiSz({L"NEXRAPOL"})}, {0}},
        {"second becomes first once, restarted",
         {With(MultiSz({L"otherflt", L"NEXRAPOL"}))}, ORV_OK,
         {MultiSz({L"nexrapol", L"otherflt"})}, {1}},
        {"no list: alone", {With(std::nullopt)}, ORV_OK, {MultiSz({L"nexrapol"})}, {1}},
        {"a value of another type is replaced", {otherType}, ORV_OK, {MultiSz({L"nexrapol"})}, {1}},
        {"devices not present are left alone",
         {absentButKnown, With(std::nullopt)}, ORV_OK,
         {MultiSz({L"other"}), MultiSz({L"nexrapol"})}, {0, 1}},
        {"reboot needed", {reboot}, ORV_ERR_REBOOT_REQUIRED,
         {MultiSz({L"nexrapol", L"other"})}, {1}},
        {"restart refused otherwise: reboot", {cannotStop}, ORV_ERR_REBOOT_REQUIRED,
         {MultiSz({L"nexrapol"})}, {1}},
        {"could not change one list", {cannotWrite, With(std::nullopt)}, ORV_ERR_FILTER_INSTALL,
         {MultiSz({L"other"}), MultiSz({L"nexrapol"})}, {0, 1}},
        {"a later reboot does not hide an earlier failure", {cannotWrite, reboot},
         ORV_ERR_FILTER_INSTALL, {MultiSz({L"other"}), MultiSz({L"nexrapol", L"other"})}, {0, 1}},
        {"an earlier reboot does not hide a later failure", {reboot, cannotWrite},
         ORV_ERR_FILTER_INSTALL, {MultiSz({L"nexrapol", L"other"}), MultiSz({L"other"})}, {1, 0}},
        // Malformed values: no terminators, an odd byte, nothing at all.
        {"list without terminators", {With(Raw(L"otherflt"))}, ORV_OK,
         {MultiSz({L"nexrapol", L"otherflt"})}, {1}},
        {"odd length", {With(Raw(L"otherflt", 1))}, ORV_OK,
         {MultiSz({L"nexrapol", L"otherflt"})}, {1}},
        {"zero bytes", {With(Bytes{})}, ORV_OK, {MultiSz({L"nexrapol"})}, {1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Assigns fresh copies, so the counters start from zero in each row.
        store.devices = row.devices;
        EXPECT_EQ(DRV_Initialize(), row.result);
        ASSERT_EQ(store.devices.size(), row.after.size());
        for (size_t i = 0; i < row.after.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(store.devices[i].value, row.after[i]);
            EXPECT_EQ(store.devices[i].restarts, row.restarts[i]);
        }
        // Once done, a second call finds the filter first and changes nothing.
        if (row.result == ORV_OK) {
            auto before = store.devices;
            EXPECT_EQ(DRV_Initialize(), ORV_OK);
            for (size_t i = 0; i < before.size(); ++i)
                EXPECT_EQ(store.devices[i].writes, before[i].writes);
        }
    }
}

TEST_F(FilterInstall, MissingRightsAskTheAccessService)
{
    FakeDevice noWrite = With(MultiSz({L"other"}));
    // On a list write this code counts as missing rights, unlike ERROR_GEN_FAILURE below, which is
    // a plain failure.
    noWrite.writeError = ERROR_INVALID_DATA;
    FakeDevice noRestart = With(MultiSz({L"other"}));
    noRestart.stopError = ERROR_ACCESS_DENIED;
    FakeDevice reboot = With(std::nullopt);
    reboot.reboot = true;
    FakeDevice cannotWrite = With(MultiSz({L"other"}));
    cannotWrite.writeError = ERROR_GEN_FAILURE;
    struct Row {
        const char* name;
        std::vector<FakeDevice> devices;
    } rows[] = {
        {"list write refused", {noWrite}},
        {"restart refused", {noRestart}},
        {"a later reboot does not hide it", {noWrite, reboot}},
        {"a later failure does not hide it", {noRestart, cannotWrite}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        struct {
            AccessService::Mode mode;
            unsigned long result;
        } answers[] = {{AccessService::Mode::Grant, ORV_OK},
                       {AccessService::Mode::HangUp, ORV_ERR_FAILED}};
        for (auto& answer : answers) {
            // Set again for each answer, because the previous call may already have put the filter
            // first.
            store.devices = row.devices;
            AccessService service(nullptr, answer.mode);
            ASSERT_TRUE(service.Listening());
            // The service's answer decides the result, also in the rows where another device needs
            // a reboot or fails.
            EXPECT_EQ(DRV_Initialize(), answer.result);
            // One request in all, even with two devices in the row.
            EXPECT_EQ(service.Received(), "LowerFiltersSet");
        }
        store.devices = row.devices;
        // The service object was destroyed at the end of the loop body, so the request finds no
        // pipe.
        EXPECT_EQ(DRV_Initialize(), ORV_ERR_SERVICE_PIPE);  // no service listening
    }
}

TEST_F(FilterInstall, SetsThatCannotBeMadeOrClosed)
{
    // The filter is already first, so no write can fail and the error comes from opening the set.
    store.devices = {With(MultiSz({L"nexrapol"}))};
    store.openFails = true;
    EXPECT_EQ(DRV_Initialize(), ORV_ERR_FILTER_INSTALL);
    EXPECT_EQ(DRV_Uninstall(), ORV_ERR_FILTER_UNINSTALL);
    store.openFails = false;
    store.closeFails = true;
    // Here the lists can be read and written; the failed close alone makes both calls report an
    // error.
    store.devices = {With(MultiSz({L"other"}))};
    EXPECT_EQ(DRV_Initialize(), ORV_ERR_FILTER_INSTALL);
    EXPECT_EQ(DRV_Uninstall(), ORV_ERR_FILTER_UNINSTALL);
}

TEST_F(FilterInstall, UninstallTable)
{
    // Uninstalling also cleans devices that are not present, whereas installing leaves them alone.
    FakeDevice absent = With(MultiSz({L"nexrapol", L"other"}));
    absent.present = false;
    FakeDevice cannotWrite = With(MultiSz({L"nexrapol"}));
    // The code that sends an install to the access service is an ordinary failure when
    // uninstalling.
    cannotWrite.writeError = ERROR_INVALID_DATA;
    struct Row {
        const char* name;
        std::vector<FakeDevice> devices;
        unsigned long result;
        std::vector<std::optional<Bytes>> after;
    } rows[] = {
        {"no devices", {}, ORV_OK, {}},
        {"lone entry: value gone", {With(MultiSz({L"nexrapol"}))}, ORV_OK, {std::nullopt}},
        {"every occurrence, devices not present too",
         {With(MultiSz({L"a", L"NexRapol", L"b", L"nexrapol"})), absent}, ORV_OK,
         {MultiSz({L"a", L"b"}), MultiSz({L"other"})}},
        {"no list stays without one", {With(std::nullopt)}, ORV_OK, {std::nullopt}},
        {"a refused write fails, the rest go on",
         {cannotWrite, With(MultiSz({L"nexrapol", L"x"}))}, ORV_ERR_FILTER_UNINSTALL,
         {MultiSz({L"nexrapol"}), MultiSz({L"x"})}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store.devices = row.devices;
        EXPECT_EQ(DRV_Uninstall(), row.result);
        for (size_t i = 0; i < row.after.size(); ++i) {
            EXPECT_EQ(store.devices[i].value, row.after[i]);
            // Uninstalling changes the lists without stopping a device.
            EXPECT_EQ(store.devices[i].restarts, 0);
        }
    }
}

}  // namespace
