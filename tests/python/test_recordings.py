"""Recording readers: the three formats give the same int8 I/Q, and every file that does not
fit is refused with its name and the reason."""

import json
import tempfile
import unittest
from pathlib import Path

import numpy as np

from lumetra_dsp.recordings import RecordingError, open_recording

SIGNED = np.array([0, -128, 127, -1, 5, 6, -7, 8, 100, -100], dtype=np.int8)


def sigmf_meta(datatype="ci8", rate=2.4e6, captures=None, **global_fields):
    meta = {"global": {"core:datatype": datatype, "core:version": "1.0.0", **global_fields}}
    if rate is not None:
        meta["global"]["core:sample_rate"] = rate
    meta["captures"] = captures if captures is not None else [{"core:sample_start": 0, "core:frequency": 433.92e6}]
    return json.dumps(meta)


class Recordings(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = Path(self.folder.name)

    def tearDown(self):
        self.folder.cleanup()

    def write(self, name, content):
        path = self.dir / name
        (path.write_text if isinstance(content, str) else path.write_bytes)(content)
        return path

    def samples_of(self, recording, piece_bytes=4):
        pieces = list(recording.pieces(piece_bytes))
        self.assertTrue(all(piece.dtype == np.int8 and piece.size % 2 == 0 for piece in pieces))
        return np.concatenate(pieces)

    def test_every_format_reads_as_signed_iq(self):
        unsigned = (SIGNED.astype(np.int16) + 128).astype(np.uint8).tobytes()
        self.write("s.sigmf-data", SIGNED.tobytes())
        self.write("s.sigmf-meta", sigmf_meta("ci8"))
        self.write("u.sigmf-data", unsigned)
        self.write("u.sigmf-meta", sigmf_meta("cu8", rate=1e6, captures=[{"core:frequency": 1e8}]))
        cases = [
            # file, arguments, format, rate, centre
            ("a.cs8", SIGNED.tobytes(), dict(sample_rate_hz=2e6, center_hz=1e8), "cs8", 2e6, 1e8),
            ("a.CU8", unsigned, dict(sample_rate_hz=2e6), "cu8", 2e6, 0.0),
            ("s.sigmf-meta", None, {}, "cs8", 2.4e6, 433.92e6),
            ("s.sigmf-data", None, {}, "cs8", 2.4e6, 433.92e6),
            ("u.sigmf-meta", None, {}, "cu8", 1e6, 1e8),
            ("u.sigmf-meta", None, dict(sample_rate_hz=3e6, center_hz=5.0), "cu8", 3e6, 5.0),
        ]
        for name, content, arguments, form, rate, centre in cases:
            with self.subTest(name=name, arguments=arguments):
                path = self.write(name, content) if content is not None else self.dir / name
                recording = open_recording(path, **arguments)
                self.assertEqual((recording.format, recording.sample_rate_hz, recording.center_hz),
                                 (form, rate, centre))
                self.assertEqual((recording.n_samples, recording.duration_s), (5, 5 / rate))
                self.assertEqual(self.samples_of(recording).tolist(), SIGNED.tolist())

    def test_odd_piece_sizes_are_made_even(self):
        recording = open_recording(self.write("a.cs8", SIGNED.tobytes()), sample_rate_hz=1e6)
        self.assertEqual(self.samples_of(recording, piece_bytes=3).tolist(), SIGNED.tolist())

    def test_refusals(self):
        self.write("odd.cs8", b"\x01\x02\x03")
        self.write("empty.cu8", b"")
        self.write("x.wav", b"\x00\x00")
        self.write("n.cs8", b"\x00\x00")
        self.write("good.sigmf-data", b"\x00" * 8)
        metas = {
            "bad-json": "{not json",
            "no-global": json.dumps({"captures": []}),
            "float-data": sigmf_meta("cf32_le"),
            "no-rate": sigmf_meta(rate=None),
            "zero-rate": sigmf_meta(rate=0),
            "two-channels": sigmf_meta(**{"core:num_channels": 2}),
            "capture-past-end": sigmf_meta(captures=[{"core:sample_start": 4}]),
            "retuned": sigmf_meta(captures=[{"core:frequency": 1e8}, {"core:sample_start": 2, "core:frequency": 2e8}]),
            "no-data": sigmf_meta(),
        }
        for stem, text in metas.items():
            self.write(f"{stem}.sigmf-meta", text)
            if stem != "no-data":
                self.write(f"{stem}.sigmf-data", b"\x00" * 8)
        cases = [
            # file, arguments, what the message says
            ("missing.cs8", dict(sample_rate_hz=1e6), "no such file"),
            ("missing.sigmf-meta", {}, "no such file"),
            ("x.wav", dict(sample_rate_hz=1e6), "unknown kind of recording '.wav'"),
            ("odd.cs8", dict(sample_rate_hz=1e6), "3 bytes, an odd count"),
            ("empty.cu8", dict(sample_rate_hz=1e6), "holds no samples"),
            ("n.cs8", {}, "carries no sample rate"),
            ("n.cs8", dict(sample_rate_hz=-1.0), "sample rate -1.0 is not a positive number"),
            ("n.cs8", dict(sample_rate_hz=1e6, center_hz=float("nan")), "centre frequency nan"),
            ("bad-json.sigmf-meta", {}, "not valid JSON"),
            ("no-global.sigmf-meta", {}, "no \"global\" object"),
            ("float-data.sigmf-meta", {}, "core:datatype 'cf32_le' is not supported"),
            ("no-rate.sigmf-meta", {}, "no core:sample_rate"),
            ("zero-rate.sigmf-meta", {}, "sample rate 0 is not a positive number"),
            ("two-channels.sigmf-meta", {}, "core:num_channels is 2"),
            ("capture-past-end.sigmf-meta", {},
             "a capture starts at sample 4, but capture-past-end.sigmf-data holds 4"),
            ("retuned.sigmf-meta", {}, "different centre frequencies"),
            ("no-data.sigmf-meta", {}, "no-data.sigmf-data: no such file"),
        ]
        for name, arguments, text in cases:
            with self.subTest(name=name, arguments=arguments):
                with self.assertRaises(RecordingError) as caught:
                    open_recording(self.dir / name, **arguments)
                self.assertIn(text, str(caught.exception))
                self.assertIn(name.split(".")[0], str(caught.exception))

    def test_a_retuned_recording_opens_at_a_given_centre(self):
        self.write("r.sigmf-data", b"\x00" * 8)
        self.write("r.sigmf-meta", sigmf_meta(captures=[{"core:frequency": 1e8}, {"core:frequency": 2e8}]))
        self.assertEqual(open_recording(self.dir / "r.sigmf-meta", center_hz=1e8).center_hz, 1e8)


if __name__ == "__main__":
    unittest.main()
