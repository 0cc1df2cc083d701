// libFuzzer target: mapping names given to engine creation. Every name is
// the fixed prefix "lmx-fuzz-<pid>-" and then the input's bytes up to the
// first zero byte, so the run's objects never meet another process's. A valid
// name (UTF-8 of at most 259 UTF-16 units) must give an engine whose object
// exists under lmx_shm_object_name() and is gone after destroy; any other
// name must give no engine, a message and no object.
// Input: the bytes of the name after the prefix (at most 1100).
#include <sys/stat.h>

#include "fuzz/fuzz_support.h"
#include "lumetra_shm.h"
#include "shm/mapping_name.h"

namespace {

bool object_exists(const char* object) {
    struct stat status;
    return stat((std::string("/dev/shm") + object).c_str(), &status) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string prefix = lmx_fuzz::unique_name("");
    lmx_fuzz::Input input(data, size);
    const std::string name = prefix + input.text(1100);
    char object[LMX_SHM_OBJECT_NAME_BYTES];
    lmx_shm_object_name(name.c_str(), object);
    lmx_fuzz::check(!object_exists(object));

    lmx_engine* engine = lmx_engine_create(name.c_str(), 0);
    if (lmx::mapping_name_error(name.c_str()) != 0) {
        lmx_fuzz::check(engine == nullptr && lmx_last_error()[0] != '\0');
    } else {
        lmx_fuzz::check(engine != nullptr && object_exists(object));
        lmx_engine_destroy(engine);
    }
    lmx_fuzz::check(!object_exists(object));
    return 0;
}
