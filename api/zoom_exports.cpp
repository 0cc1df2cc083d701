// lmx_test_zoom: the zoom's mixer and decimators run on caller samples.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "api/call_frame.h"
#include "spectrum/zoom_chain.h"

namespace {

// Runs int8 I/Q samples through a fresh ZoomChain and returns the complex output as float pairs,
// with the input split where the caller asks. The exported function checks pointers and zeroes the
// count, then test_zoom checks the argument values, builds the chain and hands each piece to
// ZoomRun. One chain serves all pieces, so its state carries over the cuts. Feeding stops once the
// output is full.
constexpr const char* kOutOfMemory = "test zoom: out of memory";

// Returns the message of the first broken rule, or null when all hold. The rate is checked before
// the offset because the offset's limit is derived from it.
const char* argument_rule(uint32_t n_samples, double sample_rate_hz, uint32_t zoom_log2, double offset_hz,
                          const uint32_t* cuts, uint32_t n_cuts) {
    if (!std::isfinite(sample_rate_hz) || sample_rate_hz <= 0.0 || sample_rate_hz > 1e9)
        return "test zoom: sample_rate_hz must be finite, > 0 and at most 1 GHz";
    if (zoom_log2 < 1 || zoom_log2 > lmx::ZoomChain::kMaxLog2) return "test zoom: zoom_log2 must be in 1..12";
    if (!std::isfinite(offset_hz) || std::fabs(offset_hz) > sample_rate_hz * 0.5)
        return "test zoom: offset_hz must be finite and within +-sample_rate_hz/2";
    // Summed in 64 bits: two cuts of 2^31 would wrap to 0 in 32 bits and pass the check.
    uint64_t cut_total = 0;
    for (uint32_t c = 0; c < n_cuts; ++c) cut_total += cuts[c];
    if (cut_total > n_samples) return "test zoom: the cuts add up to more than n_samples";
    return nullptr;
}

// Feeds the pieces one after the other, moving each feed's output into `out`
// until it is full.
class ZoomRun {
public:
    // `written` is a signed 32-bit count, so at most INT32_MAX values are written.
    ZoomRun(lmx::ZoomChain& chain, float* out, uint32_t max_out)
        : chain_(chain), out_(out), max_out_(std::min<uint32_t>(max_out, INT32_MAX)) {}

    // With max_out 0 this holds from the start, so nothing is fed.
    bool full() const { return written_ == max_out_; }
    uint32_t written() const { return written_; }

    void feed_piece(const int8_t* bytes, uint64_t n) {
        const lmx::CorrectionRecord neutral = lmx::neutral_correction(false);
        while (n > 0 && !full()) {
            const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(n, lmx::ZoomChain::kMaxFeed));
            // The chain may take fewer samples than offered; the loop offers the rest again after
            // the output has been moved out.
            const uint32_t took = chain_.zoom_feed(bytes, piece, neutral);
            take_output();
            bytes += 2 * std::size_t{took};
            n -= took;
        }
    }

private:
    void take_output() {
        // Values beyond the remaining room are dropped: with room for 3 and 5 ready, 3 are copied
        // and the run is full.
        const uint32_t count = std::min(chain_.output_count(), max_out_ - written_);
        const std::complex<float>* values = chain_.output();
        for (uint32_t j = 0; j < count; ++j) {
            out_[2 * std::size_t{written_ + j}] = values[j].real();
            out_[2 * std::size_t{written_ + j} + 1] = values[j].imag();
        }
        written_ += count;
    }

    lmx::ZoomChain& chain_;
    float* out_;
    uint32_t max_out_;
    uint32_t written_ = 0;
};

int32_t test_zoom(const int8_t* iq, uint32_t n_samples, double sample_rate_hz, uint32_t zoom_log2, double offset_hz,
                  const uint32_t* cuts, uint32_t n_cuts, float* out, uint32_t max_out, int32_t* written) {
    if (const char* broken = argument_rule(n_samples, sample_rate_hz, zoom_log2, offset_hz, cuts, n_cuts))
        return lmx::set_last_error(LMX_ERR_INVALID, broken);
    lmx::ZoomChain chain(zoom_log2, sample_rate_hz, offset_hz);
    ZoomRun run(chain, out, max_out);
    uint64_t fed = 0;
    for (uint32_t c = 0; c < n_cuts; ++c) {
        // Cuts are piece lengths, not positions: cuts {3, 5} of 10 samples feed 3, 5 and then the
        // last 2.
        run.feed_piece(iq + 2 * fed, cuts[c]);
        fed += cuts[c];
    }
    // Cannot go below zero, since argument_rule bounds the sum of the cuts by n_samples.
    run.feed_piece(iq + 2 * fed, n_samples - fed);
    *written = static_cast<int32_t>(run.written());
    return LMX_OK;
}

}  // namespace

extern "C" {

LMX_API int32_t LMX_CALL lmx_test_zoom(const int8_t* iq, uint32_t n_samples, double sample_rate_hz, uint32_t zoom_log2,
                                       double offset_hz, const uint32_t* cuts, uint32_t n_cuts, float* out,
                                       uint32_t max_out, int32_t* written) {
    // Checked on its own first, because the count is zeroed before the other checks can fail.
    if (written == nullptr) return lmx::set_last_error(LMX_ERR_NULL, "test zoom: null argument");
    *written = 0;
    // A null array is accepted when its count is zero.
    if ((iq == nullptr && n_samples > 0) || (cuts == nullptr && n_cuts > 0) || (out == nullptr && max_out > 0))
        return lmx::set_last_error(LMX_ERR_NULL, "test zoom: null argument");
    return lmx::guarded(
        [&] { return test_zoom(iq, n_samples, sample_rate_hz, zoom_log2, offset_hz, cuts, n_cuts, out, max_out, written); },
        kOutOfMemory);
}

}  // extern "C"
