"""Swept analysis from Python: Engine.configure_sweep with the swept scene, the sweep slots that
MappingReader returns with their frequency axis, the levels stitched over the span, image
rejection of the pass-A-only spur, the refusal of a broken plan, and the tool's swept picture."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import numpy as np

from lumetra_dsp import InvalidArgumentError
from lumetra_dsp.engine import Engine
from lumetra_dsp.mapping import MappingReader
from lumetra_dsp.sweep_scene import SweepScene

REPO = Path(__file__).resolve().parents[2]
SCENE = SweepScene(steps_per_pass=20, sweeps=3)


class SweepThroughTheEngine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with Engine() as engine:
            engine.configure_sweep(tag=4, **SCENE.sweep_fields(display_points=512))
            engine.set_traces(dict(mode="write", detector="peak"), dict(mode="max_hold", detector="peak"))
            engine.start()
            for blocks in SCENE.sweep_blocks():
                engine.feed(blocks)
            engine.drain()
            with MappingReader(engine.mapping_name) as reader:
                cls.sweep = reader.newest_sweep()
                cls.trace = reader.newest_trace()
                cls.header = reader.header()

    def level_at(self, rf_hz):
        f = self.sweep.frequencies_hz()
        j = int(np.argmin(np.abs(f - rf_hz)))
        return float(self.sweep.data[1][j - 2:j + 3].max())

    def test_the_slot_and_its_frequency_axis(self):
        h = self.sweep.header
        self.assertEqual((h.tag, h.n_points, h.n_traces), (4, SCENE.n_points, 6))
        f = self.sweep.frequencies_hz()
        self.assertEqual(f[0], SCENE.points_start_hz)
        self.assertAlmostEqual(f[-1], SCENE.points_start_hz + (SCENE.n_points - 1) * SCENE.points_step_hz)
        s = self.sweep.statistics
        self.assertEqual((s.n_steps, s.steps_done, s.passes, s.sweeps, s.steps_missing, s.stray_blocks),
                         (SCENE.n_steps, SCENE.n_steps, 2, 3, 0, 0))
        self.assertEqual(self.header.swept, 1)
        self.assertEqual(self.trace.data.shape, (6, 512))

    def test_signals_read_their_levels_across_the_span(self):
        for signal in SCENE.signals:
            outside = signal.rf_hz > self.sweep.frequencies_hz()[-1]
            if outside or signal.width_hz or signal.passes != (0, 1) or signal.sweeps is not None:
                continue
            self.assertAlmostEqual(self.level_at(signal.rf_hz), signal.level_dbfs, delta=0.6, msg=signal)

    def test_image_rejection_removes_the_pass_a_spur(self):
        spur = next(s for s in SCENE.signals if s.passes == (0,))
        self.assertLess(self.level_at(spur.rf_hz), spur.level_dbfs - 30.0)


class SweepRefusals(unittest.TestCase):
    def test_a_broken_plan_is_refused_with_its_message(self):
        with Engine() as engine:
            fields = SCENE.sweep_fields()
            fields["step_header_hz"] = np.zeros(SCENE.n_steps, dtype=np.uint64)
            with self.assertRaises(InvalidArgumentError) as caught:
                engine.configure_sweep(**fields)
            self.assertEqual(caught.exception.message, "sweep: step_header_hz must name each step once")


class SweptPicture(unittest.TestCase):
    def test_the_tool_draws_the_swept_scene(self):
        with tempfile.TemporaryDirectory() as folder:
            output = Path(folder) / "sweep.png"
            run = subprocess.run([sys.executable, str(REPO / "tools" / "analyse"), "--sweep", "-q", "-o", str(output)],
                                 capture_output=True, text=True, timeout=300)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn("433.920000 MHz    -18.0 dBFS", run.stdout)
            self.assertNotIn("443.8", run.stdout.split("peaks")[1], "the pass-A-only spur is no peak")
            self.assertGreater(output.stat().st_size, 100_000)


if __name__ == "__main__":
    unittest.main()
