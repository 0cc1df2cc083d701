// Win32 backend of platform/process.h.
#include "platform/process.h"

#include <windows.h>

namespace lmx::platform {

bool process_is_alive(uint32_t pid) {
    if (pid == 0) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // A process this one may not open still exists.
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    // An exited process stays openable while someone holds a handle to it; it
    // is signalled from its end on.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

}  // namespace lmx::platform
