// Other processes, as far as the engine needs to know about them.
#pragma once

#include <cstdint>
#include <utility>

namespace lmx::platform {

// True while a process with this id exists (a process this one may not
// signal still counts). Id 0 and ids the system cannot hold are never alive.
bool process_is_alive(uint32_t pid);

// Waits for another process to end, or for a stop signal from this one,
// whichever comes first.
//
// One thread calls wait(); any thread may call signal(), before or during the
// wait, as often as it likes: the signal stays set (manual reset), so every
// later wait() returns at once. open() and close() must not run while another
// thread uses the watch. Moving is for handing an open watch to its owner
// before any thread waits on it.
class ProcessWatch {
public:
    enum class OpenOutcome : uint8_t {
        opened,
        process_unavailable,  // no such process, or this one may not wait on it
        signal_unavailable,   // the system refused the stop signal's object
    };
    struct OpenResult {
        OpenOutcome outcome;
        uint32_t system_error;  // the system's error number when not opened, else 0
    };

    enum class WaitOutcome : uint8_t {
        process_ended,
        signalled,  // also when the process ended at the same moment
        failed,     // the system's wait failed: nothing is known about the process
    };
    struct WaitResult {
        WaitOutcome outcome;
        uint32_t system_error;  // the system's error number when failed, else 0
    };

    ProcessWatch() = default;
    ~ProcessWatch() { close(); }
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;
    ProcessWatch(ProcessWatch&& other) noexcept { swap(other); }
    ProcessWatch& operator=(ProcessWatch&& other) noexcept {
        if (this != &other) {
            close();
            swap(other);
        }
        return *this;
    }

    // Opens process `pid` with no right but waiting on it, then creates the
    // stop signal, not set. A process that does not exist is refused here,
    // never reported as ended later. On failure nothing is kept open. An open
    // watch is closed first.
    OpenResult open(uint32_t pid);

    // Blocks without a time limit until the process has ended or signal() was
    // called. The watch must be open.
    WaitResult wait();

    // Sets the stop signal. The watch must be open.
    void signal();

    bool is_open() const { return signal_ != kNone; }

    // Gives up the process and the stop signal. Safe to repeat.
    void close();

private:
    static constexpr intptr_t kNone = -1;

    void swap(ProcessWatch& other) noexcept {
        std::swap(pid_, other.pid_);
        std::swap(process_, other.process_);
        std::swap(signal_, other.signal_);
    }

    uint32_t pid_ = 0;
    intptr_t process_ = kNone;  // descriptor or system handle of the process (POSIX: kNone when polled)
    intptr_t signal_ = kNone;   // descriptor or system handle of the stop signal
};

}  // namespace lmx::platform
