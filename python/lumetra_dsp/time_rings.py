"""Readers of the mapping's append-only rings that follow the stream in time: the
zero-span ring (entries of up to 256 detected points with their stream positions) and
the trigger event log. Both are written without sequence words: data first, counts
last. A reader passes the previous result's `end` as `since` to read on, and learns
from `lost` how much was overwritten before it could be read."""

from dataclasses import dataclass

import numpy as np

from .shm_layout import (LMX_SHM_TRIGGER_LOG_COUNT, LMX_SHM_TRIGGER_LOG_OFFSET, LMX_SHM_TRIGGER_LOG_STRIDE,
                         LMX_SHM_ZS_TABLE_COUNT, LMX_SHM_ZS_IQ_OFFSET, LMX_SHM_ZS_MAX_VALUES, LMX_SHM_ZS_POSITIONS_OFFSET,
                         LMX_SHM_ZS_TABLE_OFFSET, LMX_SHM_ZS_VALUES_OFFSET, TRIGGER_EVENT_DTYPE, TRIGGER_EVENTS_WORD,
                         ZS_ENTRIES_WORD, ZS_ENTRY_DTYPE)


@dataclass
class ZeroSpanPoints:
    """Zero-span points with global numbers first .. end-1 (counted over every entry since the
    mapping's creation), in stream order. values_db: float32 detected power; iq: complex64, the
    point's I/Q at its start; time_s: seconds of each point on the performance counter;
    entry_position and index: the stream sample index of the point's entry and the point's
    place in it; restart: True at the first point after a restart of the chain (a gap, a
    skip, new settings); point_s and center_hz: per point; lost: points from `since` on that
    were overwritten before they could be read."""

    first: int
    end: int
    values_db: np.ndarray
    iq: np.ndarray
    time_s: np.ndarray
    entry_position: np.ndarray
    index: np.ndarray
    restart: np.ndarray
    point_s: np.ndarray
    center_hz: np.ndarray
    lost: int

    def positions(self, sample_rate_hz):
        """The stream sample index of each point's start at the stream's rate."""
        samples = np.rint(self.point_s * sample_rate_hz).astype(np.uint64)
        return self.entry_position + self.index.astype(np.uint64) * samples


@dataclass
class TriggerEvents:
    """Events first .. end-1 of the log as TRIGGER_EVENT_DTYPE records (only whole ones);
    lost: events from `since` on that were overwritten (or were being rewritten) unread."""

    first: int
    end: int
    events: np.ndarray
    lost: int


def _u64(view_bytes, offset):
    return int(view_bytes[offset:offset + 8].view("<u8")[0])


def _entry(view_bytes, k):
    """Entry k's record, values, I/Q pairs and stream position, as copies."""
    place = k % LMX_SHM_ZS_TABLE_COUNT
    at = LMX_SHM_ZS_TABLE_OFFSET + place * ZS_ENTRY_DTYPE.itemsize
    record = view_bytes[at:at + ZS_ENTRY_DTYPE.itemsize].copy().view(ZS_ENTRY_DTYPE)[0]
    count = min(int(record["count"]), LMX_SHM_ZS_MAX_VALUES)
    values_at = LMX_SHM_ZS_VALUES_OFFSET + place * 4 * LMX_SHM_ZS_MAX_VALUES
    iq_at = LMX_SHM_ZS_IQ_OFFSET + place * 8 * LMX_SHM_ZS_MAX_VALUES
    values = view_bytes[values_at:values_at + 4 * count].copy().view("<f4")
    iq = view_bytes[iq_at:iq_at + 8 * count].copy().view("<c8")
    return record, values, iq, _u64(view_bytes, LMX_SHM_ZS_POSITIONS_OFFSET + 8 * place)


def read_zero_span(view_bytes, ticks_per_second, since=0):
    entries_end = _u64(view_bytes, ZS_ENTRIES_WORD)
    # Entry `entries_end` may already be overwriting entry entries_end - 4096.
    # Newest first, back to the first entry that holds a point from `since` on.
    kept = []
    for k in range(entries_end - 1, max(0, entries_end - (LMX_SHM_ZS_TABLE_COUNT - 1)) - 1, -1):
        record, values, iq, position = _entry(view_bytes, k)
        if int(record["values_before"]) + values.size <= since:
            break
        kept.append((k, record, values, iq, position))
    kept.reverse()
    oldest_whole = _u64(view_bytes, ZS_ENTRIES_WORD) - (LMX_SHM_ZS_TABLE_COUNT - 1)
    kept = [entry for entry in kept if entry[0] >= oldest_whole]

    columns = {name: [] for name in ("number", "values", "iq", "time", "position", "index", "restart", "point_s",
                                     "center_hz")}
    for _, record, values, iq, position in kept:
        n = values.size
        index = np.arange(n, dtype=np.uint32)
        point_s = float(record["point_seconds"])
        restart = np.zeros(n, dtype=bool)
        restart[:1] = bool(int(record["flags"]) & 1)
        columns["number"].append(int(record["values_before"]) + index.astype(np.int64))
        columns["values"].append(values)
        columns["iq"].append(iq)
        columns["time"].append(float(record["ticks"]) / ticks_per_second + index * point_s)
        columns["position"].append(np.full(n, position, dtype=np.uint64))
        columns["index"].append(index)
        columns["restart"].append(restart)
        columns["point_s"].append(np.full(n, point_s))
        columns["center_hz"].append(np.full(n, float(record["center_hz"])))
    if not kept:
        return ZeroSpanPoints(since, since, np.zeros(0, np.float32), np.zeros(0, np.complex64), np.zeros(0),
                              np.zeros(0, np.uint64), np.zeros(0, np.uint32), np.zeros(0, bool), np.zeros(0),
                              np.zeros(0), 0)
    number = np.concatenate(columns["number"])
    keep = number >= since
    end = int(number[-1]) + 1
    first = int(number[keep][0]) if keep.any() else end
    picked = {name: np.concatenate(parts)[keep] for name, parts in columns.items() if name != "number"}
    return ZeroSpanPoints(first, end, picked["values"], picked["iq"], picked["time"], picked["position"],
                          picked["index"], picked["restart"], picked["point_s"], picked["center_hz"],
                          max(0, first - since))


def read_trigger_events(view_bytes, since=0):
    end = _u64(view_bytes, TRIGGER_EVENTS_WORD)
    first = max(since, end - LMX_SHM_TRIGGER_LOG_COUNT, 0)
    numbers = np.arange(first, end, dtype=np.uint64)
    places = (numbers % LMX_SHM_TRIGGER_LOG_COUNT).astype(np.int64)
    size = LMX_SHM_TRIGGER_LOG_COUNT * LMX_SHM_TRIGGER_LOG_STRIDE
    log = view_bytes[LMX_SHM_TRIGGER_LOG_OFFSET:LMX_SHM_TRIGGER_LOG_OFFSET + size].view(TRIGGER_EVENT_DTYPE)
    events = log[places].copy()
    # An entry is whole when its leading word, cleared while it is rewritten, still holds its number + 1.
    whole = (events["number_plus_one"] == numbers + 1) & (log["number_plus_one"][places] == numbers + 1)
    return TriggerEvents(first, end, events[whole], (first - since) + int((~whole).sum()))
