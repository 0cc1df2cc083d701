"""The host side: an engine bound to a shared mapping, driven through the C interface.

    with Engine() as engine:                       # a mapping of its own, unique name
        engine.configure(fft_size=4096, sample_rate_hz=2.4e6, center_hz=100e6)
        engine.set_traces("write", "max_hold")
        engine.start()
        engine.feed(iq_bytes)                      # int8 I/Q, I first; blocks while the ring is full
        engine.drain()
        print(engine.stats().spectra)

Every failure raises the LumetraError subclass of its code with the library's message.
"""

import ctypes
import itertools
import math
import os
import secrets
import time

import numpy as np

from . import records as r
from .config import build_record, make_config, make_display, make_traces
from . import sigmf
from .constants import LMX_SEGMENTS_RECORDING, LMX_SEGMENTS_SAVE, RecordState, SaveState
from .library import load_library
from .mapping import MappingReader

# Largest piece handed to one lmx_engine_feed call: keeps a blocked feed short
# enough for the host to stay responsive. Even, so that pieces stay whole pairs.
FEED_PIECE_BYTES = 1 << 22

_names = itertools.count()


def unique_mapping_name(prefix="lumetra"):
    """A mapping name no other engine of this machine uses: process id, a counter and a random part."""
    return f"{prefix}-{os.getpid()}-{next(_names)}-{secrets.token_hex(4)}"


def as_iq_bytes(data):
    """Interleaved int8 I/Q as a flat contiguous int8 array, without copying where possible."""
    if isinstance(data, np.ndarray):
        if data.dtype != np.int8:
            raise TypeError(f"I/Q samples must be int8, not {data.dtype} (unsigned 8-bit I/Q: subtract 128)")
        return np.ascontiguousarray(data).reshape(-1)
    return np.frombuffer(data, dtype=np.int8)


def _pointer(array, ctype):
    return array.ctypes.data_as(ctypes.POINTER(ctype))


class RecordingFailed(RuntimeError):
    """A recording or save ended in its failed state; the message is the engine's."""


def _path_bytes(path):
    return os.fspath(path).encode("utf-8")


class Engine:
    """One lmx_engine. `mapping_name` defaults to a unique name; `ui_pid` is the user-interface
    process to watch (0: none). Use as a context manager, or call close()."""

    def __init__(self, mapping_name=None, ui_pid=0, library=None):
        self._lib = library or load_library()
        self.mapping_name = mapping_name or unique_mapping_name()
        self._handle = self._lib.lmx_engine_create(self.mapping_name.encode("utf-8"), ui_pid)
        self.center_hz = 0.0

    def close(self):
        """Stops and destroys the engine; its mapping goes with it. Safe to repeat."""
        handle, self._handle = self._handle, None
        if handle:
            self._lib.lmx_engine_destroy(handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def handle(self):
        if not self._handle:
            raise ValueError("the engine is closed")
        return self._handle

    # ---- lifecycle ----------------------------------------------------------
    def configure(self, config=None, tag=0, **fields):
        """Configures real-time analysis with `config`, or one built by make_config(**fields).
        Returns the record used."""
        if config is not None and fields:
            raise TypeError("give a config record or configuration fields, not both")
        config = config if config is not None else make_config(**fields)
        self._lib.lmx_engine_configure(self.handle, ctypes.byref(config), tag)
        self.center_hz = config.center_hz
        return config

    def configure_sweep(self, step_header_hz, step_rf_hz, step_level_db=None, step_pass=None, step_untrusted=None,
                        step_edge_hz=None, step_edge_level_db=None, tag=0, **fields):
        """Configures swept analysis: per-step sequences of equal length and the lmx_sweep fields."""
        n = len(step_header_hz)
        steps = {
            "step_header_hz": (step_header_hz, np.uint64, 0),
            "step_rf_hz": (step_rf_hz, np.float64, 0.0),
            "step_level_db": (step_level_db, np.float32, 0.0),
            "step_pass": (step_pass, np.uint8, 0),
            "step_untrusted": (step_untrusted, np.uint8, 0),
            "step_edge_hz": (step_edge_hz, np.float64, math.inf),
            "step_edge_level_db": (step_edge_level_db, np.float32, 0.0),
        }
        arrays = {name: np.ascontiguousarray(np.full(n, fill, dtype) if values is None else values, dtype=dtype)
                  for name, (values, dtype, fill) in steps.items()}
        for name, array in arrays.items():
            if array.shape != (n,):
                raise ValueError(f"{name} holds {array.size} steps; step_header_hz holds {n}")
        sweep = build_record(r.lmx_sweep, n_steps=n, **fields)
        for name, array in arrays.items():
            setattr(sweep, name, _pointer(array, np.ctypeslib.as_ctypes_type(array.dtype)))
        self._lib.lmx_engine_configure_sweep(self.handle, ctypes.byref(sweep), tag)  # the engine copies the steps
        return sweep

    def start(self):
        self._lib.lmx_engine_start(self.handle)

    def stop(self):
        self._lib.lmx_engine_stop(self.handle)

    def settle(self, settle_bytes):
        self._lib.lmx_engine_settle(self.handle, settle_bytes)

    def set_flags(self, flags):
        self._lib.lmx_engine_set_flags(self.handle, flags)

    # ---- input ----------------------------------------------------------------
    def feed(self, data):
        """Feeds interleaved int8 I/Q (bytes-like or an int8 array); blocks while the ring is full.
        An odd byte count is refused before anything is fed."""
        samples = as_iq_bytes(data)
        start = 0
        # The first piece takes the remainder, so an odd count fails on it, before any byte went in.
        first = samples.size % FEED_PIECE_BYTES or min(samples.size, FEED_PIECE_BYTES)
        for end in itertools.chain([first], range(first + FEED_PIECE_BYTES, samples.size + 1, FEED_PIECE_BYTES)):
            piece = samples[start:end]
            self._lib.lmx_engine_feed(self.handle, _pointer(piece, ctypes.c_int8), piece.size)
            start = end

    def receive(self, data):
        """Hands int8 I/Q to the engine as a receiver's driver does (lmx_engine_rx_callback): stored
        whole, or dropped whole with a gap when the ring is full (counted in `dropped_transfers`);
        never blocks. False once the engine takes no input (stopped, or the UI process is gone)."""
        samples = as_iq_bytes(data)
        transfer = r.lmx_transfer(buffer=_pointer(samples, ctypes.c_uint8), valid_length=samples.size,
                                  rx_ctx=self.handle)
        return self._lib.lmx_engine_rx_callback(ctypes.byref(transfer)) == 0

    def mark_gap(self):
        self._lib.lmx_engine_mark_gap(self.handle)

    def drain(self, timeout_s=10.0):
        """Waits until everything fed has been published; WaitTimeoutError after `timeout_s`."""
        self._lib.lmx_engine_drain(self.handle, min(math.ceil(timeout_s * 1000.0), 0xFFFFFFFF))

    # ---- readouts ---------------------------------------------------------------
    def snapshot(self, n_samples, request):
        """Asks for the next `n_samples` of the stream in the mapping's I/Q slot, answered as `request`."""
        self._lib.lmx_engine_snapshot(self.handle, n_samples, request)

    def stats(self):
        out = r.lmx_stats()
        self._lib.lmx_engine_stats(self.handle, ctypes.byref(out))
        return out

    def frontend_state(self):
        out = r.lmx_frontend_state()
        self._lib.lmx_engine_frontend_state(self.handle, ctypes.byref(out))
        return out

    # ---- display ----------------------------------------------------------------
    def set_traces(self, *entries, traces=None, **fields):
        """Sets the traces from an lmx_traces, or from entries and make_traces() fields."""
        traces = traces if traces is not None else make_traces(*entries, **fields)
        self._lib.lmx_engine_set_traces(self.handle, ctypes.byref(traces))
        return traces

    def set_display(self, **fields):
        display = make_display(**fields)
        self._lib.lmx_engine_set_display(self.handle, ctypes.byref(display))
        return display

    def clear_persistence(self):
        self._lib.lmx_engine_clear_persistence(self.handle)

    # ---- zero span, triggers, gate, channels, listening ----------------------------
    def set_zero_span(self, **fields):
        return self._set(self._lib.lmx_engine_set_zero_span, r.lmx_zero_span, fields)

    def set_trigger(self, **fields):
        return self._set(self._lib.lmx_engine_set_trigger, r.lmx_trigger, fields)

    def set_trigger_ex(self, **fields):
        return self._set(self._lib.lmx_engine_set_trigger_ex, r.lmx_trigger_ex, fields)

    def set_trigger_mask(self, levels):
        levels = np.ascontiguousarray(levels, dtype=np.float32).reshape(-1)
        pointer = _pointer(levels, ctypes.c_float) if levels.size else None
        self._lib.lmx_engine_set_trigger_mask(self.handle, pointer, levels.size)

    def set_gate(self, **fields):
        return self._set(self._lib.lmx_engine_set_gate, r.lmx_gate, fields)

    def set_channel(self, index, **fields):
        channel = build_record(r.lmx_channel, **fields)
        self._lib.lmx_engine_set_channel(self.handle, index, ctypes.byref(channel))
        return channel

    def pause_channels(self, pause):
        self._lib.lmx_test_pause_channels(self.handle, 1 if pause else 0)

    def set_listen(self, **fields):
        return self._set(self._lib.lmx_engine_set_listen, r.lmx_listen, fields)

    def _set(self, export, cls, fields):
        record = build_record(cls, **fields)
        export(self.handle, ctypes.byref(record))
        return record

    # ---- recording ------------------------------------------------------------------
    def set_history(self, seconds):
        self._lib.lmx_engine_set_history(self.handle, seconds)

    def record_start(self, path):
        self._lib.lmx_engine_record_start(self.handle, _path_bytes(path))

    def record_each_start(self, path, pre_s, post_s):
        self._lib.lmx_engine_record_each_start(self.handle, _path_bytes(path), pre_s, post_s)

    def record_stop(self):
        self._lib.lmx_engine_record_stop(self.handle)

    def record_status(self):
        out = r.lmx_record_status()
        self._lib.lmx_engine_record_status(self.handle, ctypes.byref(out))
        return out

    def record_segments(self, which="recording", first=0, room=65536):
        """Up to `room` segment records of the recording's (or the save's) log from index `first`,
        as a numpy record array of sigmf.SEGMENT_DTYPE."""
        log = {"recording": LMX_SEGMENTS_RECORDING, "save": LMX_SEGMENTS_SAVE}[which]
        out = (r.lmx_segment * room)()
        count = self._lib.lmx_engine_record_segments(self.handle, log, first, out, room)
        return sigmf.segments_array(memoryview(out).cast("B")[:count * ctypes.sizeof(r.lmx_segment)])

    def wait_recording(self, which="recording", timeout_s=60.0):
        """Waits until the recording (or the save) has ended; returns the status. RecordingFailed
        when it ended in its failed state."""
        deadline = time.monotonic() + timeout_s
        while True:
            status = self.record_status()
            state, failed = ((status.state, RecordState.FAILED) if which == "recording"
                             else (status.save_state, SaveState.FAILED))
            done = state >= (RecordState.FINISHED if which == "recording" else SaveState.SAVED)
            if done or time.monotonic() > deadline:
                break
            time.sleep(0.005)
        if not done:
            raise TimeoutError(f"the {which} did not end within {timeout_s:g} s")
        if state == failed:
            raise RecordingFailed(status.message.decode("utf-8", "replace") or f"the {which} failed")
        return status

    def write_sigmf_meta(self, data_path, which="recording", center_hz=None):
        """After a job ended: writes SigMF metadata beside `data_path` from its segment log
        (centre: the configured one unless given). Returns the metadata's path."""
        with MappingReader(self.mapping_name) as reader:
            ticks_per_second = int(reader.header().ticks_per_second)
        centre = self.center_hz if center_hz is None else center_hz
        return sigmf.write_sigmf_meta(data_path, self.record_segments(which), centre, ticks_per_second)

    def save_last(self, path, seconds, moment=0):
        self._lib.lmx_engine_save_last(self.handle, _path_bytes(path), seconds, moment)
