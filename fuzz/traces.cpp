// libFuzzer target: the six traces, their averaging domain and video bandwidth given
// to set_traces on a streaming engine.
// Input: an lmx_traces (struct_size included).
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lmx_fuzz::fuzz_setter("traces", data, size, lmx_engine_set_traces);
}
