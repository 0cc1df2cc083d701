// Win32 backend: WaitOnAddress/WakeByAddressAll (Synchronization library),
// the performance counter, Sleep and SwitchToThread.
#include "platform/platform.h"

#include <windows.h>

#include <cstddef>

namespace lmx::platform {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
// Lets wait_on_word() hand its timeout on unchanged, the endless one included.
static_assert(kWaitForever == INFINITE);

volatile void* address_of(const std::atomic<uint32_t>& word) {
    return const_cast<std::atomic<uint32_t>*>(&word);
}

}  // namespace

// Returns at once if the word already differs from `expected`. Wakes can be spurious and failures
// other than a timeout also give true, so the caller must check the word again.
bool wait_on_word(const std::atomic<uint32_t>& word, uint32_t expected, uint32_t timeout_ms) {
    if (WaitOnAddress(address_of(word), &expected, sizeof expected, timeout_ms)) return true;
    return GetLastError() != ERROR_TIMEOUT;
}

void wake_all(const std::atomic<uint32_t>& word) { WakeByAddressAll(const_cast<void*>(address_of(word))); }

int64_t perf_counter() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

int64_t perf_frequency() {
    // The frequency is fixed while the system runs, so it is queried once; initialization of a
    // local static is thread-safe.
    static const int64_t frequency = [] {
        LARGE_INTEGER ticks_per_second;
        QueryPerformanceFrequency(&ticks_per_second);
        return ticks_per_second.QuadPart;
    }();
    return frequency;
}

// A value equal to INFINITE would never return.
void sleep_ms(uint32_t ms) { Sleep(ms); }

void yield_thread() { SwitchToThread(); }

uint32_t current_process_id() { return GetCurrentProcessId(); }

// SetThreadDescription came with Windows 10 1607: looked up, not linked.
void name_this_thread(const char* name) {
    using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // Looked up on the first call and kept, null included. kernel32 is loaded in every Win32
    // process, so its module handle needs no release.
    static const auto describe = reinterpret_cast<Describe>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (describe == nullptr) return;
    wchar_t wide[64] = {};
    for (std::size_t k = 0; k + 1 < sizeof wide / sizeof wide[0] && name[k] != '\0'; ++k) {
        // Each byte becomes one unit, so only ASCII names come through unchanged. Going through
        // unsigned char keeps byte 0xE9 at 0x00E9 rather than sign-extending it to 0xFFE9.
        wide[k] = static_cast<wchar_t>(static_cast<unsigned char>(name[k]));
    }
    describe(GetCurrentThread(), wide);
}

}  // namespace lmx::platform
