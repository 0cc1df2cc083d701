"""The zoom chain from Python: a tone at the offset comes out at DC with its amplitude, the
pieces it is fed in do not matter, and bad arguments are refused with the library's message."""

import unittest

import numpy as np

import lumetra_dsp

RATE = 2e6


def tone(n, hz, amplitude=127.0):
    phase = 2 * np.pi * np.mod(hz / RATE * np.arange(n), 1.0)
    iq = np.empty(2 * n)
    iq[0::2], iq[1::2] = amplitude * np.cos(phase), amplitude * np.sin(phase)
    return np.rint(iq).astype(np.int8)


class Zoom(unittest.TestCase):
    def test_a_tone_at_the_offset_comes_out_at_dc(self):
        for zoom_log2, offset in ((1, 0.0), (5, RATE / 4), (12, -RATE / 4)):
            with self.subTest(zoom_log2=zoom_log2, offset=offset):
                n = 300 << zoom_log2
                out = lumetra_dsp.zoom_iq(tone(n, offset), RATE, zoom_log2, offset)
                self.assertEqual(out.dtype, np.complex64)
                self.assertEqual(out.size, (n + (1 << zoom_log2) - 1) >> zoom_log2)
                settled = np.abs(out[60:])  # past the cascade's delay
                np.testing.assert_allclose(settled, 127 / 128, atol=1e-5)

    def test_cuts_do_not_change_the_output(self):
        iq = np.random.default_rng(3).integers(-128, 128, 2 * 5000, dtype=np.int8)
        whole = lumetra_dsp.zoom_iq(iq, RATE, 3, 123e3)
        cut = lumetra_dsp.zoom_iq(iq, RATE, 3, 123e3, cuts=(1, 777, 5, 2000))
        np.testing.assert_array_equal(whole, cut)
        self.assertEqual(lumetra_dsp.zoom_iq(iq, RATE, 3, 123e3, max_out=10).size, 10)

    def test_refusals(self):
        cases = [
            ((RATE, 13, 0.0), "test zoom: zoom_log2 must be in 1..12"),
            ((RATE, 2, 1.5e6), "test zoom: offset_hz must be finite and within +-sample_rate_hz/2"),
            ((float("nan"), 2, 0.0), "test zoom: sample_rate_hz must be finite, > 0 and at most 1 GHz"),
        ]
        for arguments, message in cases:
            with self.subTest(message):
                with self.assertRaises(lumetra_dsp.InvalidArgumentError) as caught:
                    lumetra_dsp.zoom_iq(np.zeros(64, dtype=np.int8), *arguments)
                self.assertEqual(caught.exception.message, message)


if __name__ == "__main__":
    unittest.main()
