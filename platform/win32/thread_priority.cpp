// Win32 backend: the calling thread's priority within its process's class.
#include "platform/platform.h"

#include <windows.h>

namespace lmx::platform {

void lower_this_thread_priority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

}  // namespace lmx::platform
