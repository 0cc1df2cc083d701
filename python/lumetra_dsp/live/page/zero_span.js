// The zero-span panel: detected power against time, scrolling over the last WINDOW_S, with the
// trigger level and its events marked; its controls (zero span, trigger) and the event list.
// Frames: lumetra_dsp/live/zero_span.py (kind 4: f64 counter seconds, f32 dBFS, u8 restarts).
import { showValue } from "./typing.js";

const ZERO_SPAN = 4, HEAD_BYTES = 64, WINDOW_S = 4, EVENTS_SHOWN = 12;
const BUCKETS = 4096, BUCKET_S = WINDOW_S / BUCKETS;  // the window's time slots, each its lowest and highest point
const RBWS_KHZ = [1, 3, 10, 30, 100, 300];
const POINTS_MS = [0.01, 0.1, 0.5, 1, 2, 5, 10];
const $ = (id) => document.getElementById(id);

function fill(select, values, text) {
  select.replaceChildren(...values.map((v) => new Option(text(v), v)));
}

function decodeZeroSpan(frame) {
  const n = frame.nPoints;
  return {
    times: new Float64Array(frame.buffer, HEAD_BYTES, n),
    values: new Float32Array(frame.buffer, HEAD_BYTES + 8 * n, n),
    restarts: new Uint8Array(frame.buffer, HEAD_BYTES + 12 * n, n),
    centerHz: frame.startHz, pointS: frame.stepHz,
  };
}

function clock(wallMs) {
  return new Date(wallMs).toISOString().slice(11, 23);
}

export class ZeroSpanPanel {
  constructor(send, live, display) {
    this.kinds = [ZERO_SPAN];
    this.types = ["hello", "settings", "trigger_events", "zero_span_lost"];
    this.send = send;
    this.display = display;
    this.canvas = $("zero-span");
    this.caption = $("zero-span-caption");
    this.chunks = [];
    this.bucketLo = new Float32Array(BUCKETS);
    this.bucketHi = new Float32Array(BUCKETS);
    this.bucketOf = new Float64Array(BUCKETS).fill(-1);   // which time slot each place holds
    this.restartTimes = [];
    this.events = [];
    this.settings = null;
    this.sampleRate = 0;
    this.dirty = true;
    this.state = live.zeroSpan = { frames: 0, points: 0, events: 0, lost: 0, pointsLost: 0, window: () => this.window() };
    this.zsForm = $("zero-span-form");
    this.trigForm = $("trigger-form");
    fill(this.zsForm.elements.rbw_khz, RBWS_KHZ, (k) => `${k} kHz`);
    fill(this.zsForm.elements.point_ms, POINTS_MS, (ms) => (ms < 1 ? `${ms * 1e3} µs` : `${ms} ms`));
    this.zsForm.addEventListener("change", (event) => this.changeZeroSpan(event.target));
    this.trigForm.addEventListener("change", (event) => this.changeTrigger(event.target));
    for (const form of [this.zsForm, this.trigForm]) form.addEventListener("submit", (event) => event.preventDefault());
    new ResizeObserver(() => { this.dirty = true; }).observe(this.canvas);
  }

  changeZeroSpan(input) {
    const value = { on: () => input.checked, offset_khz: () => Number(input.value) * 1e3,
                    rbw_khz: () => Number(input.value) * 1e3, point_ms: () => Number(input.value) / 1e3,
                    detector: () => input.value }[input.name]();
    const name = { on: "on", offset_khz: "offset_hz", rbw_khz: "rbw_hz", point_ms: "point_s", detector: "detector" }[input.name];
    const said = input.name === "on" ? (value ? "on" : "off") : `${name.replace(/_/g, " ")} ${input.value}`;
    this.send({ op: "zero_span", fields: { [name]: value } }, `zero span ${said}`);
  }

  changeTrigger(input) {
    const value = ["kind", "slope"].includes(input.name) ? input.value : Number(input.value);
    this.send({ op: "trigger", fields: { [input.name]: value } }, `trigger ${input.name.replace(/_/g, " ")} ${input.value}`);
  }

  // Widgets show the settings in force.
  show(settings) {
    const zs = settings?.zero_span, trig = settings?.trigger;
    if (!zs || !trig) return;
    this.settings = settings;
    const z = this.zsForm.elements, t = this.trigForm.elements;
    z.on.checked = zs.on;
    showValue(z.offset_khz, zs.offset_hz / 1e3);
    showValue(z.rbw_khz, zs.rbw_hz / 1e3);
    showValue(z.point_ms, zs.point_s * 1e3);
    showValue(z.detector, zs.detector);
    for (const name of ["kind", "level_dbfs", "hysteresis_db", "holdoff_s", "slope"]) showValue(t[name], trig[name]);
    this.dirty = true;
  }

  onText(message) {
    if (message.type === "hello") {  // (re)connected: the server sends its recent points and events again
      this.sampleRate = message.sample_rate_hz;
      this.events = [];
      this.chunks = [];
      this.bucketOf.fill(-1);
    }
    if (message.type === "zero_span_lost") {
      this.state.pointsLost = message.lost;
    } else if (message.type === "trigger_events") {
      this.events.push(...message.events);
      this.events.splice(0, Math.max(0, this.events.length - 200));
      this.state.events = this.events.length;
      this.state.lost = message.lost;
      this.renderEvents();
    } else {
      this.show(message.settings);
    }
    this.dirty = true;
  }

  onFrame(frame) {
    const chunk = decodeZeroSpan(frame);
    if (!chunk.times.length) return;
    this.chunks.push(chunk);
    const newest = chunk.times[chunk.times.length - 1];
    while (this.chunks.length && this.chunks[0].times[this.chunks[0].times.length - 1] < newest - WINDOW_S) this.chunks.shift();
    this.fold(chunk);
    this.restartTimes = this.restartTimes.filter((t) => t >= newest - WINDOW_S);
    this.state.frames++;
    this.state.points += chunk.times.length;
    this.state.newest = newest;
    this.state.centerHz = chunk.centerHz;
    this.dirty = true;
  }

  // Each point into its time slot's lowest and highest (painting then costs the slots, not the points).
  fold(chunk) {
    const { times, values, restarts } = chunk;
    for (let i = 0; i < times.length; i++) {
      if (restarts[i]) this.restartTimes.push(times[i]);
      const v = values[i];
      if (!(v > -1e30)) continue;
      const slot = Math.floor(times[i] / BUCKET_S), place = slot % BUCKETS;
      if (this.bucketOf[place] !== slot) {
        this.bucketOf[place] = slot; this.bucketLo[place] = v; this.bucketHi[place] = v;
      } else {
        if (v < this.bucketLo[place]) this.bucketLo[place] = v;
        if (v > this.bucketHi[place]) this.bucketHi[place] = v;
      }
    }
  }

  // The points of the last `seconds` as [time, dBFS] pairs (for the browser test and the console).
  window(seconds = WINDOW_S) {
    const out = [];
    for (const c of this.chunks) c.times.forEach((t, i) => { if (t >= this.state.newest - seconds) out.push([t, c.values[i]]); });
    return out;
  }

  renderEvents() {
    const list = $("trigger-events");
    const rate = this.sampleRate || 1;
    list.replaceChildren(...this.events.slice(-EVENTS_SHOWN).reverse().map((e) => {
      const row = document.createElement("li");
      const peak = e.peak_dbfs == null ? "–" : `${e.peak_dbfs.toFixed(1)} dBFS`;
      row.textContent = `#${e.number}  ${clock(e.wall_ms)}  t ${(e.start / rate).toFixed(3)} s  peak ${peak}`;
      return row;
    }));
    $("trigger-count").textContent = this.events.length ? `${this.events.length} shown, newest first` +
      (this.state.lost ? ` · ${this.state.lost} lost` : "") : "none yet";
  }

  paint() {
    if (!this.dirty) return;
    this.dirty = false;
    const canvas = this.canvas, ratio = window.devicePixelRatio || 1;
    const width = Math.round(canvas.clientWidth * ratio), height = Math.round(canvas.clientHeight * ratio);
    if (canvas.width !== width || canvas.height !== height) Object.assign(canvas, { width, height });
    const g = canvas.getContext("2d");
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    const w = canvas.clientWidth, h = canvas.clientHeight, left = 46, right = w - 8, top = 6, bottom = h - 18;
    g.clearRect(0, 0, w, h);
    const zs = this.settings?.zero_span, trig = this.settings?.trigger;
    this.caption.textContent = zs?.on
      ? `zero span ${(zs.offset_hz / 1e3).toFixed(0)} kHz · RBW ${zs.rbw_hz / 1e3} kHz · ${zs.detector}` +
        (this.state.centerHz ? ` · ${(this.state.centerHz / 1e6).toFixed(6)} MHz` : "") +
        (this.state.pointsLost ? ` · ${this.state.pointsLost} points lost` : "")
      : "zero span off";
    const newest = this.state.newest ?? 0;
    const x = (t) => left + ((t - (newest - WINDOW_S)) / WINDOW_S) * (right - left);
    const { top: topDb, range } = this.display;
    const y = (db) => top + ((topDb - db) / range) * (bottom - top);
    this.grid(g, left, right, top, bottom, y, topDb, range);
    g.fillStyle = "#8b95a5";
    for (let s = 0; s <= WINDOW_S; s++) {
      g.textAlign = s === 0 ? "left" : s === WINDOW_S ? "right" : "center";
      g.fillText(s === WINDOW_S ? "now" : `-${WINDOW_S - s} s`, x(newest - WINDOW_S + s), h - 4);
    }
    g.textAlign = "left";
    this.drawPoints(g, x, y, left, right, top, bottom);
    this.drawRestarts(g, x, left, right, top, bottom);
    if (trig && trig.kind !== "off") {
      g.strokeStyle = "#b39ddb"; g.setLineDash([5, 4]);
      g.beginPath(); g.moveTo(left, y(trig.level_dbfs)); g.lineTo(right, y(trig.level_dbfs)); g.stroke();
      g.setLineDash([]);
    }
    g.fillStyle = "#ce93d8";
    for (const e of this.events) {
      const ex = x(e.time_s - e.duration_s);
      if (ex < left || ex > right) continue;
      const ey = Math.max(top + 8, y(e.peak_dbfs ?? topDb) - 4);
      g.beginPath(); g.moveTo(ex - 5, ey - 8); g.lineTo(ex + 5, ey - 8); g.lineTo(ex, ey); g.fill();
    }
  }

  grid(g, left, right, top, bottom, y, topDb, range) {
    g.strokeStyle = "#2a313c"; g.fillStyle = "#8b95a5"; g.font = "11px system-ui, sans-serif"; g.lineWidth = 1;
    const step = range > 60 ? 20 : 10;
    for (let db = Math.floor(topDb / step) * step; db >= topDb - range; db -= step) {
      g.beginPath(); g.moveTo(left, y(db)); g.lineTo(right, y(db)); g.stroke();
      g.fillText(`${db}`, 8, y(db) + 4);
    }
    g.strokeRect(left, top, right - left, bottom - top);
  }

  // Dotted lines where the chain restarted (a gap in the input, new settings): the trace is not continuous there.
  drawRestarts(g, x, left, right, top, bottom) {
    g.strokeStyle = "#8b95a5"; g.setLineDash([2, 3]);
    g.beginPath();
    for (const t of this.restartTimes) {
      const px = x(t);
      if (px > left && px < right) { g.moveTo(px, top); g.lineTo(px, bottom); }
    }
    g.stroke();
    g.setLineDash([]);
  }

  // One vertical stroke per pixel column from its lowest to its highest point.
  drawPoints(g, x, y, left, right, top, bottom) {
    const columns = Math.max(1, Math.round(right - left));
    const lo = new Float32Array(columns).fill(Infinity), hi = new Float32Array(columns).fill(-Infinity);
    const newestSlot = Math.floor((this.state.newest ?? 0) / BUCKET_S);
    for (let slot = newestSlot - BUCKETS + 1; slot <= newestSlot; slot++) {
      const place = ((slot % BUCKETS) + BUCKETS) % BUCKETS;
      if (this.bucketOf[place] !== slot) continue;
      const col = Math.floor(x((slot + 0.5) * BUCKET_S) - left);
      if (col < 0 || col >= columns) continue;
      lo[col] = Math.min(lo[col], this.bucketLo[place]); hi[col] = Math.max(hi[col], this.bucketHi[place]);
    }
    g.save();
    g.beginPath(); g.rect(left, top, right - left, bottom - top); g.clip();
    g.strokeStyle = "#66bb6a"; g.lineWidth = 1.2;
    g.beginPath();
    let last = null;
    for (let col = 0; col < columns; col++) {
      if (hi[col] === -Infinity) continue;  // points longer than a column: the line joins its neighbours
      const px = left + col + 0.5, yHi = y(hi[col]), yLo = y(lo[col]);
      if (last === null) g.moveTo(px, yLo); else g.lineTo(px, last);
      g.lineTo(px, yLo); g.lineTo(px, yHi);
      last = yHi;
    }
    g.stroke();
    g.restore();
  }
}
