/*
 * Sizes the ring and cuts one allocation into equal sample slices, one per block.
 */
#include "engine/zs_batch_pool.h"

#include <algorithm>

namespace lmx {

uint32_t ZsBatchPool::entries_for(uint32_t entry_samples) {
    // Rounds up in 64 bits: 65536 samples give 64 entries, 1048576 give 4, raised to 16.
    // entry_samples must not be zero.
    const uint64_t about_4mi = (uint64_t{entry_samples} + 4194303u) / entry_samples;
    return static_cast<uint32_t>(std::max<uint64_t>(16, about_4mi));
}

ZsBatchPool::ZsBatchPool(uint32_t entry_samples)
    : entry_samples_(entry_samples),
      storage_(new int8_t[uint64_t{2} * entry_samples * entries_for(entry_samples)]),
      blocks_(entries_for(entry_samples)) {
    for (size_t i = 0; i < blocks_.size(); ++i) blocks_[i].samples = storage_.get() + uint64_t{2} * entry_samples * i;
}

}  // namespace lmx
