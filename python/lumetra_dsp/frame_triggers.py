"""The mask trigger and the gate for the analyser: a mask over the shown bins (read from a
file, or "auto": the peak-held quiet spectrum plus a margin, where quiet is the built-in scene
without its burst, or a recording's first AUTO_QUIET_S) armed on
the engine with the events it logs, and the gated spectrum of the stretches after the zero-span
trigger's events, drawn beside the ungated spectrum."""

import time
from dataclasses import dataclass, field

import numpy as np

from .spectrum import power_spectrum_dbfs

AUTO_MARGIN_DB = 10.0     # the automatic mask above the quiet start's peak-held spectrum
AUTO_QUIET_S = 0.1        # how much of the source's start the automatic mask is taken from
GATE_SETTLE_S = 0.2       # the gate's publications are read once they stop changing for this long
GATE_WAIT_S = 10.0
GATE_PEAKS = 4            # peaks of the gated spectrum in the summary


class MaskError(ValueError):
    """The mask file cannot be used."""


@dataclass
class FrameTriggerSettings:
    mask: str = None          # a file of one level per shown bin, "auto", or None
    gate: tuple = None        # (delay_s, length_s), or None

    def describe_mask(self):
        source = f"{AUTO_MARGIN_DB:g} dB over the quiet spectrum" if self.mask == "auto" else self.mask
        return f"mask trigger ({source})"


@dataclass
class FrameTriggerView:
    settings: FrameTriggerSettings
    mask_hz: np.ndarray = None        # centre of every shown bin
    mask_dbfs: np.ndarray = None
    events: list = field(default_factory=list)   # stream times of the mask events (s)
    gate_hz: np.ndarray = None
    gate_dbfs: np.ndarray = None
    gate_stretches: int = 0
    gate_dropped: int = 0
    gate_rbw_hz: float = 0.0


def quiet_mask(source, config):
    """The peak-held quiet spectrum (the scene without its burst, or a recording's first
    AUTO_QUIET_S, at least one frame), plus the margin."""
    n = config.fft_size
    if hasattr(source, "quiet"):
        source = source.quiet()
        wanted = source.n_samples
    else:
        wanted = max(n, int(AUTO_QUIET_S * source.sample_rate_hz))
    start = np.concatenate(list(_first_bytes(source, 2 * wanted)))
    frames = [power_spectrum_dbfs(start[2 * k:2 * (k + n)], window=config.window, kaiser_beta=config.kaiser_beta)
              for k in range(0, start.size // 2 - n + 1, n)]
    return np.max(frames, axis=0)[config.bin_lo:config.bin_hi] + AUTO_MARGIN_DB


def _first_bytes(source, count):
    for piece in source.pieces(1 << 20):
        if count <= 0:
            return
        yield piece[:count]
        count -= piece.size


def mask_levels(settings, source, config):
    if settings.mask == "auto":
        return quiet_mask(source, config)
    try:
        levels = np.loadtxt(settings.mask, dtype=np.float32, ndmin=1)
    except (OSError, ValueError) as error:
        raise MaskError(f"mask file {settings.mask}: {error}") from None
    shown = config.bin_hi - config.bin_lo
    if levels.size != shown:
        raise MaskError(f"mask file {settings.mask}: {levels.size} levels, but the spectrum shows {shown} bins "
                        f"(one level per bin, in dBFS)")
    return levels


class FrameTriggerCollector:
    """Arms the mask (before the stream starts) and the gate (once it runs) on `engine`."""

    def __init__(self, engine, reader, settings, source, config):
        self.settings, self._engine, self._reader = settings, engine, reader
        self.rate, self.config = source.sample_rate_hz, config
        self.mask = None
        if settings.mask is not None:
            self.mask = mask_levels(settings, source, config)
            engine.set_trigger_ex(mode="mask", level_dbfs=0.0, hysteresis_db=3.0)
            engine.set_trigger_mask(self.mask)
        self._next_event = reader.trigger_events().end
        self._events = []

    def started(self):
        if self.settings.gate is not None:
            delay_s, length_s = self.settings.gate
            self._engine.set_gate(on=1, delay_s=delay_s, length_s=length_s, avg_count=100000, window="hann")

    def collect(self):
        if self.settings.gate is not None:
            # The gate reads its stretches behind the consumer, from a ring of a few seconds: fed
            # faster than real time, the trigger's events would otherwise come after their input
            # was overwritten.
            self._engine.drain()
        events = self._reader.trigger_events(since=self._next_event)
        self._events += [float(e["start"]) / self.rate for e in events.events if int(e["kind"]) == 4]
        self._next_event = events.end

    def _gated(self):
        """The gate's last publication, once the gate has caught up with the log."""
        deadline, last, steady_since = time.monotonic() + GATE_WAIT_S, None, time.monotonic()
        while time.monotonic() < deadline:
            gated = self._reader.newest_gate_spectrum()
            count = None if gated is None else gated.header.spectra
            if count != last:
                last, steady_since = count, time.monotonic()
            elif time.monotonic() - steady_since > GATE_SETTLE_S:
                break
            time.sleep(0.02)
        return self._reader.newest_gate_spectrum()

    def view(self):
        c = self.config
        view = FrameTriggerView(self.settings, events=self._events)
        if self.mask is not None:
            width = c.sample_rate_hz / c.fft_size
            view.mask_hz = c.center_hz + (np.arange(c.bin_lo, c.bin_hi) - c.fft_size // 2) * width
            view.mask_dbfs = self.mask
        if self.settings.gate is not None:
            gated = self._gated()
            view.gate_dropped = int(self._reader.header().gate_dropped)
            if gated is not None:
                view.gate_hz, view.gate_dbfs = gated.frequencies_hz(), gated.data
                view.gate_stretches = int(gated.header.spectra)
                view.gate_rbw_hz = float(gated.statistics.rbw_hz)
        return view


def summary_lines(view):
    lines = []
    s = view.settings
    if view.mask_dbfs is not None:
        times = ", ".join(f"{t:.3f} s" for t in view.events[:8]) + (" ..." if len(view.events) > 8 else "")
        lines.append(f"mask       {s.describe_mask()}: {len(view.events)} events" + (f" at {times}" if times else ""))
    if s.gate is not None:
        delay_s, length_s = s.gate
        lines.append(f"gate       {delay_s * 1e3:g} ms after each event for {length_s * 1e3:g} ms: "
                     f"{view.gate_stretches} stretches averaged, {view.gate_dropped} dropped, "
                     f"RBW {view.gate_rbw_hz / 1e3:.3g} kHz")
        if view.gate_dbfs is not None and view.gate_dbfs.size:
            from .analysis import strongest_peaks
            peaks = strongest_peaks(view.gate_hz, view.gate_dbfs, GATE_PEAKS)
            lines += [f"  {n}  {p.frequency_hz / 1e6:12.6f} MHz  {p.level_dbfs:7.1f} dBFS  gated"
                      for n, p in enumerate(peaks, 1)]
    return lines


def draw_mask(ax, view, analysis):
    """The mask over the spectrum panel, with the display points where the max hold went over
    the highest mask level among their bins: the trigger points."""
    mhz = view.mask_hz / 1e6
    ax.plot(mhz, view.mask_dbfs, color="#ff7f0e", linewidth=0.8, label=f"{view.settings.describe_mask()}, "
            f"{len(view.events)} events")
    lower_edges = analysis.frequencies_hz - analysis.point_width_hz / 2
    first_bins = np.clip(np.searchsorted(view.mask_hz, lower_edges), 0, view.mask_hz.size - 1)
    point_mask = np.maximum.reduceat(view.mask_dbfs, first_bins)
    over = analysis.max_hold_dbfs > point_mask
    if over.any():
        ax.scatter(analysis.frequencies_hz[over] / 1e6, analysis.max_hold_dbfs[over], marker="x", s=24,
                   color="#ff7f0e", zorder=3, label="trigger points: max hold over the mask")
    ax.legend(loc="upper right", fontsize=9)


def draw_gate(ax, view, analysis):
    """The gated spectrum beside the ungated live trace."""
    ax.plot(analysis.frequencies_hz / 1e6, analysis.live_dbfs, color="0.6", linewidth=0.8, label="ungated (live)")
    if view.gate_dbfs is not None:
        delay_s, length_s = view.settings.gate
        ax.plot(view.gate_hz / 1e6, view.gate_dbfs, color="#8c564b", linewidth=0.9,
                label=f"gated: {length_s * 1e3:g} ms from {delay_s * 1e3:g} ms after each event, "
                      f"{view.gate_stretches} stretches")
        finite = view.gate_dbfs[np.isfinite(view.gate_dbfs)]
        if finite.size:
            ax.set_ylim(float(np.percentile(finite, 5)) - 10.0, float(finite.max()) + 15.0)
    half = analysis.point_width_hz / 2e6
    ax.set_xlim(analysis.frequencies_hz[0] / 1e6 - half, analysis.frequencies_hz[-1] / 1e6 + half)
    ax.set_title("Gated spectrum (after each trigger event) and the ungated one")
    ax.set_ylabel("level (dBFS)")
    ax.set_xlabel("frequency (MHz)")
    ax.grid(True, color="0.85", linewidth=0.6)
    ax.legend(loc="upper right", fontsize=9)
