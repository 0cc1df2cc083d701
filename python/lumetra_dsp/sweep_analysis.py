"""Runs a swept scene through an engine in swept mode and collects what an analyser shows over
the whole span: the stitched live and max-hold traces (the sweep slot, every stitched point),
the persistence image and the spectrogram (a row per sweep), read back from the engine's
mapping exactly as a user interface reads them.
"""

import time

from .analysis import DRAIN_TIMEOUT_S, Analysis, Settings, _RowCollector, strongest_peaks
from .constants import TraceMode
from .engine import Engine
from .mapping import MappingReader

DISPLAY_POINTS = 1024  # at most one column a pixel in the picture, so no column is dropped


class SweepAnalysis(Analysis):
    """An Analysis of a swept scene: one stitched spectrum over the span instead of one band."""

    live_label = "live (last sweep)"

    def __init__(self, scene, statistics, **fields):
        super().__init__(**fields)
        self.scene = scene
        self.statistics = statistics

    def title(self):
        f = self.frequencies_hz
        s = self.statistics
        return (f"{self.source_name}: {f[0] / 1e6:.3f} .. {f[-1] / 1e6:.3f} MHz stitched from {s.n_steps} steps "
                f"({s.passes} passes, image rejection) at {self.sample_rate_hz / 1e6:g} MS/s\n"
                f"{f.size} points of {self.point_width_hz / 1e3:g} kHz, FFT {self.scene.fft_size}, "
                f"{s.sweeps} sweeps of {s.sweep_duration_s * 1e3:.3g} ms (stream time)")


def analyse_sweep(scene, progress=None, library=None, peaks=8):
    """Feeds every sweep of `scene` (a SweepScene) through a new engine and returns the SweepAnalysis.
    `progress(done_bytes, total_bytes)` is called after every sweep."""
    sweeps = list(scene.sweep_blocks())  # generated up front, so that the timing is the engine's
    total = sum(blocks.size for blocks in sweeps)
    with Engine(library=library) as engine:
        engine.configure_sweep(tag=1, **scene.sweep_fields(display_points=DISPLAY_POINTS))
        engine.set_traces(dict(mode=TraceMode.WRITE, detector="peak"), dict(mode=TraceMode.MAX_HOLD, detector="peak"))
        engine.start()
        with MappingReader(engine.mapping_name) as reader:
            rows = _RowCollector(reader)
            fed, started = 0, time.perf_counter()
            for blocks in sweeps:
                engine.feed(blocks)
                fed += blocks.size
                rows.collect()
                if progress:
                    progress(fed, total)
            engine.drain(DRAIN_TIMEOUT_S)
            elapsed = time.perf_counter() - started
            rows.collect()
            sweep, persistence, header = reader.newest_sweep(), reader.newest_persistence(), reader.header()
        engine.stop()
    statistics = sweep.statistics
    analysis = SweepAnalysis(
        scene, statistics, source_name=scene.name, sample_rate_hz=scene.sample_rate_hz,
        center_hz=float(sweep.frequencies_hz().mean()), settings=Settings(fft_size=scene.fft_size),
        frequencies_hz=sweep.frequencies_hz(), point_width_hz=float(sweep.header.step_hz),
        live_dbfs=sweep.data[0], max_hold_dbfs=sweep.data[1], persistence=persistence.data,
        persist_levels_dbfs=persistence.levels_dbfs(), spectrogram=rows.values(),
        row_seconds=float(statistics.sweep_duration_s), rows_lost=rows.lost, spectra=header.spectra,
        samples=fed // 2, elapsed_s=elapsed, clipped_samples=header.clipped_samples)
    analysis.peaks = strongest_peaks(analysis.frequencies_hz, analysis.max_hold_dbfs, peaks)
    return analysis
