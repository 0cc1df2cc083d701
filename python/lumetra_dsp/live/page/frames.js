// Reads the server's binary frames (layout: lumetra_dsp/live/frames.py). Arrays are views
// into the received buffer, not copies; kinds of later panels keep `buffer` to read their payload.
export const TRACE = 1, PERSISTENCE = 2, ROWS = 3;
const HEAD_BYTES = 64, DESCRIPTOR_WORDS = 6, TRACES = 6;

export function decode(buffer) {
  const view = new DataView(buffer);
  const frame = {
    kind: view.getUint32(0, true), nPoints: view.getUint32(4, true), nItems: view.getUint32(8, true),
    flags: view.getUint32(12, true), startHz: view.getFloat64(16, true), stepHz: view.getFloat64(24, true),
    tag: view.getFloat64(32, true), count: view.getFloat64(40, true), publishedMs: view.getFloat64(48, true),
    sentMs: view.getFloat64(56, true), buffer,
  };
  if (frame.kind === TRACE) {
    const words = new Uint32Array(buffer, HEAD_BYTES, TRACES * DESCRIPTOR_WORDS);
    frame.descriptors = [];
    for (let t = 0; t < TRACES; t++) {
      const d = words.subarray(t * DESCRIPTOR_WORDS, (t + 1) * DESCRIPTOR_WORDS);
      frame.descriptors.push({ mode: d[0], detector: d[1], updates: d[2], avgCount: d[3], clearSeq: d[4], tracesId: d[5] });
    }
    const values = new Float32Array(buffer, HEAD_BYTES + TRACES * DESCRIPTOR_WORDS * 4, frame.nItems * frame.nPoints);
    const shown = frame.descriptors.map((d, t) => (d.mode ? t : -1)).filter((t) => t >= 0);
    frame.traces = new Map(shown.map((t, i) => [t, values.subarray(i * frame.nPoints, (i + 1) * frame.nPoints)]));
  } else if (frame.kind === PERSISTENCE) {
    frame.topDbfs = view.getFloat32(HEAD_BYTES, true);
    frame.rangeDb = view.getFloat32(HEAD_BYTES + 4, true);
    frame.peakDensity = view.getFloat32(HEAD_BYTES + 8, true);
    frame.shades = new Uint8Array(buffer, HEAD_BYTES + 16, frame.nPoints * frame.nItems);
  } else if (frame.kind === ROWS) {
    frame.values = new Float32Array(buffer, HEAD_BYTES, frame.nPoints * frame.nItems);
  }
  return frame;
}
