"""Channel 0 and listening: the settings the page may change, and the feed that forwards the
demodulator's audio (ring A: left and right at 48 kHz) to the pages.

Controls (registered in controls.OPS; refused ones change nothing):

    {"op": "channel", "fields": {"on": true, "offset_hz": -250e3, "bandwidth_hz": 200e3, "rate_log2": 2}}
    {"op": "listen", "fields": {"mode": "fm_broadcast", "filter_hz": 120e3, "agc": "fast"}}
                                        # mode: off, am, fm, fm_broadcast, pm, usb, lsb, cw

Audio frames (kind 5, frames.py's head; n_points: stereo frames, n_items: 2, flags: 1 when a
block in it follows a gap, start_hz: the listen mode, count: the number of the first block,
published_ms: wall time of its last block), then n_points interleaved f32 (left, right) pairs.
The volume is the page's own.
"""

import time

import numpy as np

from ..constants import Agc, ListenMode
from . import frames
from .zero_span import PanelSetting

AUDIO = 5
AUDIO_EVERY_S = 0.01       # 480 frames at 48 kHz: well inside the page's buffer
NOT_YET = 1 << 62          # a `since` past any block: reads where the ring is now


def _set_channel(engine, s):
    engine.set_channel(0, on=int(s["on"]), offset_hz=s["offset_hz"], bandwidth_hz=s["bandwidth_hz"],
                       rate_log2=s["rate_log2"])


def _set_listen(engine, s):
    engine.set_listen(mode=s["mode"], filter_hz=s["filter_hz"], agc=s["agc"])


PANEL_SETTINGS = (
    PanelSetting("channel", {"on": bool, "offset_hz": float, "bandwidth_hz": float, "rate_log2": int}, {},
                 {"on": False, "offset_hz": -250e3, "bandwidth_hz": 200e3, "rate_log2": 2}, _set_channel),
    PanelSetting("listen", {"mode": str, "filter_hz": float, "agc": str}, {"mode": ListenMode, "agc": Agc},
                 {"mode": "off", "filter_hz": 120e3, "agc": "fast"}, _set_listen),
)


def audio_frame(audio, published_ms):
    pairs = np.ascontiguousarray(audio.pairs, dtype="<f4")
    headers = audio.headers
    head = frames.HEAD.pack(AUDIO, len(pairs), 2, int(headers["gap"].any()), float(headers["mode"][-1]), 0.0, 0.0,
                            float(audio.first), published_ms, 0.0)
    return bytearray(head + pairs.tobytes())


class AudioFeed:
    """Whole audio blocks as they are published, every AUDIO_EVERY_S; blocks overwritten unread
    are counted."""

    def __init__(self):
        self.next = None
        self.lost = 0
        self.read_at = 0.0

    def poll(self, reader, header):
        now = time.monotonic()
        if header.listen_ab_blocks2 == 0 or now - self.read_at < AUDIO_EVERY_S:
            return []
        self.read_at = now
        audio = reader.listen_audio(since=NOT_YET if self.next is None else self.next)
        self.lost += audio.lost if self.next is not None else 0
        self.next = audio.end
        if not len(audio.pairs):
            return []
        published_ms = frames.wall_ms_of_ticks(int(audio.headers["ticks"][-1]), header.ticks_per_second)
        return [("audio", audio_frame(audio, published_ms))]

    def history(self):
        return []


FEEDS = (AudioFeed,)
