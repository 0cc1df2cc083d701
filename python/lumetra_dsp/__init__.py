"""lumetra_dsp for Python: drive the engine from a host and read its shared mapping from a UI.

Host side: `Engine` (a context manager over lmx_engine), `make_config` and the other record
builders, engine-free spectrum primitives, and the raw binding (`load_library()`).
UI side: `MappingReader`, which copies the newest trace, persistence, bin, I/Q and sweep
slots and the spectrogram rows out of a mapping, read-only and without locks.
Recordings: `open_recording` for .cs8, .cu8 and SigMF files.
"""

from .config import config_check, make_config, make_display, make_traces
from .constants import *  # noqa: F401,F403 (the interface's constants and id families)
from .engine import Engine, unique_mapping_name
from .errors import (EngineMemoryError, GoneError, InvalidArgumentError, LibraryNotFoundError, LumetraError,
                     MissingExportError, NullArgumentError, OverwrittenError, StateError, UnavailableError,
                     WaitTimeoutError)
from .library import load_library
from .mapping import MappingGoneError, MappingNotFoundError, MappingNotReadyError, MappingReader, \
    MappingRefusedError, Publication, SpectrogramRows, TornReadError
from .shm_layout import SlotKind
from .spectrum import detect, power_spectrum_dbfs, window_fill, zoom_iq
from .test_writer import TestWriter
