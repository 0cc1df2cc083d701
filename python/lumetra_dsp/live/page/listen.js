// Channel 0 and listening: its controls, and the demodulator's audio (kind 5 frames: interleaved
// f32 stereo at 48 kHz, lumetra_dsp/live/listening.py) played through an AudioWorklet.
import { showValue } from "./typing.js";

const AUDIO = 5, HEAD_BYTES = 64, AUDIO_RATE = 48000;
const $ = (id) => document.getElementById(id);
const FIELDS = {  // form name -> [control op, field, from the form's value, to the form's value]
  ch_on: ["channel", "on"], ch_offset_khz: ["channel", "offset_hz", 1e3], ch_bandwidth_khz: ["channel", "bandwidth_hz", 1e3],
  ch_rate_log2: ["channel", "rate_log2", 1], mode: ["listen", "mode"], filter_khz: ["listen", "filter_hz", 1e3],
  agc: ["listen", "agc"],
};

export class ListenPanel {
  constructor(send, live) {
    this.kinds = [AUDIO];
    this.types = ["hello", "settings", "broadcast"];
    this.send = send;
    this.form = $("listen-form");
    this.state = live.audio = { frames: 0, received: 0, played: 0, bufferedMs: 0, underruns: 0, overruns: 0, running: false };
    this.context = null; this.node = null; this.gain = null;
    this.form.addEventListener("submit", (event) => event.preventDefault());
    this.form.addEventListener("change", (event) => this.change(event.target));
    this.form.elements.volume.addEventListener("input", () => this.setVolume());
    $("listen-play").addEventListener("click", () => this.toggle());
  }

  change(input) {
    const entry = FIELDS[input.name];
    if (!entry) return;
    const [op, field, scale] = entry;
    const value = input.type === "checkbox" ? input.checked : scale ? Number(input.value) * scale : input.value;
    this.send({ op, fields: { [field]: value } }, `${op} ${field.replace(/_/g, " ")} ${input.type === "checkbox" ? (value ? "on" : "off") : input.value}`);
  }

  show(settings) {
    if (!settings?.channel || !settings?.listen) return;
    for (const [name, [op, field, scale]] of Object.entries(FIELDS)) {
      const input = this.form.elements[name], value = settings[op][field];
      if (input.type === "checkbox") input.checked = value;
      else showValue(input, scale ? value / scale : value);
    }
  }

  onText(message) {
    if (message.type === "broadcast") this.showBroadcast(message);
    else this.show(message.settings);
  }

  // FM broadcast: the stereo decision and the RDS programme data as decoded so far.
  showBroadcast(b) {
    this.state.broadcast = b;
    this.state.broadcastAt = performance.now();
    const hex = b.pi == null ? "–" : b.pi.toString(16).toUpperCase().padStart(4, "0");
    $("broadcast-stereo").textContent = `${b.stereo ? "stereo" : "mono"} · blend ${b.blend.toFixed(2)}` +
      (b.pilot_db == null ? "" : ` · pilot ${b.pilot_db.toFixed(1)} dB`);
    $("broadcast-rds").textContent = b.synchronised || b.pi != null
      ? `PI ${hex} · PS “${b.ps}” · ${b.blocks_good} good, ${b.blocks_bad} bad blocks` : "RDS: not synchronised";
    $("broadcast-rt").textContent = b.rt ? `RT “${b.rt}”` : "";
  }

  // The page's audio starts on a click (browsers let a page make sound only after one).
  async toggle() {
    if (this.context) {
      await this.context.close();
      this.context = this.node = null;
      this.state.running = false;
      $("listen-play").textContent = "play audio";
      return;
    }
    this.context = new AudioContext({ sampleRate: AUDIO_RATE, latencyHint: "playback" });
    await this.context.audioWorklet.addModule("app/audio_worklet.js");
    this.node = new AudioWorkletNode(this.context, "live-audio", { outputChannelCount: [2] });
    this.node.port.onmessage = (event) => Object.assign(this.state, event.data);
    this.gain = new GainNode(this.context);
    this.node.connect(this.gain).connect(this.context.destination);
    this.setVolume();
    await this.context.resume();
    this.state.running = true;
    $("listen-play").textContent = "stop audio";
  }

  setVolume() {
    if (this.gain) this.gain.gain.value = (Number(this.form.elements.volume.value) / 100) ** 2;
  }

  onFrame(frame) {
    this.state.frames++;
    this.state.received += frame.nPoints;
    if (this.node) this.node.port.postMessage(new Float32Array(frame.buffer, HEAD_BYTES, 2 * frame.nPoints).slice());
  }

  paint() {
    const s = this.state;
    $("broadcast").hidden = !(s.broadcastAt > performance.now() - 1000);
    $("listen-status").textContent = !s.running ? (s.received ? "audio arriving; press play" : "no audio")
      : `buffer ${s.bufferedMs.toFixed(0)} ms · underruns ${s.underruns}` + (s.overruns ? ` · overruns ${s.overruns}` : "");
  }
}
