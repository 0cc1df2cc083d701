/*
 * Appends values and their I/Q pairs to a ring of fixed-size entries in shared memory. An entry is
 * begun, then extended until it is full or closed; beginning another while one is open simply
 * replaces it as the open one. Counts are stored with release order after the data they cover, so
 * a reader that sees a count also sees the values.
 */
#include "shm/zero_span_ring_writer.h"

#include <atomic>
#include <cstring>

namespace lmx {
namespace {

lmx_shm_zs_entry& entry_record(uint8_t* base, uint32_t i) {
    return *reinterpret_cast<lmx_shm_zs_entry*>(base + LMX_SHM_ZS_TABLE_OFFSET +
                                                static_cast<std::size_t>(i) * LMX_SHM_ZS_TABLE_STRIDE);
}

}  // namespace

// Offsets are in bytes, 4 per value and 8 per pair: at = 200 lands 800 and 1600 bytes into the
// entry's two areas.
void ZsRingWriter::copy_values(uint32_t entry, uint32_t at, const float* values, const float* iq_pairs, uint32_t n) {
    if (n == 0) return;
    uint8_t* base = publisher_.base();
    std::memcpy(base + LMX_SHM_ZS_VALUES_OFFSET + static_cast<std::size_t>(entry) * LMX_SHM_ZS_VALUES_STRIDE + 4u * at,
                values, 4u * n);
    std::memcpy(base + LMX_SHM_ZS_IQ_OFFSET + static_cast<std::size_t>(entry) * LMX_SHM_ZS_IQ_STRIDE + 8u * at,
                iq_pairs, 8u * n);
}

void ZsRingWriter::publish_total() {
    mapped_word(publisher_.header().zs_points).store(total_, std::memory_order_release);
}

bool ZsRingWriter::zs_begin_entry(const ZsEntryStart& start, const float* values, const float* iq_pairs, uint32_t n) {
    if (n > LMX_SHM_ZS_MAX_VALUES) return false;
    uint8_t* base = publisher_.base();
    const auto i = static_cast<uint32_t>(entries_ % LMX_SHM_ZS_TABLE_COUNT);
    auto* position = reinterpret_cast<uint64_t*>(base + LMX_SHM_ZS_POSITIONS_OFFSET +
                                                 static_cast<std::size_t>(i) * LMX_SHM_ZS_POSITIONS_STRIDE);
    *position = start.first_sample;
    lmx_shm_zs_entry& record = entry_record(base, i);
    record.ticks = start.ticks;
    // Taken before total_ grows: entries of 256 and then 100 values record 0 and 256.
    record.values_before = total_;
    record.tag = start.tag;
    record.point_seconds = start.point_seconds;
    record.center_hz = start.center_hz;
    record.flags = start.flags;
    copy_values(i, 0, values, iq_pairs, n);
    mapped_word(record.count).store(n, std::memory_order_release);
    entries_ += 1;
    mapped_word(publisher_.header().zs_entries).store(entries_, std::memory_order_release);
    open_ = true;
    open_values_ = n;
    open_tag_ = start.tag;
    total_ += n;
    publish_total();
    return true;
}

bool ZsRingWriter::zs_append(const float* values, const float* iq_pairs, uint32_t n) {
    // open_values_ never exceeds the maximum, so this subtraction cannot wrap, whereas
    // open_values_ + n could.
    if (!open_ || n > LMX_SHM_ZS_MAX_VALUES - open_values_) return false;
    // entries_ already counts the open entry: after the first begin it is 1 and the index is 0.
    const auto i = static_cast<uint32_t>((entries_ - 1) % LMX_SHM_ZS_TABLE_COUNT);
    copy_values(i, open_values_, values, iq_pairs, n);
    open_values_ += n;
    mapped_word(entry_record(publisher_.base(), i).count).store(open_values_, std::memory_order_release);
    total_ += n;
    publish_total();
    return true;
}

}  // namespace lmx
