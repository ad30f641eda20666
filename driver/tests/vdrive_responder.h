// The kernel double's port device answered by a virtual MMC drive.
#pragma once

#include <algorithm>
#include <cstring>

#include "kdouble.h"
#include "nexrapol_ioctl.h"
#include "vdrive/virtual_drive.h"

namespace nxptest {

// The port device's responder wired to a virtual drive.
class VirtualDriveResponder {
public:
    // Only a reference is kept, so the drive must outlive this object.
    explicit VirtualDriveResponder(vdrive::VirtualDrive &drive) : drive_(drive) {}
    // The pointer leads into this object, so it must not be used after the responder is destroyed.
    const KdResponder *Responder() const { return &responder_; }

private:
    // The context must point to a VirtualDriveResponder, because it is cast back without a check
    // to reach the drive.
    static void Execute(void *context, const KdScsiCommand *c, KdScsiOutcome *o)
    {
        vdrive::VirtualDrive &drive = static_cast<VirtualDriveResponder *>(context)->drive_;
        vdrive::ScsiRequest r;
        // The cap bounds the copy below: a 12-byte CDB is copied whole, a length of 20 is cut to
        // 16.
        r.cdbLength = uint8_t(std::min<uint32_t>(c->cdb_length, 16));
        std::memcpy(r.cdb.data(), c->cdb, r.cdbLength);
        r.direction = c->direction == KD_DIR_IN    ? vdrive::DataDirection::In
                      : c->direction == KD_DIR_OUT ? vdrive::DataDirection::Out
                                                   : vdrive::DataDirection::None;
        r.data = c->data;
        r.dataLength = c->data_length;
        r.timeoutSeconds = c->timeout;
        // The source is tested first, so an SRB counts as class driver traffic whatever its
        // origin_code holds.
        r.path = c->source == KD_SRC_SRB                                 ? vdrive::RequestPath::ClassDriver
                 : c->origin_code == IOCTL_NEXRAPOL_SCSI_PASS_THROUGH ? vdrive::RequestPath::PrivatePassThrough
                                                                         : vdrive::RequestPath::StandardPassThrough;
        vdrive::ScsiReply reply = drive.Execute(r);
        o->scsi_status = reply.status;
        o->data_transferred = reply.transferred;
        // Sense longer than the outcome's buffer is cut, and sense_length reports the bytes
        // copied, not the drive's own count.
        o->sense_length = std::min<uint32_t>(reply.senseLength, sizeof o->sense);
        std::memcpy(o->sense, reply.sense.data(), o->sense_length);
    }

    vdrive::VirtualDrive &drive_;
    KdResponder responder_{&VirtualDriveResponder::Execute};
};

} // namespace nxptest
