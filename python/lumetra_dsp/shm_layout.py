"""Layout of the engine's shared-memory mapping (version 5): sizes, regions, and numpy
dtypes of the header, slot headers and ring entries. Offsets are from the start of
the mapping; every field is little-endian and naturally aligned (dtypes are aligned).
"""

from dataclasses import dataclass
from enum import IntEnum

import numpy as np

LMX_SHM_MAGIC = b"LMTASHM1"
LMX_SHM_VERSION = 5
LMX_SHM_HEADER_BYTES = 328
LMX_SHM_TOTAL_BYTES = 97148928

LMX_SHM_TRACE_OFFSET = 0x0001000
LMX_SHM_TRACE_STRIDE = 98624
LMX_SHM_TRACE_COUNT = 3
LMX_SHM_PERSIST_OFFSET = 0x004A000
LMX_SHM_PERSIST_STRIDE = 4194432
LMX_SHM_PERSIST_COUNT = 3
LMX_SHM_BINS_OFFSET = 0x0C4B000
LMX_SHM_BINS_STRIDE = 262272
LMX_SHM_BINS_COUNT = 3
LMX_SHM_SPECTRO_HEADERS_OFFSET = 0x0D0C000
LMX_SHM_SPECTRO_HEADERS_STRIDE = 40
LMX_SHM_SPECTRO_HEADERS_COUNT = 2048
LMX_SHM_SPECTRO_ROWS_OFFSET = 0x0D20000
LMX_SHM_SPECTRO_ROWS_STRIDE = 16384
LMX_SHM_SPECTRO_ROWS_COUNT = 2048
LMX_SHM_IQ_OFFSET = 0x2D20000
LMX_SHM_IQ_STRIDE = 2097280
LMX_SHM_IQ_COUNT = 2
LMX_SHM_SWEEP_OFFSET = 0x3D51000
LMX_SHM_SWEEP_STRIDE = 2400384
LMX_SHM_SWEEP_COUNT = 3
LMX_SHM_GATE_TRACE_OFFSET = 0x5B94000
LMX_SHM_GATE_TRACE_STRIDE = 98624
LMX_SHM_GATE_TRACE_COUNT = 3
LMX_SHM_GATE_SPECTRUM_OFFSET = 0x5BDD000
LMX_SHM_GATE_SPECTRUM_STRIDE = 262336
LMX_SHM_GATE_SPECTRUM_COUNT = 3
LMX_SHM_GATE_SPECTRUM_TRAILER = 262272

LMX_SHM_SLOT_PAYLOAD = 128
LMX_SHM_MAX_TRACES = 6
LMX_SHM_DESCRIPTOR_BYTES = 24
LMX_SHM_TRACE_MAX_POINTS = 4096
LMX_SHM_TRACE_DESCRIPTORS = 98432
LMX_SHM_PERSIST_ROWS = 512
LMX_SHM_PERSIST_MAX_POINTS = 4096
LMX_SHM_BINS_MAX_POINTS = 65536
LMX_SHM_SWEEP_MAX_POINTS = 100001
LMX_SHM_SWEEP_DESCRIPTORS = 2400152
LMX_SHM_SWEEP_STATISTICS = 2400296
LMX_SHM_IQ_MAX_SAMPLES = 1048576

LMX_SHM_OBJECT_NAME_BYTES = 256

HEADER_DTYPE = np.dtype([
    ("magic", "S8"), ("version", "<u4"), ("header_bytes", "<u4"), ("total_bytes", "<u8"),
    ("creator_pid", "<u4"), ("engine_state", "<u4"), ("tag", "<u8"), ("ticks_per_second", "<u8"),
    ("spectra", "<u8"), ("dropped_transfers", "<u8"), ("bytes_fed", "<u8"), ("transfers", "<u8"),
    ("clipped_samples", "<u8"), ("samples_in", "<u8"), ("last_feed_ticks", "<u8"),
    ("peak_dbfs", "<f4"), ("ring_fill", "<f4"),
    ("cur_trace", "<u4"), ("cur_persist", "<u4"), ("cur_bins", "<u4"), ("cur_iq", "<u4"),
    ("spectro_rows", "<u8"), ("display_points", "<u4"), ("spectro_rows_max", "<u4"),
    ("status_arm_id", "<u4"), ("status_armed", "<u4"), ("status_time", "<u8"), ("status_frame", "<u8"),
    ("status_column", "<u4"), ("status_level_dbfs", "<f4"),
    ("zs_points", "<u8"), ("zs_entries", "<u8"), ("swept", "<u4"), ("cur_sweep", "<u4"),
    ("clipped_untrusted", "<u8"), ("channel_blocks", "<u8", (8,)),
    ("listen_ab_blocks", "<u8"), ("listen_ab_blocks2", "<u8"), ("listen_c_blocks", "<u8"),
    ("listen_d_blocks", "<u8"), ("trigger_events", "<u8"), ("gate_spectra", "<u8"), ("gate_dropped", "<u8"),
], align=True)

SLOT_HEADER_DTYPE = np.dtype([
    ("seq", "<u8"), ("tag", "<u8"), ("ticks", "<u8"), ("spectra", "<u8"),
    ("start_hz", "<f8"), ("step_hz", "<f8"), ("n_points", "<u4"), ("n_traces", "<u4"),
    ("flags", "<u4"), ("rows", "<u4"), ("aux0", "<f4"), ("aux1", "<f4"), ("reserved", "u1", (56,)),
], align=True)

IQ_HEADER_DTYPE = np.dtype([
    ("seq", "<u8"), ("tag", "<u8"), ("ticks", "<u8"), ("sample_index", "<u8"),
    ("center_hz", "<f8"), ("sample_rate_hz", "<f8"), ("n_samples", "<u4"), ("request", "<u4"),
    ("flags", "<u4"), ("reserved", "u1", (68,)),
], align=True)

SPECTRO_ROW_DTYPE = np.dtype([
    ("ticks", "<u8"), ("tag", "<u8"), ("flags", "<u4"), ("count", "<u4"), ("start_hz", "<f8"), ("step_hz", "<f8"),
], align=True)

# Published with every trace: the trace's settings and how many updates it holds.
TRACE_DESCRIPTOR_DTYPE = np.dtype([
    ("mode", "<u4"), ("detector", "<u4"), ("updates", "<u4"), ("avg_count", "<u4"), ("clear_seq", "<u4"),
    ("traces_id", "<u4"),
])

# The gate spectrum slot's trailer.
GATE_TRAILER_DTYPE = np.dtype([("rbw_hz", "<f8"), ("delay_s", "<f8"), ("length_s", "<f8"), ("fft_n", "<u4"),
                               ("accumulated", "<u4")])

SWEEP_STATISTICS_DTYPE = np.dtype([
    ("steps_missing", "<u8"), ("stray_blocks", "<u8"), ("sweep_start_ticks", "<u8"), ("sweep_end_ticks", "<u8"),
    ("sweep_duration_s", "<f8"), ("progress_hz", "<f8"),
    ("n_steps", "<u4"), ("steps_done", "<u4"), ("passes", "<u4"), ("sweeps", "<u4"),
], align=True)

# Header words that are read on their own while the engine writes.
CURRENT_INDEX_OFFSETS = {name: HEADER_DTYPE.fields[name][1]
                         for name in ("cur_trace", "cur_persist", "cur_bins", "cur_iq", "cur_sweep")}
SPECTRO_ROWS_WORD = HEADER_DTYPE.fields["spectro_rows"][1]


class SlotKind(IntEnum):
    TRACE = 0
    PERSIST = 1
    BINS = 2
    IQ = 3
    SWEEP = 4
    GATE_TRACE = 5
    GATE_SPECTRUM = 6


@dataclass(frozen=True)
class SlotGeometry:
    offset: int           # of slot 0
    stride: int
    count: int
    index_word: int       # header offset of the newest-slot index; 0: the gate's count names it
    max_points: int       # payload room in points (I/Q: samples)
    point_bytes: int      # bytes per point and trace
    header_dtype: np.dtype
    multi_trace: bool     # the payload holds n_traces traces
    tail: int = 0         # fixed trailer from here to the slot's end; 0: none


GEOMETRY = {
    SlotKind.TRACE: SlotGeometry(LMX_SHM_TRACE_OFFSET, LMX_SHM_TRACE_STRIDE, LMX_SHM_TRACE_COUNT,
                                 CURRENT_INDEX_OFFSETS["cur_trace"], LMX_SHM_TRACE_MAX_POINTS, 4, SLOT_HEADER_DTYPE,
                                 True, LMX_SHM_TRACE_DESCRIPTORS),
    SlotKind.PERSIST: SlotGeometry(LMX_SHM_PERSIST_OFFSET, LMX_SHM_PERSIST_STRIDE, LMX_SHM_PERSIST_COUNT,
                                   CURRENT_INDEX_OFFSETS["cur_persist"], LMX_SHM_PERSIST_MAX_POINTS,
                                   2 * LMX_SHM_PERSIST_ROWS, SLOT_HEADER_DTYPE, False),
    SlotKind.BINS: SlotGeometry(LMX_SHM_BINS_OFFSET, LMX_SHM_BINS_STRIDE, LMX_SHM_BINS_COUNT,
                                CURRENT_INDEX_OFFSETS["cur_bins"], LMX_SHM_BINS_MAX_POINTS, 4, SLOT_HEADER_DTYPE,
                                False),
    SlotKind.IQ: SlotGeometry(LMX_SHM_IQ_OFFSET, LMX_SHM_IQ_STRIDE, LMX_SHM_IQ_COUNT, CURRENT_INDEX_OFFSETS["cur_iq"],
                              LMX_SHM_IQ_MAX_SAMPLES, 2, IQ_HEADER_DTYPE, False),
    SlotKind.SWEEP: SlotGeometry(LMX_SHM_SWEEP_OFFSET, LMX_SHM_SWEEP_STRIDE, LMX_SHM_SWEEP_COUNT,
                                 CURRENT_INDEX_OFFSETS["cur_sweep"], LMX_SHM_SWEEP_MAX_POINTS, 4, SLOT_HEADER_DTYPE,
                                 True, LMX_SHM_SWEEP_DESCRIPTORS),
    SlotKind.GATE_TRACE: SlotGeometry(LMX_SHM_GATE_TRACE_OFFSET, LMX_SHM_GATE_TRACE_STRIDE, LMX_SHM_GATE_TRACE_COUNT,
                                      0, LMX_SHM_TRACE_MAX_POINTS, 4, SLOT_HEADER_DTYPE, True,
                                      LMX_SHM_TRACE_DESCRIPTORS),
    SlotKind.GATE_SPECTRUM: SlotGeometry(LMX_SHM_GATE_SPECTRUM_OFFSET, LMX_SHM_GATE_SPECTRUM_STRIDE,
                                         LMX_SHM_GATE_SPECTRUM_COUNT, 0, LMX_SHM_BINS_MAX_POINTS, 4,
                                         SLOT_HEADER_DTYPE, False),
}


def object_name(name):
    """The POSIX shared-memory object (bytes, with its leading '/') of a mapping name: the name
    with '/' and '\\' made '_' when that fits 255 bytes, else "/lmx-" and the name's 64-bit
    FNV-1a hash in 16 lowercase hex digits."""
    raw = name.encode("utf-8")
    if len(raw) + 1 <= LMX_SHM_OBJECT_NAME_BYTES - 1:
        return b"/" + raw.replace(b"/", b"_").replace(b"\\", b"_")
    digest = 14695981039346656037
    for byte in raw:
        digest = ((digest ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return b"/lmx-%016x" % digest

# ---- append-only rings: zero span and the trigger event log ----------------------------
LMX_SHM_ZS_TABLE_OFFSET = 0x3121000
LMX_SHM_ZS_TABLE_STRIDE = 48
LMX_SHM_ZS_TABLE_COUNT = 4096
LMX_SHM_ZS_VALUES_OFFSET = 0x3151000
LMX_SHM_ZS_IQ_OFFSET = 0x3551000
LMX_SHM_ZS_POSITIONS_OFFSET = 0x5C9E000
LMX_SHM_ZS_MAX_VALUES = 256
LMX_SHM_TRIGGER_LOG_OFFSET = 0x5B5C000
LMX_SHM_TRIGGER_LOG_STRIDE = 56
LMX_SHM_TRIGGER_LOG_COUNT = 4096

ZS_ENTRY_DTYPE = np.dtype([
    ("ticks", "<u8"), ("values_before", "<u8"), ("tag", "<u8"), ("point_seconds", "<f8"), ("center_hz", "<f8"),
    ("count", "<u4"), ("flags", "<u4"),
], align=True)

TRIGGER_EVENT_DTYPE = np.dtype([
    ("number_plus_one", "<u8"), ("start", "<u8"), ("end", "<u8"), ("ticks", "<u8"), ("kind", "<u4"),
    ("first_flag", "<u4"), ("peak_dbfs", "<f4"), ("unused", "<u4"), ("duration_s", "<f8"),
], align=True)

ZS_ENTRIES_WORD = HEADER_DTYPE.fields["zs_entries"][1]
TRIGGER_EVENTS_WORD = HEADER_DTYPE.fields["trigger_events"][1]
