#include "sweep/sweep_display_kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "lumetra_dsp.h"
#include "spectrum/fast_db.h"
#include "spectrum/fast_db_avx2.h"

namespace lmx::display_kernels {
namespace {

constexpr double kFloor = 1e-30;
constexpr uint32_t kHeld = 0xFFFFFFFFu;
constexpr float kNoValue = -std::numeric_limits<float>::infinity();

double log_domain(double floored) { return 10.0 * std::log10(floored); }

double in_domain(double x, Domain domain) {
    if (!(x >= kFloor) || !std::isfinite(x)) x = kFloor;
    if (domain == Domain::log) return log_domain(x);
    return domain == Domain::voltage ? std::sqrt(x) : x;
}

__m256d in_domain4(__m256d x, Domain domain) {
    const __m256d floor = _mm256_set1_pd(kFloor);
    const __m256d inf = _mm256_set1_pd(std::numeric_limits<double>::infinity());
    const __m256d ok = _mm256_and_pd(_mm256_cmp_pd(x, floor, _CMP_GE_OQ), _mm256_cmp_pd(x, inf, _CMP_NEQ_OQ));
    const __m256d y = _mm256_blendv_pd(floor, x, ok);
    if (domain == Domain::log) {
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, y);
        for (double& lane : lanes) lane = log_domain(lane);
        return _mm256_load_pd(lanes);
    }
    return domain == Domain::voltage ? _mm256_sqrt_pd(y) : y;
}

double rule_one(uint32_t mode, uint32_t avg_count, double v, double stored, uint32_t k) {
    if (k == 0 || mode == LMX_TRACE_WRITE) return v;
    if (mode == LMX_TRACE_MAX_HOLD) return std::max(stored, v);
    if (mode == LMX_TRACE_MIN_HOLD) return std::min(stored, v);
    const uint64_t divisor = std::min<uint64_t>(avg_count, uint64_t{k} + 1);
    return stored + (v - stored) / static_cast<double>(divisor);
}

void apply_rule(const TraceTarget& t, const double* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t k = t.counts[i];
        t.stored[i] = rule_one(t.mode, t.avg_count, v[i], t.stored[i], k);
        t.counts[i] = k == kHeld ? k : k + 1;
    }
}

// Unsigned 32-bit counts to doubles, exactly.
__m256d counts_to_double(__m128i k) {
    const __m128i flipped = _mm_xor_si128(k, _mm_set1_epi32(INT32_MIN));
    return _mm256_add_pd(_mm256_cvtepi32_pd(flipped), _mm256_set1_pd(2147483648.0));
}

template <uint32_t Mode>
void apply_rule4(const TraceTarget& t, const double* v, std::size_t n) {
    double* stored = t.stored;
    uint32_t* counts = t.counts;
    const __m256d avg_count = _mm256_set1_pd(static_cast<double>(t.avg_count));
    const __m128i held = _mm_set1_epi32(-1);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_loadu_pd(v + i);
        const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i));
        const __m256d old = _mm256_loadu_pd(stored + i);
        __m256d next;
        if constexpr (Mode == LMX_TRACE_WRITE) {
            next = x;
        } else if constexpr (Mode == LMX_TRACE_MAX_HOLD) {
            next = _mm256_max_pd(x, old);
        } else if constexpr (Mode == LMX_TRACE_MIN_HOLD) {
            next = _mm256_min_pd(x, old);
        } else {
            const __m256d divisor = _mm256_min_pd(avg_count, _mm256_add_pd(counts_to_double(k), _mm256_set1_pd(1.0)));
            next = _mm256_add_pd(old, _mm256_div_pd(_mm256_sub_pd(x, old), divisor));
        }
        // A point without a value takes the new one.
        const __m256d fresh = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(k, _mm_setzero_si128())));
        _mm256_storeu_pd(stored + i, _mm256_blendv_pd(next, x, fresh));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(counts + i),
                         _mm_sub_epi32(k, _mm_andnot_si128(_mm_cmpeq_epi32(k, held), held)));
    }
    apply_rule({t.mode, t.avg_count, stored + i, counts + i}, v + i, n - i);
}

void apply_rule_vector(const TraceTarget& t, const double* v, std::size_t n) {
    if (t.mode == LMX_TRACE_WRITE) return apply_rule4<LMX_TRACE_WRITE>(t, v, n);
    if (t.mode == LMX_TRACE_MAX_HOLD) return apply_rule4<LMX_TRACE_MAX_HOLD>(t, v, n);
    if (t.mode == LMX_TRACE_MIN_HOLD) return apply_rule4<LMX_TRACE_MIN_HOLD>(t, v, n);
    apply_rule4<LMX_TRACE_AVERAGE>(t, v, n);
}

// The run is taken in pieces whose values in the domain stay in the
// first-level cache while every target reads them.
constexpr std::size_t kPiece = 512;

TraceTarget from(const TraceTarget& t, std::size_t first) {
    return {t.mode, t.avg_count, t.stored + first, t.counts + first};
}

float trace_db_one(double v, uint32_t count, Domain domain) {
    if (count == 0) return kNoValue;
    if (domain == Domain::log) return static_cast<float>(v);
    return fast_db(static_cast<float>(std::max(domain == Domain::voltage ? v * v : v, kFloor)));
}

}  // namespace

void update_traces(const double* in, Domain domain, const TraceTarget* targets, std::size_t n_targets,
                   double* copy, std::size_t n) {
    alignas(32) double v[kPiece];
    for (std::size_t first = 0; first < n; first += kPiece) {
        const std::size_t m = std::min(kPiece, n - first);
        const double* x = in + first;
        std::size_t i = 0;
        for (; i + 4 <= m; i += 4) {
            const __m256d raw = _mm256_loadu_pd(x + i);
            if (copy != nullptr) _mm256_storeu_pd(copy + first + i, raw);
            _mm256_store_pd(v + i, in_domain4(raw, domain));
        }
        for (; i < m; ++i) {
            if (copy != nullptr) copy[first + i] = x[i];
            v[i] = in_domain(x[i], domain);
        }
        for (std::size_t a = 0; a < n_targets; ++a) apply_rule_vector(from(targets[a], first), v, m);
    }
}

void update_traces_scalar(const double* in, Domain domain, const TraceTarget* targets, std::size_t n_targets,
                          double* copy, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (copy != nullptr) copy[i] = in[i];
        const double v = in_domain(in[i], domain);
        for (std::size_t a = 0; a < n_targets; ++a) apply_rule(from(targets[a], i), &v, 1);
    }
}

void trace_db(const double* v, const uint32_t* counts, Domain domain, float* out, std::size_t n) {
    const __m256d floor = _mm256_set1_pd(kFloor);
    const __m256 none = _mm256_set1_ps(kNoValue);
    // Four values' floats: the power's, floored, outside the log domain.
    auto four = [&](const double* p) {
        const __m256d x = _mm256_loadu_pd(p);
        if (domain == Domain::log) return _mm256_cvtpd_ps(x);
        const __m256d power = domain == Domain::voltage ? _mm256_mul_pd(x, x) : x;
        return _mm256_cvtpd_ps(_mm256_max_pd(floor, power));  // x where floor > x fails: NaN kept
    };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 f = _mm256_set_m128(four(v + i + 4), four(v + i));
        if (domain != Domain::log) f = fast_db_detail::fast_db8(f);
        const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts + i));
        const __m256 empty = _mm256_castsi256_ps(_mm256_cmpeq_epi32(k, _mm256_setzero_si256()));
        _mm256_storeu_ps(out + i, _mm256_blendv_ps(f, none, empty));
    }
    for (; i < n; ++i) out[i] = trace_db_one(v[i], counts[i], domain);
}

void trace_db_scalar(const double* v, const uint32_t* counts, Domain domain, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = trace_db_one(v[i], counts[i], domain);
}

namespace {

// Four values by index, loaded one by one: faster than a gather instruction
// on processors that break it into many steps.
__m256d load4(const double* x, const int32_t* at) {
    const __m128d lo = _mm_loadh_pd(_mm_load_sd(x + at[0]), x + at[1]);
    const __m128d hi = _mm_loadh_pd(_mm_load_sd(x + at[2]), x + at[3]);
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1);
}

}  // namespace

void pair_maxima(const double* x, const int32_t* first, const int32_t* second, double* out, std::size_t n) {
    const __m256d none = _mm256_set1_pd(-1.0);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d a = load4(x, first + i);
        const __m256d b = load4(x, second + i);
        // MAXPD(p, q) is p > q ? p : q, as std::max(q, p).
        _mm256_storeu_pd(out + i, _mm256_max_pd(b, _mm256_max_pd(a, none)));
    }
    pair_maxima_scalar(x, first + i, second + i, out + i, n - i);
}

void pair_maxima_scalar(const double* x, const int32_t* first, const int32_t* second, double* out,
                        std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::max(std::max(-1.0, x[first[i]]), x[second[i]]);
}

}  // namespace lmx::display_kernels
