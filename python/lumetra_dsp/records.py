"""ctypes mirrors of the public records of lumetra_dsp.h, with the same names and layout.

Records that carry `struct_size` get it filled in on construction. `as_dict()`
gives a record's fields as plain Python values.
"""

import ctypes
from ctypes import (POINTER, c_char, c_double, c_float, c_int32, c_int64, c_uint8, c_uint32, c_uint64,
                    c_void_p)


class Record(ctypes.Structure):
    """A public record: fills `struct_size` when the record has one."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        if any(name == "struct_size" for name, *_ in self._fields_):
            self.struct_size = ctypes.sizeof(self)

    def as_dict(self):
        def plain(value):
            if isinstance(value, Record):
                return value.as_dict()
            if isinstance(value, ctypes.Array):
                return [plain(item) for item in value]
            if isinstance(value, bytes):  # a char array: zero-terminated UTF-8
                return value.decode("utf-8", "replace")
            return value
        return {name: plain(getattr(self, name)) for name, *_ in self._fields_}

    def __repr__(self):
        fields = ", ".join(f"{name}={value!r}" for name, value in self.as_dict().items())
        return f"{type(self).__name__}({fields})"


class lmx_config(Record):
    _fields_ = [
        ("struct_size", c_int32),
        ("fft_size", c_uint32),
        ("sample_rate_hz", c_double),
        ("center_hz", c_double),
        ("overlap_percent", c_uint32),
        ("window", c_int32),
        ("kaiser_beta", c_double),
        ("display_points", c_uint32),
        ("detector", c_uint32),
        ("persist_top_dbfs", c_float),
        ("persist_range_db", c_float),
        ("persist_decay_s", c_float),
        ("reserved0", c_uint32),
        ("spectro_row_s", c_double),
        ("dc_mode", c_uint32),
        ("publish_hz", c_uint32),
        ("fft_threads", c_uint32),
        ("bin_lo", c_uint32),
        ("bin_hi", c_uint32),
        ("reserved1", c_uint32),
        ("dc_tau_s", c_double),
        ("iq_mode", c_uint32),
        ("reserved2", c_uint32),
        ("iq_tau_s", c_double),
        ("iq_gain", c_double),
        ("iq_phase_rad", c_double),
        ("zoom_log2", c_uint32),
        ("reserved3", c_uint32),
        ("zoom_offset_hz", c_double),
    ]


class lmx_transfer(Record):
    _fields_ = [
        ("driver_reserved0", c_void_p),
        ("buffer", POINTER(c_uint8)),
        ("driver_reserved1", c_int32),
        ("valid_length", c_int32),
        ("rx_ctx", c_void_p),
    ]


class lmx_stats(Record):
    _fields_ = [
        ("spectra", c_uint64),
        ("dropped_transfers", c_uint64),
        ("bytes_fed", c_uint64),
        ("transfers", c_uint64),
        ("clipped_samples", c_uint64),
        ("samples_in", c_uint64),
        ("engine_state", c_uint32),
        ("ui_gone", c_uint32),
    ]


class lmx_frontend_state(Record):
    _fields_ = [
        ("dc_i", c_double),
        ("dc_q", c_double),
        ("iq_gain", c_double),
        ("iq_phase_rad", c_double),
        ("weight", c_double),
        ("frames", c_uint64),
        ("correcting", c_uint32),
        ("tracking", c_uint32),
    ]


class lmx_trace_entry(Record):
    _fields_ = [
        ("mode", c_uint32),
        ("detector", c_uint32),
        ("avg_count", c_uint32),
        ("clear_seq", c_uint32),
    ]


class lmx_traces(Record):
    _fields_ = [
        ("struct_size", c_uint32),
        ("traces_id", c_uint32),
        ("avg_type", c_uint32),
        ("reserved", c_uint32),
        ("vbw_hz", c_double),
        ("traces", lmx_trace_entry * 6),
    ]


class lmx_display(Record):
    _fields_ = [
        ("struct_size", c_uint32),
        ("persist_top_dbfs", c_float),
        ("persist_range_db", c_float),
        ("persist_decay_s", c_float),
        ("spectro_row_s", c_double),
        ("tag", c_uint64),
    ]


class lmx_sweep(Record):
    _fields_ = [
        ("struct_size", c_uint32),
        ("n_steps", c_uint32),
        ("step_header_hz", POINTER(c_uint64)),
        ("step_rf_hz", POINTER(c_double)),
        ("step_level_db", POINTER(c_float)),
        ("step_pass", POINTER(c_uint8)),
        ("step_untrusted", POINTER(c_uint8)),
        ("sample_rate_hz", c_double),
        ("clean_inner_hz", c_double),
        ("clean_outer_hz", c_double),
        ("fft_size", c_uint32),
        ("window", c_int32),
        ("kaiser_beta", c_double),
        ("n_points", c_uint32),
        ("reserved0", c_uint32),
        ("points_start_hz", c_double),
        ("points_step_hz", c_double),
        ("detector", c_uint32),
        ("image_reject", c_uint32),
        ("block_bytes", c_uint32),
        ("header_bytes", c_uint32),
        ("display_points", c_uint32),
        ("publish_hz", c_uint32),
        ("persist_top_dbfs", c_float),
        ("persist_range_db", c_float),
        ("persist_decay_s", c_float),
        ("reserved1", c_uint32),
        ("spectro_row_s", c_double),
        ("discard_blocks", c_uint32),
        ("reserved2", c_uint32),
        ("step_edge_hz", POINTER(c_double)),
        ("step_edge_level_db", POINTER(c_float)),
    ]


class lmx_zero_span(Record):
    _fields_ = [
        ("struct_size", c_int32),
        ("on", c_uint32),
        ("offset_hz", c_double),
        ("rbw_hz", c_double),
        ("point_s", c_double),
        ("detector", c_uint32),
        ("reserved", c_uint32),
    ]


class lmx_trigger(Record):
    _fields_ = [
        ("struct_size", c_int32),
        ("mode", c_uint32),
        ("arm_id", c_uint32),
        ("reserved", c_uint32),
        ("level_dbfs", c_float),
        ("window_s", c_float),
    ]


class lmx_trigger_ex(Record):
    _fields_ = [
        ("struct_size", c_int32),
        ("mode", c_uint32),
        ("arm_id", c_uint32),
        ("freeze", c_uint32),
        ("level_dbfs", c_float),
        ("window_s", c_float),
        ("hysteresis_db", c_float),
        ("slope", c_uint32),
        ("holdoff_s", c_double),
        ("delay_s", c_double),
        ("duration_rule", c_uint32),
        ("reserved", c_uint32),
        ("t1_s", c_double),
        ("t2_s", c_double),
        ("f1_hz", c_double),
        ("f2_hz", c_double),
        ("share_pct", c_float),
        ("frames", c_uint32),
    ]


class lmx_trigger_event(Record):
    _fields_ = [
        ("number", c_uint64),
        ("start", c_uint64),
        ("end", c_uint64),
        ("time", c_uint64),
        ("kind", c_uint32),
        ("first_flag", c_uint32),
        ("peak_dbfs", c_float),
        ("unused", c_uint32),
        ("duration_s", c_double),
    ]


class lmx_gate(Record):
    _fields_ = [
        ("struct_size", c_int32),
        ("on", c_uint32),
        ("delay_s", c_double),
        ("length_s", c_double),
        ("avg_count", c_uint32),
        ("window", c_uint32),
        ("kaiser_beta", c_double),
    ]


class lmx_channel(Record):
    _fields_ = [
        ("struct_size", c_int32),
        ("on", c_uint32),
        ("offset_hz", c_double),
        ("bandwidth_hz", c_double),
        ("rate_log2", c_uint32),
        ("reserved", c_uint32),
    ]


class lmx_listen(Record):
    _fields_ = [
        ("struct_size", c_int32),
        ("mode", c_uint32),
        ("filter_hz", c_double),
        ("bfo_hz", c_double),
        ("agc", c_uint32),
        ("deemphasis_us", c_uint32),
        ("mono", c_uint32),
        ("reserved", c_uint32),
    ]


class lmx_demod_out(Record):
    _fields_ = [
        ("struct_size", c_int32),
        ("pairs_room", c_uint32),
        ("pairs", POINTER(c_float)),
        ("pairs_count", c_uint32),
        ("mono_room", c_uint32),
        ("mono", POINTER(c_float)),
        ("mono_count", c_uint32),
        ("mpx_room", c_uint32),
        ("mpx", POINTER(c_float)),
        ("mpx_count", c_uint32),
        ("rds_room", c_uint32),
        ("rds", POINTER(c_uint8)),
        ("rds_count", c_uint32),
        ("blocks_room", c_uint32),
        ("blocks", c_void_p),
        ("blocks_count", c_uint32),
        ("reserved", c_uint32),
    ]


class lmx_record_status(Record):
    _fields_ = [
        ("struct_size", c_int32),
        ("state", c_int32),
        ("bytes", c_uint64),
        ("start_sample", c_uint64),
        ("segments", c_uint32),
        ("end_reason", c_int32),
        ("message", c_char * 160),
        ("save_state", c_int32),
        ("dropped", c_uint32),
        ("save_bytes", c_uint64),
        ("save_start_sample", c_uint64),
        ("save_segments", c_uint32),
        ("save_end_reason", c_int32),
        ("history_s", c_double),
        ("ring_bytes", c_uint64),
        ("backlog", c_uint64),
    ]


class lmx_segment(Record):
    _fields_ = [
        ("size", c_uint32),
        ("kind", c_uint32),
        ("file_sample", c_uint64),
        ("stream_sample", c_uint64),
        ("count", c_uint64),
        ("ticks", c_int64),
        ("tag", c_uint64),
        ("rate_hz", c_double),
        ("flags", c_uint32),
        ("value", c_uint32),
    ]


ALL_RECORDS = (lmx_config, lmx_transfer, lmx_stats, lmx_frontend_state, lmx_trace_entry, lmx_traces,
               lmx_display, lmx_sweep, lmx_zero_span, lmx_trigger, lmx_trigger_ex, lmx_trigger_event, lmx_gate,
               lmx_channel, lmx_listen, lmx_demod_out, lmx_record_status, lmx_segment)
