// lmx_engine_set_channel and lmx_test_pause_channels; lmx_test_channel: one
// channel's down-converter run on a caller buffer.
#include <algorithm>
#include <cstdint>

#include "api/call_frame.h"
#include "channels/channel_chain.h"
#include "channels/channel_check.h"
#include "engine/engine.h"

namespace {

constexpr const char* kOutOfMemory = "test channel: out of memory";

// Summed in 64 bits: fewer than 2^32 cuts, each under 2^32, cannot wrap, so the comparison with
// n_samples is exact even for absurd cuts.
uint64_t sum_of(const uint32_t* cuts, uint32_t n_cuts) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n_cuts; ++i) sum += cuts[i];
    return sum;
}

// Feeds [begin, end) to the chain in parts of at most one piece, copying the
// outputs after each part; false once `out` is full.
bool run_piece(lmx::ChannelChain& chain, const int8_t* iq, uint64_t begin, uint64_t end, float* out,
               uint32_t out_room, uint32_t& written) {
    // An exactly filled `out` ends the loop too, even with input left over; with out_room 0
    // nothing is pushed at all.
    while (begin < end && written < out_room) {
        // The minimum is taken in 64 bits and narrowed afterwards, when it is no larger than
        // kMaxPiece.
        const auto part = static_cast<std::size_t>(std::min<uint64_t>(end - begin, lmx::ChannelChain::kMaxPiece));
        // `begin` counts I/Q pairs of two int8_t values, hence the factor 2; `written` below
        // counts outputs of two floats each in the same way.
        chain.push(iq + 2 * begin, part);
        written += static_cast<uint32_t>(chain.take(out + 2 * std::size_t{written}, out_room - written));
        begin += part;
    }
    return written < out_room;
}

// One chain sees the whole buffer; `cuts` only decide where the input is split between pushes.
// Since *out_count is set to 0 here and to the real count at the very end, a refused call or an
// exception leaves 0 in it.
int32_t test_channel(const int8_t* iq, uint32_t n_samples, double sample_rate_hz, int64_t start_sample,
                     const lmx_channel& channel, const uint32_t* cuts, uint32_t n_cuts, float* out,
                     uint32_t out_room, uint32_t* out_count) {
    *out_count = 0;
    // Must pass before the chain is built from the same channel and rate.
    if (const char* message = lmx::channel_check(channel, sample_rate_hz)) {
        return lmx::set_last_error(LMX_ERR_INVALID, message);
    }
    // Keeps every range given to run_piece inside `iq`, because the cuts are walked one after
    // another from sample 0.
    if (sum_of(cuts, n_cuts) > n_samples) {
        return lmx::set_last_error(LMX_ERR_INVALID, "test channel: the cuts add up to more than n_samples");
    }
    // A channel that is off is valid and gives no output; it comes after the checks, so bad
    // arguments are refused even then.
    if (channel.on == 0) return LMX_OK;

    lmx::ChannelChain chain(channel, sample_rate_hz, start_sample);
    uint32_t written = 0;
    uint64_t begin = 0;
    bool room = true;
    for (uint32_t i = 0; i < n_cuts && room; ++i) {
        // With n_samples 1000 and cuts 300 and 200 the ranges are [0, 300) and [300, 500), and the
        // call after the loop feeds [500, 1000).
        room = run_piece(chain, iq, begin, begin + cuts[i], out, out_room, written);
        begin += cuts[i];
    }
    // Feeds what the cuts leave over, which is the whole buffer when n_cuts is 0.
    if (room) run_piece(chain, iq, begin, n_samples, out, out_room, written);
    *out_count = written;
    // Running out of room is no error here: the caller gets LMX_OK and the outputs that fitted.
    return LMX_OK;
}

}  // namespace

extern "C" {

LMX_API int32_t LMX_CALL lmx_engine_set_channel(lmx_engine* engine, int32_t index, const lmx_channel* channel) {
    if (engine == nullptr) return lmx::set_last_error(LMX_ERR_NULL, "set_channel: null engine");
    if (channel == nullptr) return lmx::set_last_error(LMX_ERR_NULL, "set_channel: null engine or channel");
    // The engine's own code is passed on; only an escaping exception is turned into LMX_ERR_NOMEM.
    return lmx::guarded([&] { return lmx::engine_from(engine)->set_channel(index, *channel); });
}

LMX_API int32_t LMX_CALL lmx_test_pause_channels(lmx_engine* engine, int32_t pause) {
    if (engine == nullptr) return lmx::set_last_error(LMX_ERR_NULL, "test pause channels: null engine");
    return lmx::guarded([&] { return lmx::engine_from(engine)->pause_channels(pause); });
}

LMX_API int32_t LMX_CALL lmx_test_channel(const int8_t* iq, uint32_t n_samples, double sample_rate_hz,
                                          int64_t start_sample, const lmx_channel* channel, const uint32_t* cuts,
                                          uint32_t n_cuts, float* out, uint32_t out_room, uint32_t* out_count) {
    // A null buffer is accepted when its count is 0; `channel` and `out_count` are dereferenced in
    // any case and must be set.
    if ((iq == nullptr && n_samples > 0) || channel == nullptr || (cuts == nullptr && n_cuts > 0) ||
        (out == nullptr && out_room > 0) || out_count == nullptr) {
        return lmx::set_last_error(LMX_ERR_NULL, "test channel: null argument");
    }
    return lmx::guarded(
        [&] {
            return test_channel(iq, n_samples, sample_rate_hz, start_sample, *channel, cuts, n_cuts, out, out_room,
                                out_count);
        },
        kOutOfMemory);
}

}  // extern "C"
