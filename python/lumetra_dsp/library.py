"""ctypes binding of every export of liblumetra_dsp (lumetra_dsp.dll on Windows).

`load_library()` finds and loads the library and returns a `Library` whose
attributes are the exports with their C signatures. A negative return code
raises the `LumetraError` subclass of that code with the calling thread's
`lmx_last_error()` message; `lmx_engine_create` and `lmx_test_writer_start`
raise a `LumetraError` when they return null. The receive callbacks, which
report nothing in the last-error string, return their codes as they are.

The library is found at $LMX_LIBRARY, else by the system's library search, else in the
build/release of the checkout this package sits in (see `locate`).
"""

import ctypes
import os
import sys
import threading
from ctypes import POINTER, c_char_p, c_double, c_float, c_int8, c_int32, c_int64, c_uint8, c_uint32, c_uint64, \
    c_void_p
from pathlib import Path

from . import records as r
from .constants import ABI_VERSION
from .errors import LibraryNotFoundError, LumetraError, MissingExportError, error_for
from .locate import library_file_name, loaded_file, places, not_found_message  # noqa: F401 (library_file_name)

ENGINE = c_void_p       # lmx_engine*, opaque
WRITER = c_void_p       # lmx_test_writer*, opaque
F32P, F64P = POINTER(c_float), POINTER(c_double)
I8P, U8P = POINTER(c_int8), POINTER(c_uint8)
I32P, U32P, U64P = POINTER(c_int32), POINTER(c_uint32), POINTER(c_uint64)


def _p(record):
    return POINTER(record)


# name: (result type, argument types), in the order of the public header.
SIGNATURES = {
    "lmx_abi_version": (c_int32, []),
    "lmx_last_error": (c_char_p, []),
    "lmx_config_check": (c_int32, [_p(r.lmx_config)]),
    "lmx_test_fault": (c_int32, [c_uint32, c_uint32]),
    "lmx_engine_create": (ENGINE, [c_char_p, c_uint32]),
    "lmx_engine_destroy": (None, [ENGINE]),
    "lmx_engine_configure": (c_int32, [ENGINE, _p(r.lmx_config), c_uint64]),
    "lmx_engine_start": (c_int32, [ENGINE]),
    "lmx_engine_stop": (c_int32, [ENGINE]),
    "lmx_engine_settle": (c_int32, [ENGINE, c_uint64]),
    "lmx_engine_set_flags": (c_int32, [ENGINE, c_uint32]),
    "lmx_engine_feed": (c_int32, [ENGINE, I8P, c_uint32]),
    "lmx_engine_rx_callback": (c_int32, [_p(r.lmx_transfer)]),
    "lmx_null_rx_callback": (c_int32, [_p(r.lmx_transfer)]),
    "lmx_engine_mark_gap": (c_int32, [ENGINE]),
    "lmx_engine_drain": (c_int32, [ENGINE, c_uint32]),
    "lmx_test_pause_consumers": (c_int32, [ENGINE, c_int32]),
    "lmx_test_wake_latency_us": (c_int64, [c_uint32, c_uint32]),
    "lmx_engine_snapshot": (c_int32, [ENGINE, c_uint32, c_uint32]),
    "lmx_engine_stats": (c_int32, [ENGINE, _p(r.lmx_stats)]),
    "lmx_engine_frontend_state": (c_int32, [ENGINE, _p(r.lmx_frontend_state)]),
    "lmx_test_writer_start": (WRITER, [c_char_p, c_uint32]),
    "lmx_test_writer_stop": (c_int32, [WRITER]),
    "lmx_window_fill": (c_int32, [c_int32, c_double, F32P, c_uint32]),
    "lmx_power_spectrum_dbfs": (c_int32, [I8P, c_uint32, c_int32, c_double, c_int32, F32P]),
    "lmx_test_detect": (c_int32, [F32P, c_uint32, c_uint32, c_uint32, c_uint32, c_uint32, F32P]),
    "lmx_engine_set_traces": (c_int32, [ENGINE, _p(r.lmx_traces)]),
    "lmx_engine_set_display": (c_int32, [ENGINE, _p(r.lmx_display)]),
    "lmx_engine_clear_persistence": (c_int32, [ENGINE]),
    "lmx_test_zoom": (c_int32, [I8P, c_uint32, c_double, c_uint32, c_double, U32P, c_uint32, F32P, c_uint32, I32P]),
    "lmx_engine_configure_sweep": (c_int32, [ENGINE, _p(r.lmx_sweep), c_uint64]),
    "lmx_test_sweep": (c_int32, [U8P, c_uint64, _p(r.lmx_sweep), F32P, c_uint32, I32P, I32P]),
    "lmx_test_sweep_cuts": (c_int32, [U8P, c_uint64, _p(r.lmx_sweep), F32P, c_uint32, U64P, c_uint32, I32P, I32P]),
    "lmx_test_sweeps_per_row": (c_int32, [_p(r.lmx_sweep), I32P]),
    "lmx_engine_set_zero_span": (c_int32, [ENGINE, _p(r.lmx_zero_span)]),
    "lmx_test_zero_span": (c_int32, [I8P, c_int32, c_double, _p(r.lmx_zero_span), F32P, F32P, c_uint32, I32P]),
    "lmx_test_zero_span_cuts": (c_int32, [I8P, c_int32, c_double, _p(r.lmx_zero_span), U32P, c_int32, c_uint32,
                                          F32P, F32P, c_uint32, I32P]),
    "lmx_test_zero_span_skips": (c_int32, [ENGINE, U64P]),
    "lmx_test_pause_zero_span": (c_int32, [ENGINE, c_int32]),
    "lmx_engine_set_trigger": (c_int32, [ENGINE, _p(r.lmx_trigger)]),
    "lmx_engine_set_trigger_ex": (c_int32, [ENGINE, _p(r.lmx_trigger_ex)]),
    "lmx_engine_set_trigger_mask": (c_int32, [ENGINE, F32P, c_int32]),
    "lmx_test_trigger_events": (c_int32, [I8P, c_int32, _p(r.lmx_config), _p(r.lmx_trigger_ex), F32P, c_int32,
                                          _p(r.lmx_zero_span), U32P, c_uint32, c_void_p, c_int32, I32P]),
    "lmx_engine_set_gate": (c_int32, [ENGINE, _p(r.lmx_gate)]),
    "lmx_test_gate": (c_int32, [I8P, c_uint32, c_double, _p(r.lmx_gate), U64P, c_uint32, F32P, c_uint32, I32P, F64P,
                                I32P]),
    "lmx_test_pause_gate": (c_int32, [ENGINE, c_int32]),
    "lmx_test_read_behind": (c_int32, [c_uint64, c_uint32, c_uint32, c_uint64, U64P]),
    "lmx_engine_set_channel": (c_int32, [ENGINE, c_int32, _p(r.lmx_channel)]),
    "lmx_test_channel": (c_int32, [I8P, c_uint32, c_double, c_int64, _p(r.lmx_channel), U32P, c_uint32, F32P,
                                   c_uint32, U32P]),
    "lmx_test_pause_channels": (c_int32, [ENGINE, c_int32]),
    "lmx_engine_set_listen": (c_int32, [ENGINE, _p(r.lmx_listen)]),
    "lmx_test_demod": (c_int32, [F32P, c_uint32, c_double, c_uint32, _p(r.lmx_listen), U32P, c_uint32,
                                 _p(r.lmx_demod_out)]),
    "lmx_test_fake_fm_add": (c_int32, [F32P, F32P, F32P, c_uint32, c_uint32, c_uint32, c_uint32, c_double, F64P, F64P,
                                       c_uint32]),
    "lmx_engine_set_history": (c_int32, [ENGINE, c_double]),
    "lmx_test_history_cost": (c_int32, [ENGINE, U64P, U64P]),
    "lmx_test_history_ring_id": (c_void_p, [ENGINE]),
    "lmx_test_set_history_cap": (c_int32, [ENGINE, c_uint64]),
    "lmx_engine_record_start": (c_int32, [ENGINE, c_char_p]),
    "lmx_engine_record_each_start": (c_int32, [ENGINE, c_char_p, c_double, c_double]),
    "lmx_engine_record_stop": (c_int32, [ENGINE]),
    "lmx_engine_record_status": (c_int32, [ENGINE, _p(r.lmx_record_status)]),
    "lmx_engine_record_segments": (c_int32, [ENGINE, c_int32, c_uint32, c_void_p, c_uint32]),
    "lmx_engine_save_last": (c_int32, [ENGINE, c_char_p, c_double, c_int64]),
}

# Exports whose results are not codes with a message: returned as they come.
_UNCHECKED = {"lmx_abi_version", "lmx_last_error", "lmx_engine_destroy", "lmx_engine_rx_callback",
              "lmx_null_rx_callback", "lmx_test_history_ring_id"}
# Exports that return a handle, null on failure.
_HANDLE_RESULTS = {"lmx_engine_create", "lmx_test_writer_start"}


class Library:
    """The loaded library: one attribute per export. Exports the file lacks raise
    MissingExportError when called; `missing` lists them."""

    def __init__(self, path, found_by="the path given"):
        """`path`: the library's file, or a bare name for the system's library search."""
        by_name = isinstance(path, str) and os.sep not in path and "/" not in path
        self.path = Path(path)
        self.found_by = found_by
        if not by_name and not self.path.is_file():
            raise LibraryNotFoundError(f"{self.path}: no such library")
        try:
            self._dll = ctypes.CDLL(str(path))
        except OSError as error:
            raise LibraryNotFoundError(f"{self.path}: cannot be loaded: {error}") from error
        self.path = loaded_file(self._dll, "lmx_abi_version") or self.path
        self.missing = []
        for name, (result, arguments) in SIGNATURES.items():
            setattr(self, name, self._bind(name, result, arguments))
        version = self.lmx_abi_version()
        if version != ABI_VERSION:
            raise LibraryNotFoundError(f"{self.path}: interface version {version}; this package needs {ABI_VERSION}")

    @property
    def origin(self):
        """Which library this is and how it was found."""
        return f"{self.path} (found by {self.found_by})"

    def last_error(self):
        return self.lmx_last_error().decode("utf-8", "replace")

    def _bind(self, name, result, arguments):
        try:
            function = getattr(self._dll, name)
        except AttributeError:
            self.missing.append(name)
            return _missing_export(name, self.path)
        function.restype = result
        function.argtypes = arguments
        if name in _HANDLE_RESULTS:
            function.errcheck = self._check_handle
        elif name not in _UNCHECKED:
            function.errcheck = self._check_code
        return function

    def _check_code(self, result, function, arguments):
        if result < 0:
            raise error_for(result, self.last_error())
        return result

    def _check_handle(self, result, function, arguments):
        if not result:
            raise LumetraError(self.last_error())
        return result


def _missing_export(name, path):
    def call(*arguments):
        raise MissingExportError(f"{path} does not export {name}")
    call.__name__ = name
    return call


_loaded = {}
_loading = threading.Lock()


def load_library(path=None):
    """The library at `path`, else the first of `locate.places()` that loads; each loaded once.
    Raises LibraryNotFoundError saying, for every place tried, why it failed."""
    with _loading:
        if path is not None:
            return _load(Path(path), "the path given")
        reasons = []
        for place, found_by in places():
            try:
                return _load(place, found_by)
            except LibraryNotFoundError as error:
                reasons.append(f"{found_by}: {error}")
        raise LibraryNotFoundError(not_found_message(reasons))


def _load(place, found_by):
    key = str(place.resolve()) if isinstance(place, Path) else place
    if key not in _loaded:
        _loaded[key] = Library(place, found_by)
    return _loaded[key]
