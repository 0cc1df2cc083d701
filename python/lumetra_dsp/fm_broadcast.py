"""A broadcast FM station for the synthetic scene: a stereo programme of one tone left and another
right, the 19 kHz pilot, and an RDS signal carrying a station's PI code, programme service name and
radio text, frequency-modulated at 75 kHz peak deviation.

The multiplex (MPX) in Hz of deviation, with p(t) the pilot phase:

    mpx = 0.9 * 75 kHz * ((L + R) / 2 + (L - R) / 2 * sin 2p) + pilot * 75 kHz * sin p
          + rds * 75 kHz * b(t) * sin 3p

L and R are pre-emphasised tones (their peak sum at most 1), b(t) the RDS biphase baseband: each data
bit, differentially encoded, is a pair of opposite shaped pulses a quarter of a bit either side of the
bit centre, at 1187.5 bits a second. The station is generated piece by piece with its FM phase carried
from one piece to the next, so the instantaneous frequency of the result is the MPX exactly.
"""

import math
from dataclasses import dataclass

import numpy as np

from .rds import differential_encode, encode_groups, group_bits, repeating_bits

DEVIATION_HZ = 75e3
PILOT_HZ = 19e3
RDS_BIT_RATE = 1187.5
_QUARTER_BIT_S = 0.25 / RDS_BIT_RATE
_BASEBAND_OVERSAMPLING = 32  # RDS baseband points per bit, interpolated to the stream rate


@dataclass(frozen=True)
class BroadcastStation:
    offset_hz: float = 400e3
    level_dbfs: float = -12.0
    left_hz: float = 1000.0
    right_hz: float = 3000.0
    tone_peak: float = 0.45   # each tone's peak, as a fraction of full deviation before the 0.9 share
    pilot: float = 0.09       # pilot share of the full deviation
    rds: float = 0.04         # RDS share of the full deviation
    preemphasis_us: float = 50.0
    pi: int = 0xC0DE
    ps: str = "LUMETRA"
    radio_text: str = "Built-in scene: 1 kHz left, 3 kHz right"
    pty: int = 10
    rds_repeat_s: float = 0.0  # > 0: the RDS stream starts over every so many seconds (a whole number of bits)

    def describe(self, center_hz):
        return (f"FM broadcast {(center_hz + self.offset_hz) / 1e6:.3f} MHz {self.level_dbfs:g} dBFS, stereo "
                f"{self.left_hz:g} Hz left / {self.right_hz:g} Hz right, RDS PI {self.pi:04X} PS '{self.ps}' "
                f"RT '{self.radio_text}'")

    def rds_data_bits(self):
        """The data bits of one cycle of the station's groups (before differential encoding); with
        `rds_repeat_s`, of one repeat (see `repeating_bits`)."""
        groups = encode_groups(self.pi, self.ps, self.radio_text, pty=self.pty, tp=True)
        if not self.rds_repeat_s:
            return group_bits(groups)
        n_bits = self.rds_repeat_s * RDS_BIT_RATE
        if n_bits != int(n_bits):
            raise ValueError(f"an RDS stream repeating every {self.rds_repeat_s:g} s would not hold a whole "
                             f"number of bits ({RDS_BIT_RATE:g} a second)")
        return repeating_bits(groups, int(n_bits))

    def generator(self, sample_rate_hz):
        return _StationGenerator(self, sample_rate_hz)


def rds_pulse(t):
    """The shaped RDS pulse rho(t) that the engine's matched filter assumes."""
    t = np.asarray(t, dtype=np.float64)
    sigma = np.where(t >= 0, 1.0, -1.0)
    x = t - sigma * 0.00010526315789473685
    y = 4 * x / 0.0008421052631578948
    return 4 * np.sinc(y) / (8 * sigma * x + 0.0016842105263157896)


class _StationGenerator:
    """The station's complex baseband at the stream rate, piece after piece."""

    def __init__(self, station, rate):
        self.s = station
        self.rate = rate
        self.fm_phase = 0.0
        bits = self.s.rds_data_bits()
        # Sent cyclically, the encoded stream must continue across the wrap: with an odd number of
        # ones in the cycle the encoder ends inverted, so two cycles make the repeating unit.
        cycle = differential_encode(np.concatenate([bits, bits]) if np.sum(bits) % 2 else bits)
        self.symbols = np.where(cycle == 1, 1.0, -1.0)
        self.baseband = self._rds_baseband_cycle()

    def _rds_baseband_cycle(self):
        """One cycle of the biphase baseband, sampled _BASEBAND_OVERSAMPLING times a bit, peak 1."""
        n_bits, k = self.symbols.size, _BASEBAND_OVERSAMPLING
        t = np.arange(n_bits * k) / (k * RDS_BIT_RATE)
        out = np.zeros(t.size)
        span = 6  # bits either side that still matter
        for lag in range(-span, span + 1):
            centre = (np.arange(n_bits) + 0.5 + lag) / RDS_BIT_RATE
            symbol = np.roll(self.symbols, lag)
            tau = t - np.repeat(centre, k)
            out += np.repeat(symbol, k) * (rds_pulse(tau + _QUARTER_BIT_S) - rds_pulse(tau - _QUARTER_BIT_S))
        return out / np.max(np.abs(out))

    def _rds(self, t):
        position = t * RDS_BIT_RATE * _BASEBAND_OVERSAMPLING
        n = self.baseband.size
        i = np.floor(position)
        frac = position - i
        i = i.astype(np.int64) % n
        return self.baseband[i] * (1 - frac) + self.baseband[(i + 1) % n] * frac

    def _tone(self, t, hz):
        """A pre-emphasised tone: gain |1 + j w tau| and its phase, peak tone_peak before emphasis."""
        w_tau = 2 * math.pi * hz * self.s.preemphasis_us * 1e-6
        return self.s.tone_peak * math.hypot(1, w_tau) * np.sin(2 * math.pi * hz * t + math.atan(w_tau))

    def mpx(self, t):
        s = self.s
        left, right = self._tone(t, s.left_hz), self._tone(t, s.right_hz)
        pilot_phase = 2 * math.pi * PILOT_HZ * t
        programme = 0.9 * ((left + right) / 2 + (left - right) / 2 * np.sin(2 * pilot_phase))
        return DEVIATION_HZ * (programme + s.pilot * np.sin(pilot_phase)
                               + s.rds * self._rds(t) * np.sin(3 * pilot_phase))

    def next(self, t):
        """The complex baseband at the (consecutive) times t, at the station's offset and level."""
        step = 2 * math.pi * self.mpx(t) / self.rate
        phase = self.fm_phase + np.cumsum(step) - step
        self.fm_phase = float(phase[-1] + step[-1]) % (2 * math.pi) if t.size else self.fm_phase
        amplitude = 10.0 ** (self.s.level_dbfs / 20.0)
        return amplitude * np.exp(1j * (phase + 2 * math.pi * self.s.offset_hz * t))
