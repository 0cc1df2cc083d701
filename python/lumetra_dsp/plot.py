"""The analyser's picture: live and max-hold traces, persistence and spectrogram over one
frequency axis. Drawn with matplotlib's Agg renderer (no display needed) and written
whole or not at all: into a temporary file beside the target, then renamed over it.
"""

import os
from pathlib import Path

import numpy as np
from matplotlib.colors import LogNorm
from matplotlib.figure import Figure

FIGURE_INCHES = (12.8, 14.4)
FIGURE_DPI = 125                  # 1600 x 1800 pixels
LIVE_COLOUR, MAX_HOLD_COLOUR = "#1f77b4", "#d62728"


def figure(analysis):
    """The Figure for an Analysis; its axes are `figure.panels` (traces, persistence, spectrogram,
    then the zero-span panel, the gated spectrum, the channel's spectrum and the audio's spectrum
    when they were asked for); a mask is drawn over the traces."""
    extra = _extra_rows(analysis)
    inches = (FIGURE_INCHES[0], FIGURE_INCHES[1] + 4.0 * len(extra))
    fig = Figure(figsize=inches, dpi=FIGURE_DPI)
    heights = [1.1, 1.0, 1.2] + [0.9] * len(extra)
    grid = fig.add_gridspec(len(heights), 2, width_ratios=[60, 1], height_ratios=heights, hspace=0.28, wspace=0.02,
                            left=0.07, right=0.93, top=0.93, bottom=0.04)
    traces = fig.add_subplot(grid[0, 0])
    persistence = fig.add_subplot(grid[1, 0], sharex=traces)
    spectrogram = fig.add_subplot(grid[2, 0], sharex=traces)
    mhz = analysis.frequencies_hz / 1e6
    edges = (mhz[0] - analysis.point_width_hz / 2e6, mhz[-1] + analysis.point_width_hz / 2e6)
    _draw_traces(traces, analysis, mhz)
    image, band_db = _draw_persistence(persistence, analysis, edges)
    fig.colorbar(image, cax=fig.add_subplot(grid[1, 1]), label=f"frames per {band_db:.2g} dB")
    fig.colorbar(_draw_spectrogram(spectrogram, analysis, edges), cax=fig.add_subplot(grid[2, 1]), label="dBFS")
    traces.set_xlim(*edges)
    fig.suptitle(analysis.title(), fontsize=12)
    fig.panels = (traces, persistence, spectrogram) + tuple(
        draw(fig.add_subplot(grid[3 + row, 0]), analysis) for row, draw in enumerate(extra))
    if analysis.frame_triggers is not None and analysis.frame_triggers.mask_dbfs is not None:
        from .frame_triggers import draw_mask
        draw_mask(traces, analysis.frame_triggers, analysis)
    return fig


def _extra_rows(analysis):
    """The drawing functions (ax, analysis) -> ax of the panels below the spectrogram."""
    rows = [_draw_zero_span] if analysis.time_domain is not None else []
    frames = analysis.frame_triggers
    if frames is not None and frames.settings.gate is not None:
        rows.append(_draw_gate)
    listening = analysis.listening
    if listening is not None:
        rows += [_draw_channel] + ([_draw_audio] if listening.settings.mode is not None else [])
    return rows


def _draw_zero_span(ax, analysis):
    from .time_domain import draw
    draw(ax, analysis.time_domain)
    return ax


def _draw_gate(ax, analysis):
    from .frame_triggers import draw_gate
    draw_gate(ax, analysis.frame_triggers, analysis)
    return ax


def _draw_channel(ax, analysis):
    from .listening import channel_spectrum
    listening = analysis.listening
    offsets, levels = channel_spectrum(listening.samples, listening.channel_rate_hz)
    centre = listening.channel_center_hz if listening.channel_center_hz is not None else analysis.center_hz
    ax.plot((centre + offsets) / 1e6, levels, color=LIVE_COLOUR, linewidth=0.8)
    half = listening.settings.bandwidth_hz / 2e6
    for edge in (centre / 1e6 - half, centre / 1e6 + half):
        ax.axvline(edge, color="0.5", linewidth=0.6, linestyle="--")
    if levels.size:
        ax.set_ylim(_display_floor(levels) - 10.0, float(levels.max()) + 10.0)
    ax.set_title(f"Channel 0: {listening.settings.describe(analysis.sample_rate_hz, analysis.center_hz)} "
                 f"(average spectrum, bandwidth edges dashed)", fontsize=10)
    ax.set_ylabel("level (dBFS)")
    ax.set_xlabel("frequency (MHz)")
    ax.grid(True, color="0.85", linewidth=0.6)
    return ax


def _draw_audio(ax, analysis):
    from .listening import channel_spectrum
    listening = analysis.listening
    left = listening.audio[:, 0].astype(np.complex64)
    freqs, levels = channel_spectrum(left, 48000.0)
    keep = freqs >= 0
    ax.plot(freqs[keep] / 1e3, levels[keep] + 6.02, color=MAX_HOLD_COLOUR, linewidth=0.8)  # real signal: +6 dB
    tone = listening.tone
    title = f"Audio (left, 48 kHz): {listening.settings.mode.upper()}"
    if tone is not None:
        title += f"; tone {tone.frequency_hz:.1f} Hz at {tone.level_dbfs:.1f} dBFS, SINAD {tone.sinad_db:.1f} dB"
    if levels.size:
        ax.set_ylim(_display_floor(levels) - 10.0, float(levels.max()) + 16.0)
    ax.set_title(title, fontsize=10)
    ax.set_ylabel("level (dBFS)")
    ax.set_xlabel("audio frequency (kHz)")
    ax.set_xlim(0, 24)
    ax.grid(True, color="0.85", linewidth=0.6)
    return ax


def _display_floor(levels):
    finite = levels[np.isfinite(levels)]
    return float(np.percentile(finite, 5)) if finite.size else -120.0


def _draw_traces(ax, analysis, mhz):
    ax.plot(mhz, analysis.live_dbfs, color=LIVE_COLOUR, linewidth=0.8, label=analysis.live_label)
    ax.plot(mhz, analysis.max_hold_dbfs, color=MAX_HOLD_COLOUR, linewidth=0.8, label="max hold")
    for (number, peak), rise in zip(enumerate(analysis.peaks, 1), _label_rises(analysis.peaks, mhz)):
        ax.annotate(f"{number}: {peak.frequency_hz / 1e6:.4f} MHz, {peak.level_dbfs:.1f} dBFS",
                    (peak.frequency_hz / 1e6, peak.level_dbfs), xytext=(0, rise), textcoords="offset points",
                    ha="center", fontsize=8, arrowprops=dict(arrowstyle="-", color="0.4", linewidth=0.6))
    top = np.nanmax(np.where(np.isfinite(analysis.max_hold_dbfs), analysis.max_hold_dbfs, np.nan))
    ax.set_ylim(_display_floor(analysis.live_dbfs) - 10.0, (top if np.isfinite(top) else 0.0) + 10.0)
    ax.set_title("Spectrum: live and max-hold traces")
    ax.set_ylabel("level (dBFS)")
    ax.set_xlabel("frequency (MHz)")
    ax.grid(True, color="0.85", linewidth=0.6)
    ax.legend(loc="upper right", fontsize=9)


def _draw_persistence(ax, analysis, edges):
    # Levels are summed into bands of about 1 dB: a steady tone, which hits one level of
    # 0.25 dB, would otherwise be thinner than a pixel.
    levels = analysis.persist_levels_dbfs
    group = 1 << max(0, round(np.log2(1.0 / (levels[0] - levels[1]))))
    points = analysis.persistence.shape[0]
    hits = analysis.persistence.reshape(points, -1, group).sum(axis=2, dtype=np.float64).T  # rows: top down
    levels = levels[::group]
    step = levels[0] - levels[1]
    image = ax.imshow(np.ma.masked_equal(hits, 0.0), origin="upper", aspect="auto", interpolation="nearest",
                      cmap="inferno", norm=LogNorm(vmin=1.0, vmax=max(2.0, hits.max())),
                      extent=(edges[0], edges[1], levels[-1] - step, levels[0]))
    ax.set_facecolor("black")
    used = np.nonzero(hits.sum(axis=1))[0]
    if used.size:
        ax.set_ylim(levels[used[-1]] - step - 5.0, levels[used[0]] + 5.0)
    ax.set_title("Persistence: how often the spectrum passed through each level")
    ax.set_ylabel("level (dBFS)")
    ax.set_xlabel("frequency (MHz)")
    return image, step


def _draw_spectrogram(ax, analysis, edges):
    rows = analysis.spectrogram
    finite = rows[np.isfinite(rows)]
    low, high = (np.percentile(finite, 5), finite.max()) if finite.size else (-120.0, 0.0)
    duration = max(rows.shape[0], 1) * analysis.row_seconds
    image = ax.imshow(rows if rows.size else np.full((1, 1), np.nan), origin="upper", aspect="auto",
                      interpolation="nearest", cmap="viridis", vmin=low, vmax=max(high, low + 1.0),
                      extent=(edges[0], edges[1], duration, 0.0))
    ax.set_title(f"Spectrogram: {rows.shape[0]} rows of {analysis.row_seconds * 1e3:.3g} ms (peak per point)")
    ax.set_ylabel("time (s)")
    ax.set_xlabel("frequency (MHz)")
    return image


def save(analysis, path):
    """Draws the picture and writes it to `path` (its suffix picks the format, PNG by default)."""
    save_figure(figure(analysis), path)


def save_figure(fig, path):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(f".{path.name}.{os.getpid()}.partial")
    try:
        fig.savefig(temporary, format=path.suffix.lstrip(".").lower() or "png")
        os.replace(temporary, path)
    finally:
        temporary.unlink(missing_ok=True)


def _label_rises(peaks, mhz, label_width=0.13, step_points=16):
    """How far above its peak each label stands (points): a label that would overlap one already
    placed near it (within `label_width` of the span) goes up a line."""
    span = float(mhz[-1] - mhz[0]) if len(mhz) > 1 else 1.0
    placed = []  # (frequency MHz, line) of the labels so far
    rises = []
    for peak in peaks:
        x = peak.frequency_hz / 1e6
        taken = {line for other, line in placed if abs(other - x) < label_width * span}
        line = next(k for k in range(len(peaks) + 1) if k not in taken)
        placed.append((x, line))
        rises.append(12 + step_points * line)
    return rises
