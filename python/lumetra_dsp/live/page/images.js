// The persistence image and the waterfall, drawn on canvases over the traces' frequency span.
import { lookupTable } from "./colormap.js";

const VIRIDIS = lookupTable("viridis"), INFERNO = lookupTable("inferno");
const BACKGROUND = 0xff0a0705; // packed RGBA of #05070a
// Persistence shades 1..255 on the upper part of inferno, so that a single hit stays visible.
const SHADE = Uint32Array.from({ length: 256 }, (_, s) => INFERNO[Math.round(40 + (s * 215) / 255)]);

// Sizes a canvas's drawing buffer to its CSS box at the screen's pixel ratio.
function fitCanvas(canvas) {
  const dpr = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * dpr));
  const height = Math.max(1, Math.round(canvas.clientHeight * dpr));
  if (canvas.width === width && canvas.height === height) return false;
  canvas.width = width; canvas.height = height;
  return true;
}

// For each of `columns` pixel columns over [lo, hi) Hz, the points [first, end) of a row of
// `n` points starting at startHz in steps of stepHz (at least the nearest one).
function columnMap(columns, lo, hi, startHz, stepHz, n) {
  const first = new Int32Array(columns), end = new Int32Array(columns);
  const width = (hi - lo) / columns;
  for (let c = 0; c < columns; c++) {
    const a = (lo + c * width - startHz) / stepHz, b = (lo + (c + 1) * width - startHz) / stepHz;
    let i0 = Math.floor(a), i1 = Math.ceil(b);
    if (i1 <= i0 + 1) { i0 = Math.floor((a + b) / 2); i1 = i0 + 1; }
    first[c] = Math.max(0, Math.min(n, i0)); end[c] = Math.max(0, Math.min(n, i1));
  }
  return { first, end };
}

export class Waterfall {
  constructor(canvas, display) {
    this.canvas = canvas;
    this.display = display;
    this.context = canvas.getContext("2d", { alpha: false });
    this.queue = [];
    this.span = [0, 1];
    this.maps = new Map();
    this.rowsDrawn = 0;
  }

  resize(span) {
    this.span = span;
    this.maps.clear();
    if (fitCanvas(this.canvas)) this.context.fillStyle = "#05070a", this.context.fillRect(0, 0, this.canvas.width, this.canvas.height);
  }

  add(frame) { this.queue.push(frame); }

  // Draws the queued rows, newest at the top; true when something was drawn.
  paint() {
    if (!this.queue.length) return false;
    const rows = [];
    for (const frame of this.queue.splice(0)) {
      for (let r = 0; r < frame.nItems; r++) rows.push([frame, frame.values.subarray(r * frame.nPoints, (r + 1) * frame.nPoints)]);
    }
    const { width, height } = this.canvas;
    const k = Math.min(rows.length, height);
    const image = this.context.createImageData(width, k);
    const pixels = new Uint32Array(image.data.buffer);
    const low = this.display.top - this.display.range, scale = 255 / this.display.range;
    for (let r = 0; r < k; r++) {
      const [frame, values] = rows[rows.length - 1 - r];
      const map = this.mapFor(frame, width);
      const line = r * width;
      for (let c = 0; c < width; c++) {
        let best = -Infinity;
        for (let i = map.first[c]; i < map.end[c]; i++) if (values[i] > best) best = values[i];
        pixels[line + c] = best === -Infinity ? BACKGROUND : VIRIDIS[Math.max(0, Math.min(255, ((best - low) * scale) | 0))];
      }
    }
    this.context.drawImage(this.canvas, 0, 0, width, height - k, 0, k, width, height - k);
    this.context.putImageData(image, 0, 0);
    this.rowsDrawn += rows.length;
    return true;
  }

  mapFor(frame, width) {
    const key = `${frame.startHz}/${frame.stepHz}/${frame.nPoints}/${width}`;
    let map = this.maps.get(key);
    if (!map) {
      if (this.maps.size > 8) this.maps.clear();
      map = columnMap(width, this.span[0], this.span[1], frame.startHz, frame.stepHz, frame.nPoints);
      this.maps.set(key, map);
    }
    return map;
  }
}

export class Persistence {
  constructor(canvas) {
    this.canvas = canvas;
    this.context = canvas.getContext("2d", { alpha: false });
    this.image = document.createElement("canvas");
    this.imageContext = this.image.getContext("2d");
    this.pending = null;
    this.last = null;
    this.span = [0, 1];
  }

  resize(span) {
    this.span = span;
    fitCanvas(this.canvas);
    if (this.last) this.pending = this.last;
  }

  set(frame) { this.pending = frame; }

  paint() {
    const frame = this.pending;
    if (!frame) return false;
    this.pending = null;
    this.last = frame;
    const columns = frame.nPoints, rows = frame.nItems;
    if (this.image.width !== columns || this.image.height !== rows) { this.image.width = columns; this.image.height = rows; }
    const image = this.imageContext.createImageData(columns, rows);
    const pixels = new Uint32Array(image.data.buffer);
    const shades = frame.shades;
    for (let c = 0, cell = 0; c < columns; c++) {
      for (let r = 0, at = c; r < rows; r++, at += columns, cell++) {
        const shade = shades[cell];
        pixels[at] = shade ? SHADE[shade] : BACKGROUND;
      }
    }
    this.imageContext.putImageData(image, 0, 0);
    const { width, height } = this.canvas;
    const [lo, hi] = this.span;
    const x = ((frame.startHz - lo) / (hi - lo)) * width, w = ((columns * frame.stepHz) / (hi - lo)) * width;
    const ctx = this.context;
    ctx.fillStyle = "#05070a"; ctx.fillRect(0, 0, width, height);
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(this.image, x, 0, w, height);
    this.drawLevels(frame.topDbfs, frame.rangeDb);
    return true;
  }

  drawLevels(top, range) {
    const ctx = this.context, { height } = this.canvas;
    const dpr = window.devicePixelRatio || 1;
    ctx.font = `${10 * dpr}px system-ui`; ctx.fillStyle = "rgba(215, 221, 230, .65)";
    ctx.strokeStyle = "rgba(255, 255, 255, .08)";
    for (let level = Math.ceil(top / 20) * 20; level > top - range; level -= 20) {
      const y = ((top - level) / range) * height;
      ctx.beginPath(); ctx.moveTo(0, y); ctx.lineTo(this.canvas.width, y); ctx.stroke();
      ctx.fillText(`${level} dBFS`, 4 * dpr, y + 11 * dpr);
    }
  }
}
