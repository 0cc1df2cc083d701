// Plays the demodulator's audio as it comes: a ring of interleaved stereo frames filled from the
// page's messages; output starts once PRIME_S is buffered, and an empty ring counts an underrun
// and primes again (a late frame then does not cut every following quantum short).
const RING_FRAMES = 48000 * 2, PRIME_S = 0.15, REPORT_QUANTA = 100;

class LiveAudio extends AudioWorkletProcessor {
  constructor() {
    super();
    this.ring = new Float32Array(2 * RING_FRAMES);
    this.write = 0; this.read = 0;           // frames written and played, ever
    this.primed = false; this.underruns = 0; this.overruns = 0; this.quanta = 0;
    this.port.onmessage = (event) => this.take(event.data);
  }

  take(pairs) {
    const frames = pairs.length >> 1;
    if (this.write + frames - this.read > RING_FRAMES) {  // the page fell behind: drop the oldest
      this.overruns++;
      this.read = this.write + frames - RING_FRAMES;
    }
    for (let i = 0; i < frames; i++) {
      const at = 2 * ((this.write + i) % RING_FRAMES);
      this.ring[at] = pairs[2 * i]; this.ring[at + 1] = pairs[2 * i + 1];
    }
    this.write += frames;
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    const n = left.length, buffered = this.write - this.read;
    if (!this.primed && buffered >= PRIME_S * sampleRate) this.primed = true;
    if (this.primed && buffered < n) { this.primed = false; this.underruns++; }
    if (this.primed) {
      for (let i = 0; i < n; i++) {
        const at = 2 * ((this.read + i) % RING_FRAMES);
        left[i] = this.ring[at]; if (right) right[i] = this.ring[at + 1];
      }
      this.read += n;
    }
    if (++this.quanta % REPORT_QUANTA === 0) {
      this.port.postMessage({ played: this.read, bufferedMs: (1000 * (this.write - this.read)) / sampleRate,
                              underruns: this.underruns, overruns: this.overruns });
    }
    return true;
  }
}

registerProcessor("live-audio", LiveAudio);
