// lmx_test_zero_span and lmx_test_zero_span_cuts: a fresh zero-span chain run
// over caller samples, without sink and without publication.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "api/call_frame.h"
#include "timedomain/zero_span_chain.h"
#include "timedomain/zero_span_check.h"

namespace {

constexpr const char* kNullArgument = "test zero span: null argument";
constexpr const char* kOutOfMemory = "test zero span: out of memory";

// The input taken a stretch at a time; the points go out in reads of a fixed size.
class PointCollector {
public:
    PointCollector(lmx::ZeroSpanChain& chain, const int8_t* iq, uint32_t read_size, float* values_db,
                   float* values_iq, uint32_t max_points)
        : chain_(chain), iq_(iq), read_size_(read_size), values_db_(values_db), values_iq_(values_iq),
          max_points_(max_points) {}

    bool full() const { return collected_ == max_points_; }
    uint32_t collected() const { return collected_; }

    // Processes the next `n` samples. Once the chain has made every point the
    // caller can receive, the rest cannot change them and is skipped, which
    // also bounds the points the chain keeps between reads.
    void process(uint64_t n) {
        constexpr uint64_t kStretch = uint64_t{1} << 16;
        for (uint64_t done = 0; done < n && chain_.points_done() < max_points_;) {
            const uint64_t len = std::min(n - done, kStretch);
            chain_.process(iq_ + 2 * (offset_ + done), len);
            done += len;
        }
        offset_ += n;
    }

    uint32_t read() {
        const uint32_t got = chain_.drain(values_db_ + collected_, values_iq_ + 2 * std::size_t{collected_},
                                          std::min(read_size_, max_points_ - collected_));
        collected_ += got;
        return got;
    }

private:
    lmx::ZeroSpanChain& chain_;
    const int8_t* iq_;
    uint32_t read_size_;
    float* values_db_;
    float* values_iq_;
    uint32_t max_points_;
    uint64_t offset_ = 0;
    uint32_t collected_ = 0;
};

int32_t test_zero_span_cuts(const int8_t* iq, int32_t n_samples, double sample_rate_hz, const lmx_zero_span& zs,
                            const uint32_t* cuts, int32_t n_cuts, uint32_t per_read, float* values_db,
                            float* values_iq, uint32_t max_points, int32_t* n_points) {
    *n_points = 0;
    if (const char* message = lmx::zero_span_check(zs, sample_rate_hz)) {
        return lmx::set_last_error(LMX_ERR_INVALID, message);
    }
    // A negative count is a count above 2^31 from the host: no buffer of its
    // holds that many, so the call ends as out of memory before it reads one.
    if (n_samples < 0 || n_cuts < 0) return lmx::set_last_error(LMX_ERR_NOMEM, kOutOfMemory);
    uint64_t cut_total = 0;
    for (int32_t c = 0; c < n_cuts; ++c) cut_total += cuts[c];
    if (cut_total > static_cast<uint64_t>(n_samples)) {
        return lmx::set_last_error(LMX_ERR_INVALID, "test zero span: the cuts add up to more than n_samples");
    }
    if (zs.on == 0) return LMX_OK;

    lmx::ZeroSpanChain chain(zs, sample_rate_hz);
    PointCollector points(chain, iq, per_read != 0 ? per_read : max_points, values_db, values_iq, max_points);
    for (int32_t c = 0; c < n_cuts && !points.full(); ++c) {
        points.process(cuts[c]);
        points.read();
    }
    if (!points.full()) {
        points.process(static_cast<uint64_t>(n_samples) - cut_total);
        while (!points.full() && points.read() != 0) {
        }
    }
    *n_points = static_cast<int32_t>(points.collected());
    return LMX_OK;
}

bool arguments_missing(const int8_t* iq, int32_t n_samples, const lmx_zero_span* zs, const uint32_t* cuts,
                       int32_t n_cuts, const float* values_db, const float* values_iq, uint32_t max_points,
                       const int32_t* n_points) {
    return (iq == nullptr && n_samples != 0) || zs == nullptr || (cuts == nullptr && n_cuts != 0) ||
           ((values_db == nullptr || values_iq == nullptr) && max_points != 0) || n_points == nullptr;
}

}  // namespace

extern "C" {

LMX_API int32_t LMX_CALL lmx_test_zero_span_cuts(const int8_t* iq, int32_t n_samples, double sample_rate_hz,
                                                 const lmx_zero_span* zs, const uint32_t* cuts, int32_t n_cuts,
                                                 uint32_t per_read, float* values_db, float* values_iq,
                                                 uint32_t max_points, int32_t* n_points) {
    if (arguments_missing(iq, n_samples, zs, cuts, n_cuts, values_db, values_iq, max_points, n_points)) {
        return lmx::set_last_error(LMX_ERR_NULL, kNullArgument);
    }
    return lmx::guarded(
        [&] {
            return test_zero_span_cuts(iq, n_samples, sample_rate_hz, *zs, cuts, n_cuts, per_read, values_db,
                                       values_iq, max_points, n_points);
        },
        kOutOfMemory);
}

LMX_API int32_t LMX_CALL lmx_test_zero_span(const int8_t* iq, int32_t n_samples, double sample_rate_hz,
                                            const lmx_zero_span* zs, float* values_db, float* values_iq,
                                            uint32_t max_points, int32_t* n_points) {
    return lmx_test_zero_span_cuts(iq, n_samples, sample_rate_hz, zs, nullptr, 0, 0, values_db, values_iq,
                                   max_points, n_points);
}

}  // extern "C"
