// The statistics table: rates and counters the mapping publishes, and the page's own paint rate.
const STATES = ["created", "streaming", "stopped", "viewer gone", "failed to start"];

function rate(sps) { return sps == null ? "–" : `${(sps / 1e6).toFixed(3)} MS/s`; }
function count(n) { return n == null ? "–" : Number(n).toLocaleString("en"); }
function ms(v) { return v == null ? "–" : `${v.toFixed(2)} ms`; }

export function renderStats(table, s, page) {
  const rows = [
    ["Engine", STATES[s.engine_state] ?? s.engine_state, s.engine_state === 1 ? "" : "warn"],
    ["Input rate", rate(s.input_sps)],
    ["Analysed", rate(s.analysed_sps)],
    ["Spectra/s", s.spectra_per_s.toFixed(0)],
    ["Publications/s", s.publications_per_s.toFixed(1)],
    ["Page paints/s", `${page.paintRate.toFixed(1)} (${page.paintMs.toFixed(1)} ms each)`],
    ["FFT size", s.fft_size == null ? "–" : `${s.fft_size} (${(s.bin_hz / 1e3).toFixed(3)} kHz bins)`],
    ["Display points", count(s.display_points)],
    ["Peak input", s.peak_dbfs == null ? "–" : `${s.peak_dbfs.toFixed(1)} dBFS`],
    ["Clipped samples", count(s.clipped_samples), s.clipped_per_s > 0 ? "bad" : ""],
    ["Dropped transfers", count(s.dropped_transfers), s.dropped_transfers > 0 ? "warn" : ""],
    ["Gap publications", count(s.gap_publications), s.gap_publications > 0 ? "warn" : ""],
    ["Rows lost", count(s.rows_lost + s.rows_dropped), s.rows_lost + s.rows_dropped > 0 ? "warn" : ""],
    ["Ring fill (max)", `${(100 * s.ring_fill).toFixed(1)} %`, s.ring_fill > 0.8 ? "warn" : ""],
    ["Forwarding", ms(s.forward_ms)],
    ["To page", ms(page.latencyMs)],
    ["Tag", count(s.tag)],
  ];
  table.replaceChildren(...rows.map(([name, value, level]) => {
    const row = table.ownerDocument.createElement("tr");
    if (level) row.className = level;
    for (const text of [name, value]) row.insertCell().textContent = text;
    return row;
  }));
}
