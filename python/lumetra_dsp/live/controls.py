"""What the viewer may change on a running engine, and how each change reaches it.

A control is a JSON object with an `op`; `Controls.apply` turns it into one engine call and
returns the reply for the page: {"ok": true, "settings": ...} or {"ok": false, "error": text}
where the text is the engine's own message (lmx_last_error) or, for a malformed control, a
message of this module. A refused change leaves the settings as they were.

    {"op": "configure", "fields": {"fft_size": 8192, "window": "kaiser"}}
    {"op": "trace", "index": 1, "mode": "max_hold"}      # write, max_hold, min_hold, average, off
    {"op": "clear_trace", "index": 1}
    {"op": "clear_persistence"}

Panels register their ops in `OPS` (one handler each; zero_span.py's `PANEL_SETTINGS`).
"""

import copy

from ..config import make_config
from ..constants import LMX_MAX_TRACES, Detector, TraceMode, Window, enum_value
from ..errors import LumetraError
from .control_fields import ControlError, changed_fields, enum_name as _name
from . import listening, zero_span

PANEL_SETTINGS = zero_span.PANEL_SETTINGS + listening.PANEL_SETTINGS

# Configuration fields the page may set, with the type each value must have.
CONFIG_FIELDS = {
    "fft_size": int, "window": str, "kaiser_beta": float, "overlap_percent": int, "detector": str,
    "display_points": int, "zoom_log2": int, "zoom_offset_hz": float,
}
ENUM_FIELDS = {"window": Window, "detector": Detector}
DEFAULT_TRACES = ("write", "max_hold")
AVERAGE_COUNT = 10


class Controls:
    """The settings in force on one engine and the handlers that change them. `base` holds the
    configuration fields the page cannot change (rate, centre, publish rate, threads)."""

    def __init__(self, engine, base, fields=None):
        self.engine = engine
        self.base = dict(base)
        self.fields = {"fft_size": 4096, "window": "blackman_harris", "kaiser_beta": 9.0, "overlap_percent": 50,
                       "detector": "peak", "display_points": 1024, "zoom_log2": 0, "zoom_offset_hz": 0.0}
        self.fields.update(fields or {})
        self.traces = [{"mode": DEFAULT_TRACES[i] if i < len(DEFAULT_TRACES) else "off", "clear_seq": 0}
                       for i in range(LMX_MAX_TRACES)]
        self.tag = 0
        self.panels = {panel.op: dict(panel.defaults) for panel in PANEL_SETTINGS}

    def settings(self):
        return {"config": dict(self.fields), "traces": copy.deepcopy(self.traces), "tag": self.tag,
                **copy.deepcopy(self.panels)}

    def start(self):
        """Configures the engine with the settings in force and sets the traces; raises on refusal."""
        self._configure(self.fields)
        self._set_traces(self.traces)

    def apply(self, control):
        """The reply to one control (never raises for a refused or malformed one)."""
        try:
            if not isinstance(control, dict) or control.get("op") not in OPS:
                raise ControlError(f"unknown control {control.get('op') if isinstance(control, dict) else control!r}"
                                   f" (known: {', '.join(OPS)})")
            OPS[control["op"]](self, control)
        except (ControlError, LumetraError) as error:
            message = error.message if isinstance(error, LumetraError) else str(error)
            return {"ok": False, "error": message, "settings": self.settings()}
        return {"ok": True, "settings": self.settings()}

    # ---- handlers -------------------------------------------------------------------
    def configure(self, control):
        fields = changed_fields("configure", control, CONFIG_FIELDS, self.fields, ENUM_FIELDS)
        self._configure(fields)
        if fields["detector"] != self.fields["detector"]:
            self._set_traces(self.traces, fields["detector"])
        self.fields = fields

    def trace(self, control):
        index = self._trace_index(control)
        try:
            mode = _name(TraceMode, control.get("mode", ""))
        except ValueError as error:
            raise ControlError(f"trace: {error}") from None
        traces = copy.deepcopy(self.traces)
        traces[index]["mode"] = mode
        traces[index]["clear_seq"] += 1  # a trace given a new mode starts afresh
        self._set_traces(traces)
        self.traces = traces

    def clear_trace(self, control):
        index = self._trace_index(control)
        traces = copy.deepcopy(self.traces)
        traces[index]["clear_seq"] += 1
        self._set_traces(traces)
        self.traces = traces

    def clear_persistence(self, control):
        self.engine.clear_persistence()

    # ---- engine calls ---------------------------------------------------------------------
    def _configure(self, fields):
        publish_hz = self.base.get("publish_hz", 30)
        config = make_config(**self.base, **fields, spectro_row_s=1.0 / publish_hz)
        self.engine.configure(config, tag=self.tag + 1)
        self.tag += 1

    def _set_traces(self, traces, detector=None):
        detector = detector or self.fields["detector"]
        self.engine.set_traces(*[dict(mode=t["mode"], detector=detector, avg_count=AVERAGE_COUNT,
                                      clear_seq=t["clear_seq"]) for t in traces], traces_id=self.tag)

    @staticmethod
    def _trace_index(control):
        index = control.get("index")
        if isinstance(index, bool) or not isinstance(index, int) or not 0 <= index < LMX_MAX_TRACES:
            raise ControlError(f"trace: index must be 0..{LMX_MAX_TRACES - 1}, not {index!r}")
        return index


OPS = {"configure": Controls.configure, "trace": Controls.trace, "clear_trace": Controls.clear_trace,
       "clear_persistence": Controls.clear_persistence, **{panel.op: panel.handle for panel in PANEL_SETTINGS}}
