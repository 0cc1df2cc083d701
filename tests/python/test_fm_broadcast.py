"""The synthetic broadcast station: its FM phase runs on across pieces so that the instantaneous
frequency is the multiplex exactly, and its RDS baseband carries the differentially encoded bits."""

import math
import unittest

import numpy as np

from lumetra_dsp.fm_broadcast import RDS_BIT_RATE, BroadcastStation
from lumetra_dsp.rds import differential_encode


class Station(unittest.TestCase):
    def test_instantaneous_frequency_is_the_multiplex_across_pieces(self):
        rate = 480e3
        generator = BroadcastStation(offset_hz=0).generator(rate)
        t = np.arange(50_000) / rate
        x = np.concatenate([generator.next(t[:12_345]), generator.next(t[12_345:])])
        frequency = np.angle(x[1:] * np.conj(x[:-1])) * rate / (2 * math.pi)
        np.testing.assert_allclose(frequency, generator.mpx(t[:-1]), atol=1e-6 * 75e3)

    def test_rds_baseband_carries_the_encoded_bits(self):
        station = BroadcastStation()
        generator = station.generator(480e3)
        symbols = differential_encode(station.rds_data_bits())
        centres = (np.arange(symbols.size) + 0.5) / RDS_BIT_RATE
        first_half = generator._rds(centres - 0.25 / RDS_BIT_RATE)
        second_half = generator._rds(centres + 0.25 / RDS_BIT_RATE)
        expected = np.where(symbols == 1, 1.0, -1.0)
        np.testing.assert_array_equal(np.sign(first_half - second_half), expected)

    def test_the_bits_continue_across_the_cycle(self):
        # Read as a receiver does (each data bit the XOR of two successive symbols), the baseband
        # carries the cycle's data bits again and again, whatever the parity of the cycle.
        for text in ("Built-in scene", "Built-in scene!"):  # an even and an odd number of ones
            station = BroadcastStation(radio_text=text)
            generator = station.generator(480e3)
            bits = station.rds_data_bits()
            centres = (np.arange(2 * bits.size + 8) + 0.5) / RDS_BIT_RATE
            signs = np.sign(generator._rds(centres - 0.25 / RDS_BIT_RATE) - generator._rds(centres + 0.25 / RDS_BIT_RATE))
            received = (signs[1:] != signs[:-1]).astype(np.uint8)
            np.testing.assert_array_equal(received, np.resize(bits, received.size + 1)[1:], err_msg=text)


if __name__ == "__main__":
    unittest.main()
