"""What an FM broadcast listening shows: the stereo decision, the pilot level, the separation
measured on the audio (the station's left and right tones, each looked for on the other side too),
and the RDS programme data decoded from ring D.
"""

import math
import struct

import numpy as np

from .listening import BROADCAST_WARM_UP_S
from .rds import RdsDecoder


def _level(x, rate, hz):
    t = np.arange(x.size) / rate
    basis = np.stack([np.ones_like(t), np.cos(2 * math.pi * hz * t), np.sin(2 * math.pi * hz * t)], axis=1)
    coef, *_ = np.linalg.lstsq(basis, x, rcond=None)
    return math.hypot(coef[1], coef[2])


def separation_db(audio, rate, left_hz, right_hz):
    """(left, right) separation: each side's own tone over the same tone on the other side, in dB."""
    x = np.asarray(audio[int(BROADCAST_WARM_UP_S * rate):], dtype=np.float64)
    if x.shape[0] < 4800:
        return None
    own_left, leak_left = _level(x[:, 0], rate, left_hz), _level(x[:, 1], rate, left_hz)
    own_right, leak_right = _level(x[:, 1], rate, right_hz), _level(x[:, 0], rate, right_hz)
    ratio = lambda own, leak: 20 * math.log10(max(own, 1e-30) / max(leak, 1e-30))  # noqa: E731
    return ratio(own_left, leak_left), ratio(own_right, leak_right)


def block_state(values):
    """The stereo flag, blend 0..1 and pilot level in dB of 75 kHz from one block's four values."""
    flag, blend, level = int(values[0]), struct.unpack("<i", struct.pack("<I", int(values[1])))[0], \
        struct.unpack("<f", struct.pack("<I", int(values[2])))[0]
    return bool(flag), blend / 1000.0, level


def broadcast_lines(listening, station=None):
    lines = []
    if listening.block_values is not None:
        stereo, blend, pilot = block_state(listening.block_values)
        lines.append(f"stereo     {'stereo' if stereo else 'mono'}, blend {blend:.3f}, pilot {pilot:.1f} dB "
                     "re 75 kHz deviation")
    if station is not None:
        separation = separation_db(listening.audio, 48000.0, station.left_hz, station.right_hz)
        if separation is not None:
            lines.append(f"separation {separation[0]:.1f} dB left ({station.left_hz:g} Hz), {separation[1]:.1f} dB "
                         f"right ({station.right_hz:g} Hz)")
    decoder = RdsDecoder()
    decoder.feed(listening.rds)
    c = decoder.counts
    lines.append(f"RDS        {listening.rds.size} bits, blocks {c.blocks_good} good, {c.blocks_corrected} corrected, "
                 f"{c.blocks_bad} bad")
    if decoder.pi is not None:
        lines.append(f"           PI {decoder.pi:04X}, PTY {decoder.pty}, TP {int(bool(decoder.tp))}, "
                     f"PS '{decoder.ps}', RT '{decoder.rt}'")
    if station is not None:
        lines.append(f"           the scene's broadcast station sends PI {station.pi:04X}, PS '{station.ps}', "
                     f"RT '{station.radio_text}'")
    return lines
