// lmx_test_trigger_events: any trigger kind run over caller samples with
// private triggers, its events collected into the caller's array.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "api/call_frame.h"
#include "engine/config_validation.h"
#include "engine/gap_list.h"
#include "spectrum/correction.h"
#include "spectrum/power_stage.h"
#include "timedomain/trigger_settings.h"
#include "timedomain/triggers.h"
#include "timedomain/zero_span_chain.h"
#include "timedomain/zero_span_check.h"

namespace {

// Caller samples are replayed through a Triggers object that lives for one call, and its events
// land in an ArrayOut over the caller's array. The arguments are packed into a Run, checked, and
// then sent down one of three paths: video through a zero-span chain, IF power as raw I/Q blocks,
// and the other modes as spectrum frames. The cuts shape only the first two paths. The stream
// parameters, the trigger and any mask are set, in that order, before samples flow.
constexpr const char* kNullArgument = "test trigger events: null argument";
constexpr const char* kOutOfMemory = "test trigger events: out of memory";

int32_t refuse(const char* text) { return lmx::set_last_error_f<300>(LMX_ERR_INVALID, "test trigger events: %s", text); }

// The first max_events events in the event log's layout; later ones are dropped.
class ArrayOut final : public lmx::EventOut {
public:
    // A negative max_events becomes 0, so nothing is ever written and a null array is harmless.
    ArrayOut(void* events, int32_t max_events)
        : events_(static_cast<lmx_trigger_event*>(events)), max_(static_cast<uint32_t>(std::max(max_events, 0))) {}

    void emit(const lmx::TriggerEvent& event) override {
        if (kept_ == max_) return;
        lmx_trigger_event& e = events_[kept_];
        // Clearing the whole entry first leaves fields not assigned below, and any padding, at
        // zero instead of the caller's old bytes.
        std::memset(&e, 0, sizeof e);
        // Numbers start at 1 and follow the array order, so entry 0 carries number 1.
        e.number = kept_ + 1;
        e.start = event.start;
        e.end = event.end;
        e.time = event.time;
        e.kind = event.kind;
        e.first_flag = event.first_flag;
        e.peak_dbfs = event.peak_dbfs;
        e.duration_s = event.duration_s;
        ++kept_;
    }
    void hand_off(uint64_t, uint64_t) override {}
    int32_t kept() const { return static_cast<int32_t>(kept_); }

private:
    lmx_trigger_event* events_;
    uint32_t max_;
    uint32_t kept_ = 0;
};

// The pointers and the configuration reference are borrowed from the caller for the length of the
// call. The run functions rely on check having shown that cut_total is at most n_samples.
struct Run {
    const int8_t* iq;
    uint64_t n_samples;
    const lmx_config& cfg;
    const uint32_t* cuts;
    uint32_t n_cuts;
    uint64_t cut_total;
};

// The record's, the configuration's and the kind's own rules, in that order.
int32_t check(const Run& run, const lmx_trigger_ex& trig, const float* levels, int32_t n_levels,
              const lmx_zero_span* zs) {
    if (const char* text = lmx::trigger_ex_violation(trig)) return refuse(text);
    const lmx_config& cfg = run.cfg;
    // The size is compared before the configuration is validated, so a caller built with another
    // struct layout is told so first.
    if (cfg.struct_size != static_cast<int32_t>(sizeof(lmx_config))) {
        return refuse("struct_size is not sizeof(lmx_config) of this library");
    }
    // The validator's message is copied to a string first, because refuse sets the last error
    // again while using that text.
    if (lmx::validate_config(cfg) != LMX_OK) return refuse(std::string(lmx_last_error()).c_str());
    if (const char* text = lmx::trigger_ex_rate_violation(trig, cfg.sample_rate_hz)) return refuse(text);
    if (cfg.zoom_log2 != 0) return refuse("the zoom's frames are not cut here (zoom_log2 0)");
    // This keeps the final piece, n_samples minus the cuts, from wrapping below zero.
    if (run.cut_total > run.n_samples) return refuse("the cuts are more than the samples");
    if (trig.mode == LMX_TRIG_MASK) {
        const uint32_t shown = cfg.bin_hi - cfg.bin_lo;
        // The sign is tested before the cast, which would turn -1 into 4294967295. With bin_lo 100
        // and bin_hi 356, exactly 256 levels are needed.
        if (n_levels < 0 || static_cast<uint32_t>(n_levels) != shown) {
            return lmx::set_last_error_f<200>(LMX_ERR_INVALID,
                                              "test trigger events: the mask needs one level per shown bin (%u), got %d",
                                              shown, n_levels);
        }
        if (!std::all_of(levels, levels + n_levels, [](float v) { return std::isfinite(v); })) {
            return refuse("the mask's levels must be finite");
        }
    }
    if (trig.mode == LMX_TRIG_VIDEO) {
        if (zs == nullptr) return refuse("video needs zero span's chain (an lmx_zero_span)");
        if (const char* message = lmx::zero_span_check(*zs, cfg.sample_rate_hz)) return refuse(message);
    }
    return LMX_OK;
}

// The hop is multiplied before it is divided: 75 percent overlap of 1024 gives 25 * 1024 / 100 =
// 256. Frame rate and centre equal those of the samples because check refuses any zoom.
lmx::StreamParams test_stream(const lmx_config& cfg) {
    lmx::StreamParams p;
    p.sample_rate_hz = cfg.sample_rate_hz;
    p.center_hz = cfg.center_hz;
    p.fft_size = cfg.fft_size;
    p.hop = (100 - cfg.overlap_percent) * cfg.fft_size / 100;
    p.frame_rate_hz = cfg.sample_rate_hz;
    p.frame_center_hz = cfg.center_hz;
    return p;
}

// Triggers must already be set to video, as the sink is taken from them. It is restarted at zero
// and attached before the first sample is processed.
void run_video(const Run& run, const lmx_zero_span& zs, lmx::Triggers& triggers) {
    constexpr uint64_t kStretch = uint64_t{1} << 16;
    lmx::ZeroSpanChain chain(zs, run.cfg.sample_rate_hz);
    lmx::ZsSampleSink* sink = triggers.video_sink().load(std::memory_order_acquire);
    sink->restart(0, 0);
    chain.set_sink(sink);
    std::vector<float> db(4096);
    std::vector<float> iq(2 * db.size());
    auto process = [&](uint64_t from, uint64_t n) {
        for (uint64_t done = 0; done < n;) {
            const uint64_t len = std::min(n - done, kStretch);
            chain.process(run.iq + 2 * (from + done), len);
            done += len;
            // The drained points are thrown away, since the events come by way of the sink.
            // Emptying the chain after each stretch keeps its unread points from piling up.
            while (chain.drain(db.data(), iq.data(), static_cast<uint32_t>(db.size())) != 0) {
            }
        }
    };
    uint64_t at = 0;
    // The step adds the cut's length and then moves to the next cut. Cuts of 1000 and 500 start at
    // 0 and 1000, and the rest starts at 1500.
    for (uint32_t c = 0; c < run.n_cuts; at += run.cuts[c++]) process(at, run.cuts[c]);
    process(at, run.n_samples - at);
}

// Each cut becomes one block with its start position and an empty gap list, so the record counts
// as unbroken.
void run_if_power(const Run& run, lmx::Triggers& triggers) {
    const lmx::GapList no_gaps{};
    uint64_t at = 0;
    for (uint32_t c = 0; c < run.n_cuts; at += run.cuts[c++]) {
        triggers.on_iq_block(run.iq + 2 * at, run.cuts[c], at, 0, no_gaps);
    }
    // The cast cannot lose anything, because the entry point takes n_samples as a non-negative
    // int32_t.
    triggers.on_iq_block(run.iq + 2 * at, static_cast<uint32_t>(run.n_samples - at), at, 0, no_gaps);
}

// Level, mask and density: one frame every hop, as the spectrum path cuts them.
void run_frames(const Run& run, lmx::Triggers& triggers) {
    const lmx_config& cfg = run.cfg;
    const uint32_t n = cfg.fft_size;
    const uint32_t hop = test_stream(cfg).hop;
    lmx::PowerStage stage(n, cfg.window, cfg.kaiser_beta);
    // The correction runs across the frames as on the dispatcher: from each
    // frame's hop when it needs the samples, else the fixed record.
    const lmx::CorrectionCoefficients k = lmx::correction_coefficients(cfg, hop);
    const bool needs_samples = lmx::correction_needs_samples(k);
    const lmx::CorrectionRecord fixed = lmx::neutral_correction(cfg.dc_mode == LMX_DC_FRAME);
    lmx::CorrectionStats stats{};
    std::vector<float> bins(n);
    // Only full frames count: 1536 samples with n 1024 and hop 256 give frames at 0, 256 and 512.
    // A record shorter than n gives none.
    for (uint64_t t = 0; t + n <= run.n_samples; t += hop) {
        // The statistics carry over from one frame to the next, so the frames must be taken in
        // time order.
        const lmx::CorrectionRecord correction =
            needs_samples ? lmx::correction_for_frame(stats, run.iq + 2 * t, hop, k) : fixed;
        stage.run_iq8(run.iq + 2 * t, correction, bins.data());
        triggers.sync_frames();
        triggers.frame_step(bins.data(), cfg.bin_lo, cfg.bin_hi - cfg.bin_lo, t, 0);
    }
}

// The event count is zeroed first, so a refused call reports no events. Mode off still has its
// arguments checked before it returns.
int32_t test_trigger_events(const Run& run, const lmx_trigger_ex& trig, const float* levels, int32_t n_levels,
                            const lmx_zero_span* zs, void* events, int32_t max_events, int32_t* n_events) {
    *n_events = 0;
    if (const int32_t code = check(run, trig, levels, n_levels, zs); code != LMX_OK) return code;
    if (trig.mode == LMX_TRIG_OFF) return LMX_OK;

    // The collector is declared before the triggers that hold on to it, so it is destroyed after
    // them.
    ArrayOut out(events, max_events);
    lmx::Triggers triggers(out, 0);
    triggers.set_stream(test_stream(run.cfg));
    if (const int32_t code = triggers.set(trig, false); code != LMX_OK) return code;
    if (trig.mode == LMX_TRIG_MASK) {
        if (const int32_t code = triggers.set_mask(levels, n_levels); code != LMX_OK) return code;
    }
    if (trig.mode == LMX_TRIG_VIDEO) {
        run_video(run, *zs, triggers);
    } else if (trig.mode == LMX_TRIG_IF_POWER) {
        run_if_power(run, triggers);
    } else {
        // Level, mask and density arrive here, as check and the branches above have dealt with the
        // rest.
        run_frames(run, triggers);
    }
    *n_events = out.kept();
    return LMX_OK;
}

}  // namespace

extern "C" {

LMX_API int32_t LMX_CALL lmx_test_trigger_events(const int8_t* iq, int32_t n_samples, const lmx_config* cfg,
                                                 const lmx_trigger_ex* trig, const float* levels, int32_t n_levels,
                                                 const lmx_zero_span* zs, const uint32_t* cuts, uint32_t n_cuts,
                                                 void* events, int32_t max_events, int32_t* n_events) {
    // A null zs is let through here, since only video needs it and check refuses it there.
    if ((iq == nullptr && n_samples != 0) || cfg == nullptr || trig == nullptr || n_events == nullptr ||
        (levels == nullptr && n_levels != 0) || (cuts == nullptr && n_cuts != 0) ||
        (events == nullptr && max_events != 0)) {
        return lmx::set_last_error(LMX_ERR_NULL, kNullArgument);
    }
    return lmx::guarded(
        [&] {
            // A negative count is one above 2^31 from the host: no buffer of its holds that many.
            if (n_samples < 0) {
                *n_events = 0;
                return lmx::set_last_error(LMX_ERR_NOMEM, kOutOfMemory);
            }
            // The 64-bit sum cannot overflow, with fewer than 2^32 cuts of less than 2^32 each.
            uint64_t cut_total = 0;
            for (uint32_t c = 0; c < n_cuts; ++c) cut_total += cuts[c];
            const Run run{iq, static_cast<uint64_t>(n_samples), *cfg, cuts, n_cuts, cut_total};
            return test_trigger_events(run, *trig, levels, n_levels, zs, events, max_events, n_events);
        },
        kOutOfMemory);
}

}  // extern "C"
