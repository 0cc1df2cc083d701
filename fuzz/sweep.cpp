// libFuzzer target: validation of a sweep plan by configure_sweep on a
// streaming engine, the seven step arrays included.
// Input: an lmx_sweep (184 bytes, struct_size and n_steps included; its
// pointer fields are replaced), the tag, a byte whose bits 0..6 leave the
// arrays of step_header_hz, step_rf_hz, step_level_db, step_pass,
// step_untrusted, step_edge_hz and step_edge_level_db null, then the arrays'
// elements in that order. Each array is a heap block of min(n_steps, 4097)
// elements, so a plan is never read past the steps the input gave: a count
// above 4096 must be refused before an array is read.
#include "fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kMostSteps = 4097;

struct StepArrays {
    std::vector<uint64_t> header_hz;
    std::vector<double> rf_hz;
    std::vector<float> level_db;
    std::vector<uint8_t> pass;
    std::vector<uint8_t> untrusted;
    std::vector<double> edge_hz;
    std::vector<float> edge_level_db;

    StepArrays(lmx_fuzz::Input& input, size_t steps)
        : header_hz(input.array<uint64_t>(steps)), rf_hz(input.array<double>(steps)),
          level_db(input.array<float>(steps)), pass(input.array<uint8_t>(steps)),
          untrusted(input.array<uint8_t>(steps)), edge_hz(input.array<double>(steps)),
          edge_level_db(input.array<float>(steps)) {}
};

template <typename T>
const T* pointer_or_null(const std::vector<T>& values, uint8_t nulls, unsigned bit) {
    return (nulls >> bit) & 1u ? nullptr : values.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lmx_fuzz::Engine engine("sweep", true);
    lmx_fuzz::Input input(data, size);
    auto sweep = input.take<lmx_sweep>();
    const auto tag = input.take<uint64_t>();
    const auto nulls = input.take<uint8_t>();
    const StepArrays steps(input, sweep.n_steps < kMostSteps ? sweep.n_steps : kMostSteps);
    sweep.step_header_hz = pointer_or_null(steps.header_hz, nulls, 0);
    sweep.step_rf_hz = pointer_or_null(steps.rf_hz, nulls, 1);
    sweep.step_level_db = pointer_or_null(steps.level_db, nulls, 2);
    sweep.step_pass = pointer_or_null(steps.pass, nulls, 3);
    sweep.step_untrusted = pointer_or_null(steps.untrusted, nulls, 4);
    sweep.step_edge_hz = pointer_or_null(steps.edge_hz, nulls, 5);
    sweep.step_edge_level_db = pointer_or_null(steps.edge_level_db, nulls, 6);

    const int32_t code = lmx_engine_configure_sweep(engine.get(), &sweep, tag);
    lmx_fuzz::check_record_answer(sweep, code);
    if (sweep.n_steps == 0 || sweep.n_steps >= kMostSteps) lmx_fuzz::check(code != LMX_OK);
    engine.check_alive();
    return 0;
}
