#include "api/call_frame.h"

#include <cstdio>
#include <string>

namespace lmx {
namespace {

// Growable per-thread text, released with the thread.
std::string& thread_last_error() {
    thread_local std::string text;
    return text;
}

}  // namespace

int32_t set_last_error(int32_t code, const char* message) {
    try {
        thread_last_error().assign(message);
    } catch (...) {
        thread_last_error().clear();  // keep the string valid even when it cannot grow
    }
    return code;
}

const char* last_error_text() { return thread_last_error().c_str(); }

void report_on_stderr(const char* message) { std::fprintf(stderr, "lumetra_dsp: %s\n", message); }

}  // namespace lmx
