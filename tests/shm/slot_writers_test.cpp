// The writers that stages share: I/Q slots, the zero-span ring, sweep slots.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/call_frame.h"
#include "shm/iq_slot_writer.h"
#include "shm/shm_publisher.h"
#include "shm/sweep_slot.h"
#include "shm/zero_span_ring_writer.h"
#include "shm_test_support.h"

namespace lmx {
namespace {

class SlotWriters : public ::testing::Test {
protected:
    // Creates a new mapping for each test, so slot indices and seq values start fresh and the
    // tests can expect exact numbers. The ASSERT matters: a fatal failure here skips the test
    // body, which would otherwise dereference a null publisher_.
    void SetUp() override {
        ASSERT_EQ(ShmPublisher::create(testing::unique_mapping_name().c_str(), publisher_), LMX_OK)
            << last_error_text();
    }
    const lmx_shm_header& header() const { return publisher_->header(); }
    // Reads I/Q slots through the common slot header too, which holds only while both header types
    // keep seq at the same offset.
    uint64_t seq_of(SlotKind kind, uint32_t index) const {
        return reinterpret_cast<const lmx_shm_slot_header*>(publisher_->slot_address(kind, index))->seq;
    }

    std::unique_ptr<ShmPublisher> publisher_;
};

// The step of 7 is odd, so the bytes pass through all 256 values before they repeat and a shifted
// copy fails the memcmp. Seed 1 gives 1, 8, 15 and so on.
std::vector<int8_t> ramp(std::size_t bytes, int seed) {
    std::vector<int8_t> v(bytes);
    for (std::size_t i = 0; i < bytes; ++i) v[i] = static_cast<int8_t>((i * 7 + static_cast<std::size_t>(seed)) & 0xFF);
    return v;
}

TEST_F(SlotWriters, IqPublicationCarriesItsHeaderAndSamples) {
    // The smallest count, an odd one in between and the largest one permitted.
    for (uint32_t n : {1u, 4099u, LMX_SHM_IQ_MAX_SAMPLES}) {
        const auto samples = ramp(2 * std::size_t{n}, static_cast<int>(n));
        const IqSlotHeader in{.tag = 9,
                              .ticks = 11,
                              .sample_index = 13,
                              .center_hz = 1.5e9,
                              .sample_rate_hz = 2.4e7,
                              .n_samples = n,
                              .request = 17,
                              .flags = 5};
        ASSERT_EQ(publish_iq(*publisher_, in, samples.data()), LMX_OK);
        auto copy = testing::slot_buffer(LMX_SHM_SLOT_IQ);
        // A single try is enough because nothing writes while the test reads.
        ASSERT_GE(lmx_shm_copy_newest(publisher_->base(), LMX_SHM_SLOT_IQ, copy.data(), copy.size(), 1, nullptr), 0);
        const auto& out = *reinterpret_cast<const lmx_shm_iq_header*>(copy.data());
        // An odd seq marks a slot in the middle of a write, so an accepted copy must carry an even
        // one.
        EXPECT_EQ(out.seq % 2, 0u);
        EXPECT_EQ(out.tag, 9u);
        EXPECT_EQ(out.ticks, 11u);
        EXPECT_EQ(out.sample_index, 13u);
        EXPECT_EQ(out.center_hz, 1.5e9);
        EXPECT_EQ(out.sample_rate_hz, 2.4e7);
        EXPECT_EQ(out.n_samples, n);
        EXPECT_EQ(out.request, 17u);
        EXPECT_EQ(out.flags, 5u);
        EXPECT_EQ(std::memcmp(copy.data() + LMX_SHM_SLOT_PAYLOAD, samples.data(), samples.size()), 0) << n;
    }
}

TEST_F(SlotWriters, IqSlotsAlternateStartingWithSlotOne) {
    const auto samples = ramp(64, 1);
    const IqSlotHeader in{.n_samples = 32};
    // Each publication adds 2 to the seq of the slot it fills. Publications 1 and 2 leave slots 1
    // and 0 at 2, and publications 3 and 4 come back to them and leave 4.
    const uint32_t current[] = {1, 0, 1, 0};
    const uint64_t seq_after[] = {2, 2, 4, 4};
    for (int p = 0; p < 4; ++p) {
        ASSERT_EQ(publish_iq(*publisher_, in, samples.data()), LMX_OK);
        EXPECT_EQ(header().cur_iq, current[p]);
        EXPECT_EQ(seq_of(SlotKind::iq, current[p]), seq_after[p]);
    }
}

TEST_F(SlotWriters, OversizeIqPublicationWritesNothing) {
    const auto samples = ramp(16, 2);
    // One accepted publication comes first, so that the refusal is tested against a state that
    // differs from a fresh mapping.
    ASSERT_EQ(publish_iq(*publisher_, {.n_samples = 8}, samples.data()), LMX_OK);
    const IqSlotHeader too_big{.tag = 99, .n_samples = LMX_SHM_IQ_MAX_SAMPLES + 1};
    // The null sample pointer works only because the count is refused before any sample is read.
    EXPECT_EQ(publish_iq(*publisher_, too_big, nullptr), LMX_ERR_INVALID);
    EXPECT_STREQ(last_error_text(), "IQ slot: more than 1048576 samples; nothing published");
    EXPECT_EQ(header().cur_iq, 1u);
    // Slot 0 is next in the alternation. Its seq of 0, and below its tag of 0 instead of 99, show
    // that the refused call did not even begin a write there.
    EXPECT_EQ(seq_of(SlotKind::iq, 0), 0u);
    EXPECT_EQ(seq_of(SlotKind::iq, 1), 2u);
    EXPECT_EQ(reinterpret_cast<const lmx_shm_iq_header*>(publisher_->slot_address(SlotKind::iq, 0))->tag, 0u);
}

TEST_F(SlotWriters, SweepSlotLimitsRefuseBeforeWriting) {
    struct Case {
        uint32_t traces;
        uint32_t points;
        int32_t code;
        const char* message;
    };
    // The 7 by 100002 case breaks both limits and pins the order of the checks: traces are
    // reported before points. The last case sits exactly on both limits and must pass.
    const Case cases[] = {
        {7, 1, LMX_ERR_INVALID, "sweep slot: more than 6 traces; nothing published"},
        {6, 100002, LMX_ERR_INVALID, "sweep slot: more than 100001 points; nothing published"},
        {7, 100002, LMX_ERR_INVALID, "sweep slot: more than 6 traces; nothing published"},
        {6, 100001, LMX_OK, ""},
    };
    for (const Case& c : cases) {
        // Cleared so that the message of the previous case cannot pass for this one; the accepted
        // case expects the text to stay empty.
        set_last_error(LMX_OK, "");
        const uint32_t index_before = header().cur_sweep;
        bool filled = false;
        // The callback fills the payload in place. Here it only records that it ran, which must
        // not happen for a refused size.
        const int32_t code = publish_sweep(*publisher_, {.tag = 3, .n_points = c.points, .n_traces = c.traces},
                                           [&](uint8_t*) { filled = true; });
        EXPECT_EQ(code, c.code) << c.traces << "x" << c.points;
        EXPECT_STREQ(last_error_text(), c.message);
        EXPECT_EQ(filled, c.code == LMX_OK);
        const uint32_t index_after = header().cur_sweep;
        // Sweep slots rotate through three. The refused cases leave the index alone, so the slot
        // after it keeps seq 0 until the accepted case moves on to it and brings it to 2.
        EXPECT_EQ(index_after, c.code == LMX_OK ? (index_before + 1) % 3 : index_before);
        EXPECT_EQ(seq_of(SlotKind::sweep, (index_before + 1) % 3), c.code == LMX_OK ? 2u : 0u);
    }
}

// Works out addresses from the mapping base instead of asking the writer, so the tests pin the
// byte layout a reader depends on. One ring index i selects a 48-byte entry, 256 values (1024
// bytes), 256 I/Q pairs (2048 bytes) and a 64-bit position. The index is the place in the ring,
// not the running entry number, and the caller does the wrapping.
class ZeroSpanRing : public SlotWriters {
protected:
    const lmx_shm_zs_entry& entry(uint32_t i) const {
        return *reinterpret_cast<const lmx_shm_zs_entry*>(publisher_->base() + LMX_SHM_ZS_TABLE_OFFSET + 48u * i);
    }
    const float* values(uint32_t i) const {
        return reinterpret_cast<const float*>(publisher_->base() + LMX_SHM_ZS_VALUES_OFFSET + 1024u * i);
    }
    const float* iq(uint32_t i) const {
        return reinterpret_cast<const float*>(publisher_->base() + LMX_SHM_ZS_IQ_OFFSET + 2048u * i);
    }
    uint64_t position(uint32_t i) const {
        return reinterpret_cast<const uint64_t*>(publisher_->base() + LMX_SHM_ZS_POSITIONS_OFFSET)[i];
    }
};

// Whole numbers this small are exact in float, so the tests can compare them with ==.
std::vector<float> numbered(uint32_t n, float from) {
    std::vector<float> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = from + static_cast<float>(i);
    return v;
}

TEST_F(ZeroSpanRing, EntryBegunWith200AndAppendedWith56Holds256) {
    ZsRingWriter ring(*publisher_);
    // Each point has one value and one I/Q pair, hence 400 floats for 200 points. The second batch
    // continues both runs at 200 and 1400, so the finished entry reads as one unbroken ramp.
    const auto first_values = numbered(200, 0.0f), first_iq = numbered(400, 1000.0f);
    const auto more_values = numbered(56, 200.0f), more_iq = numbered(112, 1400.0f);
    const ZsEntryStart start{
        .ticks = 5, .first_sample = 777, .tag = 42, .point_seconds = 1e-6, .center_hz = 9.1e8, .flags = 1};
    ASSERT_TRUE(ring.zs_begin_entry(start, first_values.data(), first_iq.data(), 200));
    // The first 200 points are visible as soon as the entry begins, not once it is full.
    EXPECT_EQ(entry(0).count, 200u);
    EXPECT_EQ(header().zs_points, 200u);
    ASSERT_TRUE(ring.zs_append(more_values.data(), more_iq.data(), 56));

    EXPECT_EQ(header().zs_entries, 1u);
    EXPECT_EQ(header().zs_points, 256u);
    const lmx_shm_zs_entry& e = entry(0);
    EXPECT_EQ(e.count, 256u);
    EXPECT_EQ(e.ticks, 5u);
    EXPECT_EQ(e.values_before, 0u);
    EXPECT_EQ(e.tag, 42u);
    EXPECT_EQ(e.point_seconds, 1e-6);
    EXPECT_EQ(e.center_hz, 9.1e8);
    EXPECT_EQ(e.flags, 1u);
    // first_sample is read back from the positions table, under the same index as the entry.
    EXPECT_EQ(position(0), 777u);
    // Point 200 is the first appended one: its value must be 200 and its pair 1400 and 1401. An
    // append at the wrong offset breaks the ramp there.
    for (uint32_t k = 0; k < 256; ++k) {
        ASSERT_EQ(values(0)[k], static_cast<float>(k)) << k;
        ASSERT_EQ(iq(0)[2 * k], 1000.0f + static_cast<float>(2 * k)) << k;
        ASSERT_EQ(iq(0)[2 * k + 1], 1000.0f + static_cast<float>(2 * k + 1)) << k;
    }
    EXPECT_FALSE(ring.zs_append(more_values.data(), more_iq.data(), 1)) << "the entry is full";
    EXPECT_EQ(header().zs_points, 256u);
    EXPECT_EQ(ring.open_entry_values(), 256u);
    EXPECT_EQ(ring.open_entry_tag(), 42u);
}

TEST_F(ZeroSpanRing, EntriesWrapAroundTheRingAndCountWhatCameBefore) {
    ZsRingWriter ring(*publisher_);
    // Without an open entry even an append of zero points fails.
    EXPECT_FALSE(ring.zs_append(nullptr, nullptr, 0)) << "no open entry";
    const auto v = numbered(256, 0.0f), pairs = numbered(512, 0.0f);
    // One point more than an entry holds; the refusal must not leave an entry behind.
    EXPECT_FALSE(ring.zs_begin_entry({}, v.data(), pairs.data(), 257));
    EXPECT_EQ(header().zs_entries, 0u);
    uint64_t total = 0;
    // The loop runs one entry past the table so that the last one wraps. Counts cycle through 1 to
    // 256: k = 255 gives 256 points and k = 256 gives 1. A new entry may begin while the one
    // before it is only partly filled.
    for (uint32_t k = 0; k <= LMX_SHM_ZS_TABLE_COUNT; ++k) {
        const uint32_t n = 1 + k % 256;
        ASSERT_TRUE(ring.zs_begin_entry({.first_sample = k, .tag = k}, v.data(), pairs.data(), n));
        total += n;
    }
    EXPECT_EQ(header().zs_entries, LMX_SHM_ZS_TABLE_COUNT + 1u);
    EXPECT_EQ(header().zs_points, total);
    const lmx_shm_zs_entry& newest = entry(0);  // entry 4096 lives where entry 0 did
    EXPECT_EQ(newest.tag, LMX_SHM_ZS_TABLE_COUNT);
    EXPECT_EQ(newest.count, 1u + LMX_SHM_ZS_TABLE_COUNT % 256);
    // The running total does not wrap with the ring and still counts points that were overwritten.
    // 4096 entries are 16 cycles of 32896 points, so the newest entry, with its single point, has
    // 526336 before it.
    EXPECT_EQ(newest.values_before, total - newest.count);
    EXPECT_EQ(position(0), LMX_SHM_ZS_TABLE_COUNT);
    EXPECT_EQ(entry(1).tag, 1u);

    ring.close_entry();
    EXPECT_FALSE(ring.entry_open());
    // The newest entry holds one point and has room for more, so this refusal comes from the close
    // and not from lack of space.
    EXPECT_FALSE(ring.zs_append(v.data(), pairs.data(), 1));
    EXPECT_EQ(header().zs_points, total);
}

}  // namespace
}  // namespace lmx
