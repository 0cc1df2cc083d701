#!/usr/bin/python3
"""Writes the built-in scene, tools/analyse's default input, as int8 I/Q for the benchmarks:

    bench/write_scene.py PATH RATE_HZ SECONDS

The file appears whole or not at all (written beside it, then renamed)."""

import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))

from lumetra_dsp.scene import Scene  # noqa: E402


def main(path, rate_hz, seconds):
    scene = Scene(sample_rate_hz=float(rate_hz), duration_s=float(seconds))
    partial = f"{path}.partial-{os.getpid()}"
    with open(partial, "wb") as out:
        for piece in scene.pieces(1 << 22):
            out.write(piece.tobytes())
    os.replace(partial, path)


if __name__ == "__main__":
    main(*sys.argv[1:])
