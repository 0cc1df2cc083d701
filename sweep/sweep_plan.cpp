/*
 * Checks a sweep record, derives block, bin and row quantities from it, and keeps copies that own
 * their step arrays. sweep_validate runs the rule groups in a fixed order and stops at the first
 * broken one. The order matters because later rules divide by, index with or subtract values that
 * earlier rules have bounded. The derived quantities likewise expect a validated plan. A SweepPlan
 * copies the arrays into vectors and then redirects its record to them, so it doesn't depend on
 * the caller's memory.
 */
#include "sweep/sweep_plan.h"

#include <algorithm>
#include <cmath>

#include "api/call_frame.h"
#include "spectrum/fft_plan.h"
#include "spectrum/window.h"

namespace lmx {
namespace {

constexpr int32_t kWindowBadKaiserBeta = -3;  // window_fill's code for an invalid beta
constexpr uint32_t kMaxBlockBytes = 1048576;
constexpr uint32_t kMaxFft = 65536;

// NaN fails both comparisons and so lies in no range, which is why callers with finite bounds need
// no separate isfinite test.
bool within(double x, double lo, double hi) { return x >= lo && x <= hi; }

template <typename T, typename Rule>
bool every(const T* values, uint32_t n, Rule rule) {
    return std::all_of(values, values + n, rule);
}

// The rules on the step arrays, in their order.
const char* step_rules(const lmx_sweep& p) {
    // Sorting a copy brings equal headers side by side and leaves the caller's step order alone:
    // 5, 9, 5 becomes 5, 5, 9 and the neighbouring pair is found.
    const uint32_t n = p.n_steps;
    std::vector<uint64_t> sorted(p.step_header_hz, p.step_header_hz + n);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return "sweep: step_header_hz must name each step once";
    if (!every(p.step_rf_hz, n, [](double f) { return std::isfinite(f); })) return "sweep: step_rf_hz must be finite";
    if (!every(p.step_level_db, n, [](float db) { return within(db, -100.0, 100.0); }))
        return "sweep: step_level_db must be finite, within +-100 dB";
    // Infinity has to pass here because it stands for "no edge". NaN can't, and it would also make
    // same_plan report a plan as different from itself.
    if (!every(p.step_edge_hz, n, [](double f) { return !std::isnan(f); }))
        return "sweep: step_edge_hz must be a frequency or +inf (no edge), not NaN";
    if (!every(p.step_edge_level_db, n, [](float db) { return within(db, -100.0, 100.0); }))
        return "sweep: step_edge_level_db must be finite, within +-100 dB";
    if (!every(p.step_pass, n, [](uint8_t v) { return v <= 1; }))
        return "sweep: step_pass must be 0 (pass A) or 1 (pass B)";
    if (!every(p.step_untrusted, n, [](uint8_t v) { return v <= LMX_STEP_RESERVED; }))
        return "sweep: step_untrusted must be a LMX_STEP_* code";
    return nullptr;
}

// The block and FFT rules; the fft_size range message carries a number.
int32_t block_rules(const lmx_sweep& p) {
    // Written as the negation of what is accepted, so NaN is refused too.
    if (!(std::isfinite(p.sample_rate_hz) && p.sample_rate_hz > 0.0 && p.sample_rate_hz <= 1e9))
        return set_last_error(LMX_ERR_INVALID, "sweep: sample_rate_hz must be finite, > 0 and <= 1e9");
    if (p.block_bytes % 2 != 0 || p.block_bytes > kMaxBlockBytes)
        return set_last_error(LMX_ERR_INVALID, "sweep: block_bytes must be even and at most 1048576");
    // Ten bytes hold the two marker bytes and the 8-byte header value. Keeping the header shorter
    // than the block stops the unsigned subtraction below from wrapping.
    if (p.header_bytes % 2 != 0 || p.header_bytes < 10 || p.header_bytes >= p.block_bytes)
        return set_last_error(LMX_ERR_INVALID, "sweep: header_bytes must be even, at least 10 and under block_bytes");
    const uint32_t after_header = p.block_bytes - p.header_bytes;
    // Two bytes per sample, capped at kMaxFft: a 16384-byte block with a 10-byte header leaves
    // 16374 bytes, so the largest size is 8187. With under 32 bytes after the header no fft_size
    // can pass.
    const uint32_t largest = after_header < 2 * kMaxFft ? after_header / 2 : kMaxFft;
    if (p.fft_size < 16 || p.fft_size > largest) {
        return set_last_error_f<192>(LMX_ERR_INVALID,
                                     "sweep: fft_size must be in 16..%lu (a block's samples after its header, at "
                                     "most 65536)",
                                     static_cast<unsigned long>(largest));
    }
    if (!is_fast_fft_size(p.fft_size)) {
        return set_last_error(LMX_ERR_INVALID,
                              "sweep: fft_size must be a size PFFFT takes (a multiple of 16 whose other factors are "
                              "2, 3 and 5)");
    }
    // Filling a throwaway two-point window lets window_fill itself judge the id and beta, so the
    // accepted set is not repeated here.
    float scratch[2];
    const int32_t window = window_fill(p.window, p.kaiser_beta, scratch, 2);
    if (window == kWindowBadKaiserBeta)
        return set_last_error(LMX_ERR_INVALID, "sweep: kaiser_beta must be finite with |beta| <= 700");
    if (window != LMX_OK) return set_last_error(LMX_ERR_INVALID, "sweep: window must be a LMX_WIN_* id");
    return LMX_OK;
}

// The rules after the FFT, in their order.
const char* point_and_display_rules(const lmx_sweep& p) {
    if (!(std::isfinite(p.clean_inner_hz) && std::isfinite(p.clean_outer_hz) && p.clean_inner_hz >= 0.0 &&
          p.clean_inner_hz < p.clean_outer_hz && p.clean_outer_hz <= p.sample_rate_hz * 0.5))
        return "sweep: clean_inner_hz and clean_outer_hz must be finite with 0 <= inner < outer <= sample_rate_hz / 2";
    // A band can be valid yet fall between bins: 16 bins at 16000 Hz lie 1000 Hz apart, so inner
    // 100 and outer 900 keep nothing. The call relies on block_rules having accepted fft_size and
    // the sample rate.
    if (kept_subbands(p.fft_size, p.sample_rate_hz, p.clean_inner_hz, p.clean_outer_hz).empty())
        return "sweep: the kept sub-bands hold no bin at this fft_size";
    if (p.n_points < 1 || p.n_points > kMaxSweepPoints) return "sweep: n_points must be in 1..100001";
    // n_points is at least 1 by now, so the subtraction can't wrap. The last point is tested as
    // well because a finite start and step can still overflow: a step of 1e305 over 100001 points
    // gives infinity.
    const double last = p.points_start_hz + static_cast<double>(p.n_points - 1) * p.points_step_hz;
    if (!std::isfinite(p.points_start_hz) || !std::isfinite(p.points_step_hz) || !(p.points_step_hz > 0.0) ||
        !std::isfinite(last))
        return "sweep: points_start_hz must be finite, points_step_hz finite and > 0, and the last point finite";
    if (p.detector > LMX_DET_AVERAGE) return "sweep: detector must be a LMX_DET_* id";
    if (p.image_reject > 1) return "sweep: image_reject must be 0 or 1";
    if (p.display_points < 1 || p.display_points > 4096) return "sweep: display_points must be in 1..4096";
    if (p.publish_hz < 1 || p.publish_hz > 120) return "sweep: publish_hz must be in 1..120";
    if (!std::isfinite(p.persist_top_dbfs)) return "sweep: persist_top_dbfs must be finite";
    if (!(std::isfinite(p.persist_range_db) && p.persist_range_db > 0.0f))
        return "sweep: persist_range_db must be finite and > 0";
    if (!(std::isfinite(p.persist_decay_s) && p.persist_decay_s >= 0.0f))
        return "sweep: persist_decay_s must be finite and >= 0 (0 = infinite)";
    // The upper limit, with the 1e9 sample rate limit, keeps a row within 3.6e12 samples, which
    // sweeps_per_row can convert to 64 bits.
    if (!within(p.spectro_row_s, 0.0, 3600.0))
        return "sweep: spectro_row_s must be finite, >= 0 and <= 3600 (0 = a row a sweep)";
    if (p.discard_blocks > 1024) return "sweep: discard_blocks must be in 0..1024";
    return nullptr;
}

template <typename T>
bool equal_arrays(const T* a, const T* b, uint32_t n) {
    // Compares with == and not by bytes, so 0.0 equals -0.0 and a NaN makes the arrays differ.
    for (uint32_t i = 0; i < n; ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

}  // namespace

int32_t sweep_validate(const lmx_sweep& p) {
    // The size comes first because the other fields mean something only if the caller's layout
    // matches. The step count and null checks must then precede step_rules, which reads n_steps
    // elements from the arrays.
    if (p.struct_size != sizeof(lmx_sweep))
        return set_last_error(LMX_ERR_INVALID, "sweep: struct_size is not sizeof(lmx_sweep) of this library");
    if (p.n_steps < 1 || p.n_steps > kMaxSweepSteps)
        return set_last_error(LMX_ERR_INVALID, "sweep: n_steps must be in 1..4096");
    if (p.step_header_hz == nullptr || p.step_rf_hz == nullptr || p.step_level_db == nullptr ||
        p.step_pass == nullptr || p.step_untrusted == nullptr || p.step_edge_hz == nullptr ||
        p.step_edge_level_db == nullptr)
        return set_last_error(LMX_ERR_NULL, "sweep: null step array");
    if (const char* message = step_rules(p)) return set_last_error(LMX_ERR_INVALID, message);
    // block_rules has already set its own message, one of them formatted with a number, so only
    // its code is passed on.
    if (const int32_t code = block_rules(p); code != LMX_OK) return code;
    if (const char* message = point_and_display_rules(p)) return set_last_error(LMX_ERR_INVALID, message);
    return LMX_OK;
}

// Walks the positions once, opening a run where kept bins begin. With 16 bins at 16000 Hz, inner
// 1000 and outer 3000, the offsets -3000, -2000, 1000 and 2000 stay, giving [5, 7) and [9, 11).
// With inner 0 the two sides touch and form the single run [5, 11).
std::vector<PositionRun> kept_subbands(uint32_t fft_size, double sample_rate_hz, double inner_hz, double outer_hz) {
    std::vector<PositionRun> runs;
    bool in_run = false;
    for (uint32_t i = 0; i < fft_size; ++i) {
        const double d = bin_offset_hz(i, fft_size, sample_rate_hz);
        const bool kept = (d >= -outer_hz && d < -inner_hz) || (d >= inner_hz && d < outer_hz);
        if (kept && !in_run) runs.push_back({i, i});
        if (kept) runs.back().end = i + 1;
        in_run = kept;
    }
    return runs;
}

uint64_t samples_per_sweep(const lmx_sweep& p) {
    // Widened to 64 bits before multiplying: the largest valid plan has 1025 * 524288 * 4096
    // samples, about 2.2e12.
    return (uint64_t{p.discard_blocks} + 1) * (p.block_bytes / 2) * p.n_steps;
}

uint32_t sweeps_per_row(const lmx_sweep& p) {
    constexpr uint64_t kMaxRow = uint64_t{1} << 31;
    const auto s = static_cast<uint64_t>(std::floor(p.spectro_row_s * p.sample_rate_hz + 0.5));
    const uint64_t e = samples_per_sweep(p);
    // Rounds up to whole sweeps, so a row lasts at least the requested time: 2500 samples at 1000
    // a sweep give 3. A row time of 0 gives k = 0, which becomes one sweep. The cap matters for
    // long rows of very short sweeps, whose count would not fit 32 bits.
    const uint64_t k = (s + e - 1) / e;
    if (k == 0) return 1;
    return static_cast<uint32_t>(std::min(k, kMaxRow));
}

bool same_plan(const lmx_sweep& a, const lmx_sweep& b) {
    const uint32_t n = a.n_steps;
    // The step counts are compared first, so that equal_arrays never reads past the shorter plan's
    // arrays.
    return n == b.n_steps && equal_arrays(a.step_header_hz, b.step_header_hz, n) &&
           equal_arrays(a.step_rf_hz, b.step_rf_hz, n) && equal_arrays(a.step_level_db, b.step_level_db, n) &&
           equal_arrays(a.step_pass, b.step_pass, n) && equal_arrays(a.step_untrusted, b.step_untrusted, n) &&
           equal_arrays(a.step_edge_hz, b.step_edge_hz, n) &&
           equal_arrays(a.step_edge_level_db, b.step_edge_level_db, n) && a.sample_rate_hz == b.sample_rate_hz &&
           a.clean_inner_hz == b.clean_inner_hz && a.clean_outer_hz == b.clean_outer_hz &&
           a.fft_size == b.fft_size && a.window == b.window && a.kaiser_beta == b.kaiser_beta &&
           a.n_points == b.n_points && a.points_start_hz == b.points_start_hz &&
           a.points_step_hz == b.points_step_hz && a.detector == b.detector && a.image_reject == b.image_reject &&
           a.block_bytes == b.block_bytes && a.header_bytes == b.header_bytes && a.publish_hz == b.publish_hz;
}

// Reads n_steps elements from each array. record_ starts with the caller's pointers, which
// point_at_arrays replaces once the vectors are filled. An empty plan copies to empty vectors.
SweepPlan::SweepPlan(const lmx_sweep& plan)
    : record_(plan),
      headers_(plan.step_header_hz, plan.step_header_hz + plan.n_steps),
      rf_(plan.step_rf_hz, plan.step_rf_hz + plan.n_steps),
      level_(plan.step_level_db, plan.step_level_db + plan.n_steps),
      pass_(plan.step_pass, plan.step_pass + plan.n_steps),
      untrusted_(plan.step_untrusted, plan.step_untrusted + plan.n_steps),
      edge_(plan.step_edge_hz, plan.step_edge_hz + plan.n_steps),
      edge_level_(plan.step_edge_level_db, plan.step_edge_level_db + plan.n_steps) {
    point_at_arrays();
}

// The copy is built in full before anything is replaced, so a failed allocation leaves this plan
// as it was. The move assignment then takes over the vectors' storage, to which the copied record
// already points.
SweepPlan& SweepPlan::operator=(const SweepPlan& other) {
    if (this != &other) {
        SweepPlan copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Has to follow any copying of the arrays, and the vectors must not be resized afterwards. A new
// step array needs a line here as well as in the constructor and same_plan.
void SweepPlan::point_at_arrays() {
    record_.step_header_hz = headers_.data();
    record_.step_rf_hz = rf_.data();
    record_.step_level_db = level_.data();
    record_.step_pass = pass_.data();
    record_.step_untrusted = untrusted_.data();
    record_.step_edge_hz = edge_.data();
    record_.step_edge_level_db = edge_level_.data();
}

// Changes none of the fields same_plan compares, so the plan still counts as the same one
// afterwards.
void SweepPlan::set_display(const lmx_display& display) {
    record_.persist_top_dbfs = display.persist_top_dbfs;
    record_.persist_range_db = display.persist_range_db;
    record_.persist_decay_s = display.persist_decay_s;
    record_.spectro_row_s = display.spectro_row_s;
}

}  // namespace lmx
