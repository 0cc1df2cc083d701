"""Recordings from Python: the record, save and segment bindings, SigMF metadata made from a
segment log, and the analyser's --record round trip (the file is the analysed stream, byte for
byte, and reads back as a SigMF recording)."""

import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import numpy as np

from lumetra_dsp import LumetraError
from lumetra_dsp.constants import RecordEnd, RecordState, SaveState, SegmentKind
from lumetra_dsp.engine import Engine
from lumetra_dsp.sigmf import SEGMENT_DTYPE, sigmf_metadata

REPO = Path(__file__).resolve().parents[2]
TOOL = REPO / "tools" / "analyse"
RATE = 2e6


def stream(n_bytes, seed=5, clip_at=()):
    samples = np.random.default_rng(seed).integers(-100, 101, n_bytes).astype(np.int8)
    samples[list(clip_at)] = 127
    return samples


class Folder(unittest.TestCase):
    def setUp(self):
        self._folder = tempfile.TemporaryDirectory()
        self.folder = Path(self._folder.name)

    def tearDown(self):
        self._folder.cleanup()


class Bindings(Folder):
    def test_recording_and_save_with_their_logs(self):
        data = stream(3_000_000, clip_at=[2_500_001])
        with Engine() as engine:
            engine.set_history(1.0)
            engine.configure(fft_size=1024, sample_rate_hz=RATE, center_hz=433.92e6)
            engine.start()
            recording = self.folder / "live.sigmf-data"
            engine.record_start(recording)
            engine.feed(data[:1_000_000])
            engine.drain()
            engine.mark_gap()
            engine.feed(data[1_000_000:])
            engine.drain()
            saved = self.folder / "last.sigmf-data"
            engine.save_last(saved, 0.25)
            status = engine.wait_recording("save")
            self.assertEqual(status.save_state, SaveState.SAVED)
            engine.stop()
            status = engine.wait_recording()
            self.assertEqual((status.state, status.end_reason), (RecordState.FINISHED, RecordEnd.STREAM_STOPPED))
            self.assertEqual(recording.read_bytes(), data.tobytes())

            segments = engine.record_segments()
            self.assertEqual(segments.dtype, SEGMENT_DTYPE)
            self.assertEqual(list(segments.kind), [SegmentKind.START, SegmentKind.GAP, SegmentKind.CLIP])
            self.assertEqual(list(segments.file_sample), [0, 500_000, 1_250_000])

            save_bytes = saved.read_bytes()
            self.assertEqual(len(save_bytes), 2 * 500_000)
            start = 2 * int(engine.record_segments("save").stream_sample[0])
            self.assertEqual(save_bytes, data[start:start + len(save_bytes)].tobytes())

            meta = json.loads(engine.write_sigmf_meta(recording).read_text())
            self.assertEqual(meta["global"]["core:datatype"], "ci8")
            self.assertEqual(meta["global"]["core:sample_rate"], RATE)
            self.assertEqual([c["core:sample_start"] for c in meta["captures"]], [0, 500_000])
            self.assertTrue(all(c["core:frequency"] == 433.92e6 for c in meta["captures"]))
            self.assertEqual([(a["lumetra:kind"], a["core:sample_start"], a["core:sample_count"])
                              for a in meta["annotations"]], [("gap", 500_000, 0), ("clip", 1_250_000, 1)])

            with self.assertRaises(LumetraError) as refused:
                engine.record_start(self.folder / "later.sigmf-data")
            self.assertIn("press Run first", str(refused.exception))


class Metadata(unittest.TestCase):
    def test_a_capture_per_continuous_stretch_and_annotations_in_order(self):
        def record(kind, file_sample, stream_sample, count=0, ticks=0, flags=0, value=0):
            return (64, kind, file_sample, stream_sample, count, ticks, 9, RATE, flags, value)
        peak = int(np.array(-20.5, np.float32).view(np.uint32))
        log = np.array([record(SegmentKind.START, 0, 1000), record(SegmentKind.TRIGGER, 50, 1050, 7, flags=1, value=peak),
                        record(SegmentKind.SKIP, 100, 5000, 3900), record(SegmentKind.JUMP, 100, 5000),
                        record(SegmentKind.CLIP, 120, 5020, 4), record(SegmentKind.FLAGS, 150, 5050, flags=4)],
                       dtype=SEGMENT_DTYPE)
        meta = sigmf_metadata(log, center_hz=1e9, ticks_per_second=1_000_000_000)
        self.assertEqual([(c["core:sample_start"], c["core:global_index"]) for c in meta["captures"]],
                         [(0, 1000), (100, 5000)])
        self.assertEqual([(a["lumetra:kind"], a["core:sample_start"], a["core:sample_count"])
                          for a in meta["annotations"]],
                         [("trigger", 50, 7), ("skip", 100, 0), ("jump", 100, 0), ("clip", 120, 4), ("flags", 150, 0)])
        self.assertEqual(meta["annotations"][0]["lumetra:peak_dbfs"], -20.5)
        self.assertEqual(meta["annotations"][1]["lumetra:frames_skipped"], 3900)
        with self.assertRaises(ValueError):
            sigmf_metadata(log[1:], 1e9, 1_000_000_000)


class AnalyserRecords(Folder):
    def run_tool(self, *arguments):
        return subprocess.run([sys.executable, str(TOOL), "-q", *map(str, arguments)], capture_output=True, text=True,
                              timeout=300)

    def test_record_round_trip_is_byte_exact(self):
        source = self.folder / "input.cs8"
        data = stream(1_600_000, clip_at=[1001])
        source.write_bytes(data.tobytes())
        recorded = self.folder / "copy"
        done = self.run_tool(source, "--rate", "2M", "--center", "100M", "--record", recorded,
                             "-o", self.folder / "a.png")
        self.assertEqual(done.returncode, 0, done.stderr)
        data_path, meta_path = self.folder / "copy.sigmf-data", self.folder / "copy.sigmf-meta"
        self.assertIn(f"recording  {data_path}", done.stdout)
        self.assertEqual(data_path.read_bytes(), source.read_bytes())
        meta = json.loads(meta_path.read_text())
        self.assertEqual(meta["captures"][0]["core:frequency"], 100e6)
        self.assertEqual([(a["lumetra:kind"], a["core:sample_start"]) for a in meta["annotations"]], [("clip", 500)])

        again = self.run_tool(meta_path, "-o", self.folder / "b.png")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn(f"source     {meta_path}: 0.4 s at 2 MS/s, centre 100 MHz", again.stdout)

        refused = self.run_tool(source, "--rate", "2M", "--record", recorded, "-o", self.folder / "c.png")
        self.assertEqual(refused.returncode, 1)
        self.assertIn("exists", refused.stderr)
        self.assertEqual(data_path.read_bytes(), source.read_bytes())


if __name__ == "__main__":
    unittest.main()
