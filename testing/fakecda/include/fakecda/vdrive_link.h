// The class driver's path from the test MCI CD-audio driver to the virtual drives: bind it with
// FakeCdaBind(&fakecda::ToVirtualDrive, &system, speed).
#pragma once

#include "fakecda/fakecda.h"
#include "vdrive/devices.h"

#include <algorithm>
#include <memory>

namespace fakecda {

inline int __cdecl ToVirtualDrive(void* context, char letter, const uint8_t* cdb, uint8_t cdbLength, uint8_t* data,
                                  uint32_t dataLength, uint8_t* senseKey)
{
    auto* system = static_cast<vdrive::VirtualSystem*>(context);
    std::shared_ptr<vdrive::DriveDevice> device = system->Device(letter);
    if (!device) {
        *senseKey = 2;
        return 2;
    }
    vdrive::ScsiRequest r;
    std::copy(cdb, cdb + std::min<size_t>(cdbLength, r.cdb.size()), r.cdb.begin());
    r.cdbLength = cdbLength;
    r.direction = dataLength != 0 ? vdrive::DataDirection::In : vdrive::DataDirection::None;
    r.data = data;
    r.dataLength = dataLength;
    vdrive::ScsiReply rep = device->ClassRequest(r);
    if (rep.status == 2) {
        *senseKey = rep.sense[2] & 15;
        return 2;
    }
    return rep.win32Error != 0 ? -1 : rep.status;
}

}  // namespace fakecda
