/* A Windows host of lumetra_dsp.dll, written as a customer would: plain C, the
 * public header, the import library at link time, and in addition a run-time
 * load of the DLL by name; plus a reader of the engine's mapping built on
 * lumetra_shm.h alone, as a user interface is. Exits 0 when every check holds,
 * else prints what failed and exits 1. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "lumetra_dsp.h"
#include "lumetra_shm.h"

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "windows host: %s\n", what);
        ++failures;
    }
}

/* Calls through the import library. */
static void check_linked_calls(void) {
    check(lmx_abi_version() == 4, "lmx_abi_version() is not 4");
    check(lmx_last_error() != NULL && lmx_last_error()[0] == '\0', "a fresh thread's last error is not empty");

    /* 32-bit site through the %lu message: unsigned long is 32 bits here. */
    check(lmx_test_fault(11u, 1u) == LMX_ERR_INVALID, "lmx_test_fault(11) is not -2");
    check(strcmp(lmx_last_error(), "test fault: unknown site 11") == 0, "wrong message for fault site 11");
    check(lmx_test_fault(LMX_FAULT_SAVE_DEADLINE, 0u) == LMX_OK, "lmx_test_fault(10, 0) failed");
    check(strcmp(lmx_last_error(), "test fault: unknown site 11") == 0, "a success changed the last error");

    float window[8];
    check(lmx_window_fill(LMX_WIN_HANN, 0.0, window, 8u) == LMX_OK, "lmx_window_fill failed");
    check(window[0] >= 0.0f && window[0] < 0.01f && window[4] > 0.99f, "Hann window has the wrong shape");
}

/* An engine publishes into a named mapping that a reader opens by name. */
static void check_engine_mapping(void) {
    char name[64];
    snprintf(name, sizeof name, "lmx-windows-host-%lu", (unsigned long)GetCurrentProcessId());
    lmx_engine* engine = lmx_engine_create(name, 0u);
    check(engine != NULL, "lmx_engine_create failed");
    if (engine == NULL) return;

    check(lmx_engine_create(name, 0u) == NULL, "a second engine took the same mapping name");
    check(strcmp(lmx_last_error(), "shared memory: a mapping with this name already exists (Win32 error 183)") == 0,
          "wrong message for a mapping name in use");

    lmx_shm_view view = {NULL, 0, -1};
    check(lmx_shm_open_view(name, &view) == 0, "the reader cannot open the engine's mapping");
    if (view.base != NULL) {
        const lmx_shm_header* header = (const lmx_shm_header*)view.base;
        check(lmx_shm_is_ready(view.base) != 0, "the mapping's header is not complete");
        check(header->creator_pid == GetCurrentProcessId(), "creator_pid is not the host's process id");
        lmx_shm_close_view(&view);
    }
    lmx_engine_destroy(engine);
}

typedef int32_t(LMX_CALL* abi_version_fn)(void);

/* A host that loads the DLL at run time finds the exports by their plain names. */
static void check_loaded_by_name(void) {
    HMODULE dll = LoadLibraryW(L"lumetra_dsp.dll");
    check(dll != NULL, "LoadLibraryW(lumetra_dsp.dll) failed");
    if (dll == NULL) return;
    abi_version_fn version = (abi_version_fn)(void (*)(void))GetProcAddress(dll, "lmx_abi_version");
    check(version != NULL && version() == 4, "lmx_abi_version not found by its plain name");
    check(GetProcAddress(dll, "lmx_window_fill") != NULL, "lmx_window_fill not found by its plain name");
    check(GetProcAddress(dll, "_lmx_abi_version") == NULL, "decorated name exported");
    FreeLibrary(dll);
}

int main(void) {
    check_linked_calls();
    check_loaded_by_name();
    check_engine_mapping();
    if (failures == 0) printf("windows host: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
