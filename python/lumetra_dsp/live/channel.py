"""The control channel between the viewer's server and the host: one JSON object per line over a
connected local socket (a socketpair the server makes and hands to the host it starts).

The server sends {"id": n, "control": {...}}; the host answers {"reply": n, ...} and sends
events of its own ({"event": "ready" | "source", ...}). Lines longer than MAX_LINE_BYTES or
that are not JSON objects end the channel: the peer is one of our own processes, so such a
line is a fault, not input to recover from.
"""

import json
import threading

MAX_LINE_BYTES = 1 << 16


class ChannelError(ConnectionError):
    """The channel broke or carried something that is not a control line."""


def encode(message):
    line = json.dumps(message, separators=(",", ":"), allow_nan=False).encode("utf-8") + b"\n"
    if len(line) > MAX_LINE_BYTES:
        raise ChannelError(f"control line of {len(line)} bytes exceeds {MAX_LINE_BYTES}")
    return line


def decode(line):
    if len(line) > MAX_LINE_BYTES or not line.endswith(b"\n"):
        raise ChannelError("control channel: a line is too long or cut short")
    try:
        message = json.loads(line)
    except (UnicodeDecodeError, ValueError) as error:
        raise ChannelError(f"control channel: not JSON: {error}") from None
    if not isinstance(message, dict):
        raise ChannelError("control channel: a line is not a JSON object")
    return message


class BlockingChannel:
    """The host's end: blocking reads on one thread, sends from any thread."""

    def __init__(self, sock):
        self._sock = sock
        self._reader = sock.makefile("rb")
        self._sending = threading.Lock()

    def send(self, message):
        with self._sending:
            self._sock.sendall(encode(message))

    def __iter__(self):
        """Messages until the peer closes its end."""
        while True:
            line = self._reader.readline(MAX_LINE_BYTES + 1)
            if not line:
                return
            yield decode(line)

    def close(self):
        self._reader.close()
        self._sock.close()
