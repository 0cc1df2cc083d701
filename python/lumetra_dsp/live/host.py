"""The host side of the live viewer: one engine, its input source and the control channel.

Input reaches the engine through the receive-callback path, as a receiver's driver would
deliver it: a piece is stored whole, or dropped whole when the engine's ring is full, and
the engine counts the drop (`dropped_transfers`) and marks a gap. The host therefore never
waits on the engine, holds one piece at a time, and keeps real time whatever the analysis
costs. The engine watches the viewer's process (`ui_pid`): when the viewer ends, the engine
closes its input, the next piece is refused and the host ends.

Threads: the feeder (source -> pacer -> engine) and the caller's, which serves controls
until the server closes the channel. Engine control exports take the engine's lock; the
receive callback takes none.
"""

import sys
import threading

from ..engine import Engine
from ..errors import LumetraError
from .channel import BlockingChannel, ChannelError
from .controls import Controls
from .sources import Pacer

DRAIN_TIMEOUT_S = 5.0


class Host:
    """An engine fed from `source` and driven by controls. `base` holds the configuration
    fields the page cannot change; `fields` the starting values of those it can."""

    def __init__(self, source, ui_pid=0, base=None, fields=None, library=None):
        self.source = source
        self.engine = Engine(ui_pid=ui_pid, library=library)
        base = dict(base or {}, sample_rate_hz=source.sample_rate_hz, center_hz=source.center_hz)
        self.controls = Controls(self.engine, base, fields)
        self.controls.start()
        self.engine.start()
        self.pacer = Pacer(source)
        self._stop = threading.Event()
        self._controls_lock = threading.Lock()

    def close(self):
        self._stop.set()
        self.engine.close()

    def feed(self):
        """Feeds the source until it ends, `stop()` is called or the engine takes no more input.
        Returns "ended", "stopped" or "closed"; at "ended" the engine is drained and stopped, so
        the mapping keeps the last picture."""
        for piece in self.pacer:
            if self._stop.is_set():
                return "stopped"
            if not self.engine.receive(piece):
                return "closed"
        with self._controls_lock:
            try:
                self.engine.drain(DRAIN_TIMEOUT_S)
            except LumetraError:
                pass  # whatever was not published by now is not waited for
            self.engine.stop()
        return "ended"

    def stop(self):
        self._stop.set()

    def apply(self, control):
        with self._controls_lock:
            return self.controls.apply(control)

    def ui_gone(self):
        return bool(self.engine.stats().ui_gone)


def end_message(outcome, host):
    if outcome == "ended":
        return f"{host.source.name} ended; the last picture stays"
    if outcome == "closed":
        return "the viewer's process ended; the engine closed its input" if host.ui_gone() else \
            "the engine stopped taking input"
    return "stopped"


def serve(host, sock):
    """Runs `host` against the server at the other end of `sock` until the server closes it."""
    channel = BlockingChannel(sock)
    channel.send({"event": "ready", "mapping": host.engine.mapping_name, "source": host.source.name,
                  "describe": list(host.source.describe()), "sample_rate_hz": host.source.sample_rate_hz,
                  "center_hz": host.source.center_hz, "settings": host.controls.settings()})

    def feed():
        outcome = host.feed()
        try:
            channel.send({"event": "source", "state": outcome, "message": end_message(outcome, host)})
        except OSError:
            pass  # the server is gone as well

    feeder = threading.Thread(target=feed, name="live-feeder", daemon=True)
    feeder.start()
    try:
        for message in channel:
            reply = host.apply(message.get("control"))
            channel.send({"reply": message.get("id"), **reply})
    except (ChannelError, OSError) as error:
        print(f"live host: control channel: {error}", file=sys.stderr)
    finally:
        host.stop()
        feeder.join(timeout=1.0)  # a read blocked on a silent pipe is left to end with the process
        channel.close()
