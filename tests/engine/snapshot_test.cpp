// I/Q snapshots through the C interface, read back from the mapping's I/Q slot.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/sweep/live_engine.h"

namespace lmx_test {
namespace {

using SnapshotThreads = LiveEngine;

// Asks the running engine for a stretch of raw input, feeds known noise, and compares the
// published slot with the bytes that went in. newest_iq() takes a private copy of the newest slot
// and iq_header() reads the header at its front, with the samples following at
// LMX_SHM_SLOT_PAYLOAD. The request has to be made before the input it should cover, and drain()
// must come before the slot is read.
std::vector<uint8_t> newest_iq(const lmx_shm_view& view) {
    std::vector<uint8_t> copy = lmx::testing::slot_buffer(LMX_SHM_SLOT_IQ);
    EXPECT_GE(lmx_shm_copy_newest(view.base, LMX_SHM_SLOT_IQ, copy.data(), copy.size(), 1000, nullptr), 0);
    return copy;
}

// The reference points into the vector's own storage, so the vector must be a named object that
// outlives it; a temporary from newest_iq() would leave it dangling.
const lmx_shm_iq_header& iq_header(const std::vector<uint8_t>& slot) {
    return *reinterpret_cast<const lmx_shm_iq_header*>(slot.data());
}

TEST_F(SnapshotThreads, AFullSlotCarriesItsRequestClipGapAndReferenceFlags) {
    const lmx_config config = valid_config();
    // Set before the engine is even configured, to show that this flag lasts through the start and
    // reaches the slot.
    ASSERT_EQ(lmx_engine_set_flags(handle_, LMX_FLAG_REF_UNTRUSTED), LMX_OK);
    start(config, 13);
    // Requested before any input, so the slot begins at sample 0. Its 1,048,576 samples need both
    // feeds below, 1,200,000 samples together.
    ASSERT_EQ(lmx_engine_snapshot(handle_, 1048576, 42), LMX_OK) << lmx_last_error();

    std::vector<int8_t> first = noise(600000, 100, 1);
    first[2 * 1000] = -128;  // one full-scale sample
    std::vector<int8_t> second = noise(600000, 100, 2);
    feed(first);
    ASSERT_EQ(lmx_engine_mark_gap(handle_), LMX_OK);  // a gap 600,000 samples in
    feed(second);
    drain();

    const auto slot = newest_iq(view_);
    const lmx_shm_iq_header& h = iq_header(slot);
    EXPECT_EQ(h.seq, 2u);
    EXPECT_EQ(h.n_samples, 1048576u);
    EXPECT_EQ(h.request, 42u);
    EXPECT_EQ(h.sample_index, 0u);
    EXPECT_EQ(h.tag, 13u);
    EXPECT_EQ(h.center_hz, config.center_hz);
    EXPECT_EQ(h.sample_rate_hz, config.sample_rate_hz);
    // The flags sum up the whole slot: the clip at sample 1000 and the gap at sample 600,000 are
    // both inside it.
    EXPECT_EQ(h.flags, LMX_FLAG_GAP | LMX_FLAG_CLIP | LMX_FLAG_REF_UNTRUSTED);
    EXPECT_GT(h.ticks, 0u);
    const int8_t* samples = reinterpret_cast<const int8_t*>(slot.data() + LMX_SHM_SLOT_PAYLOAD);
    EXPECT_EQ(std::memcmp(samples, first.data(), first.size()), 0);
    // The first feed fills 1,200,000 of the slot's 2,097,152 bytes, so 897,152 come from the
    // second. A direct match shows that the marked gap neither adds nor removes samples.
    EXPECT_EQ(std::memcmp(samples + first.size(), second.data(), 2 * 1048576 - first.size()), 0);
}

TEST_F(SnapshotThreads, StartsAtTheRequestAndTheNewestRequestWins) {
    start(valid_config());
    const std::vector<int8_t> before = noise(100000, 100, 3);
    feed(before);
    drain();
    ASSERT_EQ(lmx_engine_snapshot(handle_, 5000, 7), LMX_OK);
    // No input arrives between the two requests, so this one replaces the first before it could
    // collect anything.
    ASSERT_EQ(lmx_engine_snapshot(handle_, 3000, 8), LMX_OK);
    const std::vector<int8_t> after = noise(20000, 100, 4);
    feed(after);
    drain();

    const auto slot = newest_iq(view_);
    const lmx_shm_iq_header& h = iq_header(slot);
    EXPECT_EQ(h.request, 8u);
    EXPECT_EQ(h.n_samples, 3000u);
    // Counted from the start of the stream: the 100,000 samples drained before the request are not
    // reached back for.
    EXPECT_EQ(h.sample_index, 100000u);
    EXPECT_EQ(h.flags, 0u);
    EXPECT_EQ(std::memcmp(slot.data() + LMX_SHM_SLOT_PAYLOAD, after.data(), 6000), 0);
    EXPECT_EQ(load_word(header().cur_iq), 1u) << "one publication: the replaced request was never served";
}

// The engine has not been started during the table, so a bad argument that yields its own message,
// and not the streaming one, was checked first. Only the row with valid arguments gets as far as
// the state.
TEST_F(SnapshotThreads, RequestsAreCheckedBeforeTheEngineState) {
    struct Case {
        uint32_t n_samples, request;
        int32_t code;
        const char* message;
    };
    const Case stopped[] = {
        {0, 1, LMX_ERR_INVALID, "snapshot: n_samples must be in 1..1048576"},
        {1048577, 1, LMX_ERR_INVALID, "snapshot: n_samples must be in 1..1048576"},
        {16, 0, LMX_ERR_INVALID, "snapshot: request must be 1 or more (0 answers no request)"},
        {16, 1, LMX_ERR_UNAVAILABLE, "snapshot: the engine is not streaming"},
    };
    for (const Case& c : stopped) {
        EXPECT_EQ(lmx_engine_snapshot(handle_, c.n_samples, c.request), c.code) << c.message;
        EXPECT_STREQ(lmx_last_error(), c.message);
    }
    EXPECT_EQ(lmx_engine_snapshot(nullptr, 16, 1), LMX_ERR_NULL);
    EXPECT_STREQ(lmx_last_error(), "snapshot: null engine");
    start(valid_config());
    // The largest length and the largest request number are both accepted; nothing is fed, so only
    // the acceptance is tested.
    EXPECT_EQ(lmx_engine_snapshot(handle_, 1048576, 0xFFFFFFFFu), LMX_OK);
}

}  // namespace
}  // namespace lmx_test
