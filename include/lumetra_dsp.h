/* lumetra_dsp: signal-processing engine of a real-time spectrum analyser.
 *
 * Plain C interface (C11 and C++). Every export returns 0 or a negative
 * LMX_ERR_* code unless stated otherwise; the calling thread's message for
 * the last failure is read with lmx_last_error(). Records begin with
 * struct_size, which must equal the record's size in this version. Records
 * are little-endian and naturally aligned; pointers are 64-bit. */
#ifndef LUMETRA_DSP_H
#define LUMETRA_DSP_H

#include <stddef.h>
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

/* Layout checks of the records below; undefined again at the end. */
#define LMX_ASSERT_SIZE(type, size) LMX_STATIC_ASSERT(sizeof(type) == (size), "size of " #type)
#define LMX_ASSERT_OFFSET(type, field, offset) \
    LMX_STATIC_ASSERT(offsetof(type, field) == (offset), "offset of " #type "." #field)

LMX_STATIC_ASSERT(sizeof(void*) == 8, "lumetra_dsp records assume 64-bit pointers");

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

/* ---- Detectors and averaging domains ------------------------------------ */
#define LMX_DET_AUTO     0u
#define LMX_DET_PEAK     1u
#define LMX_DET_MIN      2u
#define LMX_DET_SAMPLE   3u
#define LMX_DET_RMS      4u
#define LMX_DET_AVERAGE  5u

#define LMX_AVG_POWER    0u
#define LMX_AVG_LOG      1u
#define LMX_AVG_VOLTAGE  2u

/* ---- Trace modes --------------------------------------------------------- */
#define LMX_TRACE_OFF       0u
#define LMX_TRACE_WRITE     1u
#define LMX_TRACE_MAX_HOLD  2u
#define LMX_TRACE_MIN_HOLD  3u
#define LMX_TRACE_AVERAGE   4u

#define LMX_MAX_TRACES 6

/* ---- Front-end corrections ------------------------------------------------ */
#define LMX_DC_OFF    0u
#define LMX_DC_FRAME  1u
#define LMX_DC_TRACK  2u

#define LMX_IQ_OFF       0u
#define LMX_IQ_FIXED     1u
#define LMX_IQ_ADAPTIVE  2u

/* ---- Engine state (lmx_stats.engine_state and the mapping header) -------- */
#define LMX_ENGINE_CREATED         0u
#define LMX_ENGINE_STREAMING       1u
#define LMX_ENGINE_STOPPED         2u
#define LMX_ENGINE_UI_GONE         3u
#define LMX_ENGINE_THREADS_FAILED  4u

/* ---- Sweep step codes (lmx_sweep.step_untrusted) ------------------------- */
#define LMX_STEP_TRUSTED    0u
#define LMX_STEP_UNTRUSTED  1u
#define LMX_STEP_RESERVED   2u

/* ---- Zero-span detectors ------------------------------------------------- */
#define LMX_ZS_PEAK     0u
#define LMX_ZS_AVERAGE  1u
#define LMX_ZS_SAMPLE   2u

/* ---- Triggers ------------------------------------------------------------ */
#define LMX_TRIG_OFF       0u
#define LMX_TRIG_LEVEL     1u
#define LMX_TRIG_VIDEO     2u
#define LMX_TRIG_IF_POWER  3u
#define LMX_TRIG_MASK      4u
#define LMX_TRIG_DENSITY   5u

#define LMX_SLOPE_RISING   0u
#define LMX_SLOPE_FALLING  1u

#define LMX_DURATION_NONE     0u
#define LMX_DURATION_LONGER   1u
#define LMX_DURATION_SHORTER  2u
#define LMX_DURATION_BETWEEN  3u

/* ---- Channels and listening ---------------------------------------------- */
#define LMX_MAX_CHANNELS 8

#define LMX_LISTEN_OFF           0u
#define LMX_LISTEN_AM            1u
#define LMX_LISTEN_FM            2u
#define LMX_LISTEN_FM_BROADCAST  3u
#define LMX_LISTEN_PM            4u
#define LMX_LISTEN_USB           5u
#define LMX_LISTEN_LSB           6u
#define LMX_LISTEN_CW            7u

#define LMX_AGC_HOLD  0u
#define LMX_AGC_FAST  1u
#define LMX_AGC_SLOW  2u

/* ---- Recording states and end reasons (lmx_record_status) ---------------- */
#define LMX_REC_NEVER_STARTED  0
#define LMX_REC_RECORDING      1
#define LMX_REC_STOPPING       2
#define LMX_REC_FINISHED       3
#define LMX_REC_FAILED         4

#define LMX_REC_END_HOST            0 /* stopped by the host */
#define LMX_REC_END_IO_FAILURE      1 /* write, close or memory failure (see message) */
#define LMX_REC_END_LAPPED          2 /* the writer fell a whole ring behind the stream */
#define LMX_REC_END_STREAM_CHANGED  3 /* new rate or frame size, or a swept span */
#define LMX_REC_END_STREAM_STOPPED  4

#define LMX_SAVE_NEVER_ASKED  0
#define LMX_SAVE_SAVING       1
#define LMX_SAVE_SAVED        2
#define LMX_SAVE_FAILED       3

#define LMX_SAVE_END_COMPLETE        0
#define LMX_SAVE_END_IO_FAILURE      1 /* write, close or memory failure (see message) */
#define LMX_SAVE_END_LAPPED          2 /* the stretch was overwritten, or nothing of the moment was held */
#define LMX_SAVE_END_STREAM_CHANGED  3 /* the stream changed before reaching the moment */
#define LMX_SAVE_END_MOMENT_MISSED   4 /* the stream never reached the moment; the save holds what there was */

/* lmx_engine_record_segments: which log to read. */
#define LMX_SEGMENTS_RECORDING  0
#define LMX_SEGMENTS_SAVE       1

/* ---- Segment record kinds (lmx_segment.kind) ------------------------------ */
#define LMX_SEG_START        0u
#define LMX_SEG_GAP          1u
#define LMX_SEG_JUMP         2u
#define LMX_SEG_CLIP         3u
#define LMX_SEG_FLAGS        4u
#define LMX_SEG_RECONFIGURE  5u
#define LMX_SEG_SKIP         6u
#define LMX_SEG_TRIGGER      7u

/* ---- Opaque handles -------------------------------------------------------- */
typedef struct lmx_engine lmx_engine;
typedef struct lmx_test_writer lmx_test_writer;

/* ---- Real-time configuration (lmx_engine_configure, lmx_config_check) ---- */
typedef struct lmx_config {
    int32_t struct_size;        /* 152 */
    uint32_t fft_size;          /* 16..65536, any length */
    double sample_rate_hz;      /* finite, > 0, <= 1e9 */
    double center_hz;           /* finite */
    uint32_t overlap_percent;   /* 0..90 */
    int32_t window;             /* LMX_WIN_* */
    double kaiser_beta;         /* LMX_WIN_KAISER only: finite, |beta| <= 700 */
    uint32_t display_points;    /* 1..4096 */
    uint32_t detector;          /* LMX_DET_* */
    float persist_top_dbfs;     /* finite */
    float persist_range_db;     /* finite, > 0 */
    float persist_decay_s;      /* finite, >= 0; 0 = no fading */
    uint32_t reserved0;
    double spectro_row_s;       /* finite, > 0, <= 3600 */
    uint32_t dc_mode;           /* LMX_DC_* */
    uint32_t publish_hz;        /* 1..120 */
    uint32_t fft_threads;       /* 1..4 */
    uint32_t bin_lo;            /* shown bins [bin_lo, bin_hi) of the DC-centred spectrum */
    uint32_t bin_hi;            /* bin_lo + 1 .. fft_size */
    uint32_t reserved1;
    double dc_tau_s;            /* 0.001..60 with LMX_DC_TRACK or LMX_IQ_ADAPTIVE */
    uint32_t iq_mode;           /* LMX_IQ_* */
    uint32_t reserved2;
    double iq_tau_s;            /* 0.01..60 with LMX_IQ_ADAPTIVE */
    double iq_gain;             /* 0.5..2 with LMX_IQ_FIXED */
    double iq_phase_rad;        /* -0.5..0.5 with LMX_IQ_FIXED */
    uint32_t zoom_log2;         /* 0..12; 0 = no zoom */
    uint32_t reserved3;
    double zoom_offset_hz;      /* 0 without a zoom; within +-sample_rate_hz/2 with one */
} lmx_config;

LMX_ASSERT_SIZE(lmx_config, 152);
LMX_ASSERT_OFFSET(lmx_config, struct_size, 0);
LMX_ASSERT_OFFSET(lmx_config, fft_size, 4);
LMX_ASSERT_OFFSET(lmx_config, sample_rate_hz, 8);
LMX_ASSERT_OFFSET(lmx_config, center_hz, 16);
LMX_ASSERT_OFFSET(lmx_config, overlap_percent, 24);
LMX_ASSERT_OFFSET(lmx_config, window, 28);
LMX_ASSERT_OFFSET(lmx_config, kaiser_beta, 32);
LMX_ASSERT_OFFSET(lmx_config, display_points, 40);
LMX_ASSERT_OFFSET(lmx_config, detector, 44);
LMX_ASSERT_OFFSET(lmx_config, persist_top_dbfs, 48);
LMX_ASSERT_OFFSET(lmx_config, persist_range_db, 52);
LMX_ASSERT_OFFSET(lmx_config, persist_decay_s, 56);
LMX_ASSERT_OFFSET(lmx_config, reserved0, 60);
LMX_ASSERT_OFFSET(lmx_config, spectro_row_s, 64);
LMX_ASSERT_OFFSET(lmx_config, dc_mode, 72);
LMX_ASSERT_OFFSET(lmx_config, publish_hz, 76);
LMX_ASSERT_OFFSET(lmx_config, fft_threads, 80);
LMX_ASSERT_OFFSET(lmx_config, bin_lo, 84);
LMX_ASSERT_OFFSET(lmx_config, bin_hi, 88);
LMX_ASSERT_OFFSET(lmx_config, reserved1, 92);
LMX_ASSERT_OFFSET(lmx_config, dc_tau_s, 96);
LMX_ASSERT_OFFSET(lmx_config, iq_mode, 104);
LMX_ASSERT_OFFSET(lmx_config, reserved2, 108);
LMX_ASSERT_OFFSET(lmx_config, iq_tau_s, 112);
LMX_ASSERT_OFFSET(lmx_config, iq_gain, 120);
LMX_ASSERT_OFFSET(lmx_config, iq_phase_rad, 128);
LMX_ASSERT_OFFSET(lmx_config, zoom_log2, 136);
LMX_ASSERT_OFFSET(lmx_config, reserved3, 140);
LMX_ASSERT_OFFSET(lmx_config, zoom_offset_hz, 144);

/* ---- Receive transfer (lmx_engine_rx_callback, lmx_null_rx_callback) -----
 * The receiver driver's own record of one finished transfer. The engine reads
 * only buffer, valid_length and rx_ctx; the other bytes belong to the driver. */
typedef struct lmx_transfer {
    void* driver_reserved0;
    uint8_t* buffer;            /* the received I/Q bytes */
    int32_t driver_reserved1;
    int32_t valid_length;       /* bytes of buffer that hold samples */
    void* rx_ctx;               /* the engine, or two uint64 counters for the null callback */
} lmx_transfer;

LMX_ASSERT_OFFSET(lmx_transfer, buffer, 8);
LMX_ASSERT_OFFSET(lmx_transfer, valid_length, 20);
LMX_ASSERT_OFFSET(lmx_transfer, rx_ctx, 24);

/* ---- Statistics (lmx_engine_stats; no struct_size) ------------------------ */
typedef struct lmx_stats {
    uint64_t spectra;           /* spectra taken into the display since creation */
    uint64_t dropped_transfers; /* receive transfers dropped on a full ring */
    uint64_t bytes_fed;         /* I/Q bytes received, dropped ones included */
    uint64_t transfers;         /* receive-callback calls that reached the engine */
    uint64_t clipped_samples;   /* samples at full scale among samples_in */
    uint64_t samples_in;        /* samples taken into spectra */
    uint32_t engine_state;      /* LMX_ENGINE_* */
    uint32_t ui_gone;           /* 1 once the watched UI process has ended */
} lmx_stats;

LMX_ASSERT_SIZE(lmx_stats, 56);
LMX_ASSERT_OFFSET(lmx_stats, spectra, 0);
LMX_ASSERT_OFFSET(lmx_stats, dropped_transfers, 8);
LMX_ASSERT_OFFSET(lmx_stats, bytes_fed, 16);
LMX_ASSERT_OFFSET(lmx_stats, transfers, 24);
LMX_ASSERT_OFFSET(lmx_stats, clipped_samples, 32);
LMX_ASSERT_OFFSET(lmx_stats, samples_in, 40);
LMX_ASSERT_OFFSET(lmx_stats, engine_state, 48);
LMX_ASSERT_OFFSET(lmx_stats, ui_gone, 52);

/* ---- Front-end correction state (lmx_engine_frontend_state; no struct_size) */
typedef struct lmx_frontend_state {
    double dc_i;                /* tracked mean of I, full-scale units */
    double dc_q;                /* tracked mean of Q */
    double iq_gain;             /* configured (fixed) or estimated (adaptive) gain ratio; else 1 */
    double iq_phase_rad;        /* configured or estimated phase; else 0 */
    double weight;              /* estimator convergence, 0 -> 1 */
    uint64_t frames;            /* frames that got a correction record */
    uint32_t correcting;        /* 1 when the present I/Q correction is not neutral */
    uint32_t tracking;          /* 1 with LMX_DC_TRACK or LMX_IQ_ADAPTIVE */
} lmx_frontend_state;

LMX_ASSERT_SIZE(lmx_frontend_state, 56);
LMX_ASSERT_OFFSET(lmx_frontend_state, dc_i, 0);
LMX_ASSERT_OFFSET(lmx_frontend_state, dc_q, 8);
LMX_ASSERT_OFFSET(lmx_frontend_state, iq_gain, 16);
LMX_ASSERT_OFFSET(lmx_frontend_state, iq_phase_rad, 24);
LMX_ASSERT_OFFSET(lmx_frontend_state, weight, 32);
LMX_ASSERT_OFFSET(lmx_frontend_state, frames, 40);
LMX_ASSERT_OFFSET(lmx_frontend_state, correcting, 48);
LMX_ASSERT_OFFSET(lmx_frontend_state, tracking, 52);

/* ---- Traces (lmx_engine_set_traces) ---------------------------------------- */
typedef struct lmx_trace_entry {
    uint32_t mode;              /* LMX_TRACE_* */
    uint32_t detector;          /* LMX_DET_* */
    uint32_t avg_count;         /* 1..100000, averaging length of LMX_TRACE_AVERAGE */
    uint32_t clear_seq;         /* any change restarts the trace */
} lmx_trace_entry;

LMX_ASSERT_SIZE(lmx_trace_entry, 16);
LMX_ASSERT_OFFSET(lmx_trace_entry, mode, 0);
LMX_ASSERT_OFFSET(lmx_trace_entry, detector, 4);
LMX_ASSERT_OFFSET(lmx_trace_entry, avg_count, 8);
LMX_ASSERT_OFFSET(lmx_trace_entry, clear_seq, 12);

typedef struct lmx_traces {
    uint32_t struct_size;       /* 120 */
    uint32_t traces_id;         /* host number, copied into every trace descriptor */
    uint32_t avg_type;          /* LMX_AVG_* */
    uint32_t reserved;
    double vbw_hz;              /* finite, >= 0; 0 = no video filter */
    lmx_trace_entry traces[LMX_MAX_TRACES];
} lmx_traces;

LMX_ASSERT_SIZE(lmx_traces, 120);
LMX_ASSERT_OFFSET(lmx_traces, struct_size, 0);
LMX_ASSERT_OFFSET(lmx_traces, traces_id, 4);
LMX_ASSERT_OFFSET(lmx_traces, avg_type, 8);
LMX_ASSERT_OFFSET(lmx_traces, reserved, 12);
LMX_ASSERT_OFFSET(lmx_traces, vbw_hz, 16);
LMX_ASSERT_OFFSET(lmx_traces, traces, 24);

/* ---- Display parameters (lmx_engine_set_display) --------------------------- */
typedef struct lmx_display {
    uint32_t struct_size;       /* 32 */
    float persist_top_dbfs;     /* finite */
    float persist_range_db;     /* finite, > 0 */
    float persist_decay_s;      /* finite, >= 0; 0 = no fading */
    double spectro_row_s;       /* finite, > 0, <= 3600 */
    uint64_t tag;               /* copied into the header and every later publication */
} lmx_display;

LMX_ASSERT_SIZE(lmx_display, 32);
LMX_ASSERT_OFFSET(lmx_display, struct_size, 0);
LMX_ASSERT_OFFSET(lmx_display, persist_top_dbfs, 4);
LMX_ASSERT_OFFSET(lmx_display, persist_range_db, 8);
LMX_ASSERT_OFFSET(lmx_display, persist_decay_s, 12);
LMX_ASSERT_OFFSET(lmx_display, spectro_row_s, 16);
LMX_ASSERT_OFFSET(lmx_display, tag, 24);

/* ---- Swept configuration (lmx_engine_configure_sweep) ---------------------
 * Seven parallel per-step arrays of n_steps elements each. */
typedef struct lmx_sweep {
    uint32_t struct_size;               /* 184 */
    uint32_t n_steps;                   /* 1..4096 */
    const uint64_t* step_header_hz;     /* value each step's block headers carry; all distinct */
    const double* step_rf_hz;           /* RF at the centre of the step's spectrum; finite */
    const float* step_level_db;         /* level correction of the step, within +-100 dB */
    const uint8_t* step_pass;           /* 0 pass A, 1 pass B (image_reject) */
    const uint8_t* step_untrusted;      /* LMX_STEP_* */
    double sample_rate_hz;              /* finite, > 0, <= 1e9 */
    double clean_inner_hz;              /* 0 <= inner < outer <= sample_rate_hz / 2 */
    double clean_outer_hz;
    uint32_t fft_size;                  /* 16..min(65536, block samples after the header), fast size */
    int32_t window;                     /* LMX_WIN_* */
    double kaiser_beta;
    uint32_t n_points;                  /* 1..100001 stitched points */
    uint32_t reserved0;
    double points_start_hz;             /* frequency of point 0; finite */
    double points_step_hz;              /* finite, > 0 */
    uint32_t detector;                  /* LMX_DET_*, for persistence and spectrogram rows */
    uint32_t image_reject;              /* 0 or 1 */
    uint32_t block_bytes;               /* even, <= 1048576, header included */
    uint32_t header_bytes;              /* even, >= 10, < block_bytes */
    uint32_t display_points;            /* 1..4096 */
    uint32_t publish_hz;                /* 1..120 */
    float persist_top_dbfs;
    float persist_range_db;
    float persist_decay_s;
    uint32_t reserved1;
    double spectro_row_s;               /* 0..3600; 0 = one row per sweep */
    uint32_t discard_blocks;            /* 0..1024 blocks dropped after each retune */
    uint32_t reserved2;
    const double* step_edge_hz;         /* RF from which the edge level applies; +inf = none; not NaN */
    const float* step_edge_level_db;    /* level correction at or above the edge, within +-100 dB */
} lmx_sweep;

LMX_ASSERT_SIZE(lmx_sweep, 184);
LMX_ASSERT_OFFSET(lmx_sweep, struct_size, 0);
LMX_ASSERT_OFFSET(lmx_sweep, n_steps, 4);
LMX_ASSERT_OFFSET(lmx_sweep, step_header_hz, 8);
LMX_ASSERT_OFFSET(lmx_sweep, step_rf_hz, 16);
LMX_ASSERT_OFFSET(lmx_sweep, step_level_db, 24);
LMX_ASSERT_OFFSET(lmx_sweep, step_pass, 32);
LMX_ASSERT_OFFSET(lmx_sweep, step_untrusted, 40);
LMX_ASSERT_OFFSET(lmx_sweep, sample_rate_hz, 48);
LMX_ASSERT_OFFSET(lmx_sweep, clean_inner_hz, 56);
LMX_ASSERT_OFFSET(lmx_sweep, clean_outer_hz, 64);
LMX_ASSERT_OFFSET(lmx_sweep, fft_size, 72);
LMX_ASSERT_OFFSET(lmx_sweep, window, 76);
LMX_ASSERT_OFFSET(lmx_sweep, kaiser_beta, 80);
LMX_ASSERT_OFFSET(lmx_sweep, n_points, 88);
LMX_ASSERT_OFFSET(lmx_sweep, reserved0, 92);
LMX_ASSERT_OFFSET(lmx_sweep, points_start_hz, 96);
LMX_ASSERT_OFFSET(lmx_sweep, points_step_hz, 104);
LMX_ASSERT_OFFSET(lmx_sweep, detector, 112);
LMX_ASSERT_OFFSET(lmx_sweep, image_reject, 116);
LMX_ASSERT_OFFSET(lmx_sweep, block_bytes, 120);
LMX_ASSERT_OFFSET(lmx_sweep, header_bytes, 124);
LMX_ASSERT_OFFSET(lmx_sweep, display_points, 128);
LMX_ASSERT_OFFSET(lmx_sweep, publish_hz, 132);
LMX_ASSERT_OFFSET(lmx_sweep, persist_top_dbfs, 136);
LMX_ASSERT_OFFSET(lmx_sweep, persist_range_db, 140);
LMX_ASSERT_OFFSET(lmx_sweep, persist_decay_s, 144);
LMX_ASSERT_OFFSET(lmx_sweep, reserved1, 148);
LMX_ASSERT_OFFSET(lmx_sweep, spectro_row_s, 152);
LMX_ASSERT_OFFSET(lmx_sweep, discard_blocks, 160);
LMX_ASSERT_OFFSET(lmx_sweep, reserved2, 164);
LMX_ASSERT_OFFSET(lmx_sweep, step_edge_hz, 168);
LMX_ASSERT_OFFSET(lmx_sweep, step_edge_level_db, 176);

/* ---- Zero span (lmx_engine_set_zero_span) ----------------------------------- */
typedef struct lmx_zero_span {
    int32_t struct_size;        /* 40 */
    uint32_t on;                /* 0 or 1 */
    double offset_hz;           /* from the centre, within +-sample_rate_hz/2 */
    double rbw_hz;              /* 1 Hz .. sample_rate_hz/4 */
    double point_s;             /* time per point: at most 60 s and at least one sample */
    uint32_t detector;          /* LMX_ZS_* */
    uint32_t reserved;
} lmx_zero_span;

LMX_ASSERT_SIZE(lmx_zero_span, 40);
LMX_ASSERT_OFFSET(lmx_zero_span, struct_size, 0);
LMX_ASSERT_OFFSET(lmx_zero_span, on, 4);
LMX_ASSERT_OFFSET(lmx_zero_span, offset_hz, 8);
LMX_ASSERT_OFFSET(lmx_zero_span, rbw_hz, 16);
LMX_ASSERT_OFFSET(lmx_zero_span, point_s, 24);
LMX_ASSERT_OFFSET(lmx_zero_span, detector, 32);
LMX_ASSERT_OFFSET(lmx_zero_span, reserved, 36);

/* ---- Level trigger with capture (lmx_engine_set_trigger) ------------------ */
typedef struct lmx_trigger {
    int32_t struct_size;        /* 24 */
    uint32_t mode;              /* LMX_TRIG_OFF or LMX_TRIG_LEVEL */
    uint32_t arm_id;            /* echoed in the trigger status */
    uint32_t reserved;
    float level_dbfs;           /* finite (level mode) */
    float window_s;             /* 0..10 s (level mode) */
} lmx_trigger;

LMX_ASSERT_SIZE(lmx_trigger, 24);
LMX_ASSERT_OFFSET(lmx_trigger, struct_size, 0);
LMX_ASSERT_OFFSET(lmx_trigger, mode, 4);
LMX_ASSERT_OFFSET(lmx_trigger, arm_id, 8);
LMX_ASSERT_OFFSET(lmx_trigger, reserved, 12);
LMX_ASSERT_OFFSET(lmx_trigger, level_dbfs, 16);
LMX_ASSERT_OFFSET(lmx_trigger, window_s, 20);

/* ---- Full trigger (lmx_engine_set_trigger_ex) ------------------------------- */
typedef struct lmx_trigger_ex {
    int32_t struct_size;        /* 96 */
    uint32_t mode;              /* LMX_TRIG_* */
    uint32_t arm_id;            /* echoed in the trigger status */
    uint32_t freeze;            /* 1 = Triggered Single: freeze the display on the first event */
    float level_dbfs;           /* finite; unused by the mask */
    float window_s;             /* 0..10 s */
    float hysteresis_db;        /* 0..30 dB */
    uint32_t slope;             /* LMX_SLOPE_* */
    double holdoff_s;           /* 0..10 s */
    double delay_s;             /* -1..10 s */
    uint32_t duration_rule;     /* LMX_DURATION_*; IF power and mask only */
    uint32_t reserved;          /* must be 0 */
    double t1_s;                /* duration bounds, >= 0 */
    double t2_s;
    double f1_hz;               /* density box, f1 < f2 */
    double f2_hz;
    float share_pct;            /* density: (0, 100] % of the box */
    uint32_t frames;            /* density: 10..1000 frames */
} lmx_trigger_ex;

LMX_ASSERT_SIZE(lmx_trigger_ex, 96);
LMX_ASSERT_OFFSET(lmx_trigger_ex, struct_size, 0);
LMX_ASSERT_OFFSET(lmx_trigger_ex, mode, 4);
LMX_ASSERT_OFFSET(lmx_trigger_ex, arm_id, 8);
LMX_ASSERT_OFFSET(lmx_trigger_ex, freeze, 12);
LMX_ASSERT_OFFSET(lmx_trigger_ex, level_dbfs, 16);
LMX_ASSERT_OFFSET(lmx_trigger_ex, window_s, 20);
LMX_ASSERT_OFFSET(lmx_trigger_ex, hysteresis_db, 24);
LMX_ASSERT_OFFSET(lmx_trigger_ex, slope, 28);
LMX_ASSERT_OFFSET(lmx_trigger_ex, holdoff_s, 32);
LMX_ASSERT_OFFSET(lmx_trigger_ex, delay_s, 40);
LMX_ASSERT_OFFSET(lmx_trigger_ex, duration_rule, 48);
LMX_ASSERT_OFFSET(lmx_trigger_ex, reserved, 52);
LMX_ASSERT_OFFSET(lmx_trigger_ex, t1_s, 56);
LMX_ASSERT_OFFSET(lmx_trigger_ex, t2_s, 64);
LMX_ASSERT_OFFSET(lmx_trigger_ex, f1_hz, 72);
LMX_ASSERT_OFFSET(lmx_trigger_ex, f2_hz, 80);
LMX_ASSERT_OFFSET(lmx_trigger_ex, share_pct, 88);
LMX_ASSERT_OFFSET(lmx_trigger_ex, frames, 92);

/* ---- Trigger event (the mapping's event log, lmx_test_trigger_events) ---- */
typedef struct lmx_trigger_event {
    uint64_t number;            /* event index + 1, written last: the entry is whole when it matches */
    uint64_t start;             /* stream sample index where the condition began */
    uint64_t end;               /* stream sample index where it was reported */
    uint64_t time;              /* performance-counter time of the event, 0 when none */
    uint32_t kind;              /* LMX_TRIG_* of the trigger that fired */
    uint32_t first_flag;        /* 1 for the first event since arming with a holdoff */
    float peak_dbfs;            /* largest level seen during the condition */
    uint32_t unused;            /* not written */
    double duration_s;          /* (end - start) / rate */
} lmx_trigger_event;

LMX_ASSERT_SIZE(lmx_trigger_event, 56);
LMX_ASSERT_OFFSET(lmx_trigger_event, number, 0);
LMX_ASSERT_OFFSET(lmx_trigger_event, start, 8);
LMX_ASSERT_OFFSET(lmx_trigger_event, end, 16);
LMX_ASSERT_OFFSET(lmx_trigger_event, time, 24);
LMX_ASSERT_OFFSET(lmx_trigger_event, kind, 32);
LMX_ASSERT_OFFSET(lmx_trigger_event, first_flag, 36);
LMX_ASSERT_OFFSET(lmx_trigger_event, peak_dbfs, 40);
LMX_ASSERT_OFFSET(lmx_trigger_event, unused, 44);
LMX_ASSERT_OFFSET(lmx_trigger_event, duration_s, 48);

/* ---- Time gate (lmx_engine_set_gate, lmx_test_gate) ------------------------ */
typedef struct lmx_gate {
    int32_t struct_size;        /* 40 */
    uint32_t on;                /* 0 or 1 */
    double delay_s;             /* 0..0.1 s after the event's first sample */
    double length_s;            /* 10 us..0.1 s */
    uint32_t avg_count;         /* 1..100000 stretches */
    uint32_t window;            /* LMX_WIN_* */
    double kaiser_beta;         /* LMX_WIN_KAISER only */
} lmx_gate;

LMX_ASSERT_SIZE(lmx_gate, 40);
LMX_ASSERT_OFFSET(lmx_gate, struct_size, 0);
LMX_ASSERT_OFFSET(lmx_gate, on, 4);
LMX_ASSERT_OFFSET(lmx_gate, delay_s, 8);
LMX_ASSERT_OFFSET(lmx_gate, length_s, 16);
LMX_ASSERT_OFFSET(lmx_gate, avg_count, 24);
LMX_ASSERT_OFFSET(lmx_gate, window, 28);
LMX_ASSERT_OFFSET(lmx_gate, kaiser_beta, 32);

/* ---- Digital down-converter channel (lmx_engine_set_channel) --------------- */
typedef struct lmx_channel {
    int32_t struct_size;        /* 32 */
    uint32_t on;                /* 0 or 1; an off record is valid whatever else it holds */
    double offset_hz;           /* from the stream's centre, within +-sample_rate_hz/2 */
    double bandwidth_hz;        /* full passband width: channel rate/256 .. channel rate/2 */
    uint32_t rate_log2;         /* 2..12: channel rate = sample_rate_hz / 2^rate_log2 */
    uint32_t reserved;          /* must be 0 */
} lmx_channel;

LMX_ASSERT_SIZE(lmx_channel, 32);
LMX_ASSERT_OFFSET(lmx_channel, struct_size, 0);
LMX_ASSERT_OFFSET(lmx_channel, on, 4);
LMX_ASSERT_OFFSET(lmx_channel, offset_hz, 8);
LMX_ASSERT_OFFSET(lmx_channel, bandwidth_hz, 16);
LMX_ASSERT_OFFSET(lmx_channel, rate_log2, 24);
LMX_ASSERT_OFFSET(lmx_channel, reserved, 28);

/* ---- Demodulator (lmx_engine_set_listen, lmx_test_demod) ------------------- */
typedef struct lmx_listen {
    int32_t struct_size;        /* 40 */
    uint32_t mode;              /* LMX_LISTEN_* */
    double filter_hz;           /* IF filter width, against the channel rate */
    double bfo_hz;              /* beat-frequency offset, within +-3000 Hz */
    uint32_t agc;               /* LMX_AGC_* */
    uint32_t deemphasis_us;     /* FM broadcast: 0, 50 or 75 us */
    uint32_t mono;              /* FM broadcast: 1 forces mono */
    uint32_t reserved;          /* must be 0 */
} lmx_listen;

LMX_ASSERT_SIZE(lmx_listen, 40);
LMX_ASSERT_OFFSET(lmx_listen, struct_size, 0);
LMX_ASSERT_OFFSET(lmx_listen, mode, 4);
LMX_ASSERT_OFFSET(lmx_listen, filter_hz, 8);
LMX_ASSERT_OFFSET(lmx_listen, bfo_hz, 16);
LMX_ASSERT_OFFSET(lmx_listen, agc, 24);
LMX_ASSERT_OFFSET(lmx_listen, deemphasis_us, 28);
LMX_ASSERT_OFFSET(lmx_listen, mono, 32);
LMX_ASSERT_OFFSET(lmx_listen, reserved, 36);

/* Output buffers of lmx_test_demod: the caller sets each room and pointer,
 * the call sets each count. */
typedef struct lmx_demod_out {
    int32_t struct_size;        /* 88 */
    uint32_t pairs_room;        /* capacity of pairs, in (left, right) pairs */
    float* pairs;               /* stereo audio, as in listen ring A */
    uint32_t pairs_count;
    uint32_t mono_room;
    float* mono;                /* one value per audio sample, as in listen ring B */
    uint32_t mono_count;
    uint32_t mpx_room;
    float* mpx;                 /* FM broadcast multiplex, as in listen ring C */
    uint32_t mpx_count;
    uint32_t rds_room;          /* bytes */
    uint8_t* rds;               /* RDS bits, as in listen ring D */
    uint32_t rds_count;
    uint32_t blocks_room;
    void* blocks;               /* 56-byte block headers laid out as the entries of rings A and B */
    uint32_t blocks_count;
    uint32_t reserved;
} lmx_demod_out;

LMX_ASSERT_SIZE(lmx_demod_out, 88);
LMX_ASSERT_OFFSET(lmx_demod_out, struct_size, 0);
LMX_ASSERT_OFFSET(lmx_demod_out, pairs_room, 4);
LMX_ASSERT_OFFSET(lmx_demod_out, pairs, 8);
LMX_ASSERT_OFFSET(lmx_demod_out, pairs_count, 16);
LMX_ASSERT_OFFSET(lmx_demod_out, mono_room, 20);
LMX_ASSERT_OFFSET(lmx_demod_out, mono, 24);
LMX_ASSERT_OFFSET(lmx_demod_out, mono_count, 32);
LMX_ASSERT_OFFSET(lmx_demod_out, mpx_room, 36);
LMX_ASSERT_OFFSET(lmx_demod_out, mpx, 40);
LMX_ASSERT_OFFSET(lmx_demod_out, mpx_count, 48);
LMX_ASSERT_OFFSET(lmx_demod_out, rds_room, 52);
LMX_ASSERT_OFFSET(lmx_demod_out, rds, 56);
LMX_ASSERT_OFFSET(lmx_demod_out, rds_count, 64);
LMX_ASSERT_OFFSET(lmx_demod_out, blocks_room, 68);
LMX_ASSERT_OFFSET(lmx_demod_out, blocks, 72);
LMX_ASSERT_OFFSET(lmx_demod_out, blocks_count, 80);
LMX_ASSERT_OFFSET(lmx_demod_out, reserved, 84);

/* ---- Recording status (lmx_engine_record_status) ---------------------------- */
typedef struct lmx_record_status {
    int32_t struct_size;        /* 248 */
    int32_t state;              /* LMX_REC_* */
    uint64_t bytes;             /* bytes of the recording file written so far */
    uint64_t start_sample;      /* stream sample index of the file's first sample */
    uint32_t segments;          /* records ever appended to the recording's log (saturating) */
    int32_t end_reason;         /* LMX_REC_END_* */
    char message[160];          /* failure text of the recording, else of the save; zero-terminated UTF-8 */
    int32_t save_state;         /* LMX_SAVE_* */
    uint32_t dropped;           /* trigger events a triggered recording could not keep */
    uint64_t save_bytes;
    uint64_t save_start_sample;
    uint32_t save_segments;     /* records in the save's log (saturating) */
    int32_t save_end_reason;    /* LMX_SAVE_END_* */
    double history_s;           /* seconds of input the history ring holds now */
    uint64_t ring_bytes;        /* capacity of the history ring, 0 without one */
    uint64_t backlog;           /* bytes a running recording still owes */
} lmx_record_status;

LMX_ASSERT_SIZE(lmx_record_status, 248);
LMX_ASSERT_OFFSET(lmx_record_status, struct_size, 0);
LMX_ASSERT_OFFSET(lmx_record_status, state, 4);
LMX_ASSERT_OFFSET(lmx_record_status, bytes, 8);
LMX_ASSERT_OFFSET(lmx_record_status, start_sample, 16);
LMX_ASSERT_OFFSET(lmx_record_status, segments, 24);
LMX_ASSERT_OFFSET(lmx_record_status, end_reason, 28);
LMX_ASSERT_OFFSET(lmx_record_status, message, 32);
LMX_ASSERT_OFFSET(lmx_record_status, save_state, 192);
LMX_ASSERT_OFFSET(lmx_record_status, dropped, 196);
LMX_ASSERT_OFFSET(lmx_record_status, save_bytes, 200);
LMX_ASSERT_OFFSET(lmx_record_status, save_start_sample, 208);
LMX_ASSERT_OFFSET(lmx_record_status, save_segments, 216);
LMX_ASSERT_OFFSET(lmx_record_status, save_end_reason, 220);
LMX_ASSERT_OFFSET(lmx_record_status, history_s, 224);
LMX_ASSERT_OFFSET(lmx_record_status, ring_bytes, 232);
LMX_ASSERT_OFFSET(lmx_record_status, backlog, 240);

/* ---- Segment record (lmx_engine_record_segments) ---------------------------- */
typedef struct lmx_segment {
    uint32_t size;              /* 64 */
    uint32_t kind;              /* LMX_SEG_* */
    uint64_t file_sample;       /* sample frame of the file where the record applies */
    uint64_t stream_sample;     /* stream sample index of that point */
    uint64_t count;             /* frames; meaning by kind */
    int64_t ticks;              /* performance-counter time of that sample */
    uint64_t tag;               /* configuration tag in force */
    double rate_hz;             /* stream sample rate */
    uint32_t flags;             /* sticky flags (START, FLAGS) or the trigger kind (TRIGGER) */
    uint32_t value;             /* TRIGGER: the bits of the event's peak_dbfs */
} lmx_segment;

LMX_ASSERT_SIZE(lmx_segment, 64);
LMX_ASSERT_OFFSET(lmx_segment, size, 0);
LMX_ASSERT_OFFSET(lmx_segment, kind, 4);
LMX_ASSERT_OFFSET(lmx_segment, file_sample, 8);
LMX_ASSERT_OFFSET(lmx_segment, stream_sample, 16);
LMX_ASSERT_OFFSET(lmx_segment, count, 24);
LMX_ASSERT_OFFSET(lmx_segment, ticks, 32);
LMX_ASSERT_OFFSET(lmx_segment, tag, 40);
LMX_ASSERT_OFFSET(lmx_segment, rate_hz, 48);
LMX_ASSERT_OFFSET(lmx_segment, flags, 56);
LMX_ASSERT_OFFSET(lmx_segment, value, 60);

/* =========================================================================
 * Exports
 * ========================================================================= */

/* ---- Interface ------------------------------------------------------------ */
/* Version of the binary interface (records, codes, mapping layout): 4. */
LMX_API int32_t LMX_CALL lmx_abi_version(void);
/* The calling thread's message of its last failure; never null. */
LMX_API const char* LMX_CALL lmx_last_error(void);
/* Validates a real-time configuration exactly as lmx_engine_configure does, without an engine. */
LMX_API int32_t LMX_CALL lmx_config_check(const lmx_config* config);
/* Arms fault site `site` with a count or a parameter; 0 disarms. */
LMX_API int32_t LMX_CALL lmx_test_fault(uint32_t site, uint32_t value);

/* ---- Lifecycle ---------------------------------------------------------------- */
/* Creates an engine publishing into mapping `mapping_name`; watches process `ui_pid` when non-zero and closes its
 * input for good when that process ends. Null on failure. A process that cannot be watched reads "engine: cannot
 * watch the UI process <pid> (Win32 error <n>)", where n is the system's error number: GetLastError() on Windows,
 * errno on Linux. */
LMX_API lmx_engine* LMX_CALL lmx_engine_create(const char* mapping_name, uint32_t ui_pid);
/* Stops the engine if it streams and frees it; a null engine is ignored. */
LMX_API void LMX_CALL lmx_engine_destroy(lmx_engine* engine);
/* Validates and stores (or applies while streaming) a real-time configuration. */
LMX_API int32_t LMX_CALL lmx_engine_configure(lmx_engine* engine, const lmx_config* config, uint64_t tag);
/* Sizes the input ring, builds the processing chain and starts the engine's threads. */
LMX_API int32_t LMX_CALL lmx_engine_start(lmx_engine* engine);
/* Closes the input and stops every thread; 0 on an engine that is not streaming. */
LMX_API int32_t LMX_CALL lmx_engine_stop(lmx_engine* engine);
/* Discards the next settle_bytes of input (receiver retuned) and restarts averaging. */
LMX_API int32_t LMX_CALL lmx_engine_settle(lmx_engine* engine, uint64_t settle_bytes);
/* Sets the sticky flags OR-ed into every frame; only LMX_FLAG_REF_UNTRUSTED is accepted. */
LMX_API int32_t LMX_CALL lmx_engine_set_flags(lmx_engine* engine, uint32_t flags);

/* ---- Input -------------------------------------------------------------------- */
/* Copies n_bytes of interleaved int8 I/Q into the input ring; waits while the ring is full. */
LMX_API int32_t LMX_CALL lmx_engine_feed(lmx_engine* engine, const int8_t* data, uint32_t n_bytes);
/* Receive callback for the driver's thread: stores the transfer, or drops it on a full ring; never waits. */
LMX_API int32_t LMX_CALL lmx_engine_rx_callback(lmx_transfer* transfer);
/* Receive callback that only counts bytes and transfers into two uint64 counters at rx_ctx. */
LMX_API int32_t LMX_CALL lmx_null_rx_callback(lmx_transfer* transfer);
/* Marks a gap: the next input does not continue the bytes before it. */
LMX_API int32_t LMX_CALL lmx_engine_mark_gap(lmx_engine* engine);
/* Waits until everything fed has been published, at most timeout_ms. */
LMX_API int32_t LMX_CALL lmx_engine_drain(lmx_engine* engine, uint32_t timeout_ms);
/* Pauses (non-zero) or resumes the dispatcher's consumers. */
LMX_API int32_t LMX_CALL lmx_test_pause_consumers(lmx_engine* engine, int32_t pause);
/* Measures how long a thread sleeping on a wake word takes to wake; microseconds. */
LMX_API int64_t LMX_CALL lmx_test_wake_latency_us(uint32_t wait_ms, uint32_t sleep_ms);

/* ---- Readouts ----------------------------------------------------------------- */
/* Requests the next n_samples of the stream in the mapping's I/Q slot, tagged `request`. */
LMX_API int32_t LMX_CALL lmx_engine_snapshot(lmx_engine* engine, uint32_t n_samples, uint32_t request);
/* Fills the statistics counters; takes no lock. */
LMX_API int32_t LMX_CALL lmx_engine_stats(lmx_engine* engine, lmx_stats* out);
/* Fills the state of the DC and I/Q corrections. */
LMX_API int32_t LMX_CALL lmx_engine_frontend_state(lmx_engine* engine, lmx_frontend_state* out);

/* ---- Shared-memory test writer ------------------------------------------------ */
/* Creates mapping `mapping_name` and publishes synthetic slots at `hz` from a thread of its own. */
LMX_API lmx_test_writer* LMX_CALL lmx_test_writer_start(const char* mapping_name, uint32_t hz);
/* Stops the test writer and closes its mapping. */
LMX_API int32_t LMX_CALL lmx_test_writer_stop(lmx_test_writer* writer);

/* ---- Spectrum primitives ------------------------------------------------------ */
/* Fills out[0..n) with window `window` (LMX_WIN_*), periodic and unnormalised. */
LMX_API int32_t LMX_CALL lmx_window_fill(int32_t window, double kaiser_beta, float* out, uint32_t n);
/* One DC-centred spectrum in dBFS from n int8 I/Q pairs. */
LMX_API int32_t LMX_CALL lmx_power_spectrum_dbfs(const int8_t* iq, uint32_t n, int32_t window, double kaiser_beta, int32_t remove_dc, float* out);
/* Reduces `frames` power spectra of n_bins to n_cols display points with a detector and averaging domain. */
LMX_API int32_t LMX_CALL lmx_test_detect(const float* spectra, uint32_t n_bins, uint32_t frames, uint32_t n_cols, uint32_t detector, uint32_t avg_type, float* out);

/* ---- Display ------------------------------------------------------------------ */
/* Sets the six traces, their averaging domain and the video bandwidth. */
LMX_API int32_t LMX_CALL lmx_engine_set_traces(lmx_engine* engine, const lmx_traces* traces);
/* Changes the persistence and spectrogram parameters and the tag while streaming. */
LMX_API int32_t LMX_CALL lmx_engine_set_display(lmx_engine* engine, const lmx_display* display);
/* Empties the persistence image. */
LMX_API int32_t LMX_CALL lmx_engine_clear_persistence(lmx_engine* engine);
/* Runs the zoom's mixer and decimators over caller samples, split at `cuts`. */
LMX_API int32_t LMX_CALL lmx_test_zoom(const int8_t* iq, uint32_t n_samples, double sample_rate_hz, uint32_t zoom_log2, double offset_hz, const uint32_t* cuts, uint32_t n_cuts, float* out, uint32_t max_out, int32_t* written);

/* ---- Swept mode --------------------------------------------------------------- */
/* Validates and stores (or applies while streaming) a sweep plan. */
LMX_API int32_t LMX_CALL lmx_engine_configure_sweep(lmx_engine* engine, const lmx_sweep* sweep, uint64_t tag);
/* Runs the sweep chain over caller blocks; writes the last complete sweep's points. */
LMX_API int32_t LMX_CALL lmx_test_sweep(const uint8_t* bytes, uint64_t n_bytes, const lmx_sweep* plan, float* out, uint32_t max_points, int32_t* sweeps, int32_t* missing);
/* lmx_test_sweep with the input handed over in pieces at `cuts`. */
LMX_API int32_t LMX_CALL lmx_test_sweep_cuts(const uint8_t* bytes, uint64_t n_bytes, const lmx_sweep* plan, float* out, uint32_t max_points, const uint64_t* cuts, uint32_t n_cuts, int32_t* sweeps, int32_t* missing);
/* Validates a plan and gives the sweeps that make one spectrogram row. */
LMX_API int32_t LMX_CALL lmx_test_sweeps_per_row(const lmx_sweep* sweep, int32_t* out);

/* ---- Zero span ---------------------------------------------------------------- */
/* Sets (or turns off) the zero-span measurement. */
LMX_API int32_t LMX_CALL lmx_engine_set_zero_span(lmx_engine* engine, const lmx_zero_span* zero_span);
/* Runs the zero-span chain over caller samples; points in dB and their I/Q. */
LMX_API int32_t LMX_CALL lmx_test_zero_span(const int8_t* iq, int32_t n_samples, double sample_rate_hz, const lmx_zero_span* zs, float* values_db, float* values_iq, uint32_t max_points, int32_t* n_points);
/* lmx_test_zero_span with the input split at `cuts` and drained per_read points at a time. */
LMX_API int32_t LMX_CALL lmx_test_zero_span_cuts(const int8_t* iq, int32_t n_samples, double sample_rate_hz, const lmx_zero_span* zs, const uint32_t* cuts, int32_t n_cuts, uint32_t per_read, float* values_db, float* values_iq, uint32_t max_points, int32_t* n_points);
/* Reads how many blocks the dispatcher could not hand to the zero-span thread. */
LMX_API int32_t LMX_CALL lmx_test_zero_span_skips(lmx_engine* engine, uint64_t* out);
/* Pauses (non-zero) or resumes the zero-span thread. */
LMX_API int32_t LMX_CALL lmx_test_pause_zero_span(lmx_engine* engine, int32_t pause);

/* ---- Triggers ----------------------------------------------------------------- */
/* Sets the level trigger with capture (drops a full trigger in force). */
LMX_API int32_t LMX_CALL lmx_engine_set_trigger(lmx_engine* engine, const lmx_trigger* trigger);
/* Sets a level, video, IF power, mask or density trigger. */
LMX_API int32_t LMX_CALL lmx_engine_set_trigger_ex(lmx_engine* engine, const lmx_trigger_ex* trigger);
/* Sets the mask trigger's levels, one per shown bin (null levels need n = 0). */
LMX_API int32_t LMX_CALL lmx_engine_set_trigger_mask(lmx_engine* engine, const float* levels, int32_t n);
/* Runs a trigger over caller samples; `events` receives max_events lmx_trigger_event entries. */
LMX_API int32_t LMX_CALL lmx_test_trigger_events(const int8_t* iq, int32_t n_samples, const lmx_config* cfg, const lmx_trigger_ex* trig, const float* levels, int32_t n_levels, const lmx_zero_span* zs, const uint32_t* cuts, uint32_t n_cuts, void* events, int32_t max_events, int32_t* n_events);

/* ---- Gate --------------------------------------------------------------------- */
/* Sets (or turns off) the time gate that averages spectra after trigger events. */
LMX_API int32_t LMX_CALL lmx_engine_set_gate(lmx_engine* engine, const lmx_gate* gate);
/* Runs the gate over caller samples at the given event positions. */
LMX_API int32_t LMX_CALL lmx_test_gate(const int8_t* iq, uint32_t n_samples, double sample_rate_hz, const lmx_gate* gate, const uint64_t* events, uint32_t n_events, float* out_db, uint32_t max_bins, int32_t* n_bins, double* rbw_hz, int32_t* n_skipped);
/* Pauses (non-zero) or resumes the gate thread. */
LMX_API int32_t LMX_CALL lmx_test_pause_gate(lmx_engine* engine, int32_t pause);
/* Stresses reading an I/Q ring behind a writer thread; out receives the counts. */
LMX_API int32_t LMX_CALL lmx_test_read_behind(uint64_t capacity, uint32_t push_bytes, uint32_t read_bytes, uint64_t total_bytes, uint64_t* out);

/* ---- Channels ----------------------------------------------------------------- */
/* Sets down-converter channel `index` (0..7). */
LMX_API int32_t LMX_CALL lmx_engine_set_channel(lmx_engine* engine, int32_t index, const lmx_channel* channel);
/* Runs one channel over caller samples; out receives complex float samples. */
LMX_API int32_t LMX_CALL lmx_test_channel(const int8_t* iq, uint32_t n_samples, double sample_rate_hz, int64_t start_sample, const lmx_channel* channel, const uint32_t* cuts, uint32_t n_cuts, float* out, uint32_t out_room, uint32_t* out_count);
/* Pauses (non-zero) or resumes the channel bank's threads. */
LMX_API int32_t LMX_CALL lmx_test_pause_channels(lmx_engine* engine, int32_t pause);

/* ---- Listening ---------------------------------------------------------------- */
/* Sets the demodulator of channel 0. */
LMX_API int32_t LMX_CALL lmx_engine_set_listen(lmx_engine* engine, const lmx_listen* listen);
/* Runs the demodulator over caller channel samples into the buffers of `out`. */
LMX_API int32_t LMX_CALL lmx_test_demod(const float* samples, uint32_t n_samples, double stream_rate_hz, uint32_t rate_log2, const lmx_listen* listen, const uint32_t* cuts, uint32_t n_cuts, lmx_demod_out* out);
/* Adds gain times samples mixed with an interpolated complex table into out_re/out_im (signal synthesis). */
LMX_API int32_t LMX_CALL lmx_test_fake_fm_add(const float* samples, const float* base, const float* slope, uint32_t n_entries, uint32_t decimation, uint32_t offset, uint32_t count, double gain, double* out_re, double* out_im, uint32_t stride);

/* ---- Recording ---------------------------------------------------------------- */
/* Sets how many seconds of past input the history ring keeps for save-last. */
LMX_API int32_t LMX_CALL lmx_engine_set_history(lmx_engine* engine, double seconds);
/* Reads the ticks spent feeding the history and the bytes handed to it. */
LMX_API int32_t LMX_CALL lmx_test_history_cost(lmx_engine* engine, uint64_t* ticks_out, uint64_t* bytes_out);
/* Identity of the current history ring (null for none or a null engine). */
LMX_API const void* LMX_CALL lmx_test_history_ring_id(lmx_engine* engine);
/* Caps the history ring's size in bytes. */
LMX_API int32_t LMX_CALL lmx_test_set_history_cap(lmx_engine* engine, uint64_t cap);
/* Starts a continuous recording into a new file at `path` (UTF-8). */
LMX_API int32_t LMX_CALL lmx_engine_record_start(lmx_engine* engine, const char* path);
/* Starts recording only the stretches from pre_s before to post_s after each trigger event. */
LMX_API int32_t LMX_CALL lmx_engine_record_each_start(lmx_engine* engine, const char* path, double pre_s, double post_s);
/* Stops the recording; the writer finishes the file. */
LMX_API int32_t LMX_CALL lmx_engine_record_stop(lmx_engine* engine);
/* Fills the recording and save status. */
LMX_API int32_t LMX_CALL lmx_engine_record_status(lmx_engine* engine, lmx_record_status* out);
/* Copies up to `room` lmx_segment records of log `which` (LMX_SEGMENTS_*) from index `first`; returns the count. */
LMX_API int32_t LMX_CALL lmx_engine_record_segments(lmx_engine* engine, int32_t which, uint32_t first, void* out, uint32_t room);
/* Writes the last `seconds` of input before `moment` (performance-counter time; 0 = now) into a new file. */
LMX_API int32_t LMX_CALL lmx_engine_save_last(lmx_engine* engine, const char* path, double seconds, int64_t moment);

#ifdef __cplusplus
}
#endif

#undef LMX_ASSERT_SIZE
#undef LMX_ASSERT_OFFSET

#endif /* LUMETRA_DSP_H */
