"""The synthetic broadcast station through the engine's FM broadcast demodulator (lmx_test_demod
at a 480 kHz channel rate) and the RDS decoder: stereo with the station's tones on their own
sides, every RDS block received right and PI, PS and RT exact on the clean signal; in noise the
decoder may lose groups but accepts no false text."""

import ctypes
import unittest

import numpy as np

from lumetra_dsp import records
from lumetra_dsp.broadcast_summary import block_state, separation_db
from lumetra_dsp.fm_broadcast import BroadcastStation
from lumetra_dsp.library import load_library
from lumetra_dsp.rds import RdsDecoder

RATE = 480e3
SECONDS = 2.5


def demodulate(lib, station, noise_dbfs=None):
    n = int(RATE * SECONDS)
    t = np.arange(n) / RATE
    x = station.generator(RATE).next(t)
    if noise_dbfs is not None:
        sigma = np.sqrt(10 ** (noise_dbfs / 10) / 2)
        x = x + sigma * (np.random.default_rng(5).standard_normal(n) + 1j * np.random.default_rng(6).standard_normal(n))
    iq = np.empty(2 * n, np.float32)
    iq[0::2], iq[1::2] = x.real, x.imag
    audio = n // 10 + 16
    pairs, mono = np.zeros(2 * audio, np.float32), np.zeros(audio, np.float32)
    mpx, rds = np.zeros(n, np.float32), np.zeros(n // 100, np.uint8)
    blocks = np.zeros((audio // 960 + 2) * 56, np.uint8)
    out = records.lmx_demod_out(pairs_room=audio, mono_room=audio, mpx_room=n, rds_room=rds.size,
                                blocks_room=blocks.size // 56)
    f32 = ctypes.POINTER(ctypes.c_float)
    out.pairs, out.mono, out.mpx = (a.ctypes.data_as(f32) for a in (pairs, mono, mpx))
    out.rds = rds.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8))
    out.blocks = blocks.ctypes.data_as(ctypes.c_void_p)
    listen = records.lmx_listen(mode=3, filter_hz=240e3, deemphasis_us=50)
    code = lib.lmx_test_demod(iq.ctypes.data_as(f32), n, 4 * RATE, 2, ctypes.byref(listen), None, 0,
                              ctypes.byref(out))
    assert code == 0, code
    values = blocks[:out.blocks_count * 56].view("<u4").reshape(-1, 14)[:, 9:13]
    return pairs[:2 * out.pairs_count].reshape(-1, 2), rds[:out.rds_count], values


class BroadcastThroughTheEngine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load_library()
        cls.station = BroadcastStation(offset_hz=0.0, ps="TEST FM1", radio_text="Left 1 kHz, right 3 kHz: a stereo check")

    def test_clean_station(self):
        pairs, rds, values = demodulate(self.lib, self.station)
        left, right = separation_db(pairs, 48000.0, self.station.left_hz, self.station.right_hz)
        self.assertGreater(left, 40.0)
        self.assertGreater(right, 40.0)
        stereo, blend, pilot = block_state(values[-1])
        self.assertTrue(stereo)
        self.assertEqual(blend, 1.0)
        self.assertAlmostEqual(pilot, 20 * np.log10(self.station.pilot), delta=0.1)
        decoder = RdsDecoder()
        decoder.feed(rds)
        self.assertEqual((decoder.pi, decoder.ps, decoder.rt), (self.station.pi, self.station.ps,
                                                              self.station.radio_text))
        self.assertEqual((decoder.counts.blocks_corrected, decoder.counts.blocks_bad), (0, 0))
        self.assertGreater(decoder.counts.blocks_good, 100)

    def test_noise_loses_groups_but_accepts_no_false_text(self):
        # The station at -12 dBFS against noise of -21 dBFS over the 480 kHz channel: blocks are
        # lost or corrected, the confidence falls, and what the decoder shows is what was sent.
        _, clean, _ = demodulate(self.lib, self.station)
        _, rds, _ = demodulate(self.lib, self.station, noise_dbfs=-21.0)
        self.assertLess(np.mean(rds >> 1), 0.8 * np.mean(clean >> 1))
        decoder = RdsDecoder()
        decoder.feed(rds)
        self.assertGreater(decoder.counts.blocks_bad + decoder.counts.blocks_corrected, 0)
        self.assertIn(decoder.pi, (None, self.station.pi))
        for shown, sent, received in zip(decoder._ps.chars, self.station.ps, decoder._ps.received):
            if received:
                self.assertEqual(shown, sent)
        text = self.station.radio_text + "\r"
        for shown, sent, received in zip(decoder._rt.chars, text, decoder._rt.received):
            if received:
                self.assertEqual(shown, sent)


if __name__ == "__main__":
    unittest.main()
