"""Records built from keyword arguments: defaults the library accepts, names for ids,
and refusals that say which field is wrong."""

import unittest

import lumetra_dsp
from lumetra_dsp import Detector, TraceMode, Window, make_config, make_traces


class ConfigFromKeywords(unittest.TestCase):
    def test_the_defaults_pass_the_library_check(self):
        lumetra_dsp.config_check(make_config())

    def test_ids_by_member_int_or_name(self):
        for given in (Window.KAISER, 3, "kaiser", "KAISER", " Kaiser "):
            with self.subTest(given=given):
                self.assertEqual(make_config(window=given).window, Window.KAISER)
        self.assertEqual(make_config(window="blackman-harris").window, Window.BLACKMAN_HARRIS)
        self.assertEqual(make_config(detector="rms").detector, Detector.RMS)

    def test_every_bin_is_shown_unless_asked(self):
        self.assertEqual((make_config(fft_size=1000).bin_lo, make_config(fft_size=1000).bin_hi), (0, 1000))
        self.assertEqual(make_config(fft_size=1000, bin_hi=600).bin_hi, 600)
        lumetra_dsp.config_check(fft_size=65536, display_points=4096)

    def test_refusals(self):
        cases = [
            # fields, exception, text the message holds
            (dict(fft_sise=1024), TypeError, "fft_sise"),
            (dict(window="hamming"), ValueError, "blackman_harris"),
            (dict(detector="loudest"), ValueError, "rms"),
            (dict(struct_size=7), TypeError, "struct_size"),
            (dict(display_points=4097), lumetra_dsp.InvalidArgumentError,
             "configure: display_points must be in 1..4096"),
            (dict(window="kaiser", kaiser_beta=701.0), lumetra_dsp.InvalidArgumentError,
             "configure: kaiser_beta must be finite with |beta| <= 700"),
        ]
        for fields, error, text in cases:
            with self.subTest(fields=fields):
                with self.assertRaises(error) as caught:
                    lumetra_dsp.config_check(**fields)
                self.assertIn(text, str(caught.exception))


class TracesFromEntries(unittest.TestCase):
    def test_entries_by_mode_or_fields_and_the_rest_off(self):
        traces = make_traces("write", dict(mode="average", detector="rms", avg_count=20), TraceMode.MAX_HOLD,
                             avg_type="log", vbw_hz=10.0, traces_id=7)
        self.assertEqual(traces.struct_size, 120)
        self.assertEqual((traces.avg_type, traces.vbw_hz, traces.traces_id), (1, 10.0, 7))
        got = [(t.mode, t.detector, t.avg_count) for t in traces.traces]
        self.assertEqual(got, [(1, 1, 10), (4, 4, 20), (2, 1, 10), (0, 1, 10), (0, 1, 10), (0, 1, 10)])

    def test_at_most_six(self):
        with self.assertRaises(ValueError):
            make_traces(*["write"] * 7)


if __name__ == "__main__":
    unittest.main()
