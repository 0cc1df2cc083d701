"""The mapping reader: against the library's test writer (known patterns, published while
the reader copies), and against mappings the test writes itself for the states the test
writer never produces (spectrogram rings, persistence, slots left half-written)."""

import mmap
import os
import sys
import threading
import time
import unittest

import numpy as np

import lumetra_dsp
from lumetra_dsp import InvalidArgumentError, MappingGoneError, MappingNotFoundError, MappingReader, \
    MappingRefusedError, SlotKind, TestWriter, TornReadError
from lumetra_dsp import shm_layout as layout


def unique_name(test):
    return f"lmx-py-{os.getpid()}-{test.id().rsplit('.', 1)[-1]}"


def pattern_error(publication):
    """What is wrong with a copy of one of the test writer's publications, or None."""
    h, data = publication.header, publication.data
    if publication.kind == SlotKind.TRACE:
        expected = (h.spectra + np.arange(4096)).astype(np.float32)[None, :]
        fields = (h.start_hz, h.step_hz, h.n_points, h.n_traces) == (1e8, 1000.0, 4096, 1)
    elif publication.kind == SlotKind.SWEEP:
        k = int(h.spectra)
        n = 100001 if k % 2 == 0 else 100000
        expected = ((k % 2 ** 20) + (np.arange(6) << 20)[:, None] + np.arange(n)).astype(np.float32)
        descriptors = [tuple(d) for d in publication.descriptors]
        fields = (h.step_hz, h.n_points, h.n_traces, h.flags) == (60000.0, n, 6, 0 if k % 301 == 300 else 16) and \
            descriptors == [(t, t, k, t + 1, 1, k) for t in range(6)]
    else:
        j = int(h.tag)
        words = data[:, 0].view(np.uint8).astype(np.uint32) | (data[:, 1].view(np.uint8).astype(np.uint32) << 8)
        data, expected = words, (j + np.arange(h.n_samples)) & 0xFFFF
        fields = (h.sample_index, h.center_hz, h.n_samples, h.request, h.flags) == \
            (1000 * j, j + 1e8, 1048576 - j % 3, j + 1, j % 8)
    if not fields:
        return f"{publication.kind.name} header {h}"
    if data.shape != expected.shape or not np.array_equal(data, expected):
        number = h.tag if publication.kind == SlotKind.IQ else h.spectra
        return f"{publication.kind.name} payload of publication {number}"
    return None


class TestWriterPatterns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # 100 Hz: every kind (2.4 MB sweeps too) is published each tick, slow enough to copy at leisure.
        cls.writer = TestWriter(f"lmx-py-{os.getpid()}-patterns", hz=100)
        cls.reader = MappingReader(cls.writer.mapping_name, timeout_s=5)
        time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        cls.reader.close()
        cls.writer.close()

    def test_header(self):
        h = self.reader.header()
        self.assertEqual((h.magic, h.version, h.header_bytes, h.total_bytes), (b"LMTASHM1", 5, 328, 97148928))
        self.assertEqual((h.creator_pid, h.swept, h.engine_state), (os.getpid(), 1, lumetra_dsp.EngineState.STREAMING))
        self.assertEqual((h.display_points, h.spectro_rows_max), (4096, 2048))

    def test_each_kind_reads_as_published(self):
        for kind in (SlotKind.TRACE, SlotKind.SWEEP, SlotKind.IQ):
            with self.subTest(kind=kind.name):
                publication = self.reader.newest(kind)
                self.assertIsNone(pattern_error(publication))
                self.assertEqual(publication.header.seq % 2, 0)

    def test_point_frequencies_and_samples(self):
        trace = self.reader.newest_trace()
        self.assertEqual(trace.frequencies_hz()[[0, 4095]].tolist(), [1e8 + 500.0, 1e8 + 4095500.0])
        iq = self.reader.newest_iq()
        first = iq.data[0].astype(np.float32) / 128.0
        self.assertEqual(iq.iq()[0], np.complex64(first[0] + 1j * first[1]))

    def test_kinds_never_published_read_as_none(self):
        self.assertIsNone(self.reader.newest_persistence())
        self.assertIsNone(self.reader.newest_bins())
        rows = self.reader.spectrogram_rows()
        self.assertEqual((rows.first, rows.end, rows.values.shape), (0, 0, (0, 0)))


class ReadingWhileTheWriterWrites(unittest.TestCase):
    def test_every_copy_returned_is_one_whole_publication(self):
        # At 20 kHz a trace slot is rewritten every 150 us, about as long as one read takes here.
        with TestWriter(unique_name(self), hz=20000) as writer, MappingReader(writer.mapping_name) as reader:
            whole, torn, wrong = 0, 0, []
            deadline = time.monotonic() + 1.5
            while time.monotonic() < deadline:
                for kind in (SlotKind.TRACE, SlotKind.TRACE, SlotKind.TRACE, SlotKind.IQ):
                    try:
                        publication = reader.newest(kind)
                    except TornReadError:
                        torn += 1
                        continue
                    if publication is not None:
                        whole += 1
                        error = pattern_error(publication)
                        if error:
                            wrong.append(error)
        self.assertEqual(wrong[:3], [])
        self.assertGreater(whole, 100, f"{torn} reads found no whole copy")


class OpeningMappings(unittest.TestCase):
    def test_a_missing_mapping(self):
        started = time.monotonic()
        with self.assertRaises(MappingNotFoundError):
            MappingReader(unique_name(self), timeout_s=0.1)
        self.assertGreaterEqual(time.monotonic() - started, 0.1)

    def test_open_waits_for_a_mapping_that_appears(self):
        name = unique_name(self)
        writers = []
        starter = threading.Timer(0.2, lambda: writers.append(TestWriter(name, hz=100)))
        starter.start()
        try:
            with MappingReader(name, timeout_s=10) as reader:
                self.assertEqual(reader.header().magic, layout.LMX_SHM_MAGIC)
        finally:
            starter.join()
            for writer in writers:
                writer.close()

    def test_names_the_system_cannot_take_as_they_are(self):
        names = {"slashes": f"{unique_name(self)}/ui\\a", "hashed": f"{unique_name(self)}-" + "\u00e9" * 150}
        self.assertTrue(layout.object_name(names["hashed"]).startswith(b"/lmx-"))
        for what, name in names.items():
            with self.subTest(what), TestWriter(name, hz=100) as writer, MappingReader(writer.mapping_name) as reader:
                self.assertEqual(reader.header().magic, layout.LMX_SHM_MAGIC)

    def test_the_view_and_the_copies_outlive_the_writer(self):
        writer = TestWriter(unique_name(self), hz=1000)
        with MappingReader(writer.mapping_name, timeout_s=1) as reader:
            while (trace := reader.newest_trace()) is None:
                time.sleep(0.001)
            writer.close()
            self.assertEqual(reader.header().engine_state, lumetra_dsp.EngineState.STOPPED)
        self.assertIsNone(pattern_error(trace))
        with self.assertRaises(MappingNotFoundError):
            MappingReader(writer.mapping_name)


@unittest.skipUnless(sys.platform.startswith("linux"), "writes the mapping's object in /dev/shm")
class WrittenByTheTest(unittest.TestCase):
    """Mappings whose contents the test writes directly, as the engine would."""

    def setUp(self):
        self.name = unique_name(self)
        self.path = b"/dev/shm" + layout.object_name(self.name)
        fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
        try:
            os.ftruncate(fd, layout.LMX_SHM_TOTAL_BYTES)
            self.mm = mmap.mmap(fd, layout.LMX_SHM_TOTAL_BYTES)
        finally:
            os.close(fd)
        self.bytes = np.frombuffer(self.mm, dtype=np.uint8)
        header = np.zeros(1, layout.HEADER_DTYPE)
        header[["magic", "version", "header_bytes", "total_bytes", "creator_pid", "spectro_rows_max"]] = (
            layout.LMX_SHM_MAGIC, 5, 328, layout.LMX_SHM_TOTAL_BYTES, os.getpid(), 2048)
        self.put(0, header)
        self.reader = MappingReader(self.name)

    def tearDown(self):
        self.reader.close()
        self.bytes = None
        self.mm.close()
        os.unlink(self.path)

    def put(self, offset, values):
        raw = np.ascontiguousarray(values).view(np.uint8).reshape(-1)
        self.bytes[offset:offset + raw.size] = raw

    def put_header_word(self, name, value):
        dtype, offset = layout.HEADER_DTYPE.fields[name][:2]
        self.put(offset, np.array([value], dtype=dtype))

    def put_rows(self, first, end, counts=None):
        """Rows first..end-1: every value of row r is r, `count` values; then the row counter."""
        for r in range(first, end):
            place = r % layout.LMX_SHM_SPECTRO_ROWS_COUNT
            count = (counts or {}).get(r, 5)
            header = np.zeros(1, layout.SPECTRO_ROW_DTYPE)
            header[["ticks", "tag", "count", "start_hz", "step_hz"]] = (1000 + r, 7, count, 1e6, 50.0)
            self.put(layout.LMX_SHM_SPECTRO_HEADERS_OFFSET + 40 * place, header)
            self.put(layout.LMX_SHM_SPECTRO_ROWS_OFFSET + 16384 * place, np.full(count, r, dtype="<f4"))
        self.put_header_word("spectro_rows", end)

    def put_slot(self, kind, index, payload, **fields):
        geometry = layout.GEOMETRY[kind]
        base = geometry.offset + index * geometry.stride
        header = np.zeros(1, geometry.header_dtype)
        header["seq"] = 2
        for name, value in fields.items():
            header[name] = value
        self.put(base, header)
        self.put(base + layout.LMX_SHM_SLOT_PAYLOAD, payload)
        self.put(geometry.index_word, np.array([index], dtype="<u4"))

    def test_rows_are_read_on_without_repeats(self):
        self.put_rows(0, 10, counts={3: 2})
        rows = self.reader.spectrogram_rows(since=0)
        self.assertEqual((rows.first, rows.end, rows.lost, rows.values.shape), (0, 10, 0, (10, 5)))
        self.assertEqual(rows.headers["ticks"].tolist(), list(range(1000, 1010)))
        self.assertEqual(rows.values[3].tolist()[:2], [3.0, 3.0])
        self.assertTrue(np.isnan(rows.values[3, 2:]).all())
        self.assertEqual(rows.values[:, 0].tolist(), list(range(10)))
        self.assertEqual(self.reader.spectrogram_rows(since=rows.end).values.shape[0], 0)
        self.put_rows(10, 13)
        self.assertEqual(self.reader.spectrogram_rows(since=rows.end).values[:, 0].tolist(), [10.0, 11.0, 12.0])

    def test_a_reader_a_lap_behind_is_told_what_was_lost(self):
        self.put_rows(0, 2100)
        cases = [
            # since, max_rows, first row returned, rows returned, lost
            (0, 2048, 2100 - 2047, 2047, 2100 - 2047),  # the writer may be filling the oldest place
            (2090, 2048, 2090, 10, 0),
            (2090, 4, 2096, 4, 0),
        ]
        for since, max_rows, first, count, lost in cases:
            with self.subTest(since=since, max_rows=max_rows):
                rows = self.reader.spectrogram_rows(since=since, max_rows=max_rows)
                self.assertEqual((rows.first, rows.values.shape[0], rows.lost), (first, count, lost))
                self.assertEqual(rows.values[:, 0].tolist(), list(range(first, 2100))[:count])

    def test_row_counters_anywhere_in_their_64_bits(self):
        self.put_rows(0, 5)
        for end in (2 ** 63 + 5, 2 ** 64 - 2043):   # both leave rows end-5..end-1 in places 0..4
            self.put_header_word("spectro_rows", end)
            cases = [
                # since, max_rows, first row returned, values of the rows returned, lost
                (end - 5, 2048, end - 5, [0, 1, 2, 3, 4], 0),
                (end - 5, 2, end - 2, [3, 4], 0),
                (2 ** 64 + 10, 2048, end, [], 0),
                (end - 3000, 2048, end - 2047, None, 3000 - 2047),
            ]
            for since, max_rows, first, values, lost in cases:
                with self.subTest(end=end, since=since, max_rows=max_rows):
                    rows = self.reader.spectrogram_rows(since=since, max_rows=max_rows)
                    self.assertEqual((rows.first, rows.end, rows.lost), (first, end, lost))
                    if values is not None:
                        self.assertEqual(rows.values[:, 0].tolist() if values else rows.values.shape[0],
                                         values or 0)
        for since, max_rows in ((1.5, 10), ("0", 10), (0, None)):
            with self.subTest(since=since, max_rows=max_rows), self.assertRaises(InvalidArgumentError):
                self.reader.spectrogram_rows(since=since, max_rows=max_rows)

    def test_an_object_shrunk_after_opening_is_reported_gone(self):
        self.put_slot(SlotKind.TRACE, 0, np.zeros(4, "<f4"), n_points=4, n_traces=1)
        self.assertIsNotNone(self.reader.newest_trace())
        os.truncate(self.path, 0)
        for read in (self.reader.newest_trace, self.reader.header, self.reader.spectrogram_rows):
            with self.subTest(read.__name__), self.assertRaises(MappingGoneError):
                read()

    def test_persistence_is_point_major_from_the_top_level(self):
        cells = (1000 * np.arange(3)[:, None] + np.arange(512)).astype("<u2")
        self.put_slot(SlotKind.PERSIST, 1, cells, n_points=3, rows=512, aux0=-10.0, aux1=100.0, start_hz=1e6,
                      step_hz=10.0)
        persistence = self.reader.newest_persistence()
        self.assertEqual(persistence.index, 1)
        self.assertTrue(np.array_equal(persistence.data, cells))
        self.assertEqual(persistence.frequencies_hz().tolist(), [1e6 + 5, 1e6 + 15, 1e6 + 25])
        self.assertEqual(persistence.levels_dbfs()[[0, 511]].tolist(), [-10.0, -10.0 - 100.0 * 511 / 512])

    def test_bin_slots_locate_bin_centres(self):
        values = np.arange(4, dtype="<f4") - 90
        self.put_slot(SlotKind.BINS, 2, values, n_points=4, n_traces=1, start_hz=1000.0, step_hz=10.0)
        bins = self.reader.newest_bins()
        self.assertEqual(bins.data.tolist(), values.tolist())
        self.assertEqual(bins.frequencies_hz().tolist(), [1000.0, 1010.0, 1020.0, 1030.0])

    def test_a_slot_never_whole_is_never_returned(self):
        self.put_slot(SlotKind.TRACE, 0, np.zeros(4, "<f4"), n_points=4, n_traces=1, seq=3)
        self.reader.max_tries = 5
        with self.assertRaises(TornReadError):
            self.reader.newest_trace()
        self.put_slot(SlotKind.TRACE, 0, np.zeros(4, "<f4"), n_points=4, n_traces=1, seq=0)
        self.assertIsNone(self.reader.newest_trace())

    def test_counts_past_the_room_are_clamped(self):
        self.put_slot(SlotKind.TRACE, 0, np.zeros(4, "<f4"), n_points=5000, n_traces=9)
        self.assertEqual(self.reader.newest_trace().data.shape, (6, 4096))


@unittest.skipUnless(sys.platform.startswith("linux"), "makes objects in /dev/shm")
class HostileObjects(unittest.TestCase):
    """Objects under a mapping's name that are not the engine's: each is refused at once."""

    def setUp(self):
        self.name = unique_name(self)
        self.path = b"/dev/shm" + layout.object_name(self.name)
        self.made = []

    def tearDown(self):
        for path in reversed(self.made):
            (os.rmdir if os.path.isdir(path) and not os.path.islink(path) else os.unlink)(path)
        self.made = []

    def whole_object(self, path, mode=0o600, owner=None):
        """A regular object of the mapping's size with a complete header."""
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
        self.made.append(path)
        try:
            os.ftruncate(fd, layout.LMX_SHM_TOTAL_BYTES)
            header = np.zeros(1, layout.HEADER_DTYPE)
            header[["magic", "version", "header_bytes", "total_bytes"]] = (
                layout.LMX_SHM_MAGIC, 5, 328, layout.LMX_SHM_TOTAL_BYTES)
            os.pwrite(fd, header.tobytes(), 0)
            os.fchmod(fd, mode)
            if owner is not None:
                os.fchown(fd, owner, owner)
        finally:
            os.close(fd)

    def link_to_whole(self):
        self.whole_object(self.path + b"-target")
        os.symlink(self.path + b"-target", self.path)
        self.made.append(self.path)

    def make(self, how):
        self.made.append(self.path)
        return how(self.path)

    def test_refused(self):
        cases = {
            "a FIFO": lambda: self.make(os.mkfifo),
            "a directory": lambda: self.make(os.mkdir),
            "a symbolic link to a whole mapping": self.link_to_whole,
            "writable by everyone": lambda: self.whole_object(self.path, 0o666),
            "writable by the group": lambda: self.whole_object(self.path, 0o620),
        }
        if os.geteuid() == 0:
            cases["another user's"] = lambda: self.whole_object(self.path, 0o600, owner=65534)
        for what, make in cases.items():
            with self.subTest(what):
                try:
                    make()
                    self.assertIsInstance(self.open_within(10), MappingRefusedError)
                finally:
                    self.tearDown()
        self.whole_object(self.path)
        with MappingReader(self.name) as reader:   # the same object, as the engine makes it
            self.assertEqual(reader.header().magic, layout.LMX_SHM_MAGIC)

    def open_within(self, seconds):
        """What opening the name raised (None: nothing), failing if it blocks."""
        outcome = []
        opener = threading.Thread(target=self.try_open, args=(outcome,), daemon=True)
        opener.start()
        opener.join(timeout=seconds)
        if opener.is_alive():  # blocked on the FIFO: a writer releases it
            os.close(os.open(self.path, os.O_WRONLY | os.O_NONBLOCK))
            opener.join()
            self.fail("opening blocked")
        return outcome[0]

    def try_open(self, outcome):
        try:
            MappingReader(self.name).close()
            outcome.append(None)
        except Exception as error:  # noqa: BLE001 (the test checks which)
            outcome.append(error)


if __name__ == "__main__":
    unittest.main()
