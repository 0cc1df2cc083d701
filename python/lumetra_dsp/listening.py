"""Channel 0 and its audio in an analysis: the channel's settings, a collector that reads the
channel blocks and the listen rings while a source is fed (and paces the feeding so that
neither ring laps the reader), the measurement of the audio's tone and SINAD, and the WAV file.
"""

import math
import time
import wave
from dataclasses import dataclass, field

import numpy as np

from .channel_reader import AUDIO_RATE_HZ, CHANNEL_BLOCK_SAMPLES, CHANNEL_SLOTS

MODES = {"am": 1, "fm": 2, "fm-broadcast": 3, "pm": 4, "usb": 5, "lsb": 6, "cw": 7}
AGC = {"hold": 0, "fast": 1, "slow": 2}
DEFAULT_FILTER_HZ = {"am": 10e3, "fm": 12.5e3, "fm-broadcast": 180e3, "pm": 12.5e3, "usb": 2.4e3, "lsb": 2.4e3,
                     "cw": 800.0}
CATCH_UP_TIMEOUT_S = 30.0
SETTLED_S = 0.2                # counters unchanged this long after the drain: the bank is done
BROADCAST_WARM_UP_S = 0.8      # FM broadcast: pilot lock at 0.25 s, then the blend's 0.3 s rise
WARM_UP_S = 0.25               # audio left out of the tone measurement (filters, AGC)


class ListeningError(ValueError):
    """The channel or listen settings cannot run (the engine's message)."""


@dataclass
class ChannelSettings:
    offset_hz: float
    bandwidth_hz: float
    rate_log2: int
    mode: str = None           # a MODES name, or None: no listening
    filter_hz: float = None    # None: DEFAULT_FILTER_HZ of the mode, within the channel rate
    bfo_hz: float = 0.0
    agc: str = "fast"
    deemphasis_us: int = 50    # FM broadcast: 0, 50 or 75

    def channel_rate_hz(self, sample_rate_hz):
        return sample_rate_hz / 2 ** self.rate_log2

    def filter_for(self, sample_rate_hz):
        if self.filter_hz is not None:
            return self.filter_hz
        limit = self.channel_rate_hz(sample_rate_hz) / (2.0 if self.mode == "fm-broadcast" else 2.5)
        return min(DEFAULT_FILTER_HZ[self.mode], limit)

    def apply(self, engine, sample_rate_hz):
        engine.set_channel(0, on=1, offset_hz=self.offset_hz, bandwidth_hz=self.bandwidth_hz,
                           rate_log2=self.rate_log2)
        if self.mode is not None:
            engine.set_listen(mode=MODES[self.mode], filter_hz=self.filter_for(sample_rate_hz), bfo_hz=self.bfo_hz,
                              agc=AGC[self.agc], deemphasis_us=self.deemphasis_us)

    def describe(self, sample_rate_hz, center_hz):
        rate = self.channel_rate_hz(sample_rate_hz)
        text = (f"channel 0 at {(center_hz + self.offset_hz) / 1e6:.4f} MHz, {self.bandwidth_hz / 1e3:g} kHz wide, "
                f"{rate / 1e3:g} kS/s (rate_log2 {self.rate_log2})")
        if self.mode is not None:
            text += (f"; listening {self.mode.upper()}, filter {self.filter_for(sample_rate_hz) / 1e3:g} kHz, "
                     f"BFO {self.bfo_hz:g} Hz, AGC {self.agc}")
        return text


@dataclass
class Tone:
    frequency_hz: float
    level_dbfs: float          # of the tone's amplitude (1.0 = 0 dBFS)
    sinad_db: float


@dataclass
class Listening:
    settings: ChannelSettings
    channel_rate_hz: float
    channel_center_hz: float
    samples: np.ndarray        # complex64 channel samples, blocks back to back
    channel_gaps: int          # blocks with the gap flag
    audio: np.ndarray          # (n, 2) float32 left, right at 48 kHz
    audio_gaps: int
    tone: Tone = None
    notes: list = field(default_factory=list)
    rds: np.ndarray = field(default_factory=lambda: np.empty(0, np.uint8))  # FM broadcast: ring D's bytes
    block_values: np.ndarray = None  # the newest audio block's four values


class ChannelCollector:
    """Reads channel 0 and the audio while the source is fed. The bank and the demodulator run
    on their own threads; catch_up() waits until they are close enough behind the feed that
    the rings cannot lap the reader before the next call."""

    def __init__(self, reader, settings, sample_rate_hz):
        self.reader, self.settings, self.rate = reader, settings, sample_rate_hz
        k = settings.rate_log2
        self.channel_next = reader.channel_blocks(0, include_open=True).end
        self.audio_next = reader.listen_audio(include_open=True).end
        self.rds_next = reader.listen_rds(include_open=True).end
        self.rds, self.block_values = [], None
        # How far the bank may lag the feed: a quarter of the channel ring, at most 2^20 samples.
        self.lag = min(1 << 20, (CHANNEL_SLOTS * CHANNEL_BLOCK_SAMPLES << k) // 4)
        self.audio_lag = self.lag + int(0.1 * sample_rate_hz)  # the IF and resampler filters' delay
        self.channel, self.audio = [], []
        self.channel_gaps = self.audio_gaps = 0
        self.channel_end = self.audio_end = 0   # stream sample just past what was read
        self.center_hz = None
        self.lost = 0

    def collect(self, include_open=False):
        blocks = self.reader.channel_blocks(0, since=self.channel_next, include_open=include_open)
        if blocks.headers.size:
            self.channel.append(blocks.samples)
            self.channel_gaps += int(blocks.headers["gap"].sum())
            last = blocks.headers[-1]
            self.channel_end = int(last["stream_index"]) + (int(last["count"]) << self.settings.rate_log2)
            self.center_hz = float(last["center_hz"])
        self.lost += blocks.lost
        self.channel_next = blocks.end
        if self.settings.mode is None:
            return
        audio = self.reader.listen_audio(since=self.audio_next, include_open=include_open)
        if audio.headers.size:
            self.audio.append(audio.pairs)
            self.audio_gaps += int(audio.headers["gap"].sum())
            last = audio.headers[-1]
            self.audio_end = int(last["stream_index"]) + int(last["count"] * self.rate / AUDIO_RATE_HZ)
        self.lost += audio.lost
        self.audio_next = audio.end
        if audio.headers.size:
            self.block_values = audio.headers[-1]["values"].copy()
        rds = self.reader.listen_rds(since=self.rds_next, include_open=include_open)
        self.rds.append(rds.values)
        self.lost += rds.lost
        self.rds_next = rds.end

    def _behind(self, fed_samples):
        if self.channel_end + self.lag < fed_samples:
            return True
        return self.settings.mode is not None and self.audio_end + self.audio_lag < fed_samples

    def catch_up(self, fed_samples):
        give_up = time.monotonic() + CATCH_UP_TIMEOUT_S
        self.collect()
        while self._behind(fed_samples) and time.monotonic() < give_up:
            time.sleep(0.001)
            self.collect()

    def finish(self):
        """After the drain: waits until the bank and the demodulator have stopped publishing."""
        header = lambda: (self.reader.header().channel_blocks[0], self.reader.header().listen_ab_blocks2)  # noqa
        seen, since = header(), time.monotonic()
        give_up = since + CATCH_UP_TIMEOUT_S
        while time.monotonic() - since < SETTLED_S and time.monotonic() < give_up:
            time.sleep(0.01)
            self.collect()
            if header() != seen:
                seen, since = header(), time.monotonic()
        self.collect(include_open=True)

    def result(self):
        rate = self.settings.channel_rate_hz(self.rate)
        samples = np.concatenate(self.channel) if self.channel else np.empty(0, np.complex64)
        audio = np.concatenate(self.audio) if self.audio else np.empty((0, 2), np.float32)
        listening = Listening(self.settings, rate, self.center_hz, samples, self.channel_gaps, audio,
                              self.audio_gaps)
        listening.rds = np.concatenate(self.rds) if self.rds else listening.rds
        listening.block_values = self.block_values
        if self.lost:
            listening.notes.append(f"{self.lost} channel or audio blocks were overwritten before they were read")
        if self.settings.mode is not None:
            # FM broadcast: past the stereo blend's rise as well.
            skip = BROADCAST_WARM_UP_S if self.settings.mode == "fm-broadcast" else WARM_UP_S
            listening.tone = strongest_tone(audio[:, 0], AUDIO_RATE_HZ, skip_s=skip)
        return listening


def _fit(x, rate, hz):
    """Least squares x ~ a + b cos + c sin at `hz`: (amplitude, residual power, total AC power)."""
    t = np.arange(x.size) / rate
    basis = np.stack([np.ones_like(t), np.cos(2 * math.pi * hz * t), np.sin(2 * math.pi * hz * t)], axis=1)
    coef, *_ = np.linalg.lstsq(basis, x, rcond=None)
    residual = x - basis @ coef
    return math.hypot(coef[1], coef[2]), float(np.mean(residual ** 2)), float(np.var(x))


def strongest_tone(x, rate, skip_s=0.0):
    """The strongest tone of `x` past `skip_s`: frequency from the windowed spectrum's peak,
    refined to where the sine fit leaves least; SINAD = all AC power over what the fit leaves."""
    x = np.asarray(x[int(skip_s * rate):], dtype=np.float64)
    if x.size < 1024 or not np.any(x):
        return None
    spectrum = np.abs(np.fft.rfft((x - x.mean()) * np.hanning(x.size)))
    k = int(np.argmax(spectrum[1:])) + 1
    bin_hz = rate / x.size
    hz = min((k + np.linspace(-1.0, 1.0, 21)) * bin_hz, key=lambda f: _fit(x, rate, f)[1])
    step = bin_hz / 10
    for _ in range(8):  # parabolic steps on the residual, each four times finer
        low, mid, high = (_fit(x, rate, f)[1] for f in (hz - step, hz, hz + step))
        curve = low - 2 * mid + high
        if curve > 0:
            hz += step * float(np.clip(0.5 * (low - high) / curve, -1.0, 1.0))
        step /= 4
    amplitude, residual, total = _fit(x, rate, hz)
    sinad = 10.0 * math.log10(total / residual) if residual > 0 else math.inf
    return Tone(hz, 20.0 * math.log10(max(amplitude, 1e-30)), sinad)


def channel_spectrum(samples, rate_hz, n=4096):
    """Averaged Hann-windowed periodogram of complex samples, DC-centred: (offsets Hz, dBFS),
    a full-scale tone reading 0 dBFS."""
    n = min(n, 1 << max(4, int(math.log2(max(samples.size, 16)))))
    frames = samples.size // n
    if frames == 0:
        return np.empty(0), np.empty(0)
    window = np.hanning(n + 1)[:n]
    blocks = samples[:frames * n].reshape(frames, n) * window
    power = np.mean(np.abs(np.fft.fft(blocks, axis=1)) ** 2, axis=0) / window.sum() ** 2
    return np.fft.fftshift(np.fft.fftfreq(n, 1.0 / rate_hz)), np.fft.fftshift(10.0 * np.log10(power + 1e-30))


def write_wav(path, pairs, rate_hz=AUDIO_RATE_HZ):
    """16-bit stereo PCM; values beyond +-1 are clipped."""
    pcm = np.clip(np.rint(np.asarray(pairs, dtype=np.float64) * 32767.0), -32768, 32767).astype("<i2")
    with wave.open(str(path), "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(int(rate_hz))
        out.writeframes(pcm.tobytes())


