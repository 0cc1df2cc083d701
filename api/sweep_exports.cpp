// The swept mode's diagnostic entry points: lmx_test_sweeps_per_row, and
// lmx_test_sweep(_cuts), a whole-sweep chain run over caller blocks.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "api/call_frame.h"
#include "sweep/sweep_chain.h"
#include "sweep/sweep_plan.h"

namespace {

// A recorded byte stream is run through a private SweepChain and the last completed sweep comes
// out as one dB value per point. The cuts split the stream into pieces of any length, and
// BlockAssembler joins them again into the whole blocks the chain takes, so the cuts should not
// alter the result. Arguments are checked before the chain is built, and a refused call leaves the
// outputs unwritten.
constexpr const char* kSweepOutOfMemory = "test sweep: out of memory";

// A count beyond int32_t becomes -1 instead of wrapping: 2147483647 passes, 2147483648 gives -1.
int32_t as_count(uint64_t n) {
    return n > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? -1 : static_cast<int32_t>(n);
}

// Hands the chain whole blocks out of pieces that may end anywhere.
class BlockAssembler {
public:
    // The buffer is sized to one block here and never resized, so its size doubles as the block
    // length. The chain is borrowed and must outlive this object.
    BlockAssembler(lmx::SweepChain& chain, uint32_t block_bytes) : chain_(chain), partial_(block_bytes) {}

    // With blocks of 4 bytes, pieces of 3 and 6 go as follows: 3 are held, 1 completes the first
    // block, 4 go straight through and 1 stays held.
    void take(const uint8_t* bytes, uint64_t n) {
        const uint64_t block = partial_.size();
        while (n > 0) {
            // Direct passing is allowed only with nothing held, or blocks would reach the chain
            // out of order.
            if (held_ == 0 && n >= block) {
                chain_.block(bytes, nullptr);
                bytes += block;
                n -= block;
                continue;
            }
            const uint64_t part = std::min(n, block - held_);
            std::copy(bytes, bytes + part, partial_.begin() + static_cast<std::ptrdiff_t>(held_));
            held_ += part;
            bytes += part;
            n -= part;
            if (held_ == block) {
                chain_.block(partial_.data(), nullptr);
                held_ = 0;
            }
        }
    }

private:
    lmx::SweepChain& chain_;
    std::vector<uint8_t> partial_;
    uint64_t held_ = 0;
};

int32_t run_test_sweep(const uint8_t* bytes, uint64_t n_bytes, const lmx_sweep& plan, float* out,
                       uint32_t max_points, const uint64_t* cuts, uint32_t n_cuts, int32_t* sweeps,
                       int32_t* missing) {
    // Validation comes before the modulo below, which divides by block_bytes.
    if (const int32_t code = lmx::sweep_validate(plan); code != LMX_OK) return code;
    if (n_bytes % plan.block_bytes != 0)
        return lmx::set_last_error(LMX_ERR_INVALID, "test sweep: bytes must be whole blocks of block_bytes");
    if (max_points < plan.n_points)
        return lmx::set_last_error(LMX_ERR_INVALID, "test sweep: max_points is under n_points");
    uint64_t cut_total = 0;
    for (uint32_t c = 0; c < n_cuts; ++c) {
        // The overflow test is needed beside the comparison, as a wrapped sum could look small
        // enough. The bound also keeps n_bytes - at from going below zero later.
        if (__builtin_add_overflow(cut_total, cuts[c], &cut_total) || cut_total > n_bytes)
            return lmx::set_last_error(LMX_ERR_INVALID, "test sweep: the cuts add up to more than bytes");
    }

    const uint32_t kind = lmx::point_kind_of_detector(plan.detector);
    lmx::SweepChain chain(plan, lmx::SweepMode::whole, 1u << kind);
    BlockAssembler blocks(chain, plan.block_bytes);
    uint64_t at = 0;
    for (uint32_t c = 0; c < n_cuts; ++c) {
        blocks.take(bytes + at, cuts[c]);
        at += cuts[c];
    }
    // The remainder brings the total to n_bytes, a multiple of the block size, so no partial block
    // is left behind.
    blocks.take(bytes + at, n_bytes - at);

    *sweeps = as_count(chain.sweeps_done());
    *missing = as_count(chain.missing_blocks());
    for (uint32_t j = 0; j < plan.n_points; ++j) {
        if (chain.sweeps_done() == 0) {
            // Minus infinity marks that no sweep was completed, distinct from the -300 dB floor
            // that a zero power gets below.
            out[j] = -std::numeric_limits<float>::infinity();
            continue;
        }
        const double v = chain.point_values(chain.completed(), j, 1u << kind, true).v[kind];
        out[j] = static_cast<float>(10.0 * std::log10(std::max(v, 1e-30)));
    }
    return LMX_OK;
}

}  // namespace

extern "C" {

LMX_API int32_t LMX_CALL lmx_test_sweeps_per_row(const lmx_sweep* sweep, int32_t* out) {
    if (sweep == nullptr || out == nullptr) return lmx::set_last_error(LMX_ERR_NULL, "test sweeps per row: null argument");
    return lmx::guarded(
        [&] {
            if (const int32_t code = lmx::sweep_validate(*sweep); code != LMX_OK) return code;
            *out = static_cast<int32_t>(lmx::sweeps_per_row(*sweep));
            return LMX_OK;
        },
        "test sweeps per row: out of memory");
}

LMX_API int32_t LMX_CALL lmx_test_sweep_cuts(const uint8_t* bytes, uint64_t n_bytes, const lmx_sweep* plan,
                                             float* out, uint32_t max_points, const uint64_t* cuts, uint32_t n_cuts,
                                             int32_t* sweeps, int32_t* missing) {
    // Null bytes or cuts are accepted when their count is zero, which is how the call without cuts
    // gets through.
    if ((bytes == nullptr && n_bytes != 0) || plan == nullptr || out == nullptr || (cuts == nullptr && n_cuts > 0) ||
        sweeps == nullptr || missing == nullptr)
        return lmx::set_last_error(LMX_ERR_NULL, "test sweep: null argument");
    return lmx::guarded(
        [&] { return run_test_sweep(bytes, n_bytes, *plan, out, max_points, cuts, n_cuts, sweeps, missing); },
        kSweepOutOfMemory);
}

LMX_API int32_t LMX_CALL lmx_test_sweep(const uint8_t* bytes, uint64_t n_bytes, const lmx_sweep* plan, float* out,
                                        uint32_t max_points, int32_t* sweeps, int32_t* missing) {
    return lmx_test_sweep_cuts(bytes, n_bytes, plan, out, max_points, nullptr, 0, sweeps, missing);
}

}  // extern "C"
