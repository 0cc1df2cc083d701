// Publishes an I/Q snapshot into the I/Q slot that readers are not reading.
#pragma once

#include <cstdint>

#include "shm/shm_publisher.h"

namespace lmx {

struct IqSlotHeader {
    uint64_t tag = 0;
    uint64_t ticks = 0;         // time of the first sample
    uint64_t sample_index = 0;  // stream sample index of the first sample
    double center_hz = 0.0;
    double sample_rate_hz = 0.0;
    uint32_t n_samples = 0;  // complex samples, at most LMX_SHM_IQ_MAX_SAMPLES
    uint32_t request = 0;
    uint32_t flags = 0;
};

// Copies n_samples int8 I/Q pairs and the header into slot 1 - cur_iq and
// makes it current. More samples than the slot holds: -2 and nothing written.
int32_t publish_iq(ShmPublisher& publisher, const IqSlotHeader& header, const int8_t* samples);

}  // namespace lmx
