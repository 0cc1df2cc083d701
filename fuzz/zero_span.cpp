// libFuzzer target: the zero-span record given to set_zero_span on a streaming engine.
// Input: an lmx_zero_span (struct_size included).
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lmx_fuzz::fuzz_setter("zero_span", data, size, lmx_engine_set_zero_span);
}
