"""Inputs of the live host: the built-in scene in real time, a recording at its own rate
(optionally looped), or a stream on standard input, each giving int8 I/Q in pieces of
about `PIECE_S` of stream time, and a `Pacer` that hands them out no faster than real time.

A source is an iterable of int8 pieces with `name`, `sample_rate_hz`, `center_hz` and
`describe()`. Reading is pulled by the pacer, so a source is never read ahead of real
time: a pipe writer faster than the rate is held back by the pipe (back-pressure) and
the host holds one piece at a time whatever the input does.
"""

import math
import os
import sys
import time
from dataclasses import dataclass, replace

import numpy as np

from ..recordings import RecordingError, open_recording
from ..scene import FmCarrier, Scene

PIECE_S = 0.01            # stream time per piece handed to the engine
PIECE_ALIGN_BYTES = 512   # pieces are whole multiples of this, as receiver transfers are
MAX_LAG_S = 0.25          # a pacer further behind than this restarts its clock instead of catching up
MIN_SCENE_RATE_HZ = 2e6   # the scene's signals reach +-820 kHz
# The scene's loop: whole seconds holding a whole number of RDS bits (1187.5 a second), and room
# for the station's cycle of groups beside those a decoder misses where the loop starts over.
LOOP_S = 2.0
STDIN_FORMATS = ("cs8", "cu8")


class SourceError(ValueError):
    """An input that cannot be played: a bad rate or format, or a recording that cannot be read."""


def piece_bytes(sample_rate_hz):
    """Bytes of about PIECE_S of stream at this rate, a multiple of PIECE_ALIGN_BYTES."""
    wanted = 2.0 * sample_rate_hz * PIECE_S
    return max(PIECE_ALIGN_BYTES, int(round(wanted / PIECE_ALIGN_BYTES)) * PIECE_ALIGN_BYTES)


def live_scene(sample_rate_hz):
    """The built-in scene made to loop without a seam over LOOP_S: every component periodic over
    one second (slowest FM modulation at 1 Hz, integer-Hz tones, bursts once a second) and the
    broadcast station's RDS stream arranged to start over with the loop, so that its PS and
    radio text reach a decoder whole on every pass."""
    if not math.isfinite(sample_rate_hz) or sample_rate_hz < MIN_SCENE_RATE_HZ:
        raise SourceError(f"the built-in scene needs at least {MIN_SCENE_RATE_HZ / 1e6:g} MS/s "
                          f"(its signals reach +-820 kHz), not {sample_rate_hz / 1e6:g} MS/s")
    base = Scene()
    carrier = FmCarrier(base.carrier.offset_hz, base.carrier.level_dbfs, ((30e3, 1.0), (8e3, 2e3)))
    broadcast = replace(base.broadcast, rds_repeat_s=LOOP_S)
    return replace(base, sample_rate_hz=float(round(sample_rate_hz)), duration_s=LOOP_S, carrier=carrier,
                   broadcast=broadcast)


class SceneSource:
    """The built-in scene: LOOP_S rendered at start, then played in a loop."""

    def __init__(self, sample_rate_hz, center_hz=None):
        self.scene = replace(live_scene(sample_rate_hz), center_hz=center_hz if center_hz is not None else
                             Scene.center_hz)
        self.sample_rate_hz = self.scene.sample_rate_hz
        self.center_hz = self.scene.center_hz
        self.name = "built-in scene"
        self.samples = self.scene.render().samples
        self.piece = piece_bytes(self.sample_rate_hz)

    def describe(self):
        return self.scene.describe()

    def __iter__(self):
        start, size = 0, self.samples.size
        while True:
            end = start + self.piece
            if end <= size:
                yield self.samples[start:end]
            else:
                end -= size
                yield np.concatenate((self.samples[start:], self.samples[:end]))
            start = end


class RecordingSource:
    """A .cs8, .cu8 or SigMF recording played at its own rate; `loop` starts it over at the end."""

    def __init__(self, path, sample_rate_hz=None, center_hz=None, loop=False):
        try:
            self.recording = open_recording(path, sample_rate_hz, center_hz)
        except RecordingError as error:
            raise SourceError(str(error)) from None
        self.sample_rate_hz = self.recording.sample_rate_hz
        self.center_hz = self.recording.center_hz
        self.name = self.recording.name
        self.loop = loop

    def describe(self):
        r = self.recording
        return [f"{r.format} recording, {r.duration_s:.3g} s at {r.sample_rate_hz / 1e6:g} MS/s"
                + (", looped" if self.loop else "")]

    def __iter__(self):
        while True:
            yield from self.recording.pieces(piece_bytes(self.sample_rate_hz))
            if not self.loop:
                return


class StreamSource:
    """Interleaved 8-bit I/Q from a binary file object (standard input), at a rate the user gives."""

    def __init__(self, stream, sample_rate_hz, sample_format="cs8", center_hz=None):
        if sample_rate_hz is None or not math.isfinite(sample_rate_hz) or sample_rate_hz <= 0:
            raise SourceError("a stream on standard input carries no sample rate; give it (--rate)")
        if sample_format not in STDIN_FORMATS:
            raise SourceError(f"stream format {sample_format!r} is not one of {', '.join(STDIN_FORMATS)}")
        self.stream = stream
        self.sample_rate_hz = float(sample_rate_hz)
        self.center_hz = float(center_hz or 0.0)
        self.format = sample_format
        self.name = "standard input"

    def describe(self):
        return [f"{self.format} stream on standard input at {self.sample_rate_hz / 1e6:g} MS/s"]

    def __iter__(self):
        size = piece_bytes(self.sample_rate_hz)
        buffer = np.empty(size, dtype=np.uint8)
        carry = 0  # an odd byte left from the last read waits for its partner
        while True:
            count = self.stream.readinto(memoryview(buffer)[carry:])
            if not count:
                return
            filled = carry + count
            whole = filled - filled % 2
            piece = buffer[:whole]
            yield (piece ^ 0x80 if self.format == "cu8" else piece.copy()).view(np.int8)
            carry = filled - whole
            if carry:
                buffer[0] = buffer[whole]


def open_source(path, sample_rate_hz=None, sample_format=None, center_hz=None, loop=False, stdin=None):
    """The source for a command line: no path, the scene; "-", standard input; else a recording."""
    if path is None:
        if sample_format is not None or loop:
            raise SourceError("--format and --loop are for recordings and streams, not the built-in scene")
        return SceneSource(sample_rate_hz or Scene.sample_rate_hz, center_hz)
    if str(path) == "-":
        if loop:
            raise SourceError("a stream on standard input cannot be looped")
        return StreamSource(stdin or sys.stdin.buffer, sample_rate_hz, sample_format or "cs8", center_hz)
    if sample_format is not None:
        raise SourceError("--format is for standard input; a recording's kind comes from its name")
    if not os.path.exists(path):
        raise SourceError(f"{path}: no such file")
    return RecordingSource(path, sample_rate_hz, center_hz, loop)


@dataclass
class PacerStats:
    pieces: int = 0
    restarts: int = 0      # times the source fell more than MAX_LAG_S behind and the clock restarted


class Pacer:
    """Yields the pieces of `source` no earlier than their stream time, counted from the first.
    A source that falls behind (a slow disk, a stalled pipe) is not caught up in a burst: after
    MAX_LAG_S the clock restarts at the piece in hand."""

    def __init__(self, source, clock=time.monotonic, sleep=time.sleep):
        self.source, self.clock, self.sleep = source, clock, sleep
        self.stats = PacerStats()

    def __iter__(self):
        rate = self.source.sample_rate_hz
        started, samples = None, 0
        for piece in self.source:
            now = self.clock()
            if started is None:
                started = now
            due = started + samples / rate
            if now < due:
                self.sleep(due - now)
            elif now - due > MAX_LAG_S:
                started, samples = now, 0
                self.stats.restarts += 1
            samples += piece.size // 2
            self.stats.pieces += 1
            yield piece
