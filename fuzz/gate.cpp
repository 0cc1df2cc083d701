// libFuzzer target: the time gate given to set_gate on a streaming engine
// whose IF power trigger fires on every input's burst; an accepted gate then
// averages the stretch after that event.
// Input: an lmx_gate (struct_size included).
#include "fuzz/fuzz_support.h"
#include "tests/timedomain/zero_span_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lmx_fuzz::fuzz_setter_with<lmx_gate>(
        "gate", data, size,
        [](lmx_engine* engine, const lmx_gate& gate, lmx_fuzz::Input&) {
            static const bool armed = [engine] {
                const lmx_trigger_ex trigger = lmx::testing::trigger_record(LMX_TRIG_IF_POWER, -30.0f);
                return lmx_engine_set_trigger_ex(engine, &trigger) == LMX_OK;
            }();
            lmx_fuzz::check(armed);
            return lmx_engine_set_gate(engine, &gate);
        },
        true);
}
