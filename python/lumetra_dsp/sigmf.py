"""SigMF 1.0 metadata for the engine's recordings and saves, made from their segment logs.

A recording is raw int8 I/Q (SigMF `ci8`); its segment log says where the file sits in the
stream. The metadata gets one capture per continuous stretch (a new one wherever the stream
lost input, jumped or skipped ahead), each with its `core:sample_start`, `core:global_index`
(the stream's sample index), centre frequency and time, and annotations for gaps, jumps, clipped
runs, flag changes, reconfigurations and trigger events, so that standard SigMF readers open the
file and show what happened in it.

    meta_path = write_sigmf_meta("capture.sigmf-data", engine.record_segments(), center_hz=100e6,
                                 ticks_per_second=header.ticks_per_second)
"""

import datetime
import json
import time
from pathlib import Path

import numpy as np

from .constants import SegmentKind

SIGMF_VERSION = "1.0.0"
SEGMENT_DTYPE = np.dtype([("size", "<u4"), ("kind", "<u4"), ("file_sample", "<u8"), ("stream_sample", "<u8"),
                          ("count", "<u8"), ("ticks", "<i8"), ("tag", "<u8"), ("rate_hz", "<f8"), ("flags", "<u4"),
                          ("value", "<u4")])
assert SEGMENT_DTYPE.itemsize == 64

# Records after which the file no longer continues the stream: each begins a capture.
_NEW_CAPTURE = {SegmentKind.START, SegmentKind.GAP, SegmentKind.JUMP, SegmentKind.SKIP}
_LABELS = {SegmentKind.GAP: "gap: input was lost before this sample",
           SegmentKind.JUMP: "jump: the stream did not continue here",
           SegmentKind.CLIP: "clipped: samples reached full scale",
           SegmentKind.FLAGS: "flags changed",
           SegmentKind.RECONFIGURE: "reconfigured: a new processing chain at the same rate",
           SegmentKind.SKIP: "skip: a triggered segment not adjacent to the previous one",
           SegmentKind.TRIGGER: "trigger event"}


def segments_array(records):
    """Segment records (a ctypes array or raw bytes of 64-byte records) as a numpy record array."""
    return np.frombuffer(bytes(records), dtype=SEGMENT_DTYPE).copy().view(np.recarray)


def sigmf_paths(path):
    """(data path, metadata path) of a SigMF recording named by `path` with or without its suffix."""
    path = Path(path)
    if path.suffix in (".sigmf-data", ".sigmf-meta"):
        path = path.with_suffix("")
    return path.with_name(path.name + ".sigmf-data"), path.with_name(path.name + ".sigmf-meta")


class _Clock:
    """Turns performance-counter ticks into UTC: the engine's counter is the one behind
    time.perf_counter (CLOCK_MONOTONIC on Linux, the performance counter on Windows)."""

    def __init__(self, ticks_per_second):
        self.ticks_per_second = ticks_per_second
        self.now_ticks = time.perf_counter_ns() * ticks_per_second / 1e9
        self.now_utc = datetime.datetime.now(datetime.timezone.utc)

    def iso(self, ticks):
        seconds_ago = (self.now_ticks - float(ticks)) / self.ticks_per_second
        moment = self.now_utc - datetime.timedelta(seconds=seconds_ago)
        return moment.strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def sigmf_metadata(segments, center_hz, ticks_per_second, description="lumetra_dsp recording"):
    """The metadata (a dict) of a file whose segment log is `segments`."""
    segments = np.asarray(segments, dtype=SEGMENT_DTYPE)
    if segments.size == 0 or segments[0]["kind"] != SegmentKind.START:
        raise ValueError("a segment log starts with its start record")
    clock = _Clock(ticks_per_second)
    captures, annotations = [], []
    for record in segments:
        kind = SegmentKind(int(record["kind"]))
        start = int(record["file_sample"])
        if kind in _NEW_CAPTURE and not (captures and captures[-1]["core:sample_start"] == start):
            captures.append({"core:sample_start": start, "core:global_index": int(record["stream_sample"]),
                             "core:frequency": float(center_hz), "core:datetime": clock.iso(record["ticks"])})
        if kind == SegmentKind.START:
            continue
        annotation = {"core:sample_start": start, "core:sample_count": max(1, int(record["count"]))
                      if kind in (SegmentKind.CLIP, SegmentKind.TRIGGER) else 0,
                      "core:label": _LABELS[kind], "lumetra:kind": kind.name.lower(),
                      "lumetra:stream_sample": int(record["stream_sample"])}
        if kind in (SegmentKind.JUMP, SegmentKind.SKIP):
            annotation["lumetra:frames_skipped"] = int(record["count"])
        if kind in (SegmentKind.FLAGS, SegmentKind.TRIGGER):
            annotation["lumetra:flags"] = int(record["flags"])
        if kind == SegmentKind.TRIGGER:
            annotation["lumetra:peak_dbfs"] = float(np.array(record["value"], np.uint32).view(np.float32))
        annotations.append(annotation)
    annotations.sort(key=lambda a: a["core:sample_start"])
    return {
        "global": {"core:datatype": "ci8", "core:sample_rate": float(segments[0]["rate_hz"]),
                   "core:version": SIGMF_VERSION, "core:num_channels": 1, "core:recorder": "lumetra_dsp",
                   "core:description": description},
        "captures": captures,
        "annotations": annotations,
    }


def write_sigmf_meta(data_path, segments, center_hz, ticks_per_second, description="lumetra_dsp recording"):
    """Writes the metadata beside `data_path` (its .sigmf-meta twin) and returns its path."""
    _, meta_path = sigmf_paths(data_path)
    meta = sigmf_metadata(segments, center_hz, ticks_per_second, description)
    meta_path.write_text(json.dumps(meta, indent=2) + "\n", encoding="utf-8")
    return meta_path
