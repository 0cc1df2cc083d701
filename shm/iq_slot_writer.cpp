/*
 * Copies a snapshot's header and samples into a shared slot between the slot writer's begin and
 * commit. The size is checked before begin, so a rejected snapshot leaves the slot untouched.
 */
#include "shm/iq_slot_writer.h"

#include <cstring>

#include "api/call_frame.h"
#include "shm/slot_writer.h"

namespace lmx {

int32_t publish_iq(ShmPublisher& publisher, const IqSlotHeader& header, const int8_t* samples) {
    if (header.n_samples > LMX_SHM_IQ_MAX_SAMPLES) {
        return set_last_error(LMX_ERR_INVALID, "IQ slot: more than 1048576 samples; nothing published");
    }
    SlotWriter writer(publisher, SlotKind::iq);
    auto& slot = *reinterpret_cast<lmx_shm_iq_header*>(writer.begin());
    slot.tag = header.tag;
    slot.ticks = header.ticks;
    slot.sample_index = header.sample_index;
    slot.center_hz = header.center_hz;
    slot.sample_rate_hz = header.sample_rate_hz;
    slot.n_samples = header.n_samples;
    slot.request = header.request;
    slot.flags = header.flags;
    std::memset(slot.reserved, 0, 12);  // bytes 60..71
    // An empty snapshot may come with a null `samples`, which memcpy must not be given even for
    // zero bytes.
    if (header.n_samples != 0) {
        std::memcpy(reinterpret_cast<uint8_t*>(&slot) + LMX_SHM_SLOT_PAYLOAD, samples,
                    2 * static_cast<std::size_t>(header.n_samples));
    }
    writer.commit();
    return LMX_OK;
}

}  // namespace lmx
