// What every export shares: the per-thread last error and the exception barrier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "lumetra_dsp.h"

namespace lmx {

inline constexpr const char* kUnexpectedSystemError = "engine: unexpected system error";

// Replaces the calling thread's last-error text with `message`; returns `code`.
int32_t set_last_error(int32_t code, const char* message);

// Formats printf-style into a fixed buffer of `Size` bytes, then stores it.
template <std::size_t Size = 256, typename... Args>
int32_t set_last_error_f(int32_t code, const char* format, Args... args) {
    if constexpr (sizeof...(Args) == 0) {
        return set_last_error(code, format);
    } else {
        char buffer[Size];
        std::snprintf(buffer, sizeof buffer, format, args...);
        return set_last_error(code, buffer);
    }
}

const char* last_error_text();

// Runs `operation` (returning an int32_t code); an exception that escapes it
// becomes -4 with `failure_message`. Nothing is thrown across the boundary.
template <typename Operation>
int32_t guarded(Operation&& operation, const char* failure_message = kUnexpectedSystemError) noexcept {
    try {
        return operation();
    } catch (...) {
        return set_last_error(LMX_ERR_NOMEM, failure_message);
    }
}

// Writes "lumetra_dsp: <message>\n" to standard error; used by engine threads
// that have no caller to hand a code to.
void report_on_stderr(const char* message);

}  // namespace lmx
