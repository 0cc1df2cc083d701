// The live traces over frequency (uPlot): one series per engine trace, in dBFS.
import uPlot from "../uplot/uPlot.esm.js";

const COLOURS = ["#ffd54f", "#ef5350", "#4fc3f7", "#81c784", "#ba68c8", "#ffffff"];
const MODE_NAMES = ["off", "write", "max hold", "min hold", "average"];

export class TracePlot {
  constructor(element, display) {
    this.element = element;
    this.display = display;          // {top, range}: the dBFS scale
    this.lo = 0; this.hi = 1;        // frequency span shown, Hz
    this.geometry = "";
    this.x = new Float64Array(0);
    this.series = Array.from({ length: 6 }, () => new Float64Array(0));
    this.plot = new uPlot(this.options(element.clientWidth, 300), [this.x, ...this.series], element);
  }

  options(width, height) {
    const grid = { stroke: "#2a313c", width: 1 };
    const axis = { stroke: "#8b95a5", grid, ticks: { stroke: "#2a313c" }, font: "11px system-ui" };
    return {
      width, height, pxAlign: 0,
      scales: { x: { time: false, range: () => [this.lo, this.hi] },
                y: { range: () => [this.display.top - this.display.range, this.display.top] } },
      axes: [
        { ...axis, label: "MHz", labelFont: "11px system-ui", labelSize: 16,
          values: (u, ticks) => ticks.map((v) => (v / 1e6).toFixed(3)) },
        { ...axis, label: "dBFS", labelFont: "11px system-ui", size: 48, values: (u, ticks) => ticks.map((v) => v.toFixed(0)) },
      ],
      series: [{}, ...COLOURS.map((stroke, t) => ({ label: `trace ${t + 1}`, stroke, width: 1, points: { show: false },
                                                    show: t < 2 }))],
      cursor: { drag: { x: false, y: false }, points: { show: false } },
      legend: { show: false },
    };
  }

  resize(width, height) {
    this.plot.setSize({ width, height });
  }

  // The plotting area in CSS pixels, relative to the plot's element.
  area() {
    const dpr = window.devicePixelRatio || 1;
    const box = this.plot.bbox;
    return { left: box.left / dpr, width: box.width / dpr, top: box.top / dpr, height: box.height / dpr };
  }

  setSpan(startHz, stepHz, nPoints) {
    const geometry = `${startHz}/${stepHz}/${nPoints}`;
    if (geometry === this.geometry) return false;
    this.geometry = geometry;
    this.lo = startHz; this.hi = startHz + stepHz * nPoints;
    this.x = Float64Array.from({ length: nPoints }, (_, i) => startHz + (i + 0.5) * stepHz);
    this.series = this.series.map(() => new Float64Array(nPoints));
    return true;
  }

  // Draws a decoded trace frame; values below the scale sit on its floor.
  draw(frame) {
    this.setSpan(frame.startHz, frame.stepHz, frame.nPoints);
    const floor = this.display.top - this.display.range - 1;
    for (let t = 0; t < 6; t++) {
      const shown = frame.traces.has(t);
      if (this.plot.series[t + 1].show !== shown) this.plot.setSeries(t + 1, { show: shown });
      if (!shown) continue;
      const src = frame.traces.get(t), dst = this.series[t];
      for (let i = 0; i < src.length; i++) dst[i] = src[i] > floor ? src[i] : floor;
    }
    this.plot.setData([this.x, ...this.series]);
  }

  rescale() {
    this.plot.setScale("y", { min: this.display.top - this.display.range, max: this.display.top });
  }
}

export { COLOURS, MODE_NAMES };
