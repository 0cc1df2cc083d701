"""The zero-span panel and its trigger: the settings the page may change, and the feeds that
follow the mapping's zero-span ring and trigger event log.

Controls (registered in controls.OPS; refused ones change nothing):

    {"op": "zero_span", "fields": {"on": true, "offset_hz": 500e3, "rbw_hz": 10e3, "point_s": 1e-3,
                                   "detector": "peak"}}            # peak, average, sample
    {"op": "trigger", "fields": {"kind": "video", "level_dbfs": -30, "hysteresis_db": 3,
                                 "holdoff_s": 0, "slope": "rising"}}   # kind: off, video, if_power

Zero-span frames (kind 4, frames.py's head; start_hz: the zero-span frequency, step_hz: the
point length in seconds, count: the number of the first point, published_ms: wall time of
the last point), then n_points f64 times (performance-counter seconds, the clock of the
engine's time stamps), n_points f32 detected powers (dBFS) and n_points u8 restart marks.
Trigger events go as JSON: {"type": "trigger_events", "events": [...], "lost": n}; points
overwritten before they were read as {"type": "zero_span_lost", "lost": n} (totals).
"""

import time
from dataclasses import dataclass

import numpy as np

from ..constants import Slope, TriggerMode, ZsDetector
from . import frames
from .control_fields import changed_fields

ZERO_SPAN = 4
ZS_EVERY_S = 1.0 / 60.0     # how often the ring is read: twice per paint at 30 Hz
HISTORY_S = 10.0            # zero span kept for a page that connects later
EVENTS_KEPT = 50


@dataclass(frozen=True)
class PanelSetting:
    """One control op: its fields with their types, the enum behind each named field, the
    starting values and the engine call that puts them in force."""

    op: str
    kinds: dict
    enums: dict
    defaults: dict
    apply: object

    def handle(self, controls, control):
        fields = changed_fields(self.op, control, self.kinds, controls.panels[self.op], self.enums)
        self.apply(controls.engine, fields)
        controls.panels[self.op] = fields


def _set_zero_span(engine, s):
    engine.set_zero_span(on=int(s["on"]), offset_hz=s["offset_hz"], rbw_hz=s["rbw_hz"], point_s=s["point_s"],
                         detector=s["detector"])


def _set_trigger(engine, s):
    engine.set_trigger_ex(mode=s["kind"], level_dbfs=s["level_dbfs"], hysteresis_db=s["hysteresis_db"],
                          holdoff_s=s["holdoff_s"], slope=s["slope"])


PANEL_SETTINGS = (
    PanelSetting("zero_span", {"on": bool, "offset_hz": float, "rbw_hz": float, "point_s": float, "detector": str},
                 {"detector": ZsDetector},
                 {"on": False, "offset_hz": 500e3, "rbw_hz": 10e3, "point_s": 1e-3, "detector": "peak"},
                 _set_zero_span),
    PanelSetting("trigger", {"kind": str, "level_dbfs": float, "hysteresis_db": float, "holdoff_s": float,
                             "slope": str},
                 {"kind": TriggerMode, "slope": Slope},
                 {"kind": "off", "level_dbfs": -30.0, "hysteresis_db": 3.0, "holdoff_s": 0.0, "slope": "rising"},
                 _set_trigger),
)


def _wall_ms(counter_s):
    """Wall-clock ms of a performance-counter time in seconds."""
    return time.time() * 1000.0 - (time.perf_counter() - counter_s) * 1000.0


def zero_span_frame(points):
    values = np.ascontiguousarray(points.values_db, dtype="<f4")
    n = values.size
    published_ms = _wall_ms(float(points.time_s[-1])) if n else 0.0
    head = frames.HEAD.pack(ZERO_SPAN, n, 1, int(points.restart.any()), float(points.center_hz[-1]),
                            float(points.point_s[-1]), 0.0, float(points.first), published_ms, 0.0)
    return bytearray(head + np.ascontiguousarray(points.time_s, dtype="<f8").tobytes() + values.tobytes()
                     + points.restart.astype(np.uint8).tobytes())


class ZeroSpanFeed:
    """New zero-span points every ZS_EVERY_S, as frames; the last HISTORY_S of them are kept."""

    def __init__(self):
        self.next = None
        self.lost = 0
        self.recent = ()          # (time of the last point, frame), replaced whole: read from another thread
        self.read_at = 0.0

    def poll(self, reader, header):
        now = time.monotonic()
        if header.zs_points == self.next or now - self.read_at < ZS_EVERY_S:
            return []
        self.read_at = now
        points = reader.zero_span(since=self.next or 0)
        lost = points.lost if self.next is not None else 0
        self.lost += lost
        self.next = points.end
        batch = [("zero_span_lost", {"lost": self.lost})] if lost else []
        if points.values_db.size:
            frame = zero_span_frame(points)
            newest = float(points.time_s[-1])
            self.recent = tuple(item for item in self.recent if item[0] > newest - HISTORY_S) + ((newest, frame),)
            batch.append(("zero_span", frame))
        return batch

    def history(self):
        return [("zero_span", frame) for _, frame in self.recent]


def event_message(event, ticks_per_second):
    return {"number": int(event["number_plus_one"]) - 1, "start": int(event["start"]), "end": int(event["end"]),
            "time_s": int(event["ticks"]) / ticks_per_second if ticks_per_second else 0.0,
            "wall_ms": frames.wall_ms_of_ticks(int(event["ticks"]), ticks_per_second),
            "kind": TriggerMode(int(event["kind"])).name.lower(), "peak_dbfs": _finite(float(event["peak_dbfs"])),
            "duration_s": float(event["duration_s"])}


def _finite(value):
    return value if np.isfinite(value) else None


class TriggerFeed:
    """New trigger events as they are logged; the last EVENTS_KEPT are kept."""

    def __init__(self):
        self.next = None
        self.lost = 0
        self.recent = ()

    def poll(self, reader, header):
        if header.trigger_events == self.next:
            return []
        read = reader.trigger_events(since=self.next if self.next is not None
                                     else max(0, header.trigger_events - EVENTS_KEPT))
        self.lost += read.lost if self.next is not None else 0
        self.next = read.end
        events = [event_message(e, header.ticks_per_second) for e in read.events]
        self.recent = (self.recent + tuple(events))[-EVENTS_KEPT:]
        return [("trigger_events", {"events": events, "lost": self.lost})] if events or read.lost else []

    def history(self):
        return [("text", {"type": "trigger_events", "events": list(self.recent), "lost": self.lost})]


FEEDS = (ZeroSpanFeed, TriggerFeed)
