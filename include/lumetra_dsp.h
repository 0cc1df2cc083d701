/* lumetra_dsp: signal-processing engine of a real-time spectrum analyser.
 *
 * Plain C interface (C11 and C++). Every export returns 0 or a negative
 * LMX_ERR_* code unless stated otherwise; the calling thread's message for
 * the last failure is read with lmx_last_error(). Records begin with
 * struct_size, which must equal the record's size in this version. */
#ifndef LUMETRA_DSP_H
#define LUMETRA_DSP_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(LMX_BUILDING_LIBRARY)
#    define LMX_API __declspec(dllexport)
#  else
#    define LMX_API __declspec(dllimport)
#  endif
#  define LMX_CALL __cdecl
#else
#  define LMX_API __attribute__((visibility("default")))
#  define LMX_CALL
#endif

#if defined(__cplusplus)
#  define LMX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#  define LMX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Return codes ------------------------------------------------------ */
#define LMX_OK                0
#define LMX_ERR_NULL         (-1)
#define LMX_ERR_INVALID      (-2)
#define LMX_ERR_UNAVAILABLE  (-3)
#define LMX_ERR_NOMEM        (-4)
#define LMX_ERR_STATE        (-5)
#define LMX_ERR_TIMEOUT      (-6)
#define LMX_ERR_GONE         (-7)
#define LMX_ERR_OVERWRITTEN  (-8)

#define LMX_ABI_VERSION 4

/* ---- Flag bits carried with data -------------------------------------- */
#define LMX_FLAG_GAP             1u
#define LMX_FLAG_CLIP            2u
#define LMX_FLAG_REF_UNTRUSTED   4u
#define LMX_FLAG_TRIGGERED       8u
#define LMX_FLAG_SWEEP_PARTIAL  16u

/* ---- Fault sites (lmx_test_fault) ------------------------------------- */
#define LMX_FAULT_THREAD_START        0u
#define LMX_FAULT_SHM_ALLOC           1u
#define LMX_FAULT_ZS_ALLOC            2u
#define LMX_FAULT_DISPATCH_SYNC       3u
#define LMX_FAULT_WRITER_DELAY        4u
#define LMX_FAULT_WRITER_HOLD         5u
#define LMX_FAULT_SHORT_WRITE         6u
#define LMX_FAULT_RING_RELEASE_DELAY  7u
#define LMX_FAULT_HISTORY_WAIT        8u
#define LMX_FAULT_SEGMENT_LOG_CAP     9u
#define LMX_FAULT_SAVE_DEADLINE      10u
#define LMX_FAULT_SITE_COUNT         11u

/* ---- Windows ------------------------------------------------------------ */
#define LMX_WIN_HANN             0
#define LMX_WIN_BLACKMAN_HARRIS  1
#define LMX_WIN_FLATTOP          2
#define LMX_WIN_KAISER           3

/* ---- Interface ---------------------------------------------------------- */
LMX_API int32_t LMX_CALL lmx_abi_version(void);
LMX_API const char* LMX_CALL lmx_last_error(void);
LMX_API int32_t LMX_CALL lmx_test_fault(uint32_t site, uint32_t value);

/* ---- Spectrum ----------------------------------------------------------- */
LMX_API int32_t LMX_CALL lmx_window_fill(int32_t window, double kaiser_beta, float* out, uint32_t n);

#ifdef __cplusplus
}
#endif

#endif /* LUMETRA_DSP_H */
