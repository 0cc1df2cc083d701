// lmx_engine_set_listen, and lmx_test_demod: the demodulator's chain run on
// caller buffers.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "api/call_frame.h"
#include "channels/demod_chain.h"
#include "channels/listen_check.h"
#include "engine/engine.h"

namespace {

constexpr const char* kNullArgument = "test demod: null argument";
constexpr const char* kOutOfMemory = "test demod: out of memory";
// At the 48 kHz audio rate, 960 samples are 20 ms.
constexpr uint32_t kBlockSamples = 960;

// Copies the chain's audio into the caller's arrays, with a ring-A block
// header at the first sample and after every 960.
class DemodCollector {
public:
    // Keeps references to both objects, so `out` and `chain` must outlive the collector.
    DemodCollector(lmx_demod_out& out, const lmx::DemodChain& chain, double stream_rate_hz)
        : out_(out), chain_(chain), stream_rate_hz_(stream_rate_hz) {}

    // False once an output did not fit.
    bool take() {
        // Reads the audio left by the latest chain.run, so it has to be called after every run and
        // before the next one.
        const lmx::DemodAudio& audio = chain_.audio();
        for (uint32_t s = 0; s < audio.count; ++s) {
            // `written_` carries on across calls, so a block can span several pieces and a header
            // can fall in the middle of one: samples 0, 960 and 1920 open blocks.
            if (written_ % kBlockSamples == 0 && !begin_block(audio, s)) return false;
            // Tested for each sample, so when room runs out everything copied so far stays in
            // place and the counts match it.
            if (out_.pairs_count >= out_.pairs_room || out_.pairs == nullptr || out_.mono_count >= out_.mono_room ||
                out_.mono == nullptr) {
                return false;
            }
            // `pairs` holds two floats per audio sample and `mono` one, while both counts go up by
            // one per sample.
            out_.pairs[2 * std::size_t{out_.pairs_count}] = audio.pairs[2 * std::size_t{s}];
            out_.pairs[2 * std::size_t{out_.pairs_count} + 1] = audio.pairs[2 * std::size_t{s} + 1];
            ++out_.pairs_count;
            out_.mono[out_.mono_count++] = audio.mono[s];
            ++written_;
            // Counted as samples arrive, so the last block may be short: 2000 samples give blocks
            // of 960, 960 and 80.
            ++block_->count;
        }
        return take_broadcast();
    }

private:
    // FM broadcast: the multiplex values and the RDS bytes.
    bool take_broadcast() {
        // Without a stereo stage there is nothing more to copy, so the mpx and rds arrays may be
        // null in the other modes.
        if (chain_.stereo() == nullptr) return true;
        const lmx::DemodAudio& audio = chain_.audio();
        // These values come at their own rate and are counted apart from the audio; they do not
        // affect where blocks begin.
        for (uint32_t k = 0; k < audio.mpx_count; ++k) {
            if (out_.mpx == nullptr || out_.mpx_count >= out_.mpx_room) return false;
            out_.mpx[out_.mpx_count++] = audio.mpx[k];
        }
        for (const lmx::RdsDemod::Bit& bit : chain_.rds_bits()) {
            // As with the other arrays, a null pointer matters only once there is something to
            // store.
            if (out_.rds == nullptr || out_.rds_count >= out_.rds_room) return false;
            out_.rds[out_.rds_count++] = bit.byte;
        }
        return true;
    }

    // Opens the header for the audio sample at index `s` of the current piece; false when the
    // caller's block array is null or full.
    bool begin_block(const lmx::DemodAudio& audio, uint32_t s) {
        if (out_.blocks_count >= out_.blocks_room || out_.blocks == nullptr) return false;
        // Points into the caller's array, which lets take() go on raising this block's count in
        // later calls.
        block_ = static_cast<lmx_shm_listen_entry*>(out_.blocks) + out_.blocks_count++;
        // Starts `count` at 0 for take() and clears the fields that are not assigned below.
        std::memset(block_, 0, sizeof *block_);
        // Converts the position from audio samples to samples of the input stream, the unit that
        // stream_rate_hz_ belongs to.
        const uint64_t stream_index = chain_.stream_index_of(audio.first_index + s);
        // Ticks are 100 ns long, 1e7 to the second: stream index 2,400,000 at 2.4 MHz gives
        // 10,000,000 ticks, one second.
        block_->ticks = static_cast<uint64_t>(std::llround(static_cast<double>(stream_index) * 1e7 / stream_rate_hz_));
        block_->samples_before = written_;
        block_->stream_index = stream_index;
        // Only the very first block is marked, since nothing comes before it; the later ones
        // follow on without a break.
        block_->gap = written_ == 0 ? 1u : 0u;
        block_->mode = chain_.mode();
        // The size is that of the destination, so each entry of audio.values must hold at least as
        // many bytes.
        std::memcpy(block_->values, audio.values[s].data(), sizeof block_->values);
        return true;
    }

    lmx_demod_out& out_;
    const lmx::DemodChain& chain_;
    double stream_rate_hz_;
    uint64_t written_ = 0;
    lmx_shm_listen_entry* block_ = nullptr;
};

// The 64-bit sum cannot wrap, so oversized cuts are caught by the comparison in check_test_demod.
uint64_t sum_of(const uint32_t* cuts, uint32_t n_cuts) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n_cuts; ++i) sum += cuts[i];
    return sum;
}

// The first broken rule decides the text. The order matters for the rates: the stream rate and
// rate_log2 are checked before the channel rate is derived from them.
int32_t check_test_demod(double stream_rate_hz, uint32_t rate_log2, const lmx_listen& listen, uint64_t cuts_sum,
                         uint32_t n_samples, const lmx_demod_out& out) {
    if (out.struct_size != static_cast<int32_t>(sizeof(lmx_demod_out))) {
        return lmx::set_last_error(LMX_ERR_INVALID,
                                   "test demod: struct_size is not sizeof(lmx_demod_out) of this library");
    }
    if (rate_log2 > 12) return lmx::set_last_error(LMX_ERR_INVALID, "test demod: rate_log2 must be 0 to 12");
    if (!std::isfinite(stream_rate_hz) || !(stream_rate_hz > 0.0) || stream_rate_hz > 1e9) {
        return lmx::set_last_error(LMX_ERR_INVALID,
                                   "test demod: the stream rate must be finite, over 0 and at most 1 GHz");
    }
    // The channel rate is the stream rate divided by 2^rate_log2. Example: 3.072 MHz with
    // rate_log2 6 gives exactly 48 kHz and passes; with 7 it gives 24 kHz and is refused.
    const double r = std::ldexp(stream_rate_hz, -static_cast<int>(rate_log2));
    if (r < lmx::kAudioRateHz) {
        return lmx::set_last_error_f<160>(LMX_ERR_INVALID,
                                          "test demod: the channel rate must be at least 48 kHz, got %g Hz", r);
    }
    if (const char* message = lmx::listen_check(listen)) return lmx::set_last_error(LMX_ERR_INVALID, message);
    // Keeps the ranges that test_demod takes from the cuts within `samples`.
    if (cuts_sum > n_samples) {
        return lmx::set_last_error(LMX_ERR_INVALID, "test demod: the cuts add up to more than n_samples");
    }
    return LMX_OK;
}

int32_t test_demod(const float* samples, uint32_t n_samples, double stream_rate_hz, uint32_t rate_log2,
                   const lmx_listen& listen, const uint32_t* cuts, uint32_t n_cuts, lmx_demod_out& out) {
    out.pairs_count = out.mono_count = out.mpx_count = out.rds_count = out.blocks_count = 0;
    if (const int32_t code = check_test_demod(stream_rate_hz, rate_log2, listen, sum_of(cuts, n_cuts), n_samples, out);
        code != LMX_OK) {
        return code;
    }
    // Off is a valid mode without output; it returns before the mode's rate rule is asked and
    // before a chain is built.
    if (listen.mode == LMX_LISTEN_OFF) return LMX_OK;
    char message[200];
    // Some refusals depend on mode and channel rate together, so they are asked for separately
    // from listen_check. The text is written into the local buffer, which set_last_error copies
    // before it goes out of scope.
    if (lmx::listen_rate_refused(listen, std::ldexp(stream_rate_hz, -static_cast<int>(rate_log2)), message,
                                 sizeof message)) {
        return lmx::set_last_error(LMX_ERR_INVALID, message);
    }

    // One chain and one collector serve all cuts, so filter state and block counts run on across
    // them. The chain is declared first because the collector refers to it.
    lmx::DemodChain chain(listen, stream_rate_hz, rate_log2);
    DemodCollector collector(out, chain, stream_rate_hz);
    // Feeds [begin, end) in pieces of at most kMaxPiece and collects after each, so that no
    // piece's output is lost; false as soon as something did not fit.
    auto run = [&](uint64_t begin, uint64_t end) {
        for (; begin < end;) {
            const auto n = static_cast<std::size_t>(std::min<uint64_t>(end - begin, lmx::DemodChain::kMaxPiece));
            // Samples are pairs of floats, hence the factor 2 on the index.
            chain.run(samples + 2 * begin, n);
            if (!collector.take()) return false;
            begin += n;
        }
        return true;
    };
    uint64_t begin = 0;
    for (uint32_t i = 0; i < n_cuts; ++i) {
        // Unlike lmx_test_channel, too little room is an error here. What was stored before it
        // stays in the arrays, and their counts tell how much that is.
        if (!run(begin, begin + cuts[i])) return lmx::set_last_error(LMX_ERR_UNAVAILABLE, "test demod: the output's room is too small");
        begin += cuts[i];
    }
    // Takes the samples after the last cut, or the whole buffer when there are no cuts.
    if (!run(begin, n_samples)) return lmx::set_last_error(LMX_ERR_UNAVAILABLE, "test demod: the output's room is too small");
    return LMX_OK;
}

}  // namespace

extern "C" {

// The handle is tested first here, so with both pointers null the text is "null engine".
LMX_API int32_t LMX_CALL lmx_engine_set_listen(lmx_engine* engine, const lmx_listen* listen) {
    if (engine == nullptr) return lmx::set_last_error(LMX_ERR_NULL, "set_listen: null engine");
    if (listen == nullptr) return lmx::set_last_error(LMX_ERR_NULL, "set_listen: null engine or listen");
    return lmx::guarded([&] { return lmx::engine_from(engine)->set_listen(*listen); });
}

LMX_API int32_t LMX_CALL lmx_test_demod(const float* samples, uint32_t n_samples, double stream_rate_hz,
                                        uint32_t rate_log2, const lmx_listen* listen, const uint32_t* cuts,
                                        uint32_t n_cuts, lmx_demod_out* out) {
    // Only the outer pointers are tested. The arrays inside `out` may be null and are refused by
    // the collector once a value has to go into them.
    if ((samples == nullptr && n_samples > 0) || listen == nullptr || (cuts == nullptr && n_cuts > 0) ||
        out == nullptr) {
        return lmx::set_last_error(LMX_ERR_NULL, kNullArgument);
    }
    return lmx::guarded(
        [&] { return test_demod(samples, n_samples, stream_rate_hz, rate_log2, *listen, cuts, n_cuts, *out); },
        kOutOfMemory);
}

}  // extern "C"
