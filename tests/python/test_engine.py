"""The Engine wrapper on the real library: its mapping lives exactly as long as it does,
feeding takes every buffer type whole (or refuses it before anything goes in), and the
library's failures arrive as the exceptions of their codes."""

import os
import unittest

import numpy as np

import lumetra_dsp
from lumetra_dsp import Engine, EngineState, MappingNotFoundError, MappingReader
from lumetra_dsp.engine import FEED_PIECE_BYTES

RATE = 1e6


def unique_name(test, suffix=""):
    return f"lmx-py-{os.getpid()}-{test.id().rsplit('.', 1)[-1]}{suffix}"


class EngineAndMapping(unittest.TestCase):
    def test_the_mapping_lives_with_the_engine(self):
        with Engine(unique_name(self)) as engine:
            with MappingReader(engine.mapping_name) as reader:
                header = reader.header()
                self.assertEqual((header.creator_pid, header.engine_state), (os.getpid(), EngineState.CREATED))
        with self.assertRaises(MappingNotFoundError):
            MappingReader(engine.mapping_name)
        engine.close()  # a second close does nothing
        with self.assertRaises(ValueError):
            engine.start()

    def test_two_engines_cannot_share_a_name(self):
        with Engine(unique_name(self)) as first:
            with self.assertRaises(lumetra_dsp.LumetraError) as caught:
                Engine(first.mapping_name)
        self.assertIsNone(caught.exception.code)
        self.assertIn("a mapping with this name already exists", caught.exception.message)

    def test_default_names_are_unique(self):
        with Engine() as a, Engine() as b:
            self.assertNotEqual(a.mapping_name, b.mapping_name)

    def test_lifecycle_failures(self):
        with Engine(unique_name(self)) as engine:
            cases = [
                # call, exception, message
                (engine.start, lumetra_dsp.StateError, "start: configure the engine first"),
                (engine.mark_gap, lumetra_dsp.StateError, "mark_gap: the engine is not streaming"),
                (lambda: engine.feed(b"\0\0"), lumetra_dsp.StateError, "feed: the engine is not streaming"),
                (lambda: engine.set_flags(5), lumetra_dsp.InvalidArgumentError,
                 "set_flags: only LMX_FLAG_REF_UNTRUSTED is sticky"),
                (engine.clear_persistence, lumetra_dsp.StateError, "clear_persistence: the engine is not streaming"),
                (lambda: engine.set_traces(dict(mode="write", avg_count=0)), lumetra_dsp.InvalidArgumentError,
                 "set_traces: avg_count must be in 1..100000"),
                (lambda: engine.set_display(persist_range_db=0.0), lumetra_dsp.InvalidArgumentError,
                 "set_display: persist_range_db must be finite and > 0"),
                (lambda: engine.snapshot(0, 1), lumetra_dsp.InvalidArgumentError,
                 "snapshot: n_samples must be in 1..1048576"),
            ]
            for call, error, message in cases:
                with self.subTest(message):
                    with self.assertRaises(error) as caught:
                        call()
                    self.assertEqual(caught.exception.message, message)
            with self.assertRaises(TypeError):
                engine.configure(lumetra_dsp.make_config(), fft_size=1024)


class Feeding(unittest.TestCase):
    def setUp(self):
        self.engine = Engine(unique_name(self))
        self.engine.configure(fft_size=1024, sample_rate_hz=RATE, publish_hz=100)
        self.engine.start()
        self.reader = MappingReader(self.engine.mapping_name)

    def tearDown(self):
        self.reader.close()
        self.engine.close()

    def bytes_fed(self):
        return self.reader.header().bytes_fed

    def test_every_buffer_type_is_fed_whole(self):
        iq = np.arange(-64, 64, dtype=np.int8)
        buffers = {
            "bytes": iq.tobytes(), "bytearray": bytearray(iq.tobytes()), "memoryview": memoryview(iq.tobytes()),
            "int8 array": iq, "2-D int8 array": iq.reshape(-1, 2), "strided int8 array": np.repeat(iq, 2)[::2],
            "larger than one piece": np.zeros(2 * FEED_PIECE_BYTES + 6, dtype=np.int8),
        }
        for what, buffer in buffers.items():
            with self.subTest(what):
                before = self.bytes_fed()
                self.engine.feed(buffer)
                self.assertEqual(self.bytes_fed() - before, memoryview(buffer).nbytes)
        self.engine.drain(timeout_s=10)

    def test_refused_buffers_feed_nothing(self):
        cases = [
            (np.zeros(FEED_PIECE_BYTES + 3, dtype=np.int8), lumetra_dsp.InvalidArgumentError),
            (b"\x01\x02\x03", lumetra_dsp.InvalidArgumentError),
            (np.zeros(4, dtype=np.uint8), TypeError),
            (np.zeros(4, dtype=np.int16), TypeError),
        ]
        for buffer, error in cases:
            with self.subTest(size=len(buffer), dtype=getattr(buffer, "dtype", "bytes")):
                with self.assertRaises(error):
                    self.engine.feed(buffer)
                self.assertEqual(self.bytes_fed(), 0)

    def test_what_is_fed_is_what_the_engine_takes(self):
        pattern = np.arange(2 * 8192, dtype=np.int64).astype(np.int8)
        self.engine.snapshot(4096, request=7)
        self.engine.feed(np.repeat(pattern, 3)[::3])  # a strided view: copied into one contiguous piece
        self.engine.drain(timeout_s=10)
        snapshot = self.reader.newest_iq()
        self.assertEqual((snapshot.header.request, snapshot.header.n_samples, snapshot.header.sample_index),
                         (7, 4096, 0))
        self.assertTrue(np.array_equal(snapshot.data.reshape(-1), pattern[:8192]))
        stats = self.engine.stats()
        self.assertEqual((stats.bytes_fed, stats.samples_in, stats.spectra, stats.engine_state),
                         (pattern.size, 15 * 512, 15, EngineState.STREAMING))

    def test_a_drain_that_cannot_finish_times_out(self):
        load = lumetra_dsp.load_library()
        load.lmx_test_pause_consumers(self.engine.handle, 1)
        try:
            self.engine.feed(np.zeros(8 * 2048, dtype=np.int8))
            with self.assertRaises(TimeoutError) as caught:
                self.engine.drain(timeout_s=0.05)
            self.assertIsInstance(caught.exception, lumetra_dsp.WaitTimeoutError)
            self.assertEqual(caught.exception.message, "drain: timed out before every frame was published")
        finally:
            load.lmx_test_pause_consumers(self.engine.handle, 0)
        self.engine.drain(timeout_s=10)


if __name__ == "__main__":
    unittest.main()
