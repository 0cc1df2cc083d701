"""Engine-free spectrum primitives of the library, on numpy arrays."""

import ctypes

import numpy as np

from .constants import enum_value, AvgType, Detector, Window
from .engine import as_iq_bytes
from .library import load_library


def _floats(array):
    return array.ctypes.data_as(ctypes.POINTER(ctypes.c_float))


def window_fill(window, n, kaiser_beta=0.0, library=None):
    """The engine's window `window` (periodic, unnormalised) of n points, float32."""
    out = np.empty(n, dtype=np.float32)
    (library or load_library()).lmx_window_fill(enum_value(Window, window), kaiser_beta, _floats(out), n)
    return out


def power_spectrum_dbfs(iq, window=Window.BLACKMAN_HARRIS, kaiser_beta=0.0, remove_dc=False, library=None):
    """One DC-centred spectrum in dBFS of a block of interleaved int8 I/Q (n pairs give n bins)."""
    samples = as_iq_bytes(iq)
    if samples.size % 2:
        raise ValueError("interleaved I/Q needs an even number of bytes")
    out = np.empty(samples.size // 2, dtype=np.float32)
    (library or load_library()).lmx_power_spectrum_dbfs(
        samples.ctypes.data_as(ctypes.POINTER(ctypes.c_int8)), out.size, enum_value(Window, window), kaiser_beta,
        int(bool(remove_dc)), _floats(out))
    return out


def detect(spectra, n_cols, detector=Detector.PEAK, avg_type=AvgType.POWER, library=None):
    """Reduces frames of linear power (a (frames, n_bins) array) to n_cols display points in dB,
    with the engine's detector and averaging domain."""
    spectra = np.ascontiguousarray(np.atleast_2d(spectra), dtype=np.float32)
    frames, n_bins = spectra.shape
    out = np.empty(n_cols, dtype=np.float32)
    (library or load_library()).lmx_test_detect(_floats(spectra), n_bins, frames, n_cols,
                                                enum_value(Detector, detector), enum_value(AvgType, avg_type),
                                                _floats(out))
    return out


def zoom_iq(iq, sample_rate_hz, zoom_log2, offset_hz, cuts=(), max_out=None, library=None):
    """The engine's zoom chain on a block of interleaved int8 I/Q: `offset_hz` mixed to DC and
    the rate halved `zoom_log2` times (1..12). `cuts` feeds the block in pieces of those sizes
    (pairs), the rest after them; the output does not depend on them. Returns complex64 samples
    in full-scale units, at most `max_out` (default: all the block gives)."""
    samples = as_iq_bytes(iq)
    if samples.size % 2:
        raise ValueError("interleaved I/Q needs an even number of bytes")
    pairs = samples.size // 2
    room = (pairs >> zoom_log2) + 1 if max_out is None else max_out
    out = np.empty(room, dtype=np.complex64)
    cut_array = np.ascontiguousarray(cuts, dtype=np.uint32)
    written = ctypes.c_int32(0)
    (library or load_library()).lmx_test_zoom(
        samples.ctypes.data_as(ctypes.POINTER(ctypes.c_int8)), pairs, sample_rate_hz, zoom_log2, offset_hz,
        cut_array.ctypes.data_as(ctypes.POINTER(ctypes.c_uint32)), cut_array.size,
        out.ctypes.data_as(ctypes.POINTER(ctypes.c_float)), room, ctypes.byref(written))
    return out[:written.value]
