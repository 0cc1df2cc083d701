"""Channel 0 and listening: the settings the page may change, and the feed that forwards the
demodulator's audio (ring A: left and right at 48 kHz) to the pages.

Controls (registered in controls.OPS; refused ones change nothing):

    {"op": "channel", "fields": {"on": true, "offset_hz": -250e3, "bandwidth_hz": 200e3, "rate_log2": 2}}
    {"op": "listen", "fields": {"mode": "fm_broadcast", "filter_hz": 120e3, "agc": "fast"}}
                                        # mode: off, am, fm, fm_broadcast, pm, usb, lsb, cw

Audio frames (kind 5, frames.py's head; n_points: stereo frames, n_items: 2, flags: 1 when a
block in it follows a gap, start_hz: the listen mode, count: the number of the first block,
published_ms: wall time of its last block), then n_points interleaved f32 (left, right) pairs.
The volume is the page's own. In FM broadcast mode the stereo state of the newest audio block
and the RDS decoded from ring D go as JSON every BROADCAST_EVERY_S: {"type": "broadcast",
"stereo", "blend", "pilot_db", "synchronised", "pi", "ps", "rt", "blocks_good", "blocks_bad"}.
"""

import time

import numpy as np

from ..broadcast_summary import block_state
from ..constants import Agc, ListenMode
from ..rds import RdsDecoder
from . import frames
from .zero_span import PanelSetting

AUDIO = 5
AUDIO_EVERY_S = 0.01       # 480 frames at 48 kHz: well inside the page's buffer
NOT_YET = 1 << 62          # a `since` past any block: reads where the ring is now
BROADCAST_EVERY_S = 0.25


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


class BroadcastFeed:
    """In FM broadcast mode: the newest audio block's stereo state and the RDS decoded so far
    (the decoder starts afresh whenever listening enters the mode) from ring D's whole blocks."""

    def __init__(self):
        self.decoder = None
        self.rds_next = None
        self.said_at = 0.0

    def poll(self, reader, header):
        now = time.monotonic()
        if header.listen_ab_blocks == 0 or now - self.said_at < BROADCAST_EVERY_S:
            return []
        self.said_at = now
        newest = reader.listen_audio(since=max(0, header.listen_ab_blocks - 2), include_open=True)
        if not len(newest.headers) or int(newest.headers["mode"][-1]) != ListenMode.FM_BROADCAST:
            self.decoder = None
            return []
        if self.decoder is None:
            self.decoder, self.rds_next = RdsDecoder(), reader.listen_rds(include_open=True).end
        # Whole blocks only: the open one still grows, and its later bits would be skipped.
        rds = reader.listen_rds(since=self.rds_next)
        self.rds_next = rds.end
        self.decoder.feed(rds.values)
        stereo, blend, pilot_db = block_state(newest.headers["values"][-1])
        d = self.decoder
        return [("broadcast", {"stereo": stereo, "blend": blend, "pilot_db": pilot_db if np.isfinite(pilot_db) else None,
                               "synchronised": d.synchronised, "pi": d.pi, "ps": d.ps, "rt": d.rt,
                               "blocks_good": d.counts.blocks_good + d.counts.blocks_corrected,
                               "blocks_bad": d.counts.blocks_bad})]

    def history(self):
        return []


FEEDS = (AudioFeed, BroadcastFeed)
