// libFuzzer target: the time gate given to set_gate on a streaming engine.
// Input: an lmx_gate (struct_size included).
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lmx_fuzz::fuzz_setter("gate", data, size, lmx_engine_set_gate);
}
