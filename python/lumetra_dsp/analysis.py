"""Runs a recording (or the synthetic scene) through an engine and collects what an analyser
shows: the live and max-hold traces, the persistence image and the spectrogram, read back
from the engine's mapping exactly as a user interface reads them.

A source is anything with `sample_rate_hz`, `center_hz`, `n_bytes`, `name` and
`pieces(piece_bytes)` yielding int8 I/Q: a `recordings.Recording` or a rendered `scene.Scene`.
"""

import queue
import threading
import time
from dataclasses import dataclass, field

import numpy as np

from .config import make_config
from .constants import DcMode, Detector, IqMode, TraceMode, Window, enum_value
from .engine import Engine
from .frame_triggers import FrameTriggerCollector
from .listening import ChannelCollector
from .mapping import MappingReader
from .sigmf import sigmf_paths
from .time_domain import TimeDomainCollector

PIECE_BYTES = 1 << 20
ROWS_WANTED = 400             # spectrogram rows over the whole source, unless asked otherwise
PERSIST_TOP_DBFS = 0.0
PERSIST_RANGE_DB = 130.0      # down to below the noise floor of a 65536-point FFT of 8-bit samples
PEAK_PROMINENCE_DB = 10.0     # how far a peak must stand above the valleys that part it from higher ones
DRAIN_TIMEOUT_S = 60.0


class AnalysisError(ValueError):
    """The source cannot be analysed with these settings (too short, no spectrum published)."""


@dataclass
class Settings:
    fft_size: int = 4096
    overlap_percent: int = 50
    window: str = "blackman_harris"
    kaiser_beta: float = 9.0
    display_points: int = 1024
    detector: str = "peak"
    publish_hz: int = 30
    fft_threads: int = 2
    row_seconds: float = None  # None: about ROWS_WANTED rows over the source
    peaks: int = 10  # the scene's tones, burst, FM carrier, stations and the broadcast station's two humps
    time_domain: object = None  # a time_domain.TimeDomainSettings: zero span (and a trigger) too
    zoom_log2: int = 0         # the span is rate / 2^zoom_log2 around zoom_offset_hz
    zoom_offset_hz: float = 0.0
    dc_mode: str = "off"
    dc_tau_s: float = 0.05     # tracked DC (and the means adaptive I/Q needs)
    iq_mode: str = "off"
    iq_gain: float = 1.0       # fixed I/Q correction
    iq_phase_rad: float = 0.0
    iq_tau_s: float = 0.1      # adaptive I/Q correction
    frame_triggers: object = None  # a frame_triggers.FrameTriggerSettings: a mask trigger or the gate

    def hop(self):
        """Samples from one frame to the next, as the engine steps (zoomed samples with a zoom)."""
        hop = (100 - self.overlap_percent) * self.fft_size // 100
        return hop if hop >= 2 else 1

    def input_hop(self):
        """Input samples from one frame to the next."""
        return self.hop() << self.zoom_log2

    def corrections(self):
        return dict(dc_mode=self.dc_mode, dc_tau_s=self.dc_tau_s, iq_mode=self.iq_mode, iq_gain=self.iq_gain,
                    iq_phase_rad=self.iq_phase_rad, iq_tau_s=self.iq_tau_s)

    def describe(self):
        window = Window(enum_value(Window, self.window))
        name = window.name.replace("_", "-").title()
        if window == Window.KAISER:
            name += f" (beta {self.kaiser_beta:g})"
        detector = Detector(enum_value(Detector, self.detector)).name.lower()
        text = (f"FFT {self.fft_size}, {name}, {self.overlap_percent} % overlap, {self.display_points} points, "
                f"{detector} detector, {self.publish_hz} Hz")
        if self.zoom_log2:
            text += f", zoom x{1 << self.zoom_log2} at {self.zoom_offset_hz / 1e3:+g} kHz"
        dc = DcMode(enum_value(DcMode, self.dc_mode))
        iq = IqMode(enum_value(IqMode, self.iq_mode))
        if dc != DcMode.OFF:
            text += f", DC {dc.name.lower()}"
        if iq == IqMode.FIXED:
            text += f", I/Q fixed {self.iq_gain:g}/{self.iq_phase_rad:g} rad"
        elif iq == IqMode.ADAPTIVE:
            text += f", I/Q adaptive ({self.iq_tau_s:g} s)"
        return text


@dataclass
class Peak:
    frequency_hz: float
    level_dbfs: float


@dataclass
class Analysis:
    source_name: str
    sample_rate_hz: float
    center_hz: float
    settings: Settings
    frequencies_hz: np.ndarray    # centre of every display point
    point_width_hz: float
    live_dbfs: np.ndarray
    max_hold_dbfs: np.ndarray
    persistence: np.ndarray       # (points, 512) hit counts, level 0 at PERSIST_TOP_DBFS
    persist_levels_dbfs: np.ndarray
    spectrogram: np.ndarray       # (rows, points) dB, oldest row first
    row_seconds: float            # stream time per spectrogram row
    rows_lost: int                # rows overwritten in the ring before they were read
    spectra: int
    samples: int
    elapsed_s: float
    clipped_samples: int          # samples at full scale
    frontend: dict = None         # the engine's DC and I/Q correction state at the end
    peaks: list = field(default_factory=list)
    recording: tuple = None       # (data path, metadata path) when the stream was recorded
    time_domain: object = None    # a time_domain.TimeDomainView when zero span was asked for
    listening: object = None      # listening.Listening when a channel was set
    frame_triggers: object = None  # a frame_triggers.FrameTriggerView with a mask or the gate

    live_label = "live (last display period)"

    def title(self):
        """The picture's heading: the source, its rate and centre, and the settings."""
        return (f"{self.source_name}\n{self.sample_rate_hz / 1e6:g} MS/s at {self.center_hz / 1e6:.6g} MHz, "
                f"{self.duration_s:.3g} s; {self.settings.describe()}")

    @property
    def samples_per_second(self):
        return self.samples / self.elapsed_s if self.elapsed_s > 0 else float("inf")

    @property
    def duration_s(self):
        return self.samples / self.sample_rate_hz


def configuration(settings, sample_rate_hz, center_hz, duration_s):
    """The engine configuration that analyse() uses for a source of this rate, centre and length."""
    frame_s = settings.input_hop() / sample_rate_hz
    row_s = settings.row_seconds or max(duration_s / ROWS_WANTED, frame_s)
    return make_config(
        fft_size=settings.fft_size, sample_rate_hz=sample_rate_hz, center_hz=center_hz,
        overlap_percent=settings.overlap_percent, window=settings.window, kaiser_beta=settings.kaiser_beta,
        display_points=settings.display_points, detector=settings.detector, publish_hz=settings.publish_hz,
        fft_threads=settings.fft_threads, persist_top_dbfs=PERSIST_TOP_DBFS, persist_range_db=PERSIST_RANGE_DB,
        persist_decay_s=0.0, spectro_row_s=row_s, zoom_log2=settings.zoom_log2,
        zoom_offset_hz=settings.zoom_offset_hz, **settings.corrections())


def analyse(source, settings=None, progress=None, library=None, record_path=None, channel=None):
    """Feeds `source` through a new engine and returns the Analysis. `progress(done_bytes,
    total_bytes)` is called after every piece. With `record_path`, the engine also records the
    stream into its SigMF pair (record_path.sigmf-data and .sigmf-meta). `channel`
    (listening.ChannelSettings) sets channel 0 and what to listen to; its blocks and audio become
    the Analysis' `listening`."""
    settings = settings or Settings()
    frame_samples = settings.fft_size << settings.zoom_log2
    if source.n_bytes // 2 < frame_samples:
        raise AnalysisError(f"{source.name}: {source.n_bytes // 2} samples, fewer than one FFT frame "
                            f"({frame_samples} input samples)")
    config = configuration(settings, source.sample_rate_hz, source.center_hz,
                           source.n_bytes / 2 / source.sample_rate_hz)
    with Engine(library=library) as engine:
        engine.configure(config, tag=1)
        engine.set_traces(dict(mode=TraceMode.WRITE, detector=settings.detector),
                          dict(mode=TraceMode.MAX_HOLD, detector=settings.detector))
        recording = sigmf_paths(record_path) if record_path is not None else None
        if channel is not None:
            channel.apply(engine, source.sample_rate_hz)
        with MappingReader(engine.mapping_name) as reader:
            time_domain = settings.time_domain and TimeDomainCollector(
                engine, reader, settings.time_domain, source.sample_rate_hz, source.n_bytes / 2 / source.sample_rate_hz)
            frame_triggers = settings.frame_triggers and FrameTriggerCollector(
                engine, reader, settings.frame_triggers, source, config)
            engine.start()
            if frame_triggers:
                frame_triggers.started()
            if recording:
                engine.record_start(recording[0])
            rows = _RowCollector(reader)
            listener = ChannelCollector(reader, channel, source.sample_rate_hz) if channel is not None else None
            fed, started = 0, time.perf_counter()
            for piece in _read_ahead(source.pieces(PIECE_BYTES)):
                engine.feed(piece)
                fed += piece.size
                rows.collect()
                if time_domain:
                    time_domain.collect()
                if listener:
                    listener.catch_up(fed // 2)
                if frame_triggers:
                    frame_triggers.collect()
                if progress:
                    progress(fed, source.n_bytes)
            engine.drain(DRAIN_TIMEOUT_S)
            if listener:
                listener.finish()
            elapsed = time.perf_counter() - started
            rows.collect()
            if time_domain:
                time_domain.collect()
            if frame_triggers:
                frame_triggers.collect()
            frame_view = frame_triggers.view() if frame_triggers else None
            trace, persistence, header = reader.newest_trace(), reader.newest_persistence(), reader.header()
        frontend = engine.frontend_state().as_dict()
        engine.stop()
        if recording:
            engine.wait_recording()
            engine.write_sigmf_meta(recording[0])
    if trace is None or persistence is None:
        raise AnalysisError(f"{source.name}: the engine published no spectrum")
    frame_s = settings.input_hop() / source.sample_rate_hz
    frames_per_row = max(1, int(config.spectro_row_s / frame_s + 0.5))  # as the engine rounds
    analysis = Analysis(
        source_name=source.name, sample_rate_hz=source.sample_rate_hz, center_hz=source.center_hz,
        settings=settings, frequencies_hz=trace.frequencies_hz(), point_width_hz=float(trace.header.step_hz),
        live_dbfs=trace.data[0], max_hold_dbfs=trace.data[1], persistence=persistence.data,
        persist_levels_dbfs=persistence.levels_dbfs(), spectrogram=rows.values(),
        row_seconds=frames_per_row * frame_s, rows_lost=rows.lost, spectra=header.spectra, samples=fed // 2,
        elapsed_s=elapsed, clipped_samples=header.clipped_samples, frontend=frontend, recording=recording,
        time_domain=time_domain.view() if time_domain else None,
        frame_triggers=frame_view)
    analysis.peaks = strongest_peaks(analysis.frequencies_hz, analysis.max_hold_dbfs, settings.peaks)
    analysis.listening = listener.result() if listener else None
    return analysis


class _RowCollector:
    """Reads the spectrogram ring as it fills, so that sources longer than the ring lose nothing."""

    def __init__(self, reader):
        self._reader = reader
        self._next = reader.spectrogram_row_count()
        self._blocks = []
        self.lost = 0

    def collect(self):
        rows = self._reader.spectrogram_rows(since=self._next)
        if rows.values.size:
            self._blocks.append(rows.values)
        self.lost += rows.lost
        self._next = rows.end

    def values(self):
        if not self._blocks:
            return np.empty((0, 0), dtype=np.float32)
        width = max(block.shape[1] for block in self._blocks)
        padded = [np.pad(block, ((0, 0), (0, width - block.shape[1])), constant_values=np.nan)
                  for block in self._blocks]
        return np.concatenate(padded)


def _read_ahead(pieces, depth=4):
    """Yields `pieces` produced on a thread of their own, so that reading a file overlaps feeding."""
    slots, stop, end = queue.Queue(depth), threading.Event(), object()

    def offer(item):
        """Queues the item; False once the consumer has gone."""
        while not stop.is_set():
            try:
                slots.put(item, timeout=0.1)
                return True
            except queue.Full:
                pass
        return False

    def produce():
        try:
            if all(offer(piece) for piece in pieces):
                offer(end)
        except BaseException as error:  # handed to the consumer, raised there
            offer(error)

    producer = threading.Thread(target=produce, name="lumetra-read-ahead", daemon=True)
    producer.start()
    try:
        while (item := slots.get()) is not end:
            if isinstance(item, BaseException):
                raise item
            yield item
    finally:
        stop.set()
        producer.join()


def strongest_peaks(frequencies_hz, levels_dbfs, count, prominence_db=PEAK_PROMINENCE_DB, separation=1 / 32):
    """Up to `count` peaks of a trace, strongest first: local maxima (the left end of a flat top)
    that stand at least `prominence_db` above the higher of the two valleys parting them from
    higher ground, and lie at least `separation` of the span from every stronger peak listed
    (so that one wide signal, a broadcast station say, is listed once)."""
    levels = np.where(np.isfinite(levels_dbfs), levels_dbfs, -np.inf)
    n = levels.size
    apart_hz = separation * (float(frequencies_hz[-1]) - float(frequencies_hz[0])) if n else 0.0
    peaks = []
    for i in np.argsort(levels)[::-1]:
        if len(peaks) == count or not np.isfinite(levels[i]):
            break
        left_ok = i == 0 or levels[i] > levels[i - 1]
        right_ok = i == n - 1 or levels[i] >= levels[i + 1]
        near = any(abs(p.frequency_hz - frequencies_hz[i]) < apart_hz for p in peaks)
        if left_ok and right_ok and not near and _prominence(levels, i) >= prominence_db:
            peaks.append(Peak(float(frequencies_hz[i]), float(levels[i])))
    return peaks


def _prominence(levels, i):
    """Height of point i above the higher of its two key valleys: on each side, the lowest
    point before the trace rises above point i (a side with no points does not count)."""
    def valley(side):
        higher = np.nonzero(side > levels[i])[0]
        stretch = side[:higher[0]] if higher.size else side
        return stretch.min() if stretch.size else -np.inf
    return levels[i] - max(valley(levels[:i][::-1]), valley(levels[i + 1:]))
