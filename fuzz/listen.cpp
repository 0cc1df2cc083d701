// libFuzzer target: the demodulator record given to set_listen on a streaming
// engine whose channel 0 is on (an eighth of the rate, 100 kHz wide); an
// accepted record then demodulates a burst of input.
// Input: an lmx_listen (struct_size included).
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lmx_fuzz::fuzz_setter_with<lmx_listen>(
        "listen", data, size, [](lmx_engine* engine, const lmx_listen& listen, lmx_fuzz::Input&) {
            static const bool channel_on = [engine] {
                const lmx_channel channel{sizeof(lmx_channel), 1, 0.0, 100e3, 3, 0};
                return lmx_engine_set_channel(engine, 0, &channel) == LMX_OK;
            }();
            lmx_fuzz::check(channel_on);
            return lmx_engine_set_listen(engine, &listen);
        },
        true);
}
