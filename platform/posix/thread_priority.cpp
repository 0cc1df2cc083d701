// POSIX backend (Linux): a thread's own nice value, set through its thread id.
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lmx::platform {

void lower_this_thread_priority() {
    // On Linux a thread id names that thread alone for get/setpriority.
    const auto self = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, self);
    if (nice == -1 && errno != 0) return;
    setpriority(PRIO_PROCESS, self, std::min(nice + 5, 19));
}

}  // namespace lmx::platform
