// libFuzzer target: a down-converter channel given to set_channel on a
// streaming engine, at an index from the input: an index outside 0..7 is refused;
// an accepted channel then runs on a burst of input.
// Input: an lmx_channel (struct_size included), then the index as int32.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lmx_fuzz::fuzz_setter_with<lmx_channel>(
        "channel", data, size, [](lmx_engine* engine, const lmx_channel& channel, lmx_fuzz::Input& input) {
            const auto index = input.take<int32_t>();
            const int32_t code = lmx_engine_set_channel(engine, index, &channel);
            if (index < 0 || index >= LMX_MAX_CHANNELS) lmx_fuzz::check(code != LMX_OK);
            return code;
        },
        true);
}
