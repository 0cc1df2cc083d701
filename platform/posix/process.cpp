// POSIX backend of platform/process.h.
#include "platform/process.h"

#include <cerrno>
#include <cstdint>
#include <signal.h>

namespace lmx::platform {

bool process_is_alive(uint32_t pid) {
    // kill() treats 0 and negative ids as process groups, so they are no answer.
    if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace lmx::platform
