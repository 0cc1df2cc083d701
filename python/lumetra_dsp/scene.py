"""A synthetic radio scene for trying the analyser without a receiver: steady tones at
different levels, a frequency-modulated carrier, a tone burst that comes and goes, two
stations to listen to (narrow-band FM and AM, each carrying one known audio tone), a broadcast FM
station (stereo, a different tone left and right, pilot and RDS with PI, PS and radio text), and
noise, quantised to int8 I/Q as an 8-bit receiver delivers it.

Levels are in dBFS of a complex tone: amplitude 1 (int8 +-128) reads 0 dBFS.
The scene is the same on every run (seeded noise) and is generated piece by piece,
so a long scene needs no more memory than a short one.
"""

import math
from dataclasses import dataclass, field, replace

import numpy as np

from .fm_broadcast import BroadcastStation


@dataclass(frozen=True)
class Tone:
    offset_hz: float
    level_dbfs: float


@dataclass(frozen=True)
class FmCarrier:
    offset_hz: float
    level_dbfs: float
    # (peak deviation Hz, modulating frequency Hz) of each sinusoidal modulation
    modulation: tuple = ((30e3, 0.75), (8e3, 2e3))


@dataclass(frozen=True)
class Burst:
    offset_hz: float
    level_dbfs: float
    period_s: float
    on_s: float
    first_s: float        # start of the first burst
    ramp_s: float = 2e-3  # raised-cosine rise and fall


@dataclass(frozen=True)
class Impairment:
    """A direct-conversion receiver's imperfections: the local oscillator's leak (a DC offset
    on I and Q, full-scale units) and an I/Q imbalance, Q = gain * (cos(phase) Q0 + sin(phase) I0),
    which mirrors every signal to the other side of the centre."""
    dc_i: float = 0.03
    dc_q: float = -0.02
    gain: float = 1.12
    phase_rad: float = 0.08

    def image_dbc(self):
        """Level of a signal's mirror image relative to the signal."""
        r, c = self.gain, math.cos(self.phase_rad)
        return 10.0 * math.log10((1 - 2 * r * c + r * r) / (1 + 2 * r * c + r * r))

    def apply(self, x):
        i, q = x.real, x.imag
        q = self.gain * (math.cos(self.phase_rad) * q + math.sin(self.phase_rad) * i)
        return (i + self.dc_i) + 1j * (q + self.dc_q)


@dataclass(frozen=True)
class Station:
    """A station modulated by one audio tone: "fm" with `deviation_hz`, or "am" with `depth`."""
    kind: str
    offset_hz: float
    level_dbfs: float     # of the (unmodulated) carrier
    tone_hz: float
    deviation_hz: float = 0.0
    depth: float = 0.0

    def describe(self):
        if self.kind == "fm":
            return f"{self.tone_hz:g} Hz tone at {self.deviation_hz / 1e3:g} kHz deviation"
        return f"{self.tone_hz:g} Hz tone at {100 * self.depth:g} % depth"


def _amplitude(level_dbfs):
    return 10.0 ** (level_dbfs / 20.0)


@dataclass(frozen=True)
class Scene:
    sample_rate_hz: float = 2.4e6
    center_hz: float = 100e6
    duration_s: float = 4.0
    tones: tuple = (Tone(-600e3, -10.0), Tone(200e3, -28.0), Tone(820e3, -46.0))
    carrier: FmCarrier = field(default_factory=lambda: FmCarrier(-250e3, -20.0))
    burst: Burst = field(default_factory=lambda: Burst(500e3, -15.0, period_s=1.0, on_s=0.3, first_s=0.4))
    stations: tuple = (Station("fm", -850e3, -30.0, 1000.0, deviation_hz=2500.0),
                       Station("am", 950e3, -30.0, 400.0, depth=0.7))
    broadcast: BroadcastStation = field(default_factory=lambda: BroadcastStation(offset_hz=-1050e3, level_dbfs=-20.0,
                                                                                      ps="SCENE FM"))
    noise_dbfs: float = -50.0  # total noise power over the whole band
    seed: int = 1
    impairment: Impairment = None  # None: a perfect receiver

    name = "built-in scene"

    @property
    def n_samples(self):
        return int(round(self.duration_s * self.sample_rate_hz))

    @property
    def n_bytes(self):
        return 2 * self.n_samples

    def describe(self):
        """One line per component, frequencies absolute."""
        mhz = lambda offset: f"{(self.center_hz + offset) / 1e6:.3f} MHz"  # noqa: E731
        deviation = ", ".join(f"{d / 1e3:g} kHz at {f:g} Hz" for d, f in self.carrier.modulation)
        b = self.burst
        return ([f"tone {mhz(t.offset_hz)} {t.level_dbfs:g} dBFS" for t in self.tones]
                + [f"FM carrier {mhz(self.carrier.offset_hz)} {self.carrier.level_dbfs:g} dBFS, deviation {deviation}",
                   f"burst {mhz(b.offset_hz)} {b.level_dbfs:g} dBFS, {b.on_s:g} s on every {b.period_s:g} s "
                   f"from {b.first_s:g} s",
                   *(f"{s.kind.upper()} station {mhz(s.offset_hz)} {s.level_dbfs:g} dBFS, {s.describe()}"
                     for s in self.stations),
                   self.broadcast.describe(self.center_hz),
                   f"noise {self.noise_dbfs:g} dBFS over {self.sample_rate_hz / 1e6:g} MHz"]
                + self._impairment_lines())

    def _impairment_lines(self):
        m = self.impairment
        if m is None:
            return []
        spike = 20 * math.log10(math.hypot(m.dc_i, m.dc_q))
        return [f"receiver DC offset I {m.dc_i:+g}, Q {m.dc_q:+g} full scale: a {spike:.1f} dBFS spike at the centre",
                f"receiver I/Q imbalance gain {m.gain:g}, phase {m.phase_rad:g} rad: images at "
                f"{m.image_dbc():.1f} dBc"]

    def station_at(self, offset_hz, within_hz):
        """The station within `within_hz` of `offset_hz`, or None."""
        near = [s for s in self.stations if abs(s.offset_hz - offset_hz) <= within_hz]
        return near[0] if near else None

    def quiet(self):
        """The same scene, noise included, with its burst never on."""
        return replace(self, burst=replace(self.burst, level_dbfs=-math.inf))

    def render(self):
        """The whole scene generated up front, so that reading it costs nothing while it is fed."""
        return RenderedScene(self, np.concatenate(list(self.pieces(1 << 22))))

    def pieces(self, piece_bytes=1 << 20):
        """The scene as int8 interleaved I/Q, in pieces of at most `piece_bytes`."""
        rng = np.random.default_rng(self.seed)
        broadcast = self.broadcast.generator(self.sample_rate_hz)
        per_piece = max(1, piece_bytes // 2)
        for start in range(0, self.n_samples, per_piece):
            count = min(per_piece, self.n_samples - start)
            t = np.arange(start, start + count, dtype=np.float64) / self.sample_rate_hz
            x = self._signal(t) + broadcast.next(t) + self._noise(rng, count)
            yield self._quantise(x if self.impairment is None else self.impairment.apply(x))

    def _signal(self, t):
        x = np.zeros(t.size, dtype=np.complex128)
        for tone in self.tones:
            x += _amplitude(tone.level_dbfs) * np.exp(2j * math.pi * tone.offset_hz * t)
        c = self.carrier
        phase = 2 * math.pi * c.offset_hz * t
        for deviation, rate in c.modulation:
            phase += (deviation / rate) * np.sin(2 * math.pi * rate * t)
        x += _amplitude(c.level_dbfs) * np.exp(1j * phase)
        b = self.burst
        x += _amplitude(b.level_dbfs) * self._burst_envelope(t) * np.exp(2j * math.pi * b.offset_hz * t)
        for station in self.stations:
            x += self._station(station, t)
        return x

    @staticmethod
    def _station(s, t):
        tone = 2 * math.pi * s.tone_hz * t
        carrier = 2 * math.pi * s.offset_hz * t
        if s.kind == "fm":
            return _amplitude(s.level_dbfs) * np.exp(1j * (carrier + s.deviation_hz / s.tone_hz * np.sin(tone)))
        return _amplitude(s.level_dbfs) * (1.0 + s.depth * np.cos(tone)) * np.exp(1j * carrier)

    def _burst_envelope(self, t):
        b = self.burst
        since_start = np.mod(t - b.first_s, b.period_s)
        envelope = np.where((t >= b.first_s) & (since_start < b.on_s), 1.0, 0.0)
        edge = np.minimum(since_start, b.on_s - since_start)  # time to the nearer edge inside a burst
        ramp = edge < b.ramp_s
        envelope[ramp] *= 0.5 - 0.5 * np.cos(math.pi * edge[ramp] / b.ramp_s)
        return envelope

    def _noise(self, rng, count):
        sigma = math.sqrt(10.0 ** (self.noise_dbfs / 10.0) / 2.0)
        return sigma * (rng.standard_normal(count) + 1j * rng.standard_normal(count))

    @staticmethod
    def _quantise(x):
        iq = np.empty(2 * x.size, dtype=np.float64)
        iq[0::2], iq[1::2] = x.real, x.imag
        return np.clip(np.rint(iq * 128.0), -128, 127).astype(np.int8)


@dataclass(frozen=True, eq=False)
class RenderedScene:
    """A scene held in memory; reads like the scene itself."""

    scene: Scene
    samples: np.ndarray

    def __getattr__(self, name):
        return getattr(self.scene, name)

    def pieces(self, piece_bytes=1 << 20):
        piece_bytes = max(2, piece_bytes - piece_bytes % 2)
        for start in range(0, self.samples.size, piece_bytes):
            yield self.samples[start:start + piece_bytes]
