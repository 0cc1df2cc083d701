/* lumetra_shm.h: layout of the engine's shared-memory mapping and a lock-free
 * reader for user-interface processes.
 *
 * Plain C11 (and C++). Self-contained: a UI needs neither the library nor
 * lumetra_dsp.h to read a mapping.
 *
 * The mapping is one named object of LMX_SHM_TOTAL_BYTES bytes. Its header
 * (lmx_shm_header) is complete once `magic` reads "LMTASHM1". Sequenced slots
 * (trace, persistence, bins, I/Q, sweep, gate) carry a `seq` word at offset 0:
 * odd while the engine writes the slot, even when it is whole, +2 per
 * publication. lmx_shm_view_copy_newest() copies the newest slot of a kind and
 * accepts the copy only when `seq` read before and after is the same even
 * value. Append-only rings (zero span, channels, listen, trigger log) have no
 * seq word: trust an entry's count field and the header's counters.
 *
 * All fields are little-endian. Offsets are from the start of the mapping. */
#ifndef LUMETRA_SHM_H
#define LUMETRA_SHM_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__cplusplus)
#  include <atomic>
#  define LMX_SHM_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#  define LMX_SHM_ACQUIRE_FENCE() std::atomic_thread_fence(std::memory_order_acquire)
#elif !defined(__STDC_NO_ATOMICS__)
#  include <stdatomic.h>
#  define LMX_SHM_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#  define LMX_SHM_ACQUIRE_FENCE() atomic_thread_fence(memory_order_acquire)
#else
#  error "lumetra_shm.h needs C11 atomics or C++"
#endif

#if defined(_WIN32)
/* Opening by name needs <windows.h>; keep its min/max macros and rarely used
 * parts out of the includer's way unless it asked for them already. */
#  if !defined(NOMINMAX)
#    define NOMINMAX
#    define LMX_SHM_DEFINED_NOMINMAX
#  endif
#  if !defined(WIN32_LEAN_AND_MEAN)
#    define WIN32_LEAN_AND_MEAN
#    define LMX_SHM_DEFINED_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#  if defined(LMX_SHM_DEFINED_NOMINMAX)
#    undef NOMINMAX
#    undef LMX_SHM_DEFINED_NOMINMAX
#  endif
#  if defined(LMX_SHM_DEFINED_LEAN_AND_MEAN)
#    undef WIN32_LEAN_AND_MEAN
#    undef LMX_SHM_DEFINED_LEAN_AND_MEAN
#  endif
#else
#  include <errno.h>
#  include <fcntl.h>
#  include <sys/mman.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Mapping --------------------------------------------------------------- */
#define LMX_SHM_MAGIC          "LMTASHM1"
#define LMX_SHM_VERSION        5u
#define LMX_SHM_HEADER_BYTES   328u
#define LMX_SHM_TOTAL_BYTES    97148928u /* 0x5CA6000 */
#define LMX_SHM_PAGE_BYTES     4096u

/* engine_state values */
#define LMX_SHM_STATE_CREATED      0u
#define LMX_SHM_STATE_STREAMING    1u
#define LMX_SHM_STATE_STOPPED      2u
#define LMX_SHM_STATE_UI_GONE      3u
#define LMX_SHM_STATE_START_FAILED 4u

/* ---- Regions: offset, stride (bytes per slot or entry), count -------------- */
#define LMX_SHM_TRACE_OFFSET            0x0001000u
#define LMX_SHM_TRACE_STRIDE            98624u
#define LMX_SHM_TRACE_COUNT             3u
#define LMX_SHM_PERSIST_OFFSET          0x004A000u
#define LMX_SHM_PERSIST_STRIDE          4194432u
#define LMX_SHM_PERSIST_COUNT           3u
#define LMX_SHM_BINS_OFFSET             0x0C4B000u
#define LMX_SHM_BINS_STRIDE             262272u
#define LMX_SHM_BINS_COUNT              3u
#define LMX_SHM_SPECTRO_HEADERS_OFFSET  0x0D0C000u
#define LMX_SHM_SPECTRO_HEADERS_STRIDE  40u
#define LMX_SHM_SPECTRO_HEADERS_COUNT   2048u
#define LMX_SHM_SPECTRO_ROWS_OFFSET     0x0D20000u
#define LMX_SHM_SPECTRO_ROWS_STRIDE     16384u
#define LMX_SHM_SPECTRO_ROWS_COUNT      2048u
#define LMX_SHM_IQ_OFFSET               0x2D20000u
#define LMX_SHM_IQ_STRIDE               2097280u
#define LMX_SHM_IQ_COUNT                2u
#define LMX_SHM_ZS_TABLE_OFFSET         0x3121000u
#define LMX_SHM_ZS_TABLE_STRIDE         48u
#define LMX_SHM_ZS_TABLE_COUNT          4096u
#define LMX_SHM_ZS_VALUES_OFFSET        0x3151000u
#define LMX_SHM_ZS_VALUES_STRIDE        1024u
#define LMX_SHM_ZS_VALUES_COUNT         4096u
#define LMX_SHM_ZS_IQ_OFFSET            0x3551000u
#define LMX_SHM_ZS_IQ_STRIDE            2048u
#define LMX_SHM_ZS_IQ_COUNT             4096u
#define LMX_SHM_SWEEP_OFFSET            0x3D51000u
#define LMX_SHM_SWEEP_STRIDE            2400384u
#define LMX_SHM_SWEEP_COUNT             3u
#define LMX_SHM_CHANNEL_TABLE_OFFSET    0x4430000u
#define LMX_SHM_CHANNEL_TABLE_STRIDE    56u
#define LMX_SHM_CHANNEL_TABLE_COUNT     512u /* 8 channels x 64 blocks */
#define LMX_SHM_CHANNEL_BLOCKS_OFFSET   0x4437000u
#define LMX_SHM_CHANNEL_BLOCKS_STRIDE   32768u
#define LMX_SHM_CHANNEL_BLOCKS_COUNT    512u
#define LMX_SHM_LISTEN_A_TABLE_OFFSET   0x5437000u
#define LMX_SHM_LISTEN_A_TABLE_STRIDE   56u
#define LMX_SHM_LISTEN_A_TABLE_COUNT    273u
#define LMX_SHM_LISTEN_A_DATA_OFFSET    0x543B000u
#define LMX_SHM_LISTEN_A_DATA_STRIDE    7680u
#define LMX_SHM_LISTEN_A_DATA_COUNT     273u
#define LMX_SHM_LISTEN_B_TABLE_OFFSET   0x563B000u
#define LMX_SHM_LISTEN_B_TABLE_STRIDE   56u
#define LMX_SHM_LISTEN_B_TABLE_COUNT    273u
#define LMX_SHM_LISTEN_B_DATA_OFFSET    0x563F000u
#define LMX_SHM_LISTEN_B_DATA_STRIDE    3840u
#define LMX_SHM_LISTEN_B_DATA_COUNT     273u
#define LMX_SHM_LISTEN_C_TABLE_OFFSET   0x573F000u
#define LMX_SHM_LISTEN_C_TABLE_STRIDE   56u
#define LMX_SHM_LISTEN_C_TABLE_COUNT    256u
#define LMX_SHM_LISTEN_C_DATA_OFFSET    0x5743000u
#define LMX_SHM_LISTEN_C_DATA_STRIDE    16384u
#define LMX_SHM_LISTEN_C_DATA_COUNT     256u
#define LMX_SHM_LISTEN_D_TABLE_OFFSET   0x5B43000u
#define LMX_SHM_LISTEN_D_TABLE_STRIDE   56u
#define LMX_SHM_LISTEN_D_TABLE_COUNT    630u
#define LMX_SHM_LISTEN_D_DATA_OFFSET    0x5B4C000u
#define LMX_SHM_LISTEN_D_DATA_STRIDE    104u
#define LMX_SHM_LISTEN_D_DATA_COUNT     630u
#define LMX_SHM_TRIGGER_LOG_OFFSET      0x5B5C000u
#define LMX_SHM_TRIGGER_LOG_STRIDE      56u
#define LMX_SHM_TRIGGER_LOG_COUNT       4096u
#define LMX_SHM_GATE_TRACE_OFFSET       0x5B94000u
#define LMX_SHM_GATE_TRACE_STRIDE       98624u
#define LMX_SHM_GATE_TRACE_COUNT        3u
#define LMX_SHM_GATE_SPECTRUM_OFFSET    0x5BDD000u
#define LMX_SHM_GATE_SPECTRUM_STRIDE    262336u
#define LMX_SHM_GATE_SPECTRUM_COUNT     3u
#define LMX_SHM_ZS_POSITIONS_OFFSET     0x5C9E000u
#define LMX_SHM_ZS_POSITIONS_STRIDE     8u
#define LMX_SHM_ZS_POSITIONS_COUNT      4096u
#define LMX_SHM_END_OFFSET              0x5CA6000u

/* ---- Inside the slots --------------------------------------------------- */
#define LMX_SHM_SLOT_PAYLOAD            128u     /* payload offset in every sequenced slot */
#define LMX_SHM_MAX_TRACES              6u
#define LMX_SHM_DESCRIPTOR_BYTES        24u      /* six u32 per trace */
#define LMX_SHM_TRACE_MAX_POINTS        4096u
#define LMX_SHM_TRACE_DESCRIPTORS       98432u   /* in trace and gate trace slots */
#define LMX_SHM_PERSIST_ROWS            512u
#define LMX_SHM_PERSIST_MAX_POINTS      4096u
#define LMX_SHM_BINS_MAX_POINTS         65536u   /* bin and gate spectrum slots */
#define LMX_SHM_GATE_SPECTRUM_TRAILER   262272u
#define LMX_SHM_SWEEP_MAX_POINTS        100001u
#define LMX_SHM_SWEEP_DESCRIPTORS       2400152u
#define LMX_SHM_SWEEP_STATISTICS        2400296u
#define LMX_SHM_SWEEP_STATISTICS_WORDS  2400344u /* the four u32 of the statistics block */
#define LMX_SHM_IQ_MAX_SAMPLES          1048576u
#define LMX_SHM_ZS_MAX_VALUES           256u
#define LMX_SHM_CHANNELS                8u
#define LMX_SHM_CHANNEL_SLOTS           64u
#define LMX_SHM_CHANNEL_MAX_SAMPLES     4096u
#define LMX_SHM_LISTEN_CD_COUNT_OFFSET  48u      /* sample count in ring C and D entries */

/* ---- Records ------------------------------------------------------------- */
typedef struct lmx_shm_header {
    char magic[8];               /* "LMTASHM1", written last at creation */
    uint32_t version;            /* LMX_SHM_VERSION */
    uint32_t header_bytes;       /* LMX_SHM_HEADER_BYTES */
    uint64_t total_bytes;        /* LMX_SHM_TOTAL_BYTES */
    uint32_t creator_pid;
    uint32_t engine_state;       /* LMX_SHM_STATE_* */
    uint64_t tag;
    uint64_t ticks_per_second;
    uint64_t spectra;
    uint64_t dropped_transfers;
    uint64_t bytes_fed;
    uint64_t transfers;
    uint64_t clipped_samples;
    uint64_t samples_in;
    uint64_t last_feed_ticks;
    float peak_dbfs;
    float ring_fill;
    uint32_t cur_trace;
    uint32_t cur_persist;
    uint32_t cur_bins;
    uint32_t cur_iq;
    uint64_t spectro_rows;
    uint32_t display_points;
    uint32_t spectro_rows_max;
    uint32_t status_arm_id;
    uint32_t status_armed;
    uint64_t status_time;
    uint64_t status_frame;
    uint32_t status_column;
    float status_level_dbfs;
    uint64_t zs_points;
    uint64_t zs_entries;
    uint32_t swept;
    uint32_t cur_sweep;
    uint64_t clipped_untrusted;
    uint64_t channel_blocks[LMX_SHM_CHANNELS];
    uint64_t listen_ab_blocks;
    uint64_t listen_ab_blocks2;
    uint64_t listen_c_blocks;
    uint64_t listen_d_blocks;
    uint64_t trigger_events;
    uint64_t gate_spectra;
    uint64_t gate_dropped;
} lmx_shm_header;

/* First 128 bytes of trace, persistence, bin, sweep and gate slots. */
typedef struct lmx_shm_slot_header {
    uint64_t seq;
    uint64_t tag;
    uint64_t ticks;
    uint64_t spectra;
    double start_hz;
    double step_hz;
    uint32_t n_points;
    uint32_t n_traces;
    uint32_t flags;
    uint32_t rows;
    float aux0;
    float aux1;
    uint8_t reserved[56];
} lmx_shm_slot_header;

/* First 128 bytes of an I/Q slot; int8 I/Q pairs follow at LMX_SHM_SLOT_PAYLOAD. */
typedef struct lmx_shm_iq_header {
    uint64_t seq;
    uint64_t tag;
    uint64_t ticks;
    uint64_t sample_index;
    double center_hz;
    double sample_rate_hz;
    uint32_t n_samples;
    uint32_t request;
    uint32_t flags;
    uint8_t reserved[68];
} lmx_shm_iq_header;

typedef struct lmx_shm_zs_entry {
    uint64_t ticks;              /* time of the entry's first value */
    uint64_t values_before;      /* zs_points when the entry began */
    uint64_t tag;
    double point_seconds;
    double center_hz;
    uint32_t count;              /* values so far, 0..256 */
    uint32_t flags;              /* bit 0: first entry after a restart */
} lmx_shm_zs_entry;

typedef struct lmx_shm_spectro_row {
    uint64_t ticks;
    uint64_t tag;
    uint32_t flags;
    uint32_t count;
    double start_hz;
    double step_hz;
} lmx_shm_spectro_row;

typedef struct lmx_shm_channel_entry {
    uint64_t ticks;
    uint64_t samples_before;
    uint64_t stream_index;
    uint64_t tag;
    double sample_rate_hz;
    double center_hz;
    uint32_t count;
    uint32_t gap;
} lmx_shm_channel_entry;

/* Entries of listen rings A and B. */
typedef struct lmx_shm_listen_entry {
    uint64_t ticks;
    uint64_t samples_before;
    uint64_t stream_index;
    uint32_t count;
    uint32_t gap;
    uint32_t mode;
    uint32_t values[4];
    uint32_t unused;
} lmx_shm_listen_entry;

typedef struct lmx_shm_trigger_event {
    uint64_t number_plus_one;    /* written last: whole when it equals n + 1 */
    uint64_t start;
    uint64_t end;
    uint64_t ticks;
    uint32_t kind;
    uint32_t first_flag;
    float peak_dbfs;
    uint32_t unused;
    double duration_s;
} lmx_shm_trigger_event;

/* ---- Layout checks -------------------------------------------------------- */
#define LMX_SHM_PAGE_UP(bytes) ((((bytes) + LMX_SHM_PAGE_BYTES - 1u) / LMX_SHM_PAGE_BYTES) * LMX_SHM_PAGE_BYTES)
/* A region starts on a page and the next region starts on the first page after its last entry. */
#define LMX_SHM_TILES(region, next)                                                                    \
    ((region##_OFFSET % LMX_SHM_PAGE_BYTES) == 0u &&                                                   \
     LMX_SHM_PAGE_UP((uint64_t)region##_OFFSET + (uint64_t)region##_STRIDE * region##_COUNT) == (next))

LMX_SHM_STATIC_ASSERT(LMX_SHM_PAGE_UP(LMX_SHM_HEADER_BYTES) == LMX_SHM_TRACE_OFFSET, "header page");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_TRACE, LMX_SHM_PERSIST_OFFSET), "trace slots");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_PERSIST, LMX_SHM_BINS_OFFSET), "persistence slots");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_BINS, LMX_SHM_SPECTRO_HEADERS_OFFSET), "bin slots");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_SPECTRO_HEADERS, LMX_SHM_SPECTRO_ROWS_OFFSET), "spectrogram headers");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_SPECTRO_ROWS, LMX_SHM_IQ_OFFSET), "spectrogram rows");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_IQ, LMX_SHM_ZS_TABLE_OFFSET), "I/Q slots");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_ZS_TABLE, LMX_SHM_ZS_VALUES_OFFSET), "zero-span table");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_ZS_VALUES, LMX_SHM_ZS_IQ_OFFSET), "zero-span values");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_ZS_IQ, LMX_SHM_SWEEP_OFFSET), "zero-span I/Q");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_SWEEP, LMX_SHM_CHANNEL_TABLE_OFFSET), "sweep slots");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_CHANNEL_TABLE, LMX_SHM_CHANNEL_BLOCKS_OFFSET), "channel table");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_CHANNEL_BLOCKS, LMX_SHM_LISTEN_A_TABLE_OFFSET), "channel blocks");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_LISTEN_A_TABLE, LMX_SHM_LISTEN_A_DATA_OFFSET), "listen A table");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_LISTEN_A_DATA, LMX_SHM_LISTEN_B_TABLE_OFFSET), "listen A data");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_LISTEN_B_TABLE, LMX_SHM_LISTEN_B_DATA_OFFSET), "listen B table");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_LISTEN_B_DATA, LMX_SHM_LISTEN_C_TABLE_OFFSET), "listen B data");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_LISTEN_C_TABLE, LMX_SHM_LISTEN_C_DATA_OFFSET), "listen C table");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_LISTEN_C_DATA, LMX_SHM_LISTEN_D_TABLE_OFFSET), "listen C data");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_LISTEN_D_TABLE, LMX_SHM_LISTEN_D_DATA_OFFSET), "listen D table");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_LISTEN_D_DATA, LMX_SHM_TRIGGER_LOG_OFFSET), "listen D data");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_TRIGGER_LOG, LMX_SHM_GATE_TRACE_OFFSET), "trigger log");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_GATE_TRACE, LMX_SHM_GATE_SPECTRUM_OFFSET), "gate trace slots");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_GATE_SPECTRUM, LMX_SHM_ZS_POSITIONS_OFFSET), "gate spectrum slots");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TILES(LMX_SHM_ZS_POSITIONS, LMX_SHM_END_OFFSET), "zero-span positions");
LMX_SHM_STATIC_ASSERT(LMX_SHM_END_OFFSET == LMX_SHM_TOTAL_BYTES, "the regions fill the mapping");

#define LMX_SHM_PAYLOAD_END(traces, points, point_bytes) (LMX_SHM_SLOT_PAYLOAD + (traces) * (points) * (point_bytes))
LMX_SHM_STATIC_ASSERT(LMX_SHM_PAYLOAD_END(LMX_SHM_MAX_TRACES, LMX_SHM_TRACE_MAX_POINTS, 4u) ==
                          LMX_SHM_TRACE_DESCRIPTORS,
                      "trace payload");
LMX_SHM_STATIC_ASSERT(LMX_SHM_TRACE_DESCRIPTORS + LMX_SHM_MAX_TRACES * LMX_SHM_DESCRIPTOR_BYTES + 48u ==
                          LMX_SHM_TRACE_STRIDE,
                      "trace descriptors");
LMX_SHM_STATIC_ASSERT(LMX_SHM_PAYLOAD_END(1u, LMX_SHM_PERSIST_MAX_POINTS, 2u * LMX_SHM_PERSIST_ROWS) ==
                          LMX_SHM_PERSIST_STRIDE,
                      "persistence payload");
LMX_SHM_STATIC_ASSERT(LMX_SHM_PAYLOAD_END(1u, LMX_SHM_BINS_MAX_POINTS, 4u) == LMX_SHM_BINS_STRIDE, "bin payload");
LMX_SHM_STATIC_ASSERT(LMX_SHM_PAYLOAD_END(1u, LMX_SHM_BINS_MAX_POINTS, 4u) == LMX_SHM_GATE_SPECTRUM_TRAILER,
                      "gate payload");
LMX_SHM_STATIC_ASSERT(LMX_SHM_GATE_SPECTRUM_TRAILER + 32u <= LMX_SHM_GATE_SPECTRUM_STRIDE, "gate trailer");
LMX_SHM_STATIC_ASSERT(LMX_SHM_PAYLOAD_END(LMX_SHM_MAX_TRACES, LMX_SHM_SWEEP_MAX_POINTS, 4u) ==
                          LMX_SHM_SWEEP_DESCRIPTORS,
                      "sweep payload");
LMX_SHM_STATIC_ASSERT(LMX_SHM_SWEEP_DESCRIPTORS + LMX_SHM_MAX_TRACES * LMX_SHM_DESCRIPTOR_BYTES ==
                          LMX_SHM_SWEEP_STATISTICS,
                      "sweep descriptors");
LMX_SHM_STATIC_ASSERT(LMX_SHM_SWEEP_STATISTICS + 48u == LMX_SHM_SWEEP_STATISTICS_WORDS, "sweep statistics");
LMX_SHM_STATIC_ASSERT(LMX_SHM_SWEEP_STATISTICS_WORDS + 16u <= LMX_SHM_SWEEP_STRIDE, "sweep statistics room");
LMX_SHM_STATIC_ASSERT(LMX_SHM_PAYLOAD_END(1u, LMX_SHM_IQ_MAX_SAMPLES, 2u) == LMX_SHM_IQ_STRIDE, "I/Q payload");
LMX_SHM_STATIC_ASSERT(4u * LMX_SHM_ZS_MAX_VALUES == LMX_SHM_ZS_VALUES_STRIDE, "zero-span values");
LMX_SHM_STATIC_ASSERT(8u * LMX_SHM_ZS_MAX_VALUES == LMX_SHM_ZS_IQ_STRIDE, "zero-span I/Q");
LMX_SHM_STATIC_ASSERT(8u * LMX_SHM_CHANNEL_MAX_SAMPLES == LMX_SHM_CHANNEL_BLOCKS_STRIDE, "channel blocks");
LMX_SHM_STATIC_ASSERT(LMX_SHM_CHANNELS * LMX_SHM_CHANNEL_SLOTS == LMX_SHM_CHANNEL_TABLE_COUNT, "channel table");

#define LMX_SHM_AT(record, field, offset) (offsetof(record, field) == (offset))
LMX_SHM_STATIC_ASSERT(sizeof(lmx_shm_header) == LMX_SHM_HEADER_BYTES, "header size");
LMX_SHM_STATIC_ASSERT(LMX_SHM_AT(lmx_shm_header, creator_pid, 24) && LMX_SHM_AT(lmx_shm_header, peak_dbfs, 104) &&
                          LMX_SHM_AT(lmx_shm_header, cur_trace, 112) && LMX_SHM_AT(lmx_shm_header, cur_iq, 124) &&
                          LMX_SHM_AT(lmx_shm_header, spectro_rows, 128) &&
                          LMX_SHM_AT(lmx_shm_header, status_time, 152) &&
                          LMX_SHM_AT(lmx_shm_header, status_level_dbfs, 172) &&
                          LMX_SHM_AT(lmx_shm_header, zs_points, 176) && LMX_SHM_AT(lmx_shm_header, swept, 192) &&
                          LMX_SHM_AT(lmx_shm_header, cur_sweep, 196) &&
                          LMX_SHM_AT(lmx_shm_header, channel_blocks, 208) &&
                          LMX_SHM_AT(lmx_shm_header, listen_ab_blocks, 272) &&
                          LMX_SHM_AT(lmx_shm_header, trigger_events, 304) &&
                          LMX_SHM_AT(lmx_shm_header, gate_dropped, 320),
                      "header field offsets");
LMX_SHM_STATIC_ASSERT(sizeof(lmx_shm_slot_header) == LMX_SHM_SLOT_PAYLOAD &&
                          LMX_SHM_AT(lmx_shm_slot_header, start_hz, 32) &&
                          LMX_SHM_AT(lmx_shm_slot_header, n_points, 48) && LMX_SHM_AT(lmx_shm_slot_header, aux1, 68),
                      "slot header layout");
LMX_SHM_STATIC_ASSERT(sizeof(lmx_shm_iq_header) == LMX_SHM_SLOT_PAYLOAD &&
                          LMX_SHM_AT(lmx_shm_iq_header, n_samples, 48) && LMX_SHM_AT(lmx_shm_iq_header, flags, 56),
                      "I/Q header layout");
LMX_SHM_STATIC_ASSERT(sizeof(lmx_shm_zs_entry) == LMX_SHM_ZS_TABLE_STRIDE && LMX_SHM_AT(lmx_shm_zs_entry, count, 40),
                      "zero-span entry layout");
LMX_SHM_STATIC_ASSERT(sizeof(lmx_shm_spectro_row) == LMX_SHM_SPECTRO_HEADERS_STRIDE, "spectrogram row header");
LMX_SHM_STATIC_ASSERT(sizeof(lmx_shm_channel_entry) == LMX_SHM_CHANNEL_TABLE_STRIDE &&
                          LMX_SHM_AT(lmx_shm_channel_entry, count, 48),
                      "channel entry layout");
LMX_SHM_STATIC_ASSERT(sizeof(lmx_shm_listen_entry) == LMX_SHM_LISTEN_A_TABLE_STRIDE &&
                          LMX_SHM_AT(lmx_shm_listen_entry, values, 36),
                      "listen entry layout");
LMX_SHM_STATIC_ASSERT(sizeof(lmx_shm_trigger_event) == LMX_SHM_TRIGGER_LOG_STRIDE &&
                          LMX_SHM_AT(lmx_shm_trigger_event, duration_s, 48),
                      "trigger event layout");

/* ---- Sequenced slot kinds ---------------------------------------------------- */
typedef enum lmx_shm_slot_kind {
    LMX_SHM_SLOT_TRACE = 0,
    LMX_SHM_SLOT_PERSIST = 1,
    LMX_SHM_SLOT_BINS = 2,
    LMX_SHM_SLOT_IQ = 3,
    LMX_SHM_SLOT_SWEEP = 4,
    LMX_SHM_SLOT_GATE_TRACE = 5,
    LMX_SHM_SLOT_GATE_SPECTRUM = 6
} lmx_shm_slot_kind;
#define LMX_SHM_SLOT_KINDS 7

typedef struct lmx_shm_slot_geometry {
    uint32_t offset;             /* of slot 0 */
    uint32_t stride;
    uint32_t count;
    uint32_t index_word;         /* header offset of the newest-slot index; 0: none (gate kinds) */
    uint32_t max_points;         /* payload room in points (I/Q: samples) */
    uint32_t point_bytes;        /* bytes per point and trace */
    uint32_t tail;               /* fixed-position trailer from here to the slot's end; 0: none */
} lmx_shm_slot_geometry;

/* Geometry of a slot kind; null for an unknown kind. */
static inline const lmx_shm_slot_geometry* lmx_shm_slot_geometry_of(int kind) {
    static const lmx_shm_slot_geometry table[LMX_SHM_SLOT_KINDS] = {
        {LMX_SHM_TRACE_OFFSET, LMX_SHM_TRACE_STRIDE, LMX_SHM_TRACE_COUNT, 112u, LMX_SHM_TRACE_MAX_POINTS, 4u,
         LMX_SHM_TRACE_DESCRIPTORS},
        {LMX_SHM_PERSIST_OFFSET, LMX_SHM_PERSIST_STRIDE, LMX_SHM_PERSIST_COUNT, 116u, LMX_SHM_PERSIST_MAX_POINTS,
         2u * LMX_SHM_PERSIST_ROWS, 0u},
        {LMX_SHM_BINS_OFFSET, LMX_SHM_BINS_STRIDE, LMX_SHM_BINS_COUNT, 120u, LMX_SHM_BINS_MAX_POINTS, 4u, 0u},
        {LMX_SHM_IQ_OFFSET, LMX_SHM_IQ_STRIDE, LMX_SHM_IQ_COUNT, 124u, LMX_SHM_IQ_MAX_SAMPLES, 2u, 0u},
        {LMX_SHM_SWEEP_OFFSET, LMX_SHM_SWEEP_STRIDE, LMX_SHM_SWEEP_COUNT, 196u, LMX_SHM_SWEEP_MAX_POINTS, 4u,
         LMX_SHM_SWEEP_DESCRIPTORS},
        {LMX_SHM_GATE_TRACE_OFFSET, LMX_SHM_GATE_TRACE_STRIDE, LMX_SHM_GATE_TRACE_COUNT, 0u, LMX_SHM_TRACE_MAX_POINTS,
         4u, LMX_SHM_TRACE_DESCRIPTORS},
        {LMX_SHM_GATE_SPECTRUM_OFFSET, LMX_SHM_GATE_SPECTRUM_STRIDE, LMX_SHM_GATE_SPECTRUM_COUNT, 0u,
         LMX_SHM_BINS_MAX_POINTS, 4u, LMX_SHM_GATE_SPECTRUM_TRAILER},
    };
    return (kind >= 0 && kind < LMX_SHM_SLOT_KINDS) ? &table[kind] : NULL;
}

/* Payload traces per slot: trace, gate trace and sweep slots carry n_traces (at most 6), the others one. */
static inline uint32_t lmx_shm_traces_in(int kind, uint32_t n_traces) {
    if (kind != LMX_SHM_SLOT_TRACE && kind != LMX_SHM_SLOT_SWEEP && kind != LMX_SHM_SLOT_GATE_TRACE) return 1u;
    return n_traces < LMX_SHM_MAX_TRACES ? n_traces : LMX_SHM_MAX_TRACES;
}

/* ---- Reading ----------------------------------------------------------------- */
static inline uint64_t lmx_shm_load_u64(const void* address) {
    uint64_t value = *(const volatile uint64_t*)address;
    LMX_SHM_ACQUIRE_FENCE();
    return value;
}

static inline uint32_t lmx_shm_load_u32(const void* address) {
    uint32_t value = *(const volatile uint32_t*)address;
    LMX_SHM_ACQUIRE_FENCE();
    return value;
}

/* 1 when the mapping's header is complete and has this layout version. */
static inline int lmx_shm_is_ready(const void* base) {
    const lmx_shm_header* header = (const lmx_shm_header*)base;
    uint64_t magic;
    memcpy(&magic, LMX_SHM_MAGIC, sizeof magic);
    if (lmx_shm_load_u64(header->magic) != magic) return 0;
    return header->version == LMX_SHM_VERSION && header->total_bytes == LMX_SHM_TOTAL_BYTES;
}

/* Index of the newest slot of a kind (gate kinds: from gate_spectra). */
static inline uint32_t lmx_shm_newest_index(const void* base, const lmx_shm_slot_geometry* geometry) {
    const uint8_t* header = (const uint8_t*)base;
    if (geometry->index_word != 0u) return lmx_shm_load_u32(header + geometry->index_word) % geometry->count;
    uint64_t published = lmx_shm_load_u64(header + offsetof(lmx_shm_header, gate_spectra));
    return published == 0u ? 0u : (uint32_t)((published - 1u) % geometry->count);
}

#if defined(__SANITIZE_THREAD__)
#  define LMX_SHM_UNDER_TSAN 1
#elif defined(__has_feature)
#  if __has_feature(thread_sanitizer)
#    define LMX_SHM_UNDER_TSAN 1
#  endif
#endif
#if defined(LMX_SHM_UNDER_TSAN)
/* The copy races with the writer by design; the seq words decide whether it is used. */
void AnnotateIgnoreReadsBegin(const char* file, int line);
void AnnotateIgnoreReadsEnd(const char* file, int line);
#  define LMX_SHM_RACY_BEGIN() AnnotateIgnoreReadsBegin(__FILE__, __LINE__)
#  define LMX_SHM_RACY_END() AnnotateIgnoreReadsEnd(__FILE__, __LINE__)
#else
#  define LMX_SHM_RACY_BEGIN() ((void)0)
#  define LMX_SHM_RACY_END() ((void)0)
#endif

/* One attempt: copies the parts of `slot` in use (header, payload of its
 * points and traces, fixed trailer) to the same offsets of `out`, at most
 * `capacity` bytes. 1 when the copy is one whole publication; 0 when it is
 * not, and when `capacity` is below LMX_SHM_SLOT_PAYLOAD (nothing written).
 * `out` needs no particular alignment. */
static inline int lmx_shm_try_copy(const uint8_t* slot, int kind, const lmx_shm_slot_geometry* geometry, uint8_t* out,
                                   size_t capacity) {
    uint32_t n_points, n_traces;
    if (capacity < LMX_SHM_SLOT_PAYLOAD) return 0;
    uint64_t before = lmx_shm_load_u64(slot);
    if (before & 1u) return 0;
    memcpy(out, slot, LMX_SHM_SLOT_PAYLOAD);
    memcpy(&n_points, out + offsetof(lmx_shm_slot_header, n_points), sizeof n_points);
    memcpy(&n_traces, out + offsetof(lmx_shm_slot_header, n_traces), sizeof n_traces);
    uint64_t points = n_points < geometry->max_points ? n_points : geometry->max_points;
    uint64_t traces = lmx_shm_traces_in(kind, n_traces);
    size_t payload_end = LMX_SHM_SLOT_PAYLOAD + (size_t)(points * geometry->point_bytes * traces);
    if (payload_end > capacity) payload_end = capacity;
    memcpy(out + LMX_SHM_SLOT_PAYLOAD, slot + LMX_SHM_SLOT_PAYLOAD, payload_end - LMX_SHM_SLOT_PAYLOAD);
    if (geometry->tail != 0u && capacity > geometry->tail) {
        size_t tail_end = capacity < geometry->stride ? capacity : geometry->stride;
        memcpy(out + geometry->tail, slot + geometry->tail, tail_end - geometry->tail);
    }
    LMX_SHM_ACQUIRE_FENCE();
    return lmx_shm_load_u64(slot) == before;
}

#define LMX_SHM_READ_BAD_ARGUMENT (-1)
#define LMX_SHM_READ_NOT_WHOLE    (-2)

/* Copies the newest slot of `kind` into `out` (laid out like the slot; at
 * most `capacity` bytes, at least LMX_SHM_SLOT_PAYLOAD), retrying up to
 * `max_tries` times while the engine overwrites it. Returns the slot index
 * copied, LMX_SHM_READ_BAD_ARGUMENT, or LMX_SHM_READ_NOT_WHOLE when no try
 * gave a whole copy. `retries` (may be null) receives the failed tries.
 * A copied seq of 0 means that nothing has been published there yet.
 * `out` needs no particular alignment. On a view from lmx_shm_open_view(),
 * lmx_shm_view_copy_newest() also sees the object shrink. */
static inline int lmx_shm_copy_newest(const void* base, int kind, void* out, size_t capacity, unsigned max_tries,
                                      unsigned* retries) {
    const lmx_shm_slot_geometry* geometry = lmx_shm_slot_geometry_of(kind);
    unsigned failed = 0;
    int result = LMX_SHM_READ_NOT_WHOLE;
    if (base == NULL || out == NULL || geometry == NULL || capacity < LMX_SHM_SLOT_PAYLOAD) {
        return LMX_SHM_READ_BAD_ARGUMENT;
    }
    LMX_SHM_RACY_BEGIN();
    for (; failed < max_tries; ++failed) {
        uint32_t index = lmx_shm_newest_index(base, geometry);
        const uint8_t* slot = (const uint8_t*)base + geometry->offset + (size_t)index * geometry->stride;
        if (lmx_shm_try_copy(slot, kind, geometry, (uint8_t*)out, capacity)) {
            result = (int)index;
            break;
        }
    }
    LMX_SHM_RACY_END();
    if (retries != NULL) *retries = failed;
    return result;
}

/* ---- Naming and opening ----------------------------------------------------------- */
#define LMX_SHM_OBJECT_NAME_BYTES 256u   /* room for an object name and its terminator */

/* The POSIX shared-memory object of a mapping name: "/" + the name with every
 * '/' and '\' turned into '_' when that is at most 255 bytes, otherwise
 * "/lmx-" + the 16 lowercase hex digits of the 64-bit FNV-1a hash of the name. */
static inline void lmx_shm_object_name(const char* name, char out[LMX_SHM_OBJECT_NAME_BYTES]) {
    size_t length = strlen(name);
    if (length + 1u <= LMX_SHM_OBJECT_NAME_BYTES - 1u) {
        size_t i;
        out[0] = '/';
        for (i = 0; i < length; ++i) out[i + 1u] = (name[i] == '/' || name[i] == '\\') ? '_' : name[i];
        out[length + 1u] = '\0';
    } else {
        static const char digits[] = "0123456789abcdef";
        uint64_t hash = 14695981039346656037ull;
        size_t i;
        for (i = 0; i < length; ++i) hash = (hash ^ (uint8_t)name[i]) * 1099511628211ull;
        memcpy(out, "/lmx-", 5);
        for (i = 0; i < 16u; ++i) out[5u + i] = digits[(hash >> (60u - 4u * i)) & 0xFu];
        out[21] = '\0';
    }
}

typedef struct lmx_shm_view {
    const uint8_t* base;
    size_t size;
    int object;                  /* POSIX: the object's descriptor, kept to see it shrink; -1 otherwise */
} lmx_shm_view;

/* lmx_shm_open_view() found no mapping of that name. */
#if defined(_WIN32)
#  define LMX_SHM_OPEN_NOT_FOUND ERROR_FILE_NOT_FOUND
#else
#  define LMX_SHM_OPEN_NOT_FOUND ENOENT
/* The object under the name is not a regular shared-memory object (a FIFO, a
 * directory, a device): never opened for reading, so it cannot block. */
#  define LMX_SHM_OPEN_NOT_AN_OBJECT ENODEV
/* The object belongs to another user, or users other than its owner may write it. */
#  define LMX_SHM_OPEN_UNTRUSTED EPERM
/* Non-blocking: opening a FIFO for reading would wait for a writer. Strict ISO C
 * builds lack the POSIX 2008 flags; glibc's shm_open adds both itself. */
#  if defined(O_NOFOLLOW) && defined(O_CLOEXEC)
#    define LMX_SHM_OPEN_FLAGS (O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)
#  else
#    define LMX_SHM_OPEN_FLAGS (O_RDONLY | O_NONBLOCK)
#  endif
#endif

/* Maps the named mapping read-only. Returns 0, or the system's error number:
 * LMX_SHM_OPEN_NOT_FOUND when there is no such mapping; on POSIX, EINVAL
 * while the object is not yet a whole mapping, ELOOP for a symbolic link at
 * the name, LMX_SHM_OPEN_NOT_AN_OBJECT and LMX_SHM_OPEN_UNTRUSTED. Wait for
 * lmx_shm_is_ready() before reading. The view stays valid after the engine
 * closes the mapping, until lmx_shm_close_view().
 * On Windows a named mapping is a kernel section object: it is neither a link
 * nor a FIFO and cannot shrink, and who may open it is decided by its security
 * descriptor: the engine creates it with its process's default one, which
 * lets in the creating user (and SYSTEM); this reader does not check further. */
static inline int lmx_shm_open_view(const char* name, lmx_shm_view* view) {
#if defined(_WIN32)
    wchar_t wide_name[260];
    HANDLE mapping;
    void* address;
    if (name == NULL || name[0] == '\0' || view == NULL) return ERROR_INVALID_PARAMETER;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide_name, 260) == 0) return (int)GetLastError();
    mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, wide_name);
    if (mapping == NULL) return (int)GetLastError();
    address = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, LMX_SHM_TOTAL_BYTES);
    if (address == NULL) {
        int error = (int)GetLastError();
        CloseHandle(mapping);
        return error;
    }
    CloseHandle(mapping); /* the view keeps the mapping alive */
    view->object = -1;
#else
    char object[LMX_SHM_OBJECT_NAME_BYTES];
    struct stat status;
    void* address;
    int fd;
    int refused = 0;
    if (name == NULL || name[0] == '\0' || view == NULL) return EINVAL;
    lmx_shm_object_name(name, object);
    fd = shm_open(object, LMX_SHM_OPEN_FLAGS, 0);
    if (fd < 0) return errno;
    if (fstat(fd, &status) != 0) {
        refused = errno;
    } else if (!S_ISREG(status.st_mode)) {
        refused = LMX_SHM_OPEN_NOT_AN_OBJECT;
    } else if (status.st_uid != geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        refused = LMX_SHM_OPEN_UNTRUSTED;
    } else if ((uint64_t)status.st_size != LMX_SHM_TOTAL_BYTES) {
        refused = EINVAL;
    }
    if (refused != 0) {
        close(fd);
        return refused;
    }
    address = mmap(NULL, LMX_SHM_TOTAL_BYTES, PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        int error = errno;
        close(fd);
        return error;
    }
    view->object = fd;
#endif
    view->base = (const uint8_t*)address;
    view->size = LMX_SHM_TOTAL_BYTES;
    return 0;
}

/* 1 while the view's object still holds the whole mapping, 0 once it has
 * shrunk (reading a page past its new end would raise SIGBUS) or the view is
 * closed. Windows mappings cannot shrink: 1 for every open view. */
static inline int lmx_shm_view_intact(const lmx_shm_view* view) {
    if (view == NULL || view->base == NULL) return 0;
#if defined(_WIN32)
    return 1;
#else
    struct stat status;
    return fstat(view->object, &status) == 0 && (uint64_t)status.st_size >= view->size;
#endif
}

#define LMX_SHM_READ_GONE (-3)

/* lmx_shm_copy_newest() on an open view, first checking before each try that
 * the object has not shrunk: LMX_SHM_READ_GONE once it has (close the view).
 * What remains: an object shrunk by a process of the same user between that
 * check and the copy still raises SIGBUS; the engine never shrinks it. */
static inline int lmx_shm_view_copy_newest(const lmx_shm_view* view, int kind, void* out, size_t capacity,
                                           unsigned max_tries, unsigned* retries) {
    unsigned failed = 0;
    int result = LMX_SHM_READ_NOT_WHOLE;
    if (view == NULL || view->base == NULL) return LMX_SHM_READ_BAD_ARGUMENT;
    for (; failed < max_tries; ++failed) {
        if (!lmx_shm_view_intact(view)) {
            result = LMX_SHM_READ_GONE;
            break;
        }
        result = lmx_shm_copy_newest(view->base, kind, out, capacity, 1u, NULL);
        if (result != LMX_SHM_READ_NOT_WHOLE) break;
    }
    if (retries != NULL) *retries = failed;
    return result;
}

static inline void lmx_shm_close_view(lmx_shm_view* view) {
    if (view == NULL || view->base == NULL) return;
#if defined(_WIN32)
    UnmapViewOfFile(view->base);
#else
    munmap((void*)view->base, view->size);
    close(view->object);
#endif
    view->base = NULL;
    view->size = 0;
    view->object = -1;
}

#ifdef __cplusplus
}
#endif

#endif /* LUMETRA_SHM_H */
