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


if __name__ == "__main__":
    unittest.main()
