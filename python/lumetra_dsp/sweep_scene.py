"""A synthetic swept scene: a receiver that retunes through the steps of a wide span and tags
every block with its step, as the swept mode expects (0x7F 0x7F, the step's header value as a
little-endian u64, the rest of the header zero, then int8 I/Q).

The span is swept in two passes whose local oscillators sit half a step apart (image
rejection). The scene holds steady tones in several steps, a wideband signal straddling the
edge between two steps' kept sub-bands, a burst that is on in some sweeps only, and a spur that
appears only in pass A's blocks (an image of the receiver's own), which image rejection removes.
Each step's blocks are received with a known gain error that the plan's level correction takes
out again. Levels are dBFS of a complex tone (int8 +-128 reads 0 dBFS); the scene is the same on
every run (seeded noise).
"""

import math
from dataclasses import dataclass, field

import numpy as np

BLOCK_MARK = 0x7F


@dataclass(frozen=True)
class SweptTone:
    rf_hz: float
    level_dbfs: float
    width_hz: float = 0.0       # > 0: a band of tones this wide (a wideband signal)
    passes: tuple = (0, 1)      # the passes whose blocks carry it
    sweeps: tuple = None        # the sweeps in which it is on (None: all)


@dataclass(frozen=True)
class SweepScene:
    sample_rate_hz: float = 2.4e6
    fft_size: int = 4096
    header_bytes: int = 16
    steps_per_pass: int = 24
    first_rf_hz: float = 430e6
    clean_inner_hz: float = 100e3
    clean_outer_hz: float = 1.0e6
    points_step_hz: float = 1e3
    sweeps: int = 24
    noise_dbfs: float = -45.0
    seed: int = 7
    signals: tuple = field(default_factory=lambda: (
        SweptTone(433.92e6, -18.0),
        SweptTone(437.30e6, -30.0),
        SweptTone(441.05e6, -24.0, sweeps=tuple(range(8, 16))),
        SweptTone(446.60e6, -40.0),
        SweptTone(449.25e6, -22.0),
        SweptTone(435.50e6, -34.0, width_hz=240e3),          # straddles the edge of step 6's upper band
        SweptTone(443.80e6, -28.0, passes=(0,)),              # only in pass A: removed by image rejection
    ))

    name = "built-in swept scene"

    @property
    def step_hz(self):
        """Spacing of one pass's steps: the kept sub-bands of neighbours overlap and cover each centre."""
        return self.clean_outer_hz - self.clean_inner_hz

    @property
    def n_steps(self):
        return 2 * self.steps_per_pass

    @property
    def block_bytes(self):
        return self.header_bytes + 2 * self.fft_size

    def step_rf_hz(self):
        """Pass A's steps, then pass B's, half a step higher."""
        a = self.first_rf_hz + self.step_hz * np.arange(self.steps_per_pass)
        return np.concatenate([a, a + self.step_hz / 2])

    def step_pass(self):
        return np.repeat(np.array([0, 1], dtype=np.uint8), self.steps_per_pass)

    def step_gain_db(self):
        """The receiver's gain error per step, which the plan's step_level_db corrects."""
        return 3.0 * np.sin(np.arange(self.n_steps) * 0.7)

    def step_header_hz(self):
        return np.round(self.step_rf_hz()).astype(np.uint64) + self.step_pass().astype(np.uint64)

    @property
    def points_start_hz(self):
        return self.first_rf_hz - self.clean_outer_hz + self.points_step_hz

    @property
    def n_points(self):
        span = self.step_rf_hz()[-1] + self.clean_outer_hz - self.points_start_hz
        return int(span // self.points_step_hz)

    def sweep_fields(self, display_points=2048, detector="peak", publish_hz=30):
        """Keyword arguments for Engine.configure_sweep."""
        return dict(
            step_header_hz=self.step_header_hz(), step_rf_hz=self.step_rf_hz(), step_pass=self.step_pass(),
            step_level_db=-self.step_gain_db(), sample_rate_hz=self.sample_rate_hz,
            clean_inner_hz=self.clean_inner_hz, clean_outer_hz=self.clean_outer_hz, fft_size=self.fft_size,
            window="blackman_harris", n_points=self.n_points, points_start_hz=self.points_start_hz,
            points_step_hz=self.points_step_hz, detector=detector, image_reject=1,
            block_bytes=self.block_bytes, header_bytes=self.header_bytes, display_points=display_points,
            publish_hz=publish_hz, persist_top_dbfs=0.0, persist_range_db=100.0, persist_decay_s=0.0,
            spectro_row_s=0.0)

    def describe(self):
        rf = self.step_rf_hz()
        lines = [f"{self.n_steps} steps in two passes, {rf.min() / 1e6:.3f} .. {rf.max() / 1e6:.3f} MHz, "
                 f"{self.n_points} points of {self.points_step_hz / 1e3:g} kHz, {self.sweeps} sweeps"]
        for s in self.signals:
            kind = f"band {s.width_hz / 1e3:g} kHz" if s.width_hz else "tone"
            notes = [] if s.passes == (0, 1) else ["pass A only"]
            if s.sweeps is not None:
                notes.append(f"sweeps {s.sweeps[0]}..{s.sweeps[-1]}")
            extra = f" ({', '.join(notes)})" if notes else ""
            lines.append(f"{kind} {s.rf_hz / 1e6:.3f} MHz {s.level_dbfs:g} dBFS{extra}")
        return lines

    def _components(self):
        """(rf, amplitude, passes, sweeps) of every tone; a band is 25 tones of equal share."""
        for s in self.signals:
            if s.width_hz:
                count = 25
                for f in s.rf_hz + np.linspace(-s.width_hz / 2, s.width_hz / 2, count):
                    yield f, 10 ** (s.level_dbfs / 20) / math.sqrt(count), s.passes, s.sweeps
            else:
                yield s.rf_hz, 10 ** (s.level_dbfs / 20), s.passes, s.sweeps

    def block(self, sweep, step, rng):
        """One block of `step` in sweep number `sweep`, as bytes."""
        rf, passes = self.step_rf_hz()[step], self.step_pass()[step]
        n = (self.block_bytes - self.header_bytes) // 2
        t = (sweep * self.n_steps + step) * n + np.arange(n)
        x = np.zeros(n, dtype=np.complex128)
        for f, amplitude, on_passes, on_sweeps in self._components():
            offset = f - rf
            if abs(offset) >= self.sample_rate_hz / 2 or passes not in on_passes:
                continue
            if on_sweeps is not None and sweep not in on_sweeps:
                continue
            x += amplitude * np.exp(1j * (2 * np.pi * offset / self.sample_rate_hz * t + 1.3 * f / 1e6))
        x *= 10 ** (self.step_gain_db()[step] / 20)
        sigma = 10 ** (self.noise_dbfs / 20) / math.sqrt(2)
        x += sigma * (rng.standard_normal(n) + 1j * rng.standard_normal(n))
        iq = np.empty(2 * n, dtype=np.int8)
        iq[0::2] = np.clip(np.round(x.real * 128), -128, 127)
        iq[1::2] = np.clip(np.round(x.imag * 128), -128, 127)
        header = np.zeros(self.header_bytes, dtype=np.uint8)
        header[0] = header[1] = BLOCK_MARK
        header[2:10] = np.frombuffer(int(self.step_header_hz()[step]).to_bytes(8, "little"), dtype=np.uint8)
        return np.concatenate([header, iq.view(np.uint8)]).view(np.int8)

    def sweep_blocks(self):
        """Every sweep's blocks in order, one int8 array per sweep."""
        rng = np.random.default_rng(self.seed)
        for sweep in range(self.sweeps):
            yield np.concatenate([self.block(sweep, step, rng) for step in range(self.n_steps)])
