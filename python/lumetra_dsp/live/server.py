"""The viewer's server (the UI process): serves the page and one WebSocket per page, fed from
the engine's mapping, and relays the page's controls to the host over the control channel.

Security defaults: it binds 127.0.0.1; every path starts with a random per-run token (the
printed URL carries it); the Host header must name this server (no DNS rebinding); a
WebSocket must come with the Origin of this server. Anything else is refused with 403 and a
text saying why. Controls are size-checked JSON objects; the host validates them again and
the engine has the last word.
"""

import asyncio
import hmac
import ipaddress
import json
import re
import secrets
from pathlib import Path

from aiohttp import WSMsgType, web

from . import frames
from .channel import MAX_LINE_BYTES, ChannelError, decode, encode
from .page_files import PAGE_DIR, UPLOT_FILES

PAGE_FILE = re.compile(r"^[a-z_]+\.(js|css)$")
MAX_CONTROL_BYTES = 4096
MAX_PENDING_ROWS = 256          # rows waiting for a slow page; older ones are dropped and counted
QUEUED_KINDS = ("rows", "zero_span", "audio")  # frames that queue (with the rows' bound) instead of replacing
SECURITY_HEADERS = {
    "Content-Security-Policy": "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                               "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
    "Referrer-Policy": "no-referrer", "X-Content-Type-Options": "nosniff", "Cache-Control": "no-store",
}
REFUSED_PATH = "refused: open the URL that the live viewer printed (it carries this run's token)\n"


def new_token():
    return secrets.token_urlsafe(18)


def is_loopback(host):
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return host == "localhost"


class Access:
    """Who may use this server: the token, the Host names it answers to and the Origins whose
    pages may open its WebSocket."""

    def __init__(self, token, bind_host, port):
        self.token = token
        names = {bind_host} | ({"127.0.0.1", "localhost", "[::1]"} if is_loopback(bind_host) else set())
        self.any_host = bind_host in ("0.0.0.0", "::", "")
        self.hosts = {f"{name}:{port}" for name in names}

    def refusal(self, request, token, websocket=False):
        """None when the request may go on, else the text of its refusal."""
        host = request.headers.get("Host", "")
        if not self.any_host and host not in self.hosts:
            return f"refused: Host {host!r} is not this viewer's address\n"
        if not hmac.compare_digest(token.encode(), self.token.encode()):
            return REFUSED_PATH
        if websocket:
            origin = request.headers.get("Origin")
            if origin is None:
                return "refused: a WebSocket without an Origin header\n"
            if origin != f"http://{host}":
                return f"refused: pages from {origin!r} may not drive this viewer\n"
        return None


class Client:
    """One page: what waits to be sent to it. Traces, persistence and statistics keep only the
    newest (a slow page skips pictures instead of queueing them); rows, zero-span and audio frames queue up to
    MAX_PENDING_ROWS, older ones are dropped and counted; replies and events all go."""

    def __init__(self, ws):
        self.ws = ws
        self.latest = {}
        self.rows = []
        self.texts = []
        self.rows_dropped = 0
        self.wake = asyncio.Event()

    def offer(self, kind, item):
        if kind in QUEUED_KINDS:  # every frame of these goes, in order
            self.rows.append(item)
            if len(self.rows) > MAX_PENDING_ROWS:
                self.rows_dropped += len(self.rows) - MAX_PENDING_ROWS
                del self.rows[:-MAX_PENDING_ROWS]
        elif isinstance(item, (bytes, bytearray)):
            self.latest[kind] = item
        elif kind == "stats":
            self.latest[kind] = {**item, "rows_dropped": self.rows_dropped}
        else:
            self.texts.append(item)
        self.wake.set()

    async def run(self):
        """Sends what is waiting until the page goes."""
        try:
            await self._send_waiting()
        except ConnectionError:
            pass  # the page went; its handler cleans up

    async def _send_waiting(self):
        while not self.ws.closed:
            await self.wake.wait()
            self.wake.clear()
            texts, self.texts = self.texts, []
            rows, self.rows = self.rows, []
            latest, self.latest = self.latest, {}
            stats = latest.pop("stats", None)
            for text in texts + ([stats] if stats else []):
                await self.ws.send_str(json.dumps(text, allow_nan=False))
            for frame in [*rows, *latest.values()]:
                await self.ws.send_bytes(bytes(frames.stamp_sent(frame)))


class Viewer:
    """The server's state: pages, the host's events and the control relay."""

    def __init__(self, reader, token, hello, uplot_dir, poller_factory):
        self.reader = reader
        self.token = token
        self.access = None                    # set once the port is known
        self.hello = hello                    # the host's ready event
        self.source_event = None              # the host's last source event (ended, closed)
        self.settings = hello.get("settings")
        self.uplot_dir = Path(uplot_dir)
        self.clients = set()
        self.pending = {}                     # control id -> (client, the page's id)
        self.next_id = 1
        self.channel_writer = None
        self.poller = poller_factory(reader, self._from_poller)
        self.loop = None

    # ---- mapping -> pages --------------------------------------------------------------
    def _from_poller(self, batch):
        self.loop.call_soon_threadsafe(self._broadcast, batch)

    def _broadcast(self, batch):
        for kind, item in batch:
            message = item if isinstance(item, (bytes, bytearray)) else {"type": kind, **item}
            for client in self.clients:
                client.offer(kind, message)

    def _tell_all(self, message):
        for client in self.clients:
            client.offer("text", message)

    # ---- host channel -------------------------------------------------------------------
    async def read_host(self, reader):
        """Relays the host's replies and events until it closes the channel."""
        try:
            while line := await reader.readline():
                self._from_host(decode(line))
        except (ChannelError, ValueError, ConnectionError) as error:
            self.source_event = {"type": "source", "state": "failed", "message": f"control channel: {error}"}
        if self.source_event is None:
            self.source_event = {"type": "source", "state": "closed", "message": "the host ended"}
        self.channel_writer = None
        self._tell_all(self.source_event)

    def _from_host(self, message):
        if "reply" in message:
            client, page_id = self.pending.pop(message["reply"], (None, None))
            self.settings = message.get("settings", self.settings)
            if client is not None:
                client.offer("text", {"type": "reply", "id": page_id, "ok": message.get("ok", False),
                                      "error": message.get("error")})
            self._tell_all({"type": "settings", "settings": self.settings})
        elif message.get("event") == "source":
            self.source_event = {"type": "source", "state": message.get("state"), "message": message.get("message")}
            self._tell_all(self.source_event)

    def relay(self, client, text):
        """Checks a control from a page and sends it to the host; None, or the refusal's text."""
        if len(text) > MAX_CONTROL_BYTES:
            return f"control refused: more than {MAX_CONTROL_BYTES} bytes"
        try:
            message = json.loads(text)
        except ValueError:
            return "control refused: not JSON"
        control = message.get("control") if isinstance(message, dict) else None
        if not isinstance(control, dict) or not isinstance(control.get("op"), str):
            return "control refused: expected {\"id\": n, \"control\": {\"op\": ...}}"
        if self.channel_writer is None:
            return "control refused: the host has ended"
        control_id, self.next_id = self.next_id, self.next_id + 1
        self.pending[control_id] = (client, message.get("id"))
        self.channel_writer.write(encode({"id": control_id, "control": control}))
        return None

    # ---- HTTP ---------------------------------------------------------------------------
    def _refuse(self, request, token, websocket=False):
        refusal = self.access.refusal(request, token, websocket)
        if refusal:
            raise web.HTTPForbidden(text=refusal)

    async def page(self, request):
        self._refuse(request, request.match_info["token"])
        return web.FileResponse(PAGE_DIR / "index.html", headers=SECURITY_HEADERS)

    async def app_file(self, request):
        self._refuse(request, request.match_info["token"])
        name = request.match_info["name"]
        path = PAGE_DIR / name
        if not PAGE_FILE.match(name) or not path.is_file():
            raise web.HTTPNotFound(text=f"no page file {name!r}\n")
        return web.FileResponse(path, headers=SECURITY_HEADERS)

    async def uplot_file(self, request):
        self._refuse(request, request.match_info["token"])
        name = request.match_info["name"]
        if name not in UPLOT_FILES:
            raise web.HTTPNotFound(text=f"no file {name!r}\n")
        return web.FileResponse(self.uplot_dir / name, headers={**SECURITY_HEADERS, "Content-Type": UPLOT_FILES[name]})

    async def other(self, request):
        raise web.HTTPForbidden(text=REFUSED_PATH)

    async def websocket(self, request):
        self._refuse(request, request.match_info["token"], websocket=True)
        ws = web.WebSocketResponse(heartbeat=10.0, max_msg_size=MAX_CONTROL_BYTES * 2)
        await ws.prepare(request)
        client = Client(ws)
        client.offer("text", {"type": "hello", **{key: self.hello.get(key) for key in
                                                   ("source", "describe", "sample_rate_hz", "center_hz")},
                              "settings": self.settings})
        if self.source_event:
            client.offer("text", self.source_event)
        history = await asyncio.get_running_loop().run_in_executor(None, self.poller.rows.history, self.reader)
        for frame in history:
            client.offer("rows", frame)
        for kind, frame in self.poller.latest():
            client.offer(kind, frame)
        self.clients.add(client)
        sender = asyncio.create_task(client.run())
        try:
            async for message in ws:
                if message.type == WSMsgType.TEXT:
                    refusal = self.relay(client, message.data)
                    if refusal:
                        client.offer("text", {"type": "reply", "id": None, "ok": False, "error": refusal})
                elif message.type == WSMsgType.BINARY:
                    await ws.close(code=1003, message=b"binary messages are not controls")
        finally:
            self.clients.discard(client)
            sender.cancel()
        return ws

    def app(self):
        app = web.Application()
        app.add_routes([
            web.get("/{token}/", self.page),
            web.get("/{token}/ws", self.websocket),
            web.get("/{token}/app/{name}", self.app_file),
            web.get("/{token}/uplot/{name}", self.uplot_file),
            web.route("*", "/{tail:.*}", self.other),
        ])
        return app


async def run(viewer, channel_sock, bind_host, port, ready):
    """Serves until cancelled. `ready(url_base)` is called once listening."""
    viewer.loop = asyncio.get_running_loop()
    reader, writer = await asyncio.open_connection(sock=channel_sock, limit=MAX_LINE_BYTES + 1)
    viewer.channel_writer = writer
    host_task = asyncio.create_task(viewer.read_host(reader))
    runner = web.AppRunner(viewer.app(), access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, bind_host, port)
    await site.start()
    bound_port = runner.addresses[0][1]
    viewer.access = Access(viewer.token, bind_host, bound_port)
    viewer.poller.start()
    ready(bound_port)
    try:
        await asyncio.Event().wait()
    finally:
        viewer.poller.stop()
        host_task.cancel()
        writer.close()
        await runner.cleanup()
