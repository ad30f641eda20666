// Shared by the drive's source files.
#pragma once

#include "vdrive/virtual_drive.h"

#include <climits>
#include <cstring>

namespace vdrive {

struct VirtualDrive::Context {
    explicit Context(const ScsiRequest& r) : req(r), cdb(r.cdb.data()) {}
    const ScsiRequest& req;
    const uint8_t* cdb;
    std::vector<uint8_t> out;           // data for the host (data-in commands)
    uint32_t allocation = UINT32_MAX;   // the CDB's allocation length
    bool failed = false;
    SenseTriple sense;
    int progress = -1;                  // sense-key-specific progress word
    int fieldPointer = -1;              // sense-key-specific CDB field pointer
    uint32_t information = 0;
    bool informationValid = false;
    bool keepData = false;              // a failed command still sends what `out` holds

    void Fail(SenseTriple s) { failed = true; sense = s; }
    const uint8_t* DataOut() const { return req.direction == DataDirection::Out ? req.data : nullptr; }
    uint32_t DataOutLength() const { return req.direction == DataDirection::Out ? req.dataLength : 0; }
};

// Builds fixed-format sense data.
void FillSense(ScsiReply& reply, SenseTriple s, int progress, int fieldPointer, uint8_t senseBytes,
               uint32_t information, bool informationValid);

// The block range and format a command names (for injections).
struct CommandScope {
    int64_t lba = -1;
    uint32_t count = 0;
    int format = -1;
};
CommandScope ScopeOf(const uint8_t* cdb);

}  // namespace vdrive
