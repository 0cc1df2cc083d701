"""Zero span and triggers for the analyser: arms them on an engine before its stream
starts, follows the zero-span ring and the trigger event log while the source is fed
(both are rings: a long source would otherwise overwrite what was not yet read), and
hands back the detected power against time with the events on it."""

from dataclasses import dataclass, field

import numpy as np

from .constants import TriggerMode, ZsDetector, enum_value

POINTS_WANTED = 4000       # zero-span points over the whole source, unless asked otherwise
SHORTEST_POINT_S = 1e-6    # the live stream's shortest point


@dataclass
class TimeDomainSettings:
    offset_hz: float                # of the zero-span frequency from the centre
    rbw_hz: float = 10e3
    point_s: float = None           # None: about POINTS_WANTED points over the source
    detector: str = "peak"
    trigger_dbfs: float = None      # None: no trigger
    trigger_kind: str = "video"     # video (on the zero-span samples) or if_power (on the raw stream)
    hysteresis_db: float = 3.0
    holdoff_s: float = 0.0

    def point_seconds(self, sample_rate_hz, duration_s):
        if self.point_s is not None:
            return self.point_s
        return max(duration_s / POINTS_WANTED, SHORTEST_POINT_S, 0.5 / sample_rate_hz)

    def describe(self, point_s):
        detector = ZsDetector(enum_value(ZsDetector, self.detector)).name.lower()
        return (f"{self.offset_hz / 1e3:+g} kHz, RBW {self.rbw_hz / 1e3:g} kHz, "
                f"{point_s * 1e3:.3g} ms points ({detector})")

    def describe_trigger(self):
        kind = TriggerMode(enum_value(TriggerMode, self.trigger_kind)).name.lower().replace("_", " ")
        holdoff = f", holdoff {self.holdoff_s:g} s" if self.holdoff_s else ""
        return f"{kind} trigger at {self.trigger_dbfs:g} dBFS ({self.hysteresis_db:g} dB hysteresis{holdoff})"


@dataclass
class TriggerMark:
    start_s: float       # stream time of the condition's first sample
    peak_dbfs: float
    kind: str


@dataclass
class TimeDomainView:
    settings: TimeDomainSettings
    point_s: float
    center_hz: float                # the zero-span frequency the mixer really uses
    time_s: np.ndarray              # stream time of each point's start
    values_db: np.ndarray
    restarts: np.ndarray            # times at which the chain restarted (gaps, skips)
    events: list = field(default_factory=list)
    points_lost: int = 0
    events_lost: int = 0


class TimeDomainCollector:
    """Arms zero span (and the trigger) on a configured `engine`, then collects from `reader`."""

    def __init__(self, engine, reader, settings, sample_rate_hz, duration_s):
        self.settings, self.rate = settings, sample_rate_hz
        self.point_s = settings.point_seconds(sample_rate_hz, duration_s)
        engine.set_zero_span(on=1, offset_hz=settings.offset_hz, rbw_hz=settings.rbw_hz, point_s=self.point_s,
                             detector=settings.detector)
        if settings.trigger_dbfs is not None:
            engine.set_trigger_ex(mode=settings.trigger_kind, level_dbfs=settings.trigger_dbfs,
                                  hysteresis_db=settings.hysteresis_db, holdoff_s=settings.holdoff_s)
        self._reader = reader
        self._next_point = reader.zero_span().end
        self._next_event = reader.trigger_events().end
        self._points, self._events = [], []
        self.points_lost = self.events_lost = 0

    def collect(self):
        points = self._reader.zero_span(since=self._next_point)
        if points.values_db.size:
            self._points.append(points)
        self.points_lost += points.lost
        self._next_point = points.end
        events = self._reader.trigger_events(since=self._next_event)
        self._events.append(events.events)
        self.events_lost += events.lost
        self._next_event = events.end

    def view(self):
        values = np.concatenate([p.values_db for p in self._points]) if self._points else np.zeros(0, np.float32)
        positions = (np.concatenate([p.positions(self.rate) for p in self._points]) if self._points
                     else np.zeros(0, np.uint64))
        restart = np.concatenate([p.restart for p in self._points]) if self._points else np.zeros(0, bool)
        time_s = positions.astype(np.float64) / self.rate
        center = float(self._points[-1].center_hz[-1]) if self._points else float("nan")
        events = np.concatenate(self._events) if self._events else np.zeros(0)
        marks = [TriggerMark(float(e["start"]) / self.rate, float(e["peak_dbfs"]),
                             TriggerMode(int(e["kind"])).name.lower().replace("_", " ")) for e in events]
        return TimeDomainView(self.settings, self.point_s, center, time_s, values, time_s[restart][1:], marks,
                              self.points_lost, self.events_lost)


def summary_lines(view):
    """The summary's lines for zero span and the trigger events."""
    s = view.settings
    finite = view.values_db[np.isfinite(view.values_db)]
    span = f"{finite.max():.1f} .. {finite.min():.1f} dBFS" if finite.size else "no points"
    lines = [f"zero span  {s.describe(view.point_s)} at {view.center_hz / 1e6:.6f} MHz: "
             f"{view.values_db.size} points, {span}"]
    if view.restarts.size:
        lines.append(f"note       zero span restarted {view.restarts.size} times (gaps or skipped input)")
    if view.points_lost:
        lines.append(f"note       {view.points_lost} zero-span points were overwritten before they were read")
    if s.trigger_dbfs is None:
        return lines
    lines.append(f"triggers   {s.describe_trigger()}: {len(view.events)} events")
    lines += [f"  {n}  {e.start_s:9.4f} s  peak {e.peak_dbfs:6.1f} dBFS  {e.kind}" for n, e in enumerate(view.events, 1)]
    if view.events_lost:
        lines.append(f"note       {view.events_lost} trigger events were overwritten before they were read")
    return lines


def draw(ax, view):
    """The zero-span panel: detected power against stream time, the trigger level and its events."""
    s = view.settings
    ax.plot(view.time_s, view.values_db, color="#2ca02c", linewidth=0.8,
            label=f"zero span {s.describe(view.point_s)}")
    for t in view.restarts:
        ax.axvline(t, color="0.5", linewidth=0.6, linestyle=":")
    if s.trigger_dbfs is not None:
        ax.axhline(s.trigger_dbfs, color="#9467bd", linewidth=0.8, linestyle="--", label=s.describe_trigger())
        if view.events:
            ax.scatter([e.start_s for e in view.events], [e.peak_dbfs for e in view.events], marker="v", s=40,
                       color="#9467bd", zorder=3, label=f"{len(view.events)} trigger events")
    finite = view.values_db[np.isfinite(view.values_db)]
    if finite.size:
        low = max(float(np.percentile(finite, 1)), -200.0)
        ax.set_ylim(low - 5.0, float(finite.max()) + 22.0)  # room for the legend above the trace
    if view.time_s.size:
        ax.set_xlim(0.0, float(view.time_s[-1]) + view.point_s)
    ax.set_title(f"Zero span at {view.center_hz / 1e6:.6f} MHz: detected power against time")
    ax.set_ylabel("power (dBFS)")
    ax.set_xlabel("time (s)")
    ax.grid(True, color="0.85", linewidth=0.6)
    ax.legend(loc="upper right", fontsize=9)
