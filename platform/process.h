// Other processes, as far as the engine needs to know about them.
#pragma once

#include <cstdint>

namespace lmx::platform {

// True while a process with this id exists (a process this one may not
// signal still counts). Id 0 and ids the system cannot hold are never alive.
bool process_is_alive(uint32_t pid);

}  // namespace lmx::platform
