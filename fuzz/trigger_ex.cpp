// libFuzzer target: the full trigger given to set_trigger_ex on a streaming
// engine after the mask's levels given to set_trigger_mask.
// Input: an lmx_trigger_ex (struct_size included), then the level count n as
// int32, a byte whose bit 0 leaves the levels null, then the levels as floats.
// The levels are a heap block of exactly min(n, 65537) floats (none for n <= 0):
// more than one per shown bin must be refused before they are read.
#include "fuzz/fuzz_support.h"

namespace {

constexpr int32_t kMostLevels = 65537;

int32_t set_mask(lmx_engine* engine, lmx_fuzz::Input& input) {
    const auto n = input.take<int32_t>();
    const bool null_levels = (input.take<uint8_t>() & 1u) != 0;
    const std::vector<float> levels = input.array<float>(n <= 0 ? 0 : n < kMostLevels ? n : kMostLevels);
    const int32_t code = lmx_engine_set_trigger_mask(engine, null_levels ? nullptr : levels.data(), n);
    lmx_fuzz::check_code(code);
    if (n < 0 || n >= kMostLevels || (null_levels && n > 0)) lmx_fuzz::check(code != LMX_OK);
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lmx_fuzz::fuzz_setter_with<lmx_trigger_ex>(
        "trigger_ex", data, size, [](lmx_engine* engine, const lmx_trigger_ex& trigger, lmx_fuzz::Input& input) {
            set_mask(engine, input);
            return lmx_engine_set_trigger_ex(engine, &trigger);
        });
}
