"""The live viewer's server and host: who may connect, what the pages receive, controls and their
refusals, two pages and a reconnect, a stream that ends, and a stream faster than real time."""

import asyncio
import http.client
import json
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from dataclasses import replace
from pathlib import Path

import numpy as np
from aiohttp import ClientSession, WSMsgType

from lumetra_dsp import load_library
from lumetra_dsp.live import frames, listening, zero_span
from lumetra_dsp.live.controls import Controls
from lumetra_dsp.live.host import Host
from lumetra_dsp.live.server import MAX_PENDING_ROWS, Client
from lumetra_dsp.live.sources import (LOOP_S, MAX_LAG_S, Pacer, RecordingSource, SceneSource, StreamSource,
                                     live_scene)
from lumetra_dsp.engine import Engine
from lumetra_dsp.mapping import SpectrogramRows
from lumetra_dsp.shm_layout import SPECTRO_ROW_DTYPE, TRIGGER_EVENT_DTYPE
from lumetra_dsp.time_rings import TriggerEvents, ZeroSpanPoints

REPO = Path(__file__).resolve().parents[2]
TOOL = REPO / "tools" / "live"


class Viewer:
    """tools/live running with `arguments`, its URL parsed from what it prints."""

    def __init__(self, *arguments, stdin=subprocess.DEVNULL):
        self.process = subprocess.Popen([sys.executable, str(TOOL), "--port", "0", *arguments], stdin=stdin,
                                        stdout=subprocess.PIPE, text=True)
        for line in self.process.stdout:
            match = re.search(r"open http://([^/]+)/([^/]+)/", line)
            if match:
                self.host, self.token = match.groups()
                return
        raise AssertionError(f"tools/live ended ({self.process.wait()}) without serving")

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()

    def http(self, path, headers=()):
        connection = http.client.HTTPConnection(self.host, timeout=5)
        connection.request("GET", path, headers=dict(headers))
        try:
            response = connection.getresponse()
            return response.status, response.read().decode()
        finally:
            connection.close()

    def websocket_headers(self, origin):
        headers = {"Connection": "Upgrade", "Upgrade": "websocket", "Sec-WebSocket-Version": "13",
                   "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="}
        return {**headers, "Origin": origin} if origin else headers

    async def pages(self, count, run):
        async with ClientSession() as session:
            sockets = [await session.ws_connect(f"http://{self.host}/{self.token}/ws",
                                                origin=f"http://{self.host}") for _ in range(count)]
            try:
                return await run(*sockets)
            finally:
                for ws in sockets:
                    await ws.close()


async def receive_until(ws, wanted, timeout_s=10.0):
    """Messages until `wanted(kind, message)` is true for one; returns that one."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        message = await ws.receive(timeout=deadline - time.monotonic())
        if message.type == WSMsgType.BINARY:
            item = ("frame", message.data)
        elif message.type == WSMsgType.TEXT:
            item = ("text", json.loads(message.data))
        else:
            raise AssertionError(f"the socket closed: {message}")
        if wanted(*item):
            return item[1]
    raise AssertionError("not received in time")


def is_trace(kind, item):
    return kind == "frame" and struct.unpack_from("<I", item)[0] == frames.TRACE


def trace_of(data):
    """(start_hz, step_hz, n_points, live trace) of a trace frame."""
    kind, n_points, n_items, flags, start, step, *_ = frames.HEAD.unpack_from(data)
    values = np.frombuffer(data, "<f4", offset=frames.HEAD.size + 144, count=n_points * n_items)
    return start, step, n_points, values.reshape(n_items, n_points)[0]


def is_zero_span(kind, item):
    return kind == "frame" and struct.unpack_from("<I", item)[0] == zero_span.ZERO_SPAN


def zero_span_of(data):
    """(number of the first point, dBFS values, counter seconds) of a zero-span frame."""
    head = frames.HEAD.unpack_from(data)
    n, first = head[1], int(head[7])
    times = np.frombuffer(data, "<f8", offset=frames.HEAD.size, count=n)
    return first, np.frombuffer(data, "<f4", offset=frames.HEAD.size + 8 * n, count=n), times


class SceneViewer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.viewer = Viewer()

    @classmethod
    def tearDownClass(cls):
        cls.viewer.close()

    def test_refusals(self):
        v = self.viewer
        page = f"/{v.token}/"
        ws = f"/{v.token}/ws"
        cases = [
            ("wrong token", "/not-the-token/", {}, 403, "carries this run's token"),
            ("no token", "/", {}, 403, "carries this run's token"),
            ("foreign Host", page, {"Host": f"attacker.example:{v.host.split(':')[1]}"}, 403, "is not this viewer's"),
            ("WebSocket without Origin", ws, v.websocket_headers(None), 403, "without an Origin"),
            ("WebSocket from another site", ws, v.websocket_headers("http://attacker.example"), 403,
             "may not drive this viewer"),
            ("WebSocket, wrong token", f"/x{v.token}/ws", v.websocket_headers(f"http://{v.host}"), 403, "token"),
            ("page file outside the page", f"/{v.token}/app/..%2Fserver.py", {}, 404, "no page file"),
            ("the page", page, {}, 200, "<title>Lumetra live</title>"),
            ("WebSocket from the page", ws, v.websocket_headers(f"http://{v.host}"), 101, ""),
        ]
        for name, path, headers, status, text in cases:
            with self.subTest(name):
                got, body = v.http(path, headers)
                self.assertEqual(got, status, body)
                self.assertIn(text, body)

    def test_pages_get_the_scene_and_their_replies(self):
        scene = live_scene(2.4e6)

        async def run(first, second):
            hello = await receive_until(first, lambda kind, m: kind == "text" and m["type"] == "hello")
            self.assertEqual(hello["settings"]["config"]["fft_size"], 4096)
            # Both pages get traces; the strongest tone stands where the scene has it.
            for ws in (first, second):
                start, step, n_points, live = trace_of(await receive_until(ws, is_trace))
                self.assertEqual(n_points, 1024)
                peak_hz = start + step * (np.argmax(live) + 0.5)
                self.assertLess(abs(peak_hz - (scene.center_hz + scene.tones[0].offset_hz)), 2 * step)
            # Controls: the engine's refusal, a malformed control, an accepted change (seen by both).
            controls = [({"op": "configure", "fields": {"fft_size": 7}}, False, "configure: "),
                        ({"op": "configure", "fields": {"publish_hz": 1}}, False, "cannot be set here"),
                        ({"op": "trace", "index": 9, "mode": "write"}, False, "index must be"),
                        ({"op": "trace", "index": 1, "mode": "min_hold"}, True, None)]
            for number, (control, ok, error) in enumerate(controls):
                await first.send_str(json.dumps({"id": number, "control": control}))
                reply = await receive_until(first, lambda kind, m: kind == "text" and m["type"] == "reply")
                self.assertEqual((reply["id"], reply["ok"]), (number, ok), reply)
                if error:
                    self.assertIn(error, reply["error"])
            settings = await receive_until(second, lambda kind, m: kind == "text" and m["type"] == "settings"
                                           and m["settings"]["traces"][1]["mode"] == "min_hold")
            self.assertEqual(settings["settings"]["config"]["fft_size"], 4096)
            await first.send_str("not json")
            reply = await receive_until(first, lambda kind, m: kind == "text" and m["type"] == "reply")
            self.assertIn("not JSON", reply["error"])

        asyncio.run(self.viewer.pages(2, run))

    def test_zero_span_and_trigger_events_reach_the_pages(self):
        """Zero span on the scene's burst (0.3 s on every 1 s, -15 dBFS) and a video trigger below
        its level: every point arrives once, in order, showing the burst on and off; events come
        a second apart; a page that connects later gets the recent ones."""
        scene = live_scene(2.4e6)

        async def control(ws, number, op, fields):
            await ws.send_str(json.dumps({"id": number, "control": {"op": op, "fields": fields}}))
            reply = await receive_until(ws, lambda kind, m: kind == "text" and m["type"] == "reply" and m["id"] == number)
            self.assertTrue(reply["ok"], reply)

        async def run(ws):
            await control(ws, 100, "zero_span", {"on": True, "offset_hz": scene.burst.offset_hz, "rbw_hz": 10e3})
            await control(ws, 101, "trigger", {"kind": "video", "level_dbfs": -30.0})
            points, events = [], []
            deadline = time.monotonic() + 15.0
            while (len(events) < 4 or sum(p[1].size for p in points) < 2500) and time.monotonic() < deadline:
                message = await receive_until(ws, lambda kind, m: is_zero_span(kind, m) or
                                              kind == "text" and m["type"] == "trigger_events")
                if isinstance(message, dict):
                    events += message["events"]
                else:
                    points.append(zero_span_of(message))
            try:
                await control(ws, 102, "trigger", {"kind": "off"})
            finally:
                await control(ws, 103, "zero_span", {"on": False})
            return points, events

        points, events = asyncio.run(self.viewer.pages(1, run))
        firsts = [first for first, _, _ in points]
        ends = [first + values.size for first, values, _ in points]
        self.assertEqual(firsts[1:], ends[:-1], "every point once, in order")
        values = np.concatenate([values for _, values, _ in points])[-2000:]
        self.assertAlmostEqual(np.mean(values > -20.0), scene.burst.on_s / scene.burst.period_s, delta=0.08)
        self.assertGreater(values.max(), scene.burst.level_dbfs - 3.0)
        self.assertLess(np.percentile(values, 10), -45.0)
        # The first event may come at arming, inside a burst; those after it come with each burst.
        starts = np.array([e["start"] for e in events[1:]], dtype=np.float64) / scene.sample_rate_hz
        np.testing.assert_allclose(np.diff(starts), 1.0, atol=0.01)
        self.assertEqual([e["kind"] for e in events], ["video"] * len(events))

        async def later(ws):
            return await receive_until(ws, lambda kind, m: kind == "text" and m["type"] == "trigger_events")

        recent = asyncio.run(self.viewer.pages(1, later))["events"]
        self.assertEqual([e["number"] for e in recent][-len(events):], [e["number"] for e in events])

    def test_audio_of_channel_0_reaches_the_pages(self):
        """Channel 0 on the scene's broadcast station in FM broadcast mode: audio blocks arrive whole,
        in order and without gaps, at 48 kHz, and carry the programme; the stereo state and the
        station's PI, PS and radio text come with them."""
        scene = live_scene(2.4e6)

        async def run(ws):
            controls = [("channel", {"on": True, "offset_hz": scene.broadcast.offset_hz, "bandwidth_hz": 280e3,
                                     "rate_log2": 2}),
                        ("listen", {"mode": "fm_broadcast", "filter_hz": 240e3})]
            for number, (op, fields) in enumerate(controls, 200):
                await ws.send_str(json.dumps({"id": number, "control": {"op": op, "fields": fields}}))
                reply = await receive_until(ws, lambda kind, m: kind == "text" and m["type"] == "reply"
                                            and m["id"] == number)
                self.assertTrue(reply["ok"], reply)
            blocks, started = [], None
            while sum(len(pairs) for _, _, pairs in blocks) < 48000:
                frame = await receive_until(ws, lambda kind, m: kind == "frame" and
                                            struct.unpack_from("<I", m)[0] == listening.AUDIO)
                head = frames.HEAD.unpack_from(frame)
                started = started or time.monotonic()
                blocks.append((int(head[7]), head[3],
                               np.frombuffer(frame, "<f4", offset=frames.HEAD.size).reshape(-1, 2)))
            seconds = time.monotonic() - started
            station = scene.broadcast  # the loop carries its whole RDS cycle: PS and radio text in full
            broadcast = await receive_until(ws, lambda kind, m: kind == "text" and m["type"] == "broadcast"
                                            and (m["ps"], m["rt"]) == (station.ps, station.radio_text), timeout_s=20.0)
            for number, (op, fields) in enumerate([("listen", {"mode": "off"}), ("channel", {"on": False})], 210):
                await ws.send_str(json.dumps({"id": number, "control": {"op": op, "fields": fields}}))
            return blocks, seconds, broadcast

        blocks, seconds, broadcast = asyncio.run(self.viewer.pages(1, run))
        self.assertEqual((broadcast["stereo"], broadcast["pi"]), (True, scene.broadcast.pi))
        numbers = [first for first, _, _ in blocks]
        self.assertEqual(numbers, sorted(set(numbers)), "blocks once each, in order")
        self.assertEqual([flags for _, flags, _ in blocks[2:]], [0] * (len(blocks) - 2), "no gaps once running")
        audio = np.concatenate([pairs for _, _, pairs in blocks])
        self.assertAlmostEqual(len(audio) / seconds / 48000.0, 1.0, delta=0.25)
        self.assertGreater(audio[len(audio) // 2:].std(), 0.01, "the programme is heard")

    def test_a_page_that_reconnects_gets_the_picture_again(self):
        async def run(ws):
            return await receive_until(ws, is_trace)

        for _ in range(2):
            self.assertEqual(trace_of(asyncio.run(self.viewer.pages(1, run)))[2], 1024)


class Frames(unittest.TestCase):
    def test_persistence_reduction_keeps_lone_hits(self):
        densities = np.zeros((5, 512), np.uint16)
        densities[4, 511] = 1
        densities[0, 0] = 1000
        image, group = frames.reduce_persistence(densities, max_columns=2, row_group=2)
        self.assertEqual((image.shape, group), ((2, 256), 3))
        levels, peak = frames.shades(image)
        self.assertEqual((peak, levels[0, 0], levels[1, 255]), (1000, 255, 1 + round(254 * np.log(2) / np.log(1001))))
        self.assertEqual(np.count_nonzero(levels), 2)

    def test_rows_split_where_the_geometry_changes(self):
        headers = np.zeros(5, SPECTRO_ROW_DTYPE)
        headers["count"] = [4, 4, 2, 2, 2]
        headers["start_hz"], headers["step_hz"], headers["tag"] = 10.0, 1.0, [1, 1, 2, 2, 2]
        values = np.arange(20, dtype=np.float32).reshape(5, 4)
        values[2:, 2:] = np.nan
        made = frames.rows_frames(SpectrogramRows(7, 12, headers, values, 0), 1_000_000_000)
        heads = [frames.HEAD.unpack_from(frame) for frame in made]
        self.assertEqual([(h[0], h[1], h[2], h[6], h[7]) for h in heads],
                         [(frames.ROWS, 4, 2, 1.0, 7.0), (frames.ROWS, 2, 3, 2.0, 9.0)])
        last = np.frombuffer(made[1], "<f4", offset=frames.HEAD.size).reshape(3, 2)
        np.testing.assert_array_equal(last, values[2:, :2])


class PanelFeeds(unittest.TestCase):
    """The zero-span and trigger feeds on a stub mapping: what was overwritten unread is counted
    and said (but not what came before the first read), and a late page gets only recent items."""

    def points(self, first, end, time_s, lost):
        n = end - first
        return ZeroSpanPoints(first, end, np.full(n, -20.0, np.float32), np.zeros(n, np.complex64),
                              np.full(n, time_s), np.zeros(n, np.uint64), np.arange(n, dtype=np.uint32),
                              np.zeros(n, bool), np.full(n, 1e-3), np.full(n, 1e6), lost)

    def events(self, first, end, lost):
        events = np.zeros(end - first, TRIGGER_EVENT_DTYPE)
        events["number_plus_one"] = np.arange(first, end) + 1
        events["kind"] = 2
        return TriggerEvents(first, end, events, lost)

    def test_lost_and_history(self):
        # (zero-span read, trigger read) per poll, then what the page is told of losses
        polls = [(self.points(0, 10, 100.0, 5), self.events(0, 3, 7)),
                 (self.points(14, 20, 101.0, 4), self.events(5, 6, 2)),
                 (self.points(20, 30, 100.0 + zero_span.HISTORY_S + 2.0, 0), self.events(6, 6, 0))]
        zs, trig = zero_span.ZeroSpanFeed(), zero_span.TriggerFeed()
        said = []
        for n, (points, events) in enumerate(polls):
            reader = type("Reader", (), {"zero_span": lambda self, since: points,
                                         "trigger_events": lambda self, since: events})()
            header = type("Header", (), {"zs_points": points.end, "trigger_events": events.end + n,
                                         "ticks_per_second": 1_000_000_000})()
            zs.read_at = 0.0
            said += [(kind, item) for kind, item in zs.poll(reader, header) + trig.poll(reader, header)
                     if kind != "zero_span"]
        self.assertEqual([(kind, item["lost"]) for kind, item in said],
                         [("trigger_events", 0), ("zero_span_lost", 4), ("trigger_events", 2)])
        self.assertEqual([e["number"] for e in trig.history()[0][1]["events"]], [0, 1, 2, 5])
        kept = [zero_span_of(frame)[0] for _, frame in zs.history()]
        self.assertEqual(kept, [20])


class SlowPage(unittest.TestCase):
    def test_what_waits_for_a_page_is_bounded(self):
        client = Client(ws=None)
        for n in range(1000):
            client.offer("rows", bytearray(b"row %d" % n))
            client.offer("trace", bytearray(b"trace %d" % n))
            client.offer("stats", {"n": n})
        self.assertEqual(len(client.rows), MAX_PENDING_ROWS)
        self.assertEqual(client.rows[-1], b"row 999")
        self.assertEqual(client.rows_dropped, 1000 - MAX_PENDING_ROWS)
        self.assertEqual(client.latest["trace"], b"trace 999")
        self.assertEqual(client.latest["stats"]["rows_dropped"], 1000 - MAX_PENDING_ROWS)
        self.assertEqual(client.texts, [])


class EndingStream(unittest.TestCase):
    def test_the_last_picture_stays_when_the_stream_ends(self):
        scene = live_scene(2.4e6)
        with tempfile.TemporaryFile() as stream:
            stream.write(scene.render().samples[:2 * 480_000].tobytes())  # 0.2 s
            stream.seek(0)
            viewer = Viewer("-", "--rate", "2.4M", "--center", "100M", stdin=stream)
        try:
            async def ended(ws):
                event = await receive_until(ws, lambda kind, m: kind == "text" and m["type"] == "source")
                self.assertEqual(event["state"], "ended")
                self.assertIn("standard input ended", event["message"])

            async def picture(ws):
                await receive_until(ws, lambda kind, m: kind == "text" and m["type"] == "source")
                return await receive_until(ws, is_trace)

            asyncio.run(viewer.pages(1, ended))
            start, step, n_points, live = trace_of(asyncio.run(viewer.pages(1, picture)))
            self.assertGreater(live.max(), -20.0)
        finally:
            viewer.close()


class FastStream(unittest.TestCase):
    """A writer faster than the rate is held back by the pipe; an engine that cannot keep up
    loses whole pieces, counted, while the host's memory stays put."""

    def test_back_pressure_and_counted_gaps(self):
        read_end, write_end = os.pipe()
        rate = 20e6
        written = [0]
        stop = threading.Event()

        def write():
            piece = np.zeros(1 << 16, np.int8).tobytes()
            with os.fdopen(write_end, "wb", buffering=0) as out:
                try:
                    while not stop.is_set():
                        written[0] += out.write(piece)
                except BrokenPipeError:
                    pass

        stream = os.fdopen(read_end, "rb", buffering=0)
        host = Host(StreamSource(stream, rate), base=dict(publish_hz=30))
        pause = load_library().lmx_test_pause_consumers
        writer, feeder = threading.Thread(target=write), threading.Thread(target=host.feed)
        writer.start()
        feeder.start()
        try:
            time.sleep(0.5)
            pause(host.engine.handle, 1)
            started, before = time.monotonic(), written[0]
            deadline = started + 20.0  # until the stalled engine's ring is full and pieces are dropped
            while host.engine.stats().dropped_transfers == 0 and time.monotonic() < deadline:
                time.sleep(0.1)
            seconds = time.monotonic() - started
            # Real time plus what the pipe holds, not as fast as the writer can go.
            self.assertLess(written[0] - before, 2 * rate * seconds * 1.2 + (1 << 20))
            self.assertGreater(host.engine.stats().dropped_transfers, 0)
        finally:
            pause(host.engine.handle, 0)
            stop.set()
            host.stop()
            feeder.join(timeout=5)
            stream.close()  # a writer blocked on the full pipe gets a broken pipe
            writer.join(timeout=5)
            host.close()


def alive(pid):
    """Whether process `pid` runs (an ended one waiting to be reaped does not)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class TrickleStream:
    """A pipe that hands out at most three bytes per read."""

    def __init__(self, data):
        self.data = data

    def readinto(self, buffer):
        count = min(3, len(buffer), len(self.data))
        buffer[:count], self.data = self.data[:count], self.data[count:]
        return count


class Sources(unittest.TestCase):
    def joined(self, source, pieces):
        return np.concatenate([piece for piece, _ in zip(source, range(pieces))])

    def test_pieces_continue_the_input(self):
        data = np.arange(-100, 101, dtype=np.int8).tobytes()  # 201 bytes: the last one has no partner
        for name, fmt, expected in (("signed", "cs8", data[:200]),
                                    ("unsigned", "cu8", (np.frombuffer(data[:200], np.uint8) ^ 0x80).tobytes())):
            with self.subTest(name):
                got = np.concatenate(list(StreamSource(TrickleStream(data), 2.4e6, fmt)))
                self.assertEqual(got.tobytes(), expected)
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "short.cs8"
            path.write_bytes(data[:200])
            looped = self.joined(RecordingSource(path, 2.4e6, loop=True), 3)
            self.assertEqual(looped.tobytes(), data[:200] * 3)
            self.assertEqual(np.concatenate(list(RecordingSource(path, 2.4e6))).tobytes(), data[:200])
        scene = SceneSource(2.4e6)
        pieces = -(-3 * scene.samples.size // scene.piece)  # past the loop's seam
        wrapped = self.joined(scene, pieces)
        np.testing.assert_array_equal(wrapped, np.resize(scene.samples, wrapped.size))

    def test_the_scene_loops_without_a_seam(self):
        # Rendered on past its loop, the noise-free scene starts over as it began; the broadcast
        # multiplex, RDS included, repeats with the loop and its FM phase comes back to its start.
        scene = replace(live_scene(2.4e6), noise_dbfs=-math.inf)
        rate, loop_bytes = scene.sample_rate_hz, 2 * int(LOOP_S * scene.sample_rate_hz)
        past = replace(scene, duration_s=LOOP_S + 0.02).render().samples.astype(np.int16)
        np.testing.assert_allclose(past[loop_bytes:], past[:past.size - loop_bytes], atol=1)
        generator = scene.broadcast.generator(rate)
        near_seam = np.arange(-3000, 3000) / rate
        np.testing.assert_allclose(generator.mpx(near_seam + LOOP_S), generator.mpx(near_seam), atol=1e-3)
        turns = np.sum(generator.mpx(np.arange(loop_bytes // 2) / rate)) / rate + scene.broadcast.offset_hz * LOOP_S
        self.assertAlmostEqual(turns, round(turns), delta=1e-5)

    def test_pacer_keeps_real_time_and_restarts_after_a_stall(self):
        now, slept = [0.0], []
        source = type("Source", (), {"sample_rate_hz": 1000.0,
                                     "__iter__": lambda self: iter([np.zeros(200, np.int8)] * 6)})()

        def sleep(seconds):
            slept.append(round(seconds, 6))
            now[0] += seconds

        pacer = Pacer(source, clock=lambda: now[0], sleep=sleep)
        for n, _ in enumerate(pacer):
            if n == 2:
                now[0] += 0.1 + MAX_LAG_S + 0.05  # the source stalls
        self.assertEqual(slept, [0.1, 0.1, 0.1, 0.1])  # 100 samples of 1 kS/s each, none to catch up
        self.assertEqual(pacer.stats.restarts, 1)


class ProcessRoles(unittest.TestCase):
    def test_the_host_ends_with_the_viewer(self):
        viewer = Viewer()
        pid = viewer.process.pid
        with open(f"/proc/{pid}/task/{pid}/children") as children:
            host = int(children.read().split()[0])
        viewer.process.kill()
        viewer.process.wait()
        viewer.process.stdout.close()
        deadline = time.monotonic() + 10.0
        while alive(host) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(alive(host), "the host outlived its viewer")

    def test_command_line_refusals(self):
        cases = [
            (["missing.cs8", "--rate", "1M"], 2, "missing.cs8: no such file"),
            (["-"], 2, "carries no sample rate"),
            (["--rate", "1M"], 2, "needs at least 2 MS/s"),
            (["--loop"], 2, "not the built-in scene"),
            (["--fft-size", "7"], 1, "configure: fft_size"),
        ]
        for arguments, code, text in cases:
            with self.subTest(arguments=arguments):
                run = subprocess.run([sys.executable, str(TOOL), *arguments], stdin=subprocess.DEVNULL,
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, code, run.stderr)
                self.assertIn(text, run.stderr)


class ControlRefusals(unittest.TestCase):
    """Malformed controls are refused with their reason and change nothing."""

    def test_table(self):
        with Engine() as engine:
            controls = Controls(engine, dict(sample_rate_hz=2.4e6))
            controls.start()
            before = controls.settings()
            cases = [
                ("not an object", [1], "unknown control"),
                ("unknown op", {"op": "explode"}, "unknown control 'explode'"),
                ("no fields", {"op": "configure"}, "give the settings"),
                ("boolean size", {"op": "configure", "fields": {"fft_size": True}}, "must be an integer"),
                ("fractional size", {"op": "configure", "fields": {"fft_size": 1024.5}}, "must be an integer"),
                ("non-finite offset", {"op": "configure", "fields": {"zoom_offset_hz": float("nan")}},
                 "must be a number"),
                ("name for a number", {"op": "configure", "fields": {"fft_size": "big"}}, "must be an integer"),
                ("number for a name", {"op": "configure", "fields": {"window": 3}}, "must be a name"),
                ("unknown window", {"op": "configure", "fields": {"window": "square"}}, "is not a Window"),
                ("engine refuses", {"op": "configure", "fields": {"overlap_percent": 99}}, "configure: "),
                ("unknown mode", {"op": "trace", "index": 0, "mode": "hold"}, "is not a TraceMode"),
                ("index as text", {"op": "clear_trace", "index": "1"}, "index must be"),
                ("zero span on as a number", {"op": "zero_span", "fields": {"on": 1}}, "must be true or false"),
                ("zero span field unknown", {"op": "zero_span", "fields": {"span_hz": 1.0}}, "cannot be set here"),
                ("zero span detector unknown", {"op": "zero_span", "fields": {"detector": "rms"}},
                 "is not a ZsDetector"),
                ("engine refuses the RBW", {"op": "zero_span", "fields": {"on": True, "rbw_hz": 5e6}},
                 "zero span: rbw_hz"),
                ("trigger without fields", {"op": "trigger"}, "trigger: give the settings"),
                ("trigger slope unknown", {"op": "trigger", "fields": {"slope": "up"}}, "is not a Slope"),
                ("channel rate as text", {"op": "channel", "fields": {"rate_log2": "2"}}, "must be an integer"),
                ("engine refuses the channel", {"op": "channel", "fields": {"on": True, "bandwidth_hz": 2e6}},
                 "channel: bandwidth_hz"),
                ("listen mode unknown", {"op": "listen", "fields": {"mode": "wfm"}}, "is not a ListenMode"),
                ("engine refuses the filter", {"op": "listen", "fields": {"mode": "fm", "filter_hz": -1.0}},
                 "listen: the filter"),
                ("engine refuses the hysteresis", {"op": "trigger", "fields": {"kind": "video", "hysteresis_db": 99}},
                 "hysteresis_db must be"),
            ]
            for name, control, text in cases:
                with self.subTest(name):
                    reply = controls.apply(control)
                    self.assertFalse(reply["ok"])
                    self.assertIn(text, reply["error"])
                    self.assertEqual(controls.settings(), before)


if __name__ == "__main__":
    unittest.main()
