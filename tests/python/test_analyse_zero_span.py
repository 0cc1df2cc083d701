"""The analyser's zero-span panel and trigger events on the built-in scene: the burst
(0.3 s on every 1 s from 0.4 s, -15 dBFS at +500 kHz) reads on and off in zero span, fires
one video event per burst, and the picture gains its fourth panel."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import numpy as np

from lumetra_dsp import plot
from lumetra_dsp.analysis import Settings, analyse
from lumetra_dsp.scene import Scene
from lumetra_dsp.time_domain import TimeDomainSettings

REPO = Path(__file__).resolve().parents[2]
SCENE = Scene(duration_s=2.5)  # bursts over 0.4..0.7 s, 1.4..1.7 s and from 2.4 s


class ZeroSpanOnTheScene(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        b = SCENE.burst
        settings = Settings(fft_size=1024, time_domain=TimeDomainSettings(b.offset_hz, rbw_hz=10e3, point_s=1e-3,
                                                                          trigger_dbfs=-30.0))
        cls.view = analyse(SCENE.render(), settings).time_domain

    def test_the_burst_reads_on_and_off(self):
        b, view = SCENE.burst, self.view
        self.assertEqual(view.values_db.size, 2500 - 1)  # the last point waits for the next input
        np.testing.assert_allclose(np.diff(view.time_s), 1e-3, rtol=1e-9)
        since = (view.time_s - b.first_s) % b.period_s
        inside = (since > b.ramp_s + 2e-3) & (since < b.on_s - b.ramp_s - 2e-3)
        outside = (since > b.on_s + 2e-3) & (since < b.period_s - 2e-3)
        np.testing.assert_allclose(view.values_db[inside], b.level_dbfs, atol=0.3)
        self.assertLess(view.values_db[outside].max(), b.level_dbfs - 40.0)
        self.assertAlmostEqual(view.center_hz, SCENE.center_hz + b.offset_hz, delta=1e-3)
        self.assertEqual(view.restarts.size, 0)

    def test_one_video_event_per_burst(self):
        b = SCENE.burst
        starts = [e.start_s for e in self.view.events]
        self.assertEqual(len(starts), 3)
        for k, start in enumerate(starts):
            # The -30 dBFS crossing lies inside the burst's 2 ms raised-cosine rise.
            self.assertGreater(start, b.first_s + k * b.period_s)
            self.assertLess(start, b.first_s + k * b.period_s + b.ramp_s)
        self.assertEqual({e.kind for e in self.view.events}, {"video"})

    def test_the_picture_gains_the_zero_span_panel(self):
        analysis = analyse(Scene(duration_s=0.5).render(), Settings(time_domain=TimeDomainSettings(500e3)))
        figure = plot.figure(analysis)
        self.assertEqual(len(figure.panels), 4)
        self.assertEqual(figure.panels[3].get_ylabel(), "power (dBFS)")
        self.assertTrue(figure.panels[3].lines)


class ToolOptions(unittest.TestCase):
    def test_a_trigger_needs_the_zero_span_panel(self):
        with tempfile.TemporaryDirectory() as folder:
            output = Path(folder) / "out.png"
            result = subprocess.run([sys.executable, REPO / "tools" / "analyse", "--trigger", "-30", "-o", output],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 2)
            self.assertIn("--trigger marks its events on the zero-span panel", result.stderr)
            self.assertFalse(output.exists())


if __name__ == "__main__":
    unittest.main()
