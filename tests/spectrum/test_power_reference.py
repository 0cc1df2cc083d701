"""lmx_power_spectrum_dbfs against an independent float64 numpy reference."""

import ctypes
import os
import unittest

import numpy as np

HANN, BLACKMAN_HARRIS, FLATTOP, KAISER = 0, 1, 2, 3
COSINE_SUMS = {
    HANN: (0.5, -0.5),
    BLACKMAN_HARRIS: (0.35875, -0.48829, 0.14128, -0.01168),
    FLATTOP: (1.0, -1.9383379, 1.3045202, -0.402827, 0.0350665),
}
BETA = 8.6


def load_library():
    lib = ctypes.CDLL(os.environ["LMX_LIBRARY"])
    f = lib.lmx_power_spectrum_dbfs
    f.restype = ctypes.c_int32
    f.argtypes = [ctypes.POINTER(ctypes.c_int8), ctypes.c_uint32, ctypes.c_int32, ctypes.c_double,
                  ctypes.c_int32, ctypes.POINTER(ctypes.c_float)]
    lib.lmx_last_error.restype = ctypes.c_char_p
    return lib


def window(kind, n):
    i = np.arange(n, dtype=np.float64)
    if kind == KAISER:
        t = 2.0 * i / n - 1.0
        w = np.i0(BETA * np.sqrt(np.maximum(1.0 - t * t, 0.0))) / np.i0(BETA)
    else:
        x = 2.0 * np.pi * i / n
        w = sum(a * np.cos(k * x) for k, a in enumerate(COSINE_SUMS[kind]))
    return w.astype(np.float32).astype(np.float64)  # the library keeps its window in floats


def reference_power(iq, kind, remove_dc):
    n = iq.size // 2
    i, q = iq[0::2].astype(np.float64), iq[1::2].astype(np.float64)
    if remove_dc:
        i, q = i - i.mean(), q - q.mean()
    w = window(kind, n)
    spectrum = np.fft.fft((i + 1j * q) / 128.0 * w)
    power = np.abs(spectrum) ** 2 / w.sum() ** 2
    return power[(np.arange(n) + n - n // 2) % n]


class PowerSpectrumReference(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load_library()

    def library_dbfs(self, iq, kind, remove_dc):
        n = iq.size // 2
        out = np.full(n, np.nan, dtype=np.float32)
        code = self.lib.lmx_power_spectrum_dbfs(
            iq.ctypes.data_as(ctypes.POINTER(ctypes.c_int8)), n, kind, BETA, remove_dc,
            out.ctypes.data_as(ctypes.POINTER(ctypes.c_float)))
        self.assertEqual(code, 0, self.lib.lmx_last_error())
        return out.astype(np.float64)

    def test_random_blocks(self):
        rng = np.random.default_rng(2024)
        # 48, 1024, 65536 run on PFFFT; the others on pocketfft.
        for n in (16, 17, 40, 48, 112, 1000, 1024, 4099, 65536):
            iq = rng.integers(-128, 128, size=2 * n, dtype=np.int8)
            iq[0::2] += 9  # a DC offset, so that removing it matters
            for kind in (HANN, BLACKMAN_HARRIS, FLATTOP, KAISER):
                for remove_dc in (0, 1):
                    with self.subTest(n=n, window=kind, remove_dc=remove_dc):
                        got_db = self.library_dbfs(iq, kind, remove_dc)
                        want = reference_power(iq, kind, remove_dc)
                        peak = want.max()
                        # Linear agreement everywhere, relative to the block's peak.
                        got = 10.0 ** (got_db / 10.0)
                        self.assertLess(np.max(np.abs(got - want)) / peak, 2e-6)
                        # Decibel agreement on bins within 40 dB of the peak.
                        strong = want > peak * 1e-4
                        self.assertLess(np.max(np.abs(got_db[strong] - 10.0 * np.log10(want[strong]))), 1e-3)


if __name__ == "__main__":
    unittest.main()
