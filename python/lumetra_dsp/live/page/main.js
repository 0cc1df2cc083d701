// The live viewer page: one WebSocket to the server; binary frames from the mapping go to the
// views, JSON messages carry the host's settings, replies, the source's state and statistics.
// Panels added later (zero span, triggers, channels, audio) are modules listed in `panels`:
// {kinds, types, onFrame(frame), onText(message), paint()}, painted in the same animation frame.
import { decode, TRACE, PERSISTENCE, ROWS } from "./frames.js";
import { TracePlot } from "./trace_plot.js";
import { Persistence, Waterfall } from "./images.js";
import { Controls } from "./controls.js";
import { renderStats } from "./stats.js";
import { ZeroSpanPanel } from "./zero_span.js";
import { ListenPanel } from "./listen.js";

const RECONNECT_MS = 1000;
const display = { top: 0, range: 100 };
const $ = (id) => document.getElementById(id);

// What the page has received and drawn; read by people in the console and by the browser test.
const live = window.live = {
  connected: false, hello: null, settings: null, source: null, stats: null, replies: [],
  frames: { trace: 0, persistence: 0, rows: 0 }, lastTrace: null, paints: 0, paintRate: 0, paintMs: 0,
  latencies: [], sendDelays: [], latencyMs: null,
};

const plot = new TracePlot($("trace-plot"), display);
const persistence = new Persistence($("persistence"));
const waterfall = new Waterfall($("waterfall"), display);
let socket = null, nextId = 1, pendingTrace = null;
const described = new Map();
const controls = new Controls(send, $("message"));
const panels = [new ZeroSpanPanel(send, live, display), new ListenPanel(send, live)];

function layout() {
  const views = $("views");
  plot.resize(views.clientWidth, Math.round(views.clientHeight * 0.42));
  const area = plot.area();
  for (const canvas of [$("persistence"), $("waterfall")]) {
    canvas.style.left = `${area.left}px`;
    canvas.style.width = `${area.width}px`;
    const caption = canvas.previousElementSibling;
    caption.style.left = `${area.left + area.width - caption.offsetWidth - 6}px`;
  }
  const span = [plot.lo, plot.hi];
  persistence.resize(span);
  waterfall.resize(span);
}

function send(control, description) {
  if (!socket || socket.readyState !== WebSocket.OPEN) {
    controls.say("not connected: the change was not sent", "error");
    return;
  }
  const id = nextId++;
  described.set(id, description);
  socket.send(JSON.stringify({ id, control }));
}

function onText(message) {
  switch (message.type) {
    case "hello":
      live.hello = message;
      $("source").textContent = `${message.source} · ${(message.sample_rate_hz / 1e6).toFixed(3)} MS/s · centre ${(message.center_hz / 1e6).toFixed(3)} MHz`;
      live.settings = message.settings; controls.show(message.settings);
      break;
    case "settings":
      live.settings = message.settings; controls.show(message.settings);
      break;
    case "reply":
      live.replies.push(message);
      if (message.ok) controls.say(`applied: ${described.get(message.id) ?? "change"}`, "info");
      else controls.say(message.error, "error");
      described.delete(message.id);
      break;
    case "source":
      live.source = message;
      setState(message.state === "ended" ? "ended" : "closed", message.message);
      break;
    case "stats":
      live.stats = message;
      renderStats($("stats"), message, live);
      break;
  }
  for (const panel of panels) if (panel.types?.includes(message.type)) panel.onText(message);
}

function onFrame(buffer) {
  const frame = decode(buffer);
  if (frame.kind === TRACE) {
    live.frames.trace++;
    pendingTrace = frame;
    if (frame.publishedMs) {
      const now = performance.timeOrigin + performance.now();
      live.latencies.push(now - frame.publishedMs);
      live.sendDelays.push(frame.sentMs - frame.publishedMs);
      if (live.latencies.length > 300) live.latencies.shift(), live.sendDelays.shift();
    }
  } else if (frame.kind === PERSISTENCE) {
    live.frames.persistence++;
    persistence.set(frame);
  } else if (frame.kind === ROWS) {
    live.frames.rows += frame.nItems;
    waterfall.add(frame);
  }
  for (const panel of panels) if (panel.kinds?.includes(frame.kind)) panel.onFrame(frame);
}

// One paint per trace publication: the images and panels draw what has come with it, so
// that the page repaints once per publication rather than once per message.
function paint() {
  requestAnimationFrame(paint);
  if (!pendingTrace) return;
  const started = performance.now();
  const frame = pendingTrace;
  pendingTrace = null;
  const moved = plot.setSpan(frame.startHz, frame.stepHz, frame.nPoints);
  plot.draw(frame);
  if (moved) layout();
  live.lastTrace = frame;
  persistence.paint();
  waterfall.paint();
  for (const panel of panels) panel.paint();
  live.paints++;
  live.paintMs = 0.95 * live.paintMs + 0.05 * (performance.now() - started);
}

function setState(state, title) {
  const pill = $("state");
  pill.textContent = { live: "live", ended: "stream ended", closed: "host ended", connecting: "reconnecting" }[state] ?? state;
  pill.className = `pill ${state}`;
  $("state-note").textContent = state === "live" ? "" : title ?? "";
}

function connect() {
  const url = new URL("ws", location.href);
  url.protocol = location.protocol === "https:" ? "wss:" : "ws:";
  socket = new WebSocket(url);
  socket.binaryType = "arraybuffer";
  socket.onopen = () => { live.connected = true; setState("live"); };
  socket.onmessage = (event) => (typeof event.data === "string" ? onText(JSON.parse(event.data)) : onFrame(event.data));
  socket.onclose = () => {
    live.connected = false;
    if (!live.source) setState("connecting", "connection to the viewer's server lost; the last picture stays");
    setTimeout(connect, RECONNECT_MS);
  };
}

function measure() {
  let paints = live.paints, at = performance.now();
  setInterval(() => {
    const now = performance.now();
    live.paintRate = ((live.paints - paints) * 1000) / (now - at);
    paints = live.paints; at = now;
    const sorted = [...live.latencies].sort((a, b) => a - b);
    live.latencyMs = sorted.length ? sorted[sorted.length >> 1] : null;
  }, 1000);
}

$("display").addEventListener("change", (event) => {
  const value = Number(event.target.value);
  if (!Number.isFinite(value)) return;
  display[event.target.name] = event.target.name === "range" ? Math.max(10, value) : value;
  plot.rescale();
  for (const panel of panels) panel.dirty = true;
});
window.addEventListener("resize", layout);
layout();
connect();
measure();
requestAnimationFrame(paint);
