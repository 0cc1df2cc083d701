// libFuzzer target: validation of a real-time configuration, by the
// stand-alone check and by configure on a streaming engine (which applies
// what it accepts). Both must give the same verdict and message; configure
// may refuse an accepted configuration only as unavailable (a part this build
// lacks, a rate the ring is too small for) or out of memory.
// Input: an lmx_config (152 bytes, struct_size included), then the tag.
#include <string>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lmx_fuzz::Engine engine("config", true);
    lmx_fuzz::Input input(data, size);
    const auto config = input.take<lmx_config>();
    const auto tag = input.take<uint64_t>();

    const int32_t checked = lmx_config_check(&config);
    lmx_fuzz::check_record_answer(config, checked);
    const std::string check_message = lmx_last_error();
    const int32_t configured = lmx_engine_configure(engine.get(), &config, tag);
    lmx_fuzz::check_code(configured);
    if (checked != LMX_OK) {
        lmx_fuzz::check(configured == checked && check_message == lmx_last_error());
    } else {
        lmx_fuzz::check(configured == LMX_OK || configured == LMX_ERR_UNAVAILABLE || configured == LMX_ERR_NOMEM);
    }
    engine.check_alive();
    return 0;
}
