// Win32 backend of platform/process.h. The stop signal is a manual-reset event.
#include "platform/process.h"

#include <windows.h>

namespace lmx::platform {
namespace {

HANDLE as_handle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }
intptr_t as_value(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

}  // namespace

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

ProcessWatch::OpenResult ProcessWatch::open(uint32_t pid) {
    close();
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return {OpenOutcome::process_unavailable, GetLastError()};
    HANDLE signal = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (signal == nullptr) {
        const DWORD error = GetLastError();
        CloseHandle(process);
        return {OpenOutcome::signal_unavailable, error};
    }
    pid_ = pid;
    process_ = as_value(process);
    signal_ = as_value(signal);
    return {OpenOutcome::opened, 0};
}

ProcessWatch::WaitResult ProcessWatch::wait() {
    // With both signalled the lowest index is reported: the event comes first
    // so that a stop wins.
    const HANDLE handles[2] = {as_handle(signal_), as_handle(process_)};
    switch (WaitForMultipleObjects(2, handles, FALSE, INFINITE)) {
    case WAIT_OBJECT_0: return {WaitOutcome::signalled, 0};
    case WAIT_OBJECT_0 + 1: return {WaitOutcome::process_ended, 0};
    case WAIT_FAILED: return {WaitOutcome::failed, GetLastError()};
    default: return {WaitOutcome::failed, ERROR_INVALID_HANDLE};  // abandoned: not a process or an event
    }
}

void ProcessWatch::signal() { SetEvent(as_handle(signal_)); }

void ProcessWatch::close() {
    if (process_ != kNone) CloseHandle(as_handle(process_));
    if (signal_ != kNone) CloseHandle(as_handle(signal_));
    process_ = kNone;
    signal_ = kNone;
    pid_ = 0;
}

}  // namespace lmx::platform
