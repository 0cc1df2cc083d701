#!/usr/bin/python3
"""Fuzzing harness of the Python MappingReader: a mapping of the real size under /dev/shm whose
header, newest slot and spectrogram row headers hold mutated bytes; the reader is opened on it and
every read method is called. A read may fail only with the package's own exceptions, and what it
returns must lie within the layout's bounds (a slice past the mapping would come back short).

    fuzz/mapping_reader.py --seconds 5 [--cases N] [--seed S] [--artifacts DIR] CORPUS_DIR...
    fuzz/mapping_reader.py FILE...        replays inputs (a failure's file from the artifacts)

An input: 8 control bytes, the header (328 bytes), then `slot_bytes` bytes of the newest slot of
the chosen kind from its first byte on, then bytes for the spectrogram row headers from the newest
row's place on. Control: [0] kind (value % 5), [1] max_tries - 1 (value % 4), [2] since and
[3] max_rows (indices into EDGES, which wrap), [4..5] unused, [6..7] slot_bytes (u16 LE; 0 = all
that follows). Cases
start from the corpus files (the seeds of the C reader's target read the same way), mutated."""

import argparse
import os
import pathlib
import random
import struct
import sys
import time
import traceback
import warnings


sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))

from lumetra_dsp import errors, mapping  # noqa: E402
from lumetra_dsp import shm_layout as layout  # noqa: E402

CONTROL_BYTES = 8
OWN_EXCEPTIONS = (errors.LumetraError, mapping.MappingNotFoundError, mapping.MappingNotReadyError,
                  mapping.MappingRefusedError, mapping.MappingGoneError, mapping.TornReadError)
EDGES = (0, 1, 2, 2047, 2048, 2049, 4096, 65535, 100001, 2 ** 31 - 1, 2 ** 32 - 1, 2 ** 32, 2 ** 63 - 1,
         2 ** 63, 2 ** 64 - 1, -1, -2 ** 63)
WORDS = (0, 1, 2, 3, 6, 7, 0xFF, 0xFFFF, 4095, 4096, 4097, 65536, 100000, 100001, 100002, 0x7FFFFFFF,
         0xFFFFFFFF, 2 ** 32, 2 ** 63, 2 ** 64 - 1)
ROW_HEADERS_END = layout.LMX_SHM_SPECTRO_HEADERS_OFFSET + \
    layout.LMX_SHM_SPECTRO_HEADERS_COUNT * layout.SPECTRO_ROW_DTYPE.itemsize


class Mapping:
    """The object the reader opens, all zero between cases: only the ranges a case wrote are
    cleared again."""

    def __init__(self, name):
        self.name = name
        self.path = b"/dev/shm" + layout.object_name(name)
        self.fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
        os.ftruncate(self.fd, layout.LMX_SHM_TOTAL_BYTES)
        self.written = []

    def write(self, offset, data):
        data = data[:max(0, layout.LMX_SHM_TOTAL_BYTES - offset)]
        os.pwrite(self.fd, data, offset)
        self.written.append((offset, len(data)))

    def clear(self):
        for offset, length in self.written:
            os.pwrite(self.fd, bytes(length), offset)
        self.written = []

    def close(self):
        os.close(self.fd)
        os.unlink(self.path)


def word(data, offset, size):
    return int.from_bytes(data[offset:offset + size].ljust(size, b"\0"), "little")


def lay_out(target, data):
    """Writes one input into the mapping; gives the control bytes."""
    control = data[:CONTROL_BYTES].ljust(CONTROL_BYTES, b"\0")
    header = data[CONTROL_BYTES:CONTROL_BYTES + layout.LMX_SHM_HEADER_BYTES]
    target.write(0, header)
    header = header.ljust(layout.LMX_SHM_HEADER_BYTES, b"\0")
    geometry = layout.GEOMETRY[layout.SlotKind(control[0] % len(layout.SlotKind))]
    slot_bytes = min(word(control, 6, 2) or len(data), geometry.stride)
    rest = data[CONTROL_BYTES + layout.LMX_SHM_HEADER_BYTES:]
    index = word(header, geometry.index_word, 4) % geometry.count
    target.write(geometry.offset + index * geometry.stride, rest[:slot_bytes])
    row = (word(header, layout.SPECTRO_ROWS_WORD, 8) - 1) % layout.LMX_SHM_SPECTRO_HEADERS_COUNT
    at = layout.LMX_SHM_SPECTRO_HEADERS_OFFSET + row * layout.SPECTRO_ROW_DTYPE.itemsize
    target.write(at, rest[slot_bytes:slot_bytes + ROW_HEADERS_END - at])
    return control


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def check_publication(publication, kind):
    geometry = layout.GEOMETRY[kind]
    data = publication.data
    points = data.shape[0] if kind in (layout.SlotKind.PERSIST, layout.SlotKind.IQ) else data.shape[-1]
    check(points <= geometry.max_points, f"{kind.name}: {points} points")
    if geometry.multi_trace:
        check(data.ndim == 2 and data.shape[0] <= layout.LMX_SHM_MAX_TRACES, f"{kind.name}: shape {data.shape}")
        check(publication.descriptors.shape == (layout.LMX_SHM_MAX_TRACES,), f"{kind.name}: descriptors")
    if kind != layout.SlotKind.IQ:
        check(publication.frequencies_hz().shape == (points,), f"{kind.name}: frequencies")
    if kind == layout.SlotKind.PERSIST:
        check(data.shape[1] == layout.LMX_SHM_PERSIST_ROWS, "persistence rows")
        publication.levels_dbfs()
    if kind == layout.SlotKind.IQ:
        check(publication.iq().shape == (points,), "iq samples")


def read_everything(reader, control):
    """Every read method; each may raise only the package's own exceptions."""
    calls = [reader.header, reader.spectrogram_row_count]
    calls += [lambda k=kind: reader.newest(k) for kind in layout.SlotKind]
    calls += [reader.newest_trace, reader.newest_persistence, reader.newest_bins, reader.newest_iq,
              reader.newest_sweep]
    since, max_rows = EDGES[control[2] % len(EDGES)], EDGES[control[3] % len(EDGES)]
    calls.append(lambda: reader.spectrogram_rows(since=since, max_rows=max_rows))
    for call in calls:
        try:
            result = call()
        except OWN_EXCEPTIONS:
            continue
        if isinstance(result, mapping.Publication):
            check_publication(result, result.kind)
        elif isinstance(result, mapping.SpectrogramRows):
            rows = result.values.shape[0]
            check(rows == len(result.headers) == result.end - result.first, "spectrogram rows")
            check(rows <= layout.LMX_SHM_SPECTRO_ROWS_COUNT and result.lost >= 0, "spectrogram rows")


def run_case(target, data):
    control = lay_out(target, data)
    try:
        with mapping.MappingReader(target.name, max_tries=control[1] % 4 + 1) as reader:
            read_everything(reader, control)
    except OWN_EXCEPTIONS:
        pass
    finally:
        target.clear()


def mutate(seed, rng):
    """A few byte, word and length changes of a seed, or random bytes."""
    data = bytearray(seed if seed and rng.random() < 0.9 else rng.randbytes(rng.randrange(1, 2048)))
    for _ in range(rng.randrange(1, 8)):
        choice = rng.random()
        if choice < 0.5:
            size = rng.choice((4, 8))
            at = rng.randrange(0, max(1, len(data) - size)) & ~(size - 1)
            data[at:at + size] = (rng.choice(WORDS) % 2 ** (8 * size)).to_bytes(size, "little")
        elif choice < 0.8 and data:
            data[rng.randrange(len(data))] = rng.randrange(256)
        elif choice < 0.9:
            data[6:8] = struct.pack("<H", rng.choice(WORDS) & 0xFFFF) if len(data) >= 8 else b""
        else:
            data += rng.randbytes(rng.randrange(1, 512))
    return bytes(data)


def seeds_of(paths):
    files = []
    for path in map(pathlib.Path, paths):
        files += sorted(p for p in path.iterdir() if p.is_file()) if path.is_dir() else [path]
    return files


def fuzz(target, seeds, args):
    rng = random.Random(args.seed)
    deadline = time.monotonic() + args.seconds
    cases = 0
    while cases < args.cases and time.monotonic() < deadline:
        data = mutate(rng.choice(seeds) if seeds else b"", rng) if cases >= len(seeds) else seeds[cases]
        try:
            run_case(target, data)
        except Exception:  # noqa: BLE001 -- every other exception is a finding
            args.artifacts.mkdir(parents=True, exist_ok=True)
            artifact = args.artifacts / f"crash-{args.seed}-{cases}"
            artifact.write_bytes(data)
            traceback.print_exc()
            print(f"mapping_reader: failure on case {cases}, input saved as {artifact}", file=sys.stderr)
            return 1
        cases += 1
    print(f"mapping_reader: {cases} cases, no failure")
    return 0


def main(argv=None):
    # Levels and frequencies from arbitrary bytes may overflow to inf: a right answer, not a finding.
    warnings.simplefilter("ignore", RuntimeWarning)
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("inputs", nargs="*", help="corpus directories to start from, or input files to replay")
    parser.add_argument("--seconds", type=float, default=600.0)
    parser.add_argument("--cases", type=int, default=10 ** 12)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--artifacts", type=pathlib.Path, default=pathlib.Path("mapping_reader_artifacts"))
    args = parser.parse_args(argv)
    target = Mapping(f"lmx-fuzz-{os.getpid()}-mapping_reader")
    try:
        seeds = [path.read_bytes() for path in seeds_of(args.inputs)]
        if args.inputs and all(pathlib.Path(p).is_file() for p in args.inputs):
            for data in seeds:
                run_case(target, data)
            print(f"mapping_reader: {len(seeds)} inputs replayed, no failure")
            return 0
        return fuzz(target, seeds, args)
    finally:
        target.close()


if __name__ == "__main__":
    sys.exit(main())
