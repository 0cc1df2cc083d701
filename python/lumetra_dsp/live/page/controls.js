// The control forms: each change is sent to the host as one control; the engine's answer
// (or refusal text) is shown, and the widgets follow the settings in force.
import { showValue } from "./typing.js";

const FFT_SIZES = [64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536];
const ZOOMS = [0, 1, 2, 3, 4, 5, 6];
const TRACE_MODES = [["off", "off"], ["write", "write"], ["max_hold", "max hold"], ["min_hold", "min hold"],
                     ["average", "average"]];

function fill(select, entries) {
  select.replaceChildren(...entries.map(([value, text]) => new Option(text, value)));
}

export class Controls {
  constructor(send, message) {
    this.send = send;              // send(control, description)
    this.message = message;        // the status element
    this.analysis = document.getElementById("analysis");
    this.traces = document.getElementById("traces");
    fill(this.analysis.elements.fft_size, FFT_SIZES.map((n) => [n, n]));
    fill(this.analysis.elements.zoom_log2, ZOOMS.map((z) => [z, `${2 ** z}×`]));
    for (const t of [0, 1]) fill(this.traces.elements[`mode${t}`], TRACE_MODES);
    this.analysis.addEventListener("change", (event) => this.configure(event.target));
    this.traces.addEventListener("change", (event) => {
      const index = Number(event.target.name.slice(4));
      this.send({ op: "trace", index, mode: event.target.value }, `trace ${index + 1}: ${event.target.value.replace("_", " ")}`);
    });
    this.traces.addEventListener("click", (event) => {
      const index = event.target.dataset.clear;
      if (index !== undefined) this.send({ op: "clear_trace", index: Number(index) }, `trace ${Number(index) + 1} cleared`);
    });
    document.getElementById("clear-persistence").addEventListener("click",
      () => this.send({ op: "clear_persistence" }, "persistence cleared"));
  }

  configure(input) {
    const name = input.name === "zoom_offset_khz" ? "zoom_offset_hz" : input.name;
    let value = input.value;
    if (name === "zoom_offset_hz") value = Number(value) * 1e3;
    else if (name !== "window" && name !== "detector") value = Number(value);
    this.send({ op: "configure", fields: { [name]: value } }, `${name.replace(/_/g, " ")} ${input.value}`);
  }

  // Widgets show the settings in force (after a refusal: the ones the engine kept).
  show(settings) {
    if (!settings) return;
    const form = this.analysis.elements;
    for (const [name, value] of Object.entries(settings.config)) {
      if (name === "zoom_offset_hz") showValue(form.zoom_offset_khz, value / 1e3);
      else if (form[name]) showValue(form[name], value);
    }
    settings.traces.slice(0, 2).forEach((trace, t) => { this.traces.elements[`mode${t}`].value = trace.mode; });
  }

  say(text, kind) {
    this.message.textContent = text;
    this.message.className = kind;
  }
}
