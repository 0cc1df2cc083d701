"""The analyser's mask trigger and gate on the built-in scene: the burst (0.3 s on every 1 s
from 0.4 s, -15 dBFS at +500 kHz) trips a mask 10 dB over the quiet spectrum once per burst,
and the spectrum gated after each video event holds the burst's carrier at its level, drawn
beside the ungated one."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import numpy as np

from lumetra_dsp import plot
from lumetra_dsp.analysis import Settings, analyse
from lumetra_dsp.frame_triggers import FrameTriggerSettings
from lumetra_dsp.scene import Scene
from lumetra_dsp.time_domain import TimeDomainSettings

REPO = Path(__file__).resolve().parents[2]
SCENE = Scene(duration_s=2.5)  # bursts from 0.4 s, 1.4 s and 2.4 s


class MaskAndGateOnTheScene(unittest.TestCase):
    def test_the_burst_trips_the_automatic_mask(self):
        analysis = analyse(SCENE.render(), Settings(fft_size=1024, frame_triggers=FrameTriggerSettings(mask="auto")))
        view = analysis.frame_triggers
        np.testing.assert_allclose(view.events, [0.4, 1.4, 2.4], atol=2e-3)
        self.assertEqual(view.mask_dbfs.size, 1024)
        self.assertEqual(len(plot.figure(analysis).panels), 3)

    def test_the_gated_spectrum_holds_the_burst(self):
        scene = Scene(duration_s=2.0)  # ends with the burst off
        b = scene.burst
        settings = Settings(fft_size=1024, time_domain=TimeDomainSettings(b.offset_hz, point_s=1e-3, trigger_dbfs=-30.0),
                            frame_triggers=FrameTriggerSettings(gate=(0.01, 0.1)))
        analysis = analyse(scene.render(), settings)
        view = analysis.frame_triggers
        self.assertEqual((view.gate_stretches, view.gate_dropped), (2, 0))
        at_burst = np.argmin(np.abs(view.gate_hz - (scene.center_hz + b.offset_hz)))
        self.assertAlmostEqual(float(view.gate_dbfs[at_burst]), b.level_dbfs, delta=1.0)
        # The live trace, from the last display period after the last burst, lacks it.
        live = analysis.live_dbfs[np.argmin(np.abs(analysis.frequencies_hz - (scene.center_hz + b.offset_hz)))]
        self.assertLess(live, b.level_dbfs - 30.0)
        self.assertEqual(len(plot.figure(analysis).panels), 5)

    def test_options_that_do_not_go_together(self):
        cases = [(["--gate", "0.01,0.1"], "--gate takes its times from the zero-span trigger"),
                 (["--mask", "auto", "--zero-span", "500k", "--trigger", "-30"], "--mask is a trigger of its own"),
                 (["--zero-span", "500k", "--trigger", "-30", "--gate", "0.01"], "is not DELAY,LENGTH")]
        for arguments, message in cases:
            result = subprocess.run([sys.executable, REPO / "tools" / "analyse", *arguments], capture_output=True,
                                    text=True)
            self.assertEqual(result.returncode, 2, arguments)
            self.assertIn(message, result.stderr)

    def test_a_mask_file_of_the_wrong_length(self):
        with tempfile.TemporaryDirectory() as folder:
            mask = Path(folder) / "mask.txt"
            np.savetxt(mask, np.full(100, -40.0))
            result = subprocess.run([sys.executable, REPO / "tools" / "analyse", "--seconds", "0.5", "--mask", mask,
                                     "-o", Path(folder) / "out.png"], capture_output=True, text=True)
            self.assertEqual(result.returncode, 2)
            self.assertIn("100 levels, but the spectrum shows 4096 bins", result.stderr)


if __name__ == "__main__":
    unittest.main()
