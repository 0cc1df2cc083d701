"""Binary WebSocket frames from the viewer's server to its page (little-endian; the page's
frames.js reads the same layout).

Every frame starts with a 64-byte head:

    0  u32  kind          1 trace, 2 persistence, 3 spectrogram rows
    4  u32  n_points      values per trace / columns / values per row
    8  u32  n_items       traces in the payload / persistence rows / spectrogram rows
    12 u32  flags         the publication's flag bits (rows: the OR of the rows' flags)
    16 f64  start_hz      left edge of point 0
    24 f64  step_hz       width of a point
    32 f64  tag           configuration tag the data was computed under
    40 f64  count         trace, persistence: the header's spectra at publication; rows: index of the first row
    48 f64  published_ms  publication time on the wall clock (ms since the epoch; 0 when unknown)
    56 f64  sent_ms       when the server handed the frame to the socket (same clock)

then, by kind:
    trace:       6 descriptors of six u32 (mode, detector, updates, avg_count, clear_seq, traces_id),
                 then n_items float32 traces of n_points dB each: the traces whose mode is not off,
                 in descriptor order
    persistence: f32 top_dbfs, f32 range_db, f32 peak density, 4 bytes zero, then n_points columns
                 of n_items u8 shades (column-major, level top_dbfs at row 0): 0 where a cell holds
                 no hit, else 1 + 254 * log(1 + d) / log(1 + peak) of its density d, after the
                 published image is reduced by taking the largest of each group of cells
    rows:        n_items rows of n_points float32 dB, oldest first
"""

import struct
import time

import numpy as np

TRACE, PERSISTENCE, ROWS = 1, 2, 3
HEAD = struct.Struct("<4I6d")
SENT_MS_OFFSET = 56
MAX_PERSIST_COLUMNS = 512
PERSIST_ROW_GROUP = 4      # 512 published rows reach the page as 128


def wall_ms_of_ticks(ticks, ticks_per_second):
    """Wall-clock ms of a time stamp of the engine's counter, which is the clock of
    time.perf_counter (CLOCK_MONOTONIC on Linux, the performance counter on Windows)."""
    if not ticks or not ticks_per_second:
        return 0.0
    age_s = time.perf_counter() - ticks / ticks_per_second
    return time.time() * 1000.0 - age_s * 1000.0


def _head(kind, n_points, n_items, flags, start_hz, step_hz, tag, count, published_ms):
    return HEAD.pack(kind, n_points, n_items, flags, start_hz, step_hz, float(tag), float(count), published_ms, 0.0)


def stamp_sent(frame):
    """The frame with its sent_ms set to now (the frame is a bytearray, stamped in place)."""
    struct.pack_into("<d", frame, SENT_MS_OFFSET, time.time() * 1000.0)
    return frame


def trace_frame(publication, published_ms):
    h = publication.header
    descriptors = publication.descriptors
    shown = [t for t in range(min(len(descriptors), publication.data.shape[0])) if descriptors["mode"][t] != 0]
    data = np.ascontiguousarray(publication.data[shown], dtype="<f4")
    return bytearray(_head(TRACE, h.n_points, len(shown), h.flags, h.start_hz, h.step_hz, h.tag, h.spectra,
                           published_ms)
                     + np.ascontiguousarray(descriptors).view("<u4").tobytes() + data.tobytes())


def reduce_persistence(densities, max_columns=MAX_PERSIST_COLUMNS, row_group=PERSIST_ROW_GROUP):
    """(points, 512) densities reduced to at most `max_columns` columns and 512 / `row_group`
    rows, each cell the largest of the cells it covers (a lone hit stays visible)."""
    points, rows = densities.shape
    group = -(-points // max_columns)
    if points % group:
        densities = np.concatenate((densities, np.zeros((group - points % group, rows), densities.dtype)))
    columns = densities.reshape(-1, group, rows).max(axis=1)
    return columns.reshape(columns.shape[0], rows // row_group, row_group).max(axis=2), group


def shades(image):
    """Hit densities as u8 shades on a log scale up to the image's peak (0: no hit)."""
    peak = int(image.max()) if image.size else 0
    if peak == 0:
        return np.zeros(image.shape, dtype=np.uint8), 0
    scaled = np.log1p(image.astype(np.float32)) * np.float32(254.0 / np.log1p(peak))
    return np.where(image > 0, 1 + np.rint(scaled), 0).astype(np.uint8), peak


def persistence_frame(publication, published_ms):
    h = publication.header
    image, group = reduce_persistence(publication.data)
    levels, peak = shades(image)
    columns, rows = image.shape
    return bytearray(_head(PERSISTENCE, columns, rows, h.flags, h.start_hz, h.step_hz * group, h.tag, h.spectra,
                           published_ms)
                     + struct.pack("<3f4x", h.aux0, h.aux1, peak) + np.ascontiguousarray(levels).tobytes())


def rows_frames(rows, ticks_per_second):
    """Frames for a SpectrogramRows read: one per stretch of rows with the same geometry."""
    headers, values = rows.headers, rows.values
    frames, first = [], 0
    for end in range(1, len(headers) + 1):
        if end < len(headers) and _same_geometry(headers[first], headers[end]):
            continue
        stretch = headers[first:end]
        last = stretch[-1]
        n_points = int(last["count"])
        data = np.nan_to_num(values[first:end, :n_points], nan=-np.inf).astype("<f4")
        if data.shape[1] < n_points:
            data = np.pad(data, ((0, 0), (0, n_points - data.shape[1])), constant_values=-np.inf)
        flags = int(np.bitwise_or.reduce(stretch["flags"])) if len(stretch) else 0
        published_ms = wall_ms_of_ticks(int(last["ticks"]), ticks_per_second)
        frames.append(bytearray(_head(ROWS, n_points, end - first, flags, float(last["start_hz"]),
                                      float(last["step_hz"]), int(last["tag"]), rows.first + first, published_ms)
                                + data.tobytes()))
        first = end
    return frames


def _same_geometry(a, b):
    return a["count"] == b["count"] and a["start_hz"] == b["start_hz"] and a["step_hz"] == b["step_hz"]
