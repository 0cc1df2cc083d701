"""The user-interface side: a lock-free reader of an engine's shared mapping.

    with MappingReader("my-analyser", timeout_s=5) as reader:
        trace = reader.newest_trace()          # None until the first publication
        if trace is not None:
            live, max_hold = trace.data[0], trace.data[1]
            freqs = trace.frequencies_hz()
        rows = reader.spectrogram_rows(since=last_row)
        last_row = rows.end

The mapping is opened read-only and needs neither the library nor the engine's
process. Slots are copied with the sequence protocol: the slot's seq word is
read before and after the copy, and the copy is used only when both reads give
the same even value; otherwise it is tried again. Every array returned is a copy
that stays valid after the reader is closed.

What the reader checks (POSIX): the object under the name must be a regular
shared-memory object (a FIFO, directory or device is refused without blocking),
not a symbolic link, owned by the reading user and writable by no one else, and
of the mapping's size; before every copy it checks that the object has not
shrunk since (MappingGoneError). On Windows a named mapping cannot be a link,
a FIFO or shrink, and its security descriptor decides who may open it.
"""

import errno
import mmap
import operator
import os
import stat
import sys
import time
from dataclasses import dataclass

import numpy as np

from .channel_reader import read_channel_blocks, read_listen_audio, read_listen_mpx, read_listen_rds
from .constants import LMX_FLAG_TRIGGERED
from .errors import InvalidArgumentError
from .shm_layout import (GATE_TRAILER_DTYPE, GEOMETRY, HEADER_DTYPE, LMX_SHM_GATE_SPECTRUM_TRAILER,
                         LMX_SHM_HEADER_BYTES, LMX_SHM_MAGIC, LMX_SHM_MAX_TRACES,
                         LMX_SHM_PERSIST_ROWS, LMX_SHM_SLOT_PAYLOAD, LMX_SHM_SPECTRO_HEADERS_COUNT,
                         LMX_SHM_SPECTRO_HEADERS_OFFSET, LMX_SHM_SPECTRO_ROWS_COUNT, LMX_SHM_SPECTRO_ROWS_OFFSET,
                         LMX_SHM_SPECTRO_ROWS_STRIDE, LMX_SHM_SWEEP_STATISTICS, LMX_SHM_TOTAL_BYTES,
                         LMX_SHM_VERSION, SPECTRO_ROW_DTYPE, SPECTRO_ROWS_WORD, SWEEP_STATISTICS_DTYPE,
                         TRACE_DESCRIPTOR_DTYPE, SlotKind, object_name)
from .time_rings import read_trigger_events, read_zero_span


class MappingNotFoundError(FileNotFoundError):
    """No mapping of that name exists (yet)."""


class MappingNotReadyError(OSError):
    """The mapping exists but its header is not (yet) complete, or has another layout version."""


class MappingRefusedError(PermissionError):
    """The object under the name is not one to read: a symbolic link, not a regular shared-memory
    object, another user's, or writable by users other than its owner."""


class MappingGoneError(OSError):
    """The object shrank after the reader mapped it: reading on would fault. Close the reader."""


class TornReadError(RuntimeError):
    """Every try at copying a slot overlapped the engine rewriting it."""


class Fields:
    """A copied structure of the mapping: its fields as attributes and by name, as plain
    Python values (sub-arrays as lists)."""

    __slots__ = ("_value",)

    def __init__(self, value):
        self._value = value

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError:
            raise AttributeError(f"no field {name!r}") from None

    def __getitem__(self, name):
        if name not in self._value.dtype.names:
            raise KeyError(name)
        return self._value[name].tolist()

    def as_dict(self):
        return {name: self[name] for name in self._value.dtype.names}

    def __repr__(self):
        return f"Fields({', '.join(f'{k}={v!r}' for k, v in self.as_dict().items() if k != 'reserved')})"


def _integer(value, what):
    try:
        return operator.index(value)
    except TypeError:
        raise InvalidArgumentError(f"spectrogram_rows: {what} must be an integer, not {value!r}") from None


def _record(raw, dtype):
    """The structure of type `dtype` at the start of the copied bytes `raw`."""
    return Fields(np.frombuffer(raw, dtype=dtype, count=1)[0])


@dataclass
class Publication:
    """One whole publication copied out of a slot.

    data: trace and sweep slots (n_traces, n_points) float32 dB; persistence (n_points, 512)
    uint16 hit densities, level 0 at the top (aux0 = persist_top_dbfs, aux1 = persist_range_db);
    bins (n_points,) float32 dB; I/Q (n_samples, 2) int8, I first."""

    kind: SlotKind
    index: int
    header: Fields
    data: np.ndarray
    descriptors: np.ndarray = None   # trace and sweep slots: six TRACE_DESCRIPTOR_DTYPE records
    statistics: Fields = None        # sweep slots; gate spectrum slots: the trailer

    def frequencies_hz(self):
        """Centre frequency of every point (bin slots: of every bin or column; sweep slots: of every
        stitched point, whose start_hz is the frequency of point 0)."""
        h = self.header
        centred = self.kind in (SlotKind.BINS, SlotKind.SWEEP, SlotKind.GATE_SPECTRUM)
        centre_of_first = h.start_hz if centred else h.start_hz + 0.5 * h.step_hz
        points = self.data.shape[0] if self.kind == SlotKind.PERSIST else self.data.shape[-1]
        return centre_of_first + h.step_hz * np.arange(points)

    def levels_dbfs(self):
        """Persistence: the level (dBFS) of the top of each of the 512 rows."""
        top, span = float(self.header.aux0), float(self.header.aux1)
        return top - span * np.arange(LMX_SHM_PERSIST_ROWS) / LMX_SHM_PERSIST_ROWS

    def iq(self):
        """I/Q slot: the samples as complex64 in full-scale units (int8 v reads v / 128)."""
        pairs = self.data.astype(np.float32) / 128.0
        return (pairs[:, 0] + 1j * pairs[:, 1]).astype(np.complex64)


@dataclass
class SpectrogramRows:
    """Rows first .. end-1 of the spectrogram ring. headers: SPECTRO_ROW_DTYPE records (index
    them by field name); values: (rows, points) float32 dB, NaN past a
    row's own count; lost: rows from `since` on that were overwritten before they could be read."""

    first: int
    end: int
    headers: np.ndarray
    values: np.ndarray
    lost: int


class _PosixView:
    """Linux: shm_open objects are the files of /dev/shm. The descriptor stays open, to see the
    object shrink."""

    def __init__(self, name):
        path = b"/dev/shm" + object_name(name)
        try:
            # Non-blocking: opening a FIFO for reading would wait for a writer.
            fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
        except FileNotFoundError:
            raise MappingNotFoundError(f"no shared mapping named {name!r}") from None
        except OSError as error:
            if error.errno == errno.ELOOP:
                raise MappingRefusedError(f"shared mapping {name!r}: the name is a symbolic link") from None
            raise
        try:
            self._check(name, os.fstat(fd))
            self._mmap = mmap.mmap(fd, LMX_SHM_TOTAL_BYTES, access=mmap.ACCESS_READ)
        except BaseException:
            os.close(fd)
            raise
        self._fd = fd
        self.bytes = np.frombuffer(self._mmap, dtype=np.uint8)

    @staticmethod
    def _check(name, status):
        if not stat.S_ISREG(status.st_mode):
            raise MappingRefusedError(f"shared mapping {name!r}: not a shared-memory object "
                                      f"(file type {stat.filemode(status.st_mode)[0]!r})")
        if status.st_uid != os.geteuid():
            raise MappingRefusedError(f"shared mapping {name!r}: belongs to user {status.st_uid}, "
                                      f"not to this user ({os.geteuid()})")
        if status.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
            raise MappingRefusedError(f"shared mapping {name!r}: other users may write it "
                                      f"(mode {stat.S_IMODE(status.st_mode):04o})")
        if status.st_size != LMX_SHM_TOTAL_BYTES:
            raise MappingNotReadyError(f"shared mapping {name!r} is not {LMX_SHM_TOTAL_BYTES} bytes (yet)")

    def intact(self):
        return os.fstat(self._fd).st_size >= LMX_SHM_TOTAL_BYTES

    def close(self):
        self.bytes = None
        self._mmap.close()
        os.close(self._fd)


class _WindowsView:
    FILE_MAP_READ = 0x0004
    ERROR_FILE_NOT_FOUND = 2

    def __init__(self, name):
        import ctypes
        from ctypes import wintypes
        kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
        kernel32.OpenFileMappingW.restype = wintypes.HANDLE
        kernel32.OpenFileMappingW.argtypes = [wintypes.DWORD, wintypes.BOOL, wintypes.LPCWSTR]
        kernel32.MapViewOfFile.restype = ctypes.c_void_p
        kernel32.MapViewOfFile.argtypes = [wintypes.HANDLE, wintypes.DWORD, wintypes.DWORD, wintypes.DWORD,
                                           ctypes.c_size_t]
        kernel32.UnmapViewOfFile.argtypes = [ctypes.c_void_p]
        kernel32.CloseHandle.argtypes = [wintypes.HANDLE]
        handle = kernel32.OpenFileMappingW(self.FILE_MAP_READ, False, name)
        if not handle:
            error = ctypes.get_last_error()
            if error == self.ERROR_FILE_NOT_FOUND:
                raise MappingNotFoundError(f"no shared mapping named {name!r}")
            raise OSError(f"shared mapping {name!r}: OpenFileMapping failed (Win32 error {error})")
        address = kernel32.MapViewOfFile(handle, self.FILE_MAP_READ, 0, 0, LMX_SHM_TOTAL_BYTES)
        error = ctypes.get_last_error()
        kernel32.CloseHandle(handle)  # the view keeps the mapping alive
        if not address:
            raise OSError(f"shared mapping {name!r}: MapViewOfFile failed (Win32 error {error})")
        self._unmap = lambda: kernel32.UnmapViewOfFile(address)
        self.bytes = np.ctypeslib.as_array((ctypes.c_uint8 * LMX_SHM_TOTAL_BYTES).from_address(address))
        self.bytes.flags.writeable = False

    @staticmethod
    def intact():
        return True   # a section object keeps its size

    def close(self):
        self.bytes = None
        self._unmap()


_View = _WindowsView if sys.platform == "win32" else _PosixView


class MappingReader:
    """Opens the mapping `name` read-only, waiting up to `timeout_s` for it to exist and
    for its header to be complete. `max_tries` bounds the copies of one slot read."""

    def __init__(self, name, timeout_s=0.0, max_tries=100):
        self.name = name
        self.max_tries = max_tries
        self._view = self._open(name, time.monotonic() + timeout_s)
        self._bytes = self._view.bytes
        self._u32 = self._bytes.view(np.uint32)
        self._u64 = self._bytes.view(np.uint64)

    @classmethod
    def _open(cls, name, deadline):
        while True:
            try:
                view = _View(name)
            except (MappingNotFoundError, MappingNotReadyError):
                if time.monotonic() >= deadline:
                    raise
            else:
                if cls._ready(view.bytes):
                    return view
                view.close()
                if time.monotonic() >= deadline:
                    raise MappingNotReadyError(f"shared mapping {name!r} has no complete version "
                                               f"{LMX_SHM_VERSION} header")
            time.sleep(0.005)

    @staticmethod
    def _ready(view_bytes):
        header = _record(view_bytes[:LMX_SHM_HEADER_BYTES].copy(), HEADER_DTYPE)
        return (header.magic == LMX_SHM_MAGIC and header.version == LMX_SHM_VERSION
                and header.total_bytes == LMX_SHM_TOTAL_BYTES)

    def close(self):
        """Unmaps the view. Safe to repeat; copies already returned stay valid."""
        if self._view is not None:
            self._bytes = self._u32 = self._u64 = None
            self._view.close()
            self._view = None

    def __enter__(self):
        return self

    def _check_intact(self):
        """Raises MappingGoneError once the object has shrunk; called before every copy. A process
        of the same user that shrinks it between this check and the copy still faults the reader."""
        if not self._view.intact():
            raise MappingGoneError(f"shared mapping {self.name!r} shrank after it was opened; close the reader")

    def __exit__(self, *exc):
        self.close()

    # ---- header -----------------------------------------------------------------
    def header(self):
        """A copy of the header (the fields of HEADER_DTYPE); each word is as the engine last
        wrote it, the words not all read at one instant."""
        self._check_intact()
        return _record(self._bytes[:LMX_SHM_HEADER_BYTES].copy(), HEADER_DTYPE)

    def _word64(self, offset):
        return int(self._u64[offset // 8])

    def _word32(self, offset):
        return int(self._u32[offset // 4])

    # ---- sequenced slots ----------------------------------------------------------
    def newest(self, kind):
        """The newest whole publication of a slot kind, or None before the first one."""
        kind = SlotKind(kind)
        geometry = GEOMETRY[kind]
        for _ in range(self.max_tries):
            self._check_intact()
            index = self._newest_index(geometry)
            base = geometry.offset + index * geometry.stride
            before = self._word64(base)
            if before & 1:
                continue
            copied = self._copy_slot(kind, geometry, base)
            if self._word64(base) == before:
                return None if before == 0 else Publication(kind, index, *copied)
        raise TornReadError(f"{kind.name.lower()} slot: no whole copy in {self.max_tries} tries")

    def _newest_index(self, geometry):
        if geometry.index_word:
            return self._word32(geometry.index_word) % geometry.count
        # Gate publication k goes to slot k mod 3.
        return (self._word64(HEADER_DTYPE.fields["gate_spectra"][1]) - 1) % geometry.count

    def _copy_slot(self, kind, geometry, base):
        header = _record(self._bytes[base:base + LMX_SHM_SLOT_PAYLOAD].copy(), geometry.header_dtype)
        if kind == SlotKind.IQ:
            points, traces = min(int(header.n_samples), geometry.max_points), 1
        else:
            points = min(int(header.n_points), geometry.max_points)
            traces = min(int(header.n_traces), LMX_SHM_MAX_TRACES) if geometry.multi_trace else 1
        start = base + LMX_SHM_SLOT_PAYLOAD
        payload = self._bytes[start:start + points * traces * geometry.point_bytes].copy()
        descriptors = statistics = None
        if geometry.tail:
            tail = base + geometry.tail
            descriptors = self._bytes[tail:tail + LMX_SHM_MAX_TRACES * TRACE_DESCRIPTOR_DTYPE.itemsize].copy() \
                .view(TRACE_DESCRIPTOR_DTYPE)
        if kind == SlotKind.SWEEP:
            at = base + LMX_SHM_SWEEP_STATISTICS
            statistics = _record(self._bytes[at:at + SWEEP_STATISTICS_DTYPE.itemsize].copy(), SWEEP_STATISTICS_DTYPE)
        if kind == SlotKind.GATE_SPECTRUM:
            at = base + LMX_SHM_GATE_SPECTRUM_TRAILER
            statistics = _record(self._bytes[at:at + GATE_TRAILER_DTYPE.itemsize].copy(), GATE_TRAILER_DTYPE)
        return header, self._shape_payload(kind, payload, points, traces), descriptors, statistics

    @staticmethod
    def _shape_payload(kind, payload, points, traces):
        if kind == SlotKind.PERSIST:
            return payload.view("<u2").reshape(points, LMX_SHM_PERSIST_ROWS)
        if kind == SlotKind.IQ:
            return payload.view(np.int8).reshape(points, 2)
        if kind in (SlotKind.BINS, SlotKind.GATE_SPECTRUM):
            return payload.view("<f4")
        return payload.view("<f4").reshape(traces, points)

    def newest_trace(self):
        return self.newest(SlotKind.TRACE)

    def newest_persistence(self):
        return self.newest(SlotKind.PERSIST)

    def newest_bins(self):
        return self.newest(SlotKind.BINS)

    def newest_iq(self):
        return self.newest(SlotKind.IQ)

    def newest_sweep(self):
        return self.newest(SlotKind.SWEEP)

    # ---- channel and listen rings ----------------------------------------------------
    def channel_blocks(self, channel, since=0, include_open=False):
        """Channel `channel`'s blocks from `since` on as a ChannelBlocks (channel_reader)."""
        self._check_intact()
        return read_channel_blocks(self._bytes, channel, since, include_open)

    def listen_audio(self, since=0, include_open=False):
        """The demodulator's audio blocks from `since` on as a ListenAudio (channel_reader)."""
        self._check_intact()
        return read_listen_audio(self._bytes, since, include_open)

    def listen_mpx(self, since=0, include_open=False):
        """FM broadcast's multiplex blocks (ring C) from `since` on as a ListenStream (channel_reader)."""
        return read_listen_mpx(self._bytes, since, include_open)

    def listen_rds(self, since=0, include_open=False):
        """FM broadcast's RDS bit blocks (ring D) from `since` on as a ListenStream (channel_reader)."""
        return read_listen_rds(self._bytes, since, include_open)

    # ---- triggers and the gate ------------------------------------------------------
    def trigger_status(self):
        """The trigger status block: arm_id, armed, time, frame, column, level_dbfs (reread when
        `armed` changes: the engine writes it without a lock)."""
        h = self.header()
        return {"arm_id": h.status_arm_id, "armed": h.status_armed, "time": h.status_time, "frame": h.status_frame,
                "column": h.status_column, "level_dbfs": h.status_level_dbfs}

    def frozen_frame(self):
        """The full-resolution publication of a Triggered Single's captured frame while the
        display holds it, else None."""
        bins = self.newest_bins()
        return bins if bins is not None and int(bins.header.flags) & LMX_FLAG_TRIGGERED else None

    def newest_gate_trace(self):
        return self.newest(SlotKind.GATE_TRACE)

    def newest_gate_spectrum(self):
        """The gated spectrum of the shown range; its `statistics` hold rbw_hz, delay_s, length_s,
        fft_n and accumulated."""
        return self.newest(SlotKind.GATE_SPECTRUM)

    # ---- spectrogram ring -----------------------------------------------------------
    def spectrogram_row_count(self):
        """Rows written since the mapping was created; row r lives at r mod 2048."""
        self._check_intact()
        return self._word64(SPECTRO_ROWS_WORD)

    def spectrogram_rows(self, since=0, max_rows=LMX_SHM_SPECTRO_ROWS_COUNT):
        """The rows from `since` (or the oldest still whole) to the newest, at most `max_rows` of
        the newest. Pass the previous result's `end` as `since` to read on without repeats. Raises
        InvalidArgumentError for a `since` or `max_rows` that is not an integer."""
        since, max_rows = _integer(since, "since"), _integer(max_rows, "max_rows")
        end = self.spectrogram_row_count()
        # The writer may already be filling row `end`, in the place of row end - 2048.
        first = min(end, max(since, end - (LMX_SHM_SPECTRO_ROWS_COUNT - 1), end - max_rows, 0))
        # Counters run to 2^64: only offsets below 2048 enter numpy.
        places = (first % LMX_SHM_SPECTRO_ROWS_COUNT + np.arange(end - first)) % LMX_SHM_SPECTRO_ROWS_COUNT
        headers = self._row_headers()[places]
        values = self._row_values()[places]
        # Rows whose places the writer reached during the copy are dropped.
        oldest_whole = self.spectrogram_row_count() - (LMX_SHM_SPECTRO_ROWS_COUNT - 1)
        kept = min(end, max(first, oldest_whole))
        headers, values = headers[kept - first:], values[kept - first:]
        counts = np.minimum(headers["count"], values.shape[1])
        width = int(counts.max()) if counts.size else 0
        values = values[:, :width]
        values[np.arange(width)[None, :] >= counts[:, None]] = np.nan
        return SpectrogramRows(kept, end, headers, values, max(0, min(oldest_whole, end) - since))

    # ---- zero span and trigger events -------------------------------------------------
    def zero_span(self, since=0):
        """The zero-span points numbered from `since` on (a ZeroSpanPoints with its time axis);
        pass the previous result's `end` to read on."""
        return read_zero_span(self._bytes, self._word64(HEADER_DTYPE.fields["ticks_per_second"][1]), since)

    def trigger_events(self, since=0):
        """The trigger events numbered from `since` on (a TriggerEvents); pass its `end` to read on."""
        return read_trigger_events(self._bytes, since)

    def _row_headers(self):
        size = LMX_SHM_SPECTRO_HEADERS_COUNT * SPECTRO_ROW_DTYPE.itemsize
        region = self._bytes[LMX_SHM_SPECTRO_HEADERS_OFFSET:LMX_SHM_SPECTRO_HEADERS_OFFSET + size]
        return region.view(SPECTRO_ROW_DTYPE)

    def _row_values(self):
        size = LMX_SHM_SPECTRO_ROWS_COUNT * LMX_SHM_SPECTRO_ROWS_STRIDE
        region = self._bytes[LMX_SHM_SPECTRO_ROWS_OFFSET:LMX_SHM_SPECTRO_ROWS_OFFSET + size]
        return region.view("<f4").reshape(LMX_SHM_SPECTRO_ROWS_COUNT, -1)
