"""Constants of the C interface: return codes, flags, fault sites and the id families.

The id families that hosts pick by name (windows, detectors, trace modes, ...)
are IntEnums, so that `Window.KAISER == 3` and `Window["KAISER"]` both work.
"""

from enum import IntEnum

ABI_VERSION = 4

# Return codes.
LMX_OK = 0
LMX_ERR_NULL = -1
LMX_ERR_INVALID = -2
LMX_ERR_UNAVAILABLE = -3
LMX_ERR_NOMEM = -4
LMX_ERR_STATE = -5
LMX_ERR_TIMEOUT = -6
LMX_ERR_GONE = -7
LMX_ERR_OVERWRITTEN = -8

# Flag bits carried with data.
LMX_FLAG_GAP = 1
LMX_FLAG_CLIP = 2
LMX_FLAG_REF_UNTRUSTED = 4
LMX_FLAG_TRIGGERED = 8
LMX_FLAG_SWEEP_PARTIAL = 16

LMX_MAX_TRACES = 6
LMX_MAX_CHANNELS = 8

# lmx_engine_record_segments: which log to read.
LMX_SEGMENTS_RECORDING = 0
LMX_SEGMENTS_SAVE = 1


class FaultSite(IntEnum):
    THREAD_START = 0
    SHM_ALLOC = 1
    ZS_ALLOC = 2
    DISPATCH_SYNC = 3
    WRITER_DELAY = 4
    WRITER_HOLD = 5
    SHORT_WRITE = 6
    RING_RELEASE_DELAY = 7
    HISTORY_WAIT = 8
    SEGMENT_LOG_CAP = 9
    SAVE_DEADLINE = 10


class Window(IntEnum):
    HANN = 0
    BLACKMAN_HARRIS = 1
    FLATTOP = 2
    KAISER = 3


class Detector(IntEnum):
    AUTO = 0
    PEAK = 1
    MIN = 2
    SAMPLE = 3
    RMS = 4
    AVERAGE = 5


class AvgType(IntEnum):
    POWER = 0
    LOG = 1
    VOLTAGE = 2


class TraceMode(IntEnum):
    OFF = 0
    WRITE = 1
    MAX_HOLD = 2
    MIN_HOLD = 3
    AVERAGE = 4


class DcMode(IntEnum):
    OFF = 0
    FRAME = 1
    TRACK = 2


class IqMode(IntEnum):
    OFF = 0
    FIXED = 1
    ADAPTIVE = 2


class EngineState(IntEnum):
    CREATED = 0
    STREAMING = 1
    STOPPED = 2
    UI_GONE = 3
    THREADS_FAILED = 4


class StepTrust(IntEnum):
    TRUSTED = 0
    UNTRUSTED = 1
    RESERVED = 2


class ZsDetector(IntEnum):
    PEAK = 0
    AVERAGE = 1
    SAMPLE = 2


class TriggerMode(IntEnum):
    OFF = 0
    LEVEL = 1
    VIDEO = 2
    IF_POWER = 3
    MASK = 4
    DENSITY = 5


class Slope(IntEnum):
    RISING = 0
    FALLING = 1


class DurationRule(IntEnum):
    NONE = 0
    LONGER = 1
    SHORTER = 2
    BETWEEN = 3


class ListenMode(IntEnum):
    OFF = 0
    AM = 1
    FM = 2
    FM_BROADCAST = 3
    PM = 4
    USB = 5
    LSB = 6
    CW = 7


class Agc(IntEnum):
    HOLD = 0
    FAST = 1
    SLOW = 2


class RecordState(IntEnum):
    NEVER_STARTED = 0
    RECORDING = 1
    STOPPING = 2
    FINISHED = 3
    FAILED = 4


class RecordEnd(IntEnum):
    HOST = 0
    IO_FAILURE = 1
    LAPPED = 2
    STREAM_CHANGED = 3
    STREAM_STOPPED = 4


class SaveState(IntEnum):
    NEVER_ASKED = 0
    SAVING = 1
    SAVED = 2
    FAILED = 3


class SaveEnd(IntEnum):
    COMPLETE = 0
    IO_FAILURE = 1
    LAPPED = 2
    STREAM_CHANGED = 3
    MOMENT_MISSED = 4


class SegmentKind(IntEnum):
    START = 0
    GAP = 1
    JUMP = 2
    CLIP = 3
    FLAGS = 4
    RECONFIGURE = 5
    SKIP = 6
    TRIGGER = 7


def enum_value(family, value):
    """The integer of `value` in an id family: a member, an int, or a member name
    in any case with '-' or ' ' for '_' ("blackman-harris", "max_hold")."""
    if isinstance(value, str):
        key = value.strip().upper().replace("-", "_").replace(" ", "_")
        try:
            return int(family[key])
        except KeyError:
            names = ", ".join(member.name.lower() for member in family)
            raise ValueError(f"{value!r} is not a {family.__name__} (one of: {names})") from None
    return int(value)
