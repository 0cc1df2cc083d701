"""Records from keyword arguments, with the package's defaults.

    config = make_config(fft_size=8192, sample_rate_hz=2.4e6, window="kaiser", kaiser_beta=9)
    traces = make_traces("write", dict(mode="max_hold", detector="peak"))

Id fields take members, ints or names ("blackman-harris", "max_hold"); an
unknown field name raises TypeError. The library validates the values.
"""

import ctypes

from . import records as r
from .constants import (LMX_MAX_TRACES, Agc, AvgType, DcMode, Detector, DurationRule, IqMode, ListenMode, Slope,
                        TraceMode, TriggerMode, Window, ZsDetector, enum_value)
from .library import load_library

ENUM_FIELDS = {
    r.lmx_config: {"window": Window, "detector": Detector, "dc_mode": DcMode, "iq_mode": IqMode},
    r.lmx_traces: {"avg_type": AvgType},
    r.lmx_trace_entry: {"mode": TraceMode, "detector": Detector},
    r.lmx_sweep: {"window": Window, "detector": Detector},
    r.lmx_zero_span: {"detector": ZsDetector},
    r.lmx_trigger: {"mode": TriggerMode},
    r.lmx_trigger_ex: {"mode": TriggerMode, "slope": Slope, "duration_rule": DurationRule},
    r.lmx_gate: {"window": Window},
    r.lmx_listen: {"mode": ListenMode, "agc": Agc},
}

DISPLAY_DEFAULTS = dict(persist_top_dbfs=0.0, persist_range_db=100.0, persist_decay_s=1.0, spectro_row_s=0.1)

CONFIG_DEFAULTS = dict(
    fft_size=4096, sample_rate_hz=2.4e6, center_hz=0.0, overlap_percent=50, window=Window.BLACKMAN_HARRIS,
    kaiser_beta=9.0, display_points=1024, detector=Detector.PEAK, dc_mode=DcMode.OFF, publish_hz=30,
    fft_threads=1, bin_lo=0, dc_tau_s=1.0, iq_mode=IqMode.OFF, iq_tau_s=1.0, iq_gain=1.0, iq_phase_rad=0.0,
    zoom_log2=0, zoom_offset_hz=0.0, **DISPLAY_DEFAULTS)

TRACE_ENTRY_DEFAULTS = dict(mode=TraceMode.OFF, detector=Detector.PEAK, avg_count=10, clear_seq=0)


def field_names(cls):
    return [name for name, *_ in cls._fields_ if name != "struct_size"]


def build_record(cls, defaults=None, **fields):
    """A `cls` record with `defaults` overridden by `fields`."""
    values = {**(defaults or {}), **fields}
    unknown = sorted(set(values) - set(field_names(cls)))
    if unknown:
        raise TypeError(f"{cls.__name__} has no field {', '.join(unknown)} (fields: {', '.join(field_names(cls))})")
    record = cls()
    enums = ENUM_FIELDS.get(cls, {})
    for name, value in values.items():
        setattr(record, name, enum_value(enums[name], value) if name in enums else value)
    return record


def make_config(**fields):
    """An lmx_config: the package defaults, then `fields`. `bin_hi` defaults to `fft_size`
    (every bin shown)."""
    fields.setdefault("bin_hi", fields.get("fft_size", CONFIG_DEFAULTS["fft_size"]))
    return build_record(r.lmx_config, CONFIG_DEFAULTS, **fields)


def make_display(**fields):
    return build_record(r.lmx_display, DISPLAY_DEFAULTS, **fields)


def make_trace_entry(entry):
    """A trace entry from a mode (member, int or name) or a dict of entry fields."""
    fields = entry if isinstance(entry, dict) else {"mode": entry}
    return build_record(r.lmx_trace_entry, TRACE_ENTRY_DEFAULTS, **fields)


def make_traces(*entries, avg_type=AvgType.POWER, vbw_hz=0.0, traces_id=0):
    """An lmx_traces with up to six entries (the rest off)."""
    if len(entries) > LMX_MAX_TRACES:
        raise ValueError(f"at most {LMX_MAX_TRACES} traces, not {len(entries)}")
    traces = build_record(r.lmx_traces, avg_type=avg_type, vbw_hz=vbw_hz, traces_id=traces_id)
    for index in range(LMX_MAX_TRACES):
        traces.traces[index] = make_trace_entry(entries[index] if index < len(entries) else TraceMode.OFF)
    return traces


def config_check(config=None, library=None, **fields):
    """Validates a configuration as lmx_engine_configure would; raises on the first broken rule.
    Returns the record checked."""
    config = config if config is not None else make_config(**fields)
    (library or load_library()).lmx_config_check(ctypes.byref(config))
    return config
