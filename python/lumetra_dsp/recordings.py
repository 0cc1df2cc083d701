"""I/Q recordings: raw signed 8-bit (.cs8), raw unsigned 8-bit (.cu8) and SigMF (.sigmf-meta with
its .sigmf-data, datatype ci8 or cu8).

    recording = open_recording("capture.sigmf-meta")
    for piece in recording.pieces():     # int8 interleaved I/Q, I first
        engine.feed(piece)

Unsigned samples are converted by subtracting 128. Raw files carry no sample rate
or centre frequency: the caller gives them; SigMF takes both from its metadata
(the caller's values, when given, take precedence). Anything that does not fit
raises RecordingError with the file's name and what is wrong.
"""

import json
import math
import os
from dataclasses import dataclass
from pathlib import Path

import numpy as np

RAW_FORMATS = {".cs8": "cs8", ".cu8": "cu8"}
SIGMF_DATATYPES = {"ci8": "cs8", "cu8": "cu8"}
SIGMF_META, SIGMF_DATA = ".sigmf-meta", ".sigmf-data"


class RecordingError(ValueError):
    """A recording that cannot be read as I/Q: missing, of an unknown kind, or inconsistent."""


@dataclass(frozen=True)
class Recording:
    path: Path                 # the file holding the samples
    format: str                # "cs8" or "cu8"
    sample_rate_hz: float
    center_hz: float
    n_bytes: int
    metadata_path: Path = None  # SigMF only

    @property
    def n_samples(self):
        return self.n_bytes // 2

    @property
    def duration_s(self):
        return self.n_samples / self.sample_rate_hz

    @property
    def name(self):
        return str(self.metadata_path or self.path)

    def pieces(self, piece_bytes=1 << 20):
        """The samples as int8 interleaved I/Q, in pieces of at most `piece_bytes` (made even)."""
        piece_bytes = max(2, piece_bytes - piece_bytes % 2)
        buffer = np.empty(piece_bytes, dtype=np.uint8)
        with open(self.path, "rb") as file:
            while True:
                count = file.readinto(buffer)
                if not count:
                    return
                piece = buffer[:count]
                # cu8 -> cs8: subtracting 128 modulo 256 is flipping the top bit.
                yield (piece ^ 0x80 if self.format == "cu8" else piece.copy()).view(np.int8)


def open_recording(path, sample_rate_hz=None, center_hz=None):
    """A Recording for a .cs8, .cu8, .sigmf-meta or .sigmf-data file."""
    path = Path(path)
    suffix = path.suffix.lower()
    if suffix in (SIGMF_META, SIGMF_DATA):
        return _open_sigmf(path.with_suffix(SIGMF_META), path.with_suffix(SIGMF_DATA), sample_rate_hz, center_hz)
    if suffix not in RAW_FORMATS:
        raise RecordingError(f"{path}: unknown kind of recording {suffix or '(no extension)'!r}; expected .cs8 "
                             f"(signed 8-bit I/Q), .cu8 (unsigned 8-bit I/Q) or .sigmf-meta")
    if sample_rate_hz is None:
        raise RecordingError(f"{path}: a raw {suffix} recording carries no sample rate; give it (--rate)")
    return Recording(path, RAW_FORMATS[suffix], _rate(path, sample_rate_hz), _centre(path, center_hz or 0.0),
                     _sample_bytes(path))


def _sample_bytes(path):
    try:
        size = os.stat(path).st_size
    except FileNotFoundError:
        raise RecordingError(f"{path}: no such file") from None
    except OSError as error:
        raise RecordingError(f"{path}: {error.strerror}") from None
    if not path.is_file():
        raise RecordingError(f"{path}: not a file")
    if size == 0:
        raise RecordingError(f"{path}: holds no samples")
    if size % 2:
        raise RecordingError(f"{path}: {size} bytes, an odd count; interleaved I/Q needs two bytes per sample")
    return size


def _rate(path, value):
    if not isinstance(value, (int, float)) or isinstance(value, bool) or not math.isfinite(value) or value <= 0:
        raise RecordingError(f"{path}: sample rate {value!r} is not a positive number of Hz")
    return float(value)


def _centre(path, value):
    if not isinstance(value, (int, float)) or isinstance(value, bool) or not math.isfinite(value):
        raise RecordingError(f"{path}: centre frequency {value!r} is not a finite number of Hz")
    return float(value)


def _open_sigmf(meta_path, data_path, sample_rate_hz, center_hz):
    meta = _read_metadata(meta_path)
    global_ = meta.get("global")
    if not isinstance(global_, dict):
        raise RecordingError(f"{meta_path}: metadata has no \"global\" object")
    datatype = global_.get("core:datatype")
    if datatype not in SIGMF_DATATYPES:
        raise RecordingError(f"{meta_path}: core:datatype {datatype!r} is not supported; expected "
                             f"{' or '.join(SIGMF_DATATYPES)} (8-bit complex)")
    channels = global_.get("core:num_channels", 1)
    if channels != 1:
        raise RecordingError(f"{meta_path}: core:num_channels is {channels!r}; only single-channel recordings "
                             f"are supported")
    if sample_rate_hz is None:
        if "core:sample_rate" not in global_:
            raise RecordingError(f"{meta_path}: metadata has no core:sample_rate")
        sample_rate_hz = global_["core:sample_rate"]
    captures = meta.get("captures", [])
    if not isinstance(captures, list) or not all(isinstance(capture, dict) for capture in captures):
        raise RecordingError(f"{meta_path}: \"captures\" is not a list of objects")
    if center_hz is None:
        centres = {capture.get("core:frequency", 0.0) for capture in captures} or {0.0}
        if len(centres) > 1:
            raise RecordingError(f"{meta_path}: the captures are at different centre frequencies "
                                 f"({', '.join(map(str, sorted(centres, key=str)))}); give one centre to analyse at")
        center_hz = centres.pop()
    n_bytes = _sample_bytes(data_path)
    for capture in captures:
        start = capture.get("core:sample_start", 0)
        if not isinstance(start, int) or not 0 <= start < n_bytes // 2:
            raise RecordingError(f"{meta_path}: a capture starts at sample {start!r}, but {data_path.name} holds "
                                 f"{n_bytes // 2} samples")
    return Recording(data_path, SIGMF_DATATYPES[datatype], _rate(meta_path, sample_rate_hz),
                     _centre(meta_path, center_hz), n_bytes, meta_path)


def _read_metadata(meta_path):
    try:
        text = meta_path.read_text(encoding="utf-8")
    except FileNotFoundError:
        raise RecordingError(f"{meta_path}: no such file") from None
    except (OSError, UnicodeDecodeError) as error:
        raise RecordingError(f"{meta_path}: cannot be read: {error}") from None
    try:
        meta = json.loads(text)
    except json.JSONDecodeError as error:
        raise RecordingError(f"{meta_path}: not valid JSON: {error}") from None
    if not isinstance(meta, dict):
        raise RecordingError(f"{meta_path}: metadata is not a JSON object")
    return meta
