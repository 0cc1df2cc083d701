"""What the viewer's server reads out of the mapping, and when.

A `MappingPoller` thread looks at the mapping header every POLL_S and asks each feed for
what is new; feeds turn publications into frames (binary, frames.py) or statistics (a dict
sent as JSON). Everything comes from the mapping through `MappingReader`: the server holds
nothing else of the engine. Later panels (zero span, triggers, channels, audio) add one feed
class each to `PANEL_FEEDS`: a class with `poll(reader, header)` returning (kind, item) pairs.
"""

import statistics
import threading
import time
from collections import deque

from . import frames, listening, zero_span

POLL_S = 0.001             # how often the header is looked at: bounds the forwarding latency
STATS_EVERY_S = 0.25
RATE_WINDOW_S = 2.0
PANEL_FEEDS = zero_span.FEEDS + listening.FEEDS  # feed classes of the panels beyond the spectrum's
WATERFALL_HISTORY_ROWS = 400


class SlotFeed:
    """The newest publication of a triple-buffered slot kind, whenever the header's index word
    for it moves; `latest` keeps its frame for pages that connect later."""

    index_word = None

    def __init__(self):
        self.index = None
        self.latest = None

    def poll(self, reader, header):
        index = getattr(header, self.index_word)
        if index == self.index and self.latest is not None or header.spectra == 0:
            return []
        self.index = index
        publication = self.read(reader)
        if publication is None:
            return []
        published_ms = frames.wall_ms_of_ticks(publication.header.ticks, header.ticks_per_second)
        self.latest = self.encode(publication, published_ms)
        return [(self.kind, self.latest)]


class TraceFeed(SlotFeed):
    index_word, kind = "cur_trace", "trace"
    read = staticmethod(lambda reader: reader.newest_trace())

    def __init__(self):
        super().__init__()
        self.publications = 0
        self.gap_publications = 0
        self.latencies_ms = deque(maxlen=300)   # publication -> frame ready, server side

    def encode(self, publication, published_ms):
        self.publications += 1
        self.gap_publications += bool(publication.header.flags & 1)
        if published_ms:
            self.latencies_ms.append(time.time() * 1000.0 - published_ms)
        return frames.trace_frame(publication, published_ms)


class PersistenceFeed(SlotFeed):
    index_word, kind = "cur_persist", "persistence"
    read = staticmethod(lambda reader: reader.newest_persistence())
    encode = staticmethod(frames.persistence_frame)


class SpectrogramFeed:
    """New spectrogram rows, in the order written; rows lost to the ring are counted."""

    def __init__(self):
        self.next = None
        self.lost = 0

    def poll(self, reader, header):
        if self.next is None:
            self.next = header.spectro_rows
        if header.spectro_rows == self.next:
            return []
        rows = reader.spectrogram_rows(since=self.next)
        self.lost += rows.lost
        self.next = rows.end
        return [("rows", frame) for frame in frames.rows_frames(rows, header.ticks_per_second)]

    @staticmethod
    def history(reader, rows=WATERFALL_HISTORY_ROWS):
        """Frames of the last `rows` rows, for a page that just connected."""
        end = reader.spectrogram_row_count()
        read = reader.spectrogram_rows(since=max(0, end - rows))
        return frames.rows_frames(read, int(reader.header().ticks_per_second))


class StatsFeed:
    """Rates and counters of the header, every STATS_EVERY_S, rates over the last RATE_WINDOW_S,
    with the FFT geometry of the newest bin slot (its point count is the FFT size when every bin
    is shown)."""

    def __init__(self, trace_feed, rows_feed):
        self.trace_feed, self.rows_feed = trace_feed, rows_feed
        self.history = deque(maxlen=round(RATE_WINDOW_S / STATS_EVERY_S) + 1)

    def poll(self, reader, header):
        now = time.monotonic()
        if self.history and now - self.history[-1][0] < STATS_EVERY_S:
            return []
        self.history.append((now, header, self.trace_feed.publications))
        if len(self.history) < 2:
            return []
        then, previous, publications = self.history[0]
        seconds = now - then
        rate = lambda field: (getattr(header, field) - getattr(previous, field)) / seconds  # noqa: E731
        bins = reader.newest_bins()
        latencies = self.trace_feed.latencies_ms
        return [("stats", {
            "engine_state": header.engine_state, "tag": header.tag,
            "input_sps": rate("bytes_fed") / 2, "analysed_sps": rate("samples_in"),
            "spectra_per_s": rate("spectra"),
            "publications_per_s": (self.trace_feed.publications - publications) / seconds,
            "clipped_samples": header.clipped_samples, "clipped_per_s": rate("clipped_samples"),
            "peak_dbfs": _finite(header.peak_dbfs), "dropped_transfers": header.dropped_transfers,
            "gap_publications": self.trace_feed.gap_publications, "ring_fill": header.ring_fill,
            "rows_lost": self.rows_feed.lost, "display_points": header.display_points,
            "fft_size": int(bins.header.n_points) if bins else None,
            "bin_hz": float(bins.header.step_hz) if bins else None,
            "forward_ms": statistics.median(latencies) if latencies else None,
        })]


def _finite(value):
    return value if value == value and abs(value) != float("inf") else None


class MappingPoller:
    """Runs the feeds on a thread of its own and hands each feed's batch of (kind, item) to
    `deliver` (called on the poller's thread; it must only schedule work elsewhere)."""

    def __init__(self, reader, deliver):
        self.reader = reader
        self.trace = TraceFeed()
        self.persistence = PersistenceFeed()
        self.rows = SpectrogramFeed()
        self.panel_feeds = [feed() for feed in PANEL_FEEDS]
        self.feeds = [self.trace, self.persistence, self.rows, StatsFeed(self.trace, self.rows), *self.panel_feeds]
        self._deliver = deliver
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name="live-mapping-poller", daemon=True)

    def start(self):
        self._thread.start()

    def stop(self):
        self._stop.set()
        self._thread.join()

    def latest(self):
        """The newest trace and persistence frames and the panels' recent items (for a page that
        just connected)."""
        return [*((kind, frame) for kind, frame in (("trace", self.trace.latest),
                                                    ("persistence", self.persistence.latest)) if frame),
                *(item for feed in self.panel_feeds for item in feed.history())]

    def _run(self):
        while not self._stop.wait(POLL_S):
            header = self.reader.header()
            for feed in self.feeds:  # each feed's items go at once: a trace does not wait for the persistence
                batch = feed.poll(self.reader, header)
                if batch:
                    self._deliver(batch)
                    time.sleep(0)  # lets the server's thread take the interpreter lock and send at once
