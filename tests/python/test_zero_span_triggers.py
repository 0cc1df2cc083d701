"""Zero span and triggers through the Python package: the setters' failures arrive as
exceptions with the library's messages, MappingReader returns the zero-span points with
their time axis and the trigger events since a count, and tells what it lost."""

import os
import unittest

import numpy as np

import lumetra_dsp
from lumetra_dsp import Engine, MappingReader

RATE = 1e6
OFFSET = 100e3


def unique_name(test):
    return f"lmx-py-{os.getpid()}-{test.id().rsplit('.', 1)[-1]}"


def pulsed(first, n, period, on):
    """A carrier at +OFFSET, -6 dBFS, on for the first `on` of every `period` samples."""
    s = np.arange(first, first + n)
    carrier = 64.0 * np.exp(2j * np.pi * OFFSET / RATE * s) * ((s % period) < on)
    iq = np.empty(2 * n, dtype=np.int8)
    iq[0::2], iq[1::2] = np.rint(carrier.real), np.rint(carrier.imag)
    return iq


class ZeroSpanAndTriggers(unittest.TestCase):
    def setUp(self):
        self.engine = Engine(unique_name(self))
        self.reader = None

    def tearDown(self):
        if self.reader:
            self.reader.close()
        self.engine.close()

    def test_setter_failures(self):
        cases = [
            (lambda: self.engine.set_zero_span(on=1, rbw_hz=1e3, point_s=1e-3), lumetra_dsp.StateError,
             "set_zero_span: configure the engine first"),
            (lambda: self.engine.set_trigger_ex(mode="if_power", level_dbfs=-20, hysteresis_db=40),
             lumetra_dsp.InvalidArgumentError, "set_trigger_ex: hysteresis_db must be finite, 0 to 30 dB"),
            (lambda: self.engine.set_trigger(mode="video"), lumetra_dsp.InvalidArgumentError,
             "set_trigger: mode must be a LMX_TRIG_* id"),
            (lambda: self.engine.set_trigger_mask([0.0, float("nan")]), lumetra_dsp.InvalidArgumentError,
             "set_trigger_mask: the mask's levels must be finite"),
        ]
        for call, error, message in cases:
            with self.subTest(message):
                with self.assertRaises(error) as caught:
                    call()
                self.assertEqual(caught.exception.message, message)

    def test_points_and_events_read_on_without_repeats(self):
        self.engine.configure(fft_size=1024, sample_rate_hz=RATE, center_hz=50e6, publish_hz=100)
        self.engine.start()
        self.engine.set_zero_span(on=1, offset_hz=OFFSET, rbw_hz=10e3, point_s=1e-4, detector="peak")
        self.engine.set_trigger_ex(mode="if_power", level_dbfs=-20.0, hysteresis_db=3.0)
        self.reader = MappingReader(self.engine.mapping_name)
        period, on = 50000, 20000

        self.engine.feed(pulsed(0, 4 * period, period, on))
        self.engine.drain()
        points = self.reader.zero_span()
        events = self.reader.trigger_events()
        self.assertEqual((points.first, points.lost, events.first, events.lost), (0, 0, 0, 0))
        self.assertEqual(list(events.events["start"]), [0, 50000, 100000, 150000])
        self.assertTrue(points.restart[0] and not points.restart[1:].any())
        positions = points.positions(RATE)
        np.testing.assert_array_equal(positions, np.arange(points.values_db.size) * 100)
        np.testing.assert_allclose(np.diff(points.time_s), 1e-4, rtol=1e-6)
        self.assertAlmostEqual(points.center_hz[0], 50e6 + OFFSET, delta=1e-3)
        inside = (positions % period > 1000) & (positions % period < on - 1100)
        np.testing.assert_allclose(points.values_db[inside], 20 * np.log10(0.5), atol=0.1)
        outside = (positions % period > on + 1000) & (positions % period < period - 1100)
        self.assertTrue((points.values_db[outside] < -60).all())

        self.engine.feed(pulsed(4 * period, period, period, on))
        self.engine.drain()
        more_points = self.reader.zero_span(since=points.end)
        more_events = self.reader.trigger_events(since=events.end)
        self.assertEqual(more_points.first, points.end)
        self.assertEqual(list(more_events.events["start"]), [200000])
        self.assertEqual(more_events.lost, 0)

    def test_a_reader_far_behind_learns_what_it_lost(self):
        self.engine.configure(fft_size=1024, sample_rate_hz=RATE, publish_hz=100)
        self.engine.start()
        self.engine.set_trigger_ex(mode="if_power", level_dbfs=-20.0)
        self.reader = MappingReader(self.engine.mapping_name)
        self.engine.feed(pulsed(0, 5000 * 100, 100, 50))  # 5000 events
        self.engine.drain()
        events = self.reader.trigger_events(since=10)
        self.assertGreater(events.end, 4980)  # the input's last frame waits in the ring for more
        self.assertEqual(events.end, self.reader.header().trigger_events)
        self.assertEqual(events.first, events.end - 4096)
        self.assertEqual(events.lost, events.first - 10)
        np.testing.assert_array_equal(events.events["number_plus_one"], np.arange(events.first, events.end) + 1)


if __name__ == "__main__":
    unittest.main()
