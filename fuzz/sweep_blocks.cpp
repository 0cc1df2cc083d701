// libFuzzer target: the block headers of swept input. An engine runs a fixed
// two-step plan (4096-byte blocks, 16-byte headers: 0x7F 0x7F, then the
// step's header value as u64 little-endian) and is fed the input's bytes,
// which may name no step, a wrong step, or cut a block anywhere.
// Input: a byte whose value + 1 is the number of pieces the bytes are fed in,
// then the bytes (an odd last byte is left out: feed takes whole I/Q pairs,
// and each piece ends on a pair). Each input is drained before the next, so
// a fault belongs to the input that caused it. While this build refuses the
// plan, the target only checks that refusal.
#include "fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kBlockBytes = 4096;
constexpr uint32_t kDrainMs = 10000;

const uint64_t kHeaderHz[] = {100000000, 101600000};
const double kRfHz[] = {100e6, 101.6e6};
const float kLevelDb[] = {0.0f, 0.0f};
const uint8_t kPass[] = {0, 0};
const uint8_t kUntrusted[] = {LMX_STEP_TRUSTED, LMX_STEP_TRUSTED};
const double kEdgeHz[] = {__builtin_inf(), __builtin_inf()};
const float kEdgeLevelDb[] = {0.0f, 0.0f};

lmx_sweep two_step_plan() {
    lmx_sweep plan{};
    plan.struct_size = sizeof(lmx_sweep);
    plan.n_steps = 2;
    plan.step_header_hz = kHeaderHz;
    plan.step_rf_hz = kRfHz;
    plan.step_level_db = kLevelDb;
    plan.step_pass = kPass;
    plan.step_untrusted = kUntrusted;
    plan.step_edge_hz = kEdgeHz;
    plan.step_edge_level_db = kEdgeLevelDb;
    plan.sample_rate_hz = 2e6;
    plan.clean_inner_hz = 0.0;
    plan.clean_outer_hz = 0.8e6;
    plan.fft_size = 1024;
    plan.window = LMX_WIN_HANN;
    plan.kaiser_beta = 8.0;
    plan.n_points = 1600;
    plan.points_start_hz = 99.2e6;
    plan.points_step_hz = 2000.0;
    plan.detector = LMX_DET_PEAK;
    plan.block_bytes = kBlockBytes;
    plan.header_bytes = 16;
    plan.display_points = 800;
    plan.publish_hz = 120;  // the fastest: each input waits for its publication
    plan.persist_top_dbfs = 0.0f;
    plan.persist_range_db = 100.0f;
    plan.persist_decay_s = 1.0f;
    plan.spectro_row_s = 0.0;
    return plan;
}

// The engine on the plan, streaming, or null while this build refuses swept input.
lmx_engine* swept_engine() {
    static lmx_fuzz::Engine engine("sweep_blocks", false);
    static const bool swept = [] {
        const lmx_sweep plan = two_step_plan();
        const int32_t code = lmx_engine_configure_sweep(engine.get(), &plan, 2);
        lmx_fuzz::check(code == LMX_OK || code == LMX_ERR_UNAVAILABLE);
        if (code == LMX_OK) lmx_fuzz::check_ok(lmx_engine_start(engine.get()), "start");
        return code == LMX_OK;
    }();
    return swept ? engine.get() : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lmx_engine* engine = swept_engine();
    if (engine == nullptr || size == 0) return 0;
    const size_t pieces = size_t{data[0]} + 1;
    const auto* bytes = reinterpret_cast<const int8_t*>(data + 1);
    const size_t total = (size - 1) & ~size_t{1};  // whole I/Q pairs

    lmx_stats before{};
    lmx_fuzz::check_ok(lmx_engine_stats(engine, &before), "stats");
    for (size_t piece = 0, at = 0; piece < pieces; ++piece) {
        const size_t end = total * (piece + 1) / pieces & ~size_t{1};
        lmx_fuzz::check_ok(lmx_engine_feed(engine, bytes + at, static_cast<uint32_t>(end - at)), "feed");
        at = end;
    }
    lmx_fuzz::check_ok(lmx_engine_drain(engine, kDrainMs), "drain");
    lmx_stats after{};
    lmx_fuzz::check_ok(lmx_engine_stats(engine, &after), "stats");
    lmx_fuzz::check(after.bytes_fed - before.bytes_fed == total && after.engine_state == LMX_ENGINE_STREAMING);
    return 0;
}
