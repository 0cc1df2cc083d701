// libFuzzer target: the level trigger with capture given to set_trigger on a streaming
// engine.
// Input: an lmx_trigger (struct_size included).
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lmx_fuzz::fuzz_setter("trigger", data, size, lmx_engine_set_trigger);
}
