// libFuzzer target: persistence and spectrogram parameters given to set_display on a
// streaming engine.
// Input: an lmx_display (struct_size included).
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lmx_fuzz::fuzz_setter("display", data, size, lmx_engine_set_display);
}
