"""Triggered Single and the gate through the Python package: the trigger status block, the
frozen frame and the gated spectrum read from MappingReader."""

import os
import time
import unittest

import numpy as np

from lumetra_dsp import Engine, MappingReader
from lumetra_dsp.constants import LMX_FLAG_TRIGGERED
from test_zero_span_triggers import OFFSET, RATE, pulsed, unique_name

class FrameTriggersAndGate(unittest.TestCase):
    def setUp(self):
        self.engine = Engine(unique_name(self))
        self.engine.configure(fft_size=1024, sample_rate_hz=RATE, center_hz=50e6, publish_hz=100)
        self.engine.start()
        self.reader = MappingReader(self.engine.mapping_name)

    def tearDown(self):
        self.reader.close()
        self.engine.close()

    def test_triggered_single_freezes_and_reports(self):
        self.engine.set_trigger_ex(mode="level", arm_id=4, freeze=1, level_dbfs=-20.0, hysteresis_db=3.0)
        self.engine.feed(np.zeros(2 * 51200, dtype=np.int8))
        self.engine.drain()  # the display takes the setting with its next frame
        self.assertEqual(self.reader.trigger_status()["armed"], 1)
        self.assertIsNone(self.reader.frozen_frame())
        self.engine.feed(pulsed(0, 100000, 100000, 20000))  # on from sample 51200
        self.engine.drain()
        status = self.reader.trigger_status()
        self.assertEqual((status["armed"], status["arm_id"]), (0, 4))
        self.assertEqual(status["frame"], 99)  # the first frame whose second half holds the carrier
        frozen = self.reader.frozen_frame()
        self.assertIsNotNone(frozen)
        self.assertTrue(frozen.header.flags & LMX_FLAG_TRIGGERED)
        peak = int(np.argmax(frozen.data))
        self.assertAlmostEqual(frozen.frequencies_hz()[peak], 50e6 + OFFSET, delta=RATE / 1024)

    def test_gated_spectrum_of_the_bursts(self):
        self.engine.set_trigger_ex(mode="if_power", level_dbfs=-20.0, hysteresis_db=3.0)
        self.engine.set_gate(on=1, delay_s=1e-4, length_s=2e-3, avg_count=100, window="hann")
        self.engine.feed(pulsed(0, 10 * 50000, 50000, 5000))
        self.engine.drain()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            gated = self.reader.newest_gate_spectrum()
            if gated is not None and gated.header.spectra == 10:
                break
            time.sleep(0.01)
        self.assertEqual(gated.header.spectra, 10)
        self.assertEqual(gated.statistics.fft_n, 1024)  # the largest power of two in 2000 samples
        self.assertAlmostEqual(gated.statistics.length_s, 2e-3)
        peak = int(np.argmax(gated.data))
        self.assertAlmostEqual(gated.frequencies_hz()[peak], 50e6 + OFFSET, delta=RATE / 1024)
        self.assertAlmostEqual(float(gated.data[peak]), -6.02, delta=1.5)  # 0.4 bin off a gate bin
        self.assertEqual(self.reader.newest_gate_trace().data.shape[0], 6)


if __name__ == "__main__":
    unittest.main()
