// A small scripted drive behind the kernel double's port device: answers by opcode from a table
// and logs every command it saw.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "kdouble.h"

namespace nxptest {

struct ScriptedReply {
    uint8_t scsi_status = 0;
    std::vector<uint8_t> data;   // data in
    std::vector<uint8_t> sense;
};

struct SeenCommand {
    std::vector<uint8_t> cdb;
    int direction;
    std::vector<uint8_t> data_out;
    uint32_t data_length;
    int source;
    uint32_t origin_code;
};

class ScriptedDrive {
public:
    std::map<uint8_t, ScriptedReply> replies;   // by opcode; others: GOOD, no data
    std::vector<SeenCommand> seen;

    const KdResponder *Responder() const { return &responder_; }

private:
    // Static so that it fits the responder's plain function pointer; the object comes back through
    // context, which therefore has to be the ScriptedDrive itself. The command is logged before
    // the reply lookup, so an opcode without a script still shows up in seen.
    static void Execute(void *context, const KdScsiCommand *c, KdScsiOutcome *o)
    {
        ScriptedDrive *self = static_cast<ScriptedDrive *>(context);
        SeenCommand s{std::vector<uint8_t>(c->cdb, c->cdb + c->cdb_length), c->direction, {}, c->data_length,
                      c->source, c->origin_code};
        if (c->direction == KD_DIR_OUT && c->data)
            s.data_out.assign(c->data, c->data + c->data_length);
        self->seen.push_back(s);
        auto it = self->replies.find(c->cdb_length ? c->cdb[0] : 0xFF);
        // The outcome is left untouched here, so the caller's initial values stand as the answer.
        if (it == self->replies.end())
            return;
        const ScriptedReply &r = it->second;
        o->scsi_status = r.scsi_status;
        if (c->direction == KD_DIR_IN && c->data) {
            // The shorter side wins: a 36-byte reply to an 8-byte request copies 8 bytes and
            // reports 8, while a short reply reports its own size.
            size_t n = r.data.size() < c->data_length ? r.data.size() : c->data_length;
            if (n)
                std::memcpy(c->data, r.data.data(), n);
            o->data_transferred = uint32_t(n);
        }
        // Sense longer than the outcome's array is cut to fit, and the length reported is the cut
        // one.
        o->sense_length = uint32_t(r.sense.size() < sizeof o->sense ? r.sense.size() : sizeof o->sense);
        if (o->sense_length)
            std::memcpy(o->sense, r.sense.data(), o->sense_length);
    }

    KdResponder responder_{&ScriptedDrive::Execute};
};

} // namespace nxptest
