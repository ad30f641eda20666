// Small helpers shared by the drive's tests.
#pragma once

#include "vdrive/devices.h"
#include "vdrive/discs.h"
#include "vdrive/virtual_drive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace vdrive {
namespace testing_support {

// A data-in command straight to the drive model; the reply goes to *reply when given.
inline std::vector<uint8_t> In(VirtualDrive& d, std::initializer_list<uint8_t> cdb, uint32_t length,
                               ScsiReply* reply = nullptr)
{
    // The fill value makes bytes that the drive left untouched stand out from zeros it returned.
    std::vector<uint8_t> buf(length, 0xCC);
    ScsiReply r = d.Command(cdb, DataDirection::In, buf.data(), length);
    if (reply)
        *reply = r;
    // A good reply is cut to the bytes transferred, so tests can check its size; after an error
    // the buffer keeps the requested length.
    if (r.status == 0)
        buf.resize(r.transferred);
    return buf;
}

inline ScsiReply NoData(VirtualDrive& d, std::initializer_list<uint8_t> cdb)
{
    return d.Command(cdb, DataDirection::None, nullptr, 0);
}

inline ScsiReply Out(VirtualDrive& d, std::initializer_list<uint8_t> cdb, std::vector<uint8_t> data)
{
    return d.Command(cdb, DataDirection::Out, data.data(), uint32_t(data.size()));
}

// Gives GOOD for status 0, otherwise the sense in hex as key/asc/ascq, such as 5/21/02.
inline std::string SenseText(const ScsiReply& r)
{
    char b[32];
    std::snprintf(b, sizeof b, "%X/%02X/%02X", r.Triple().key, r.Triple().asc, r.Triple().ascq);
    return r.status ? b : "GOOD";
}

// Taking int lets callers mix literals and 16-bit variables in the braces without a narrowing
// error; values are cut to their low byte.
inline std::vector<uint8_t> Bytes(std::initializer_list<int> v)
{
    std::vector<uint8_t> b;
    for (int x : v)
        b.push_back(uint8_t(x));
    return b;
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t at, size_t n)
{
    if (at >= v.size())
        return {};
    // A range that runs past the end is shortened to what is there.
    return std::vector<uint8_t>(v.begin() + at, v.begin() + std::min(v.size(), at + n));
}

}  // namespace testing_support
}  // namespace vdrive
