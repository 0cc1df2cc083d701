/*
 * Turns batches of raw input into FFT frames of the zoomed band. zoom_frames_run splits a batch at
 * its gaps; for each continuous stretch, feed meters clipping, runs the chain, appends the
 * decimated samples to assembly_ and emits complete frames while the slots have room. Frame
 * starts, the assembly and the counter ring are numbered from the chain's input 0, so a restart
 * has to clear them together with the chain. Frames that find no room wait in assembly_ for a
 * later call, until append needs the space.
 */
#include "spectrum/zoom_frames.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/clip_meter.h"

namespace lmx {

namespace {

constexpr uint32_t kToneAnchor = 256;  // exact phase every 256 samples, a table step between
constexpr double kTurnsPerCount = 1.0 / 18446744073709551616.0;

// A phase is a 64-bit count in which 2^64 is one turn, so unsigned wrap-around drops whole turns
// only; 2^62 is a quarter turn, about (0, 1).
std::complex<double> turn_phasor(uint64_t phase) {
    const double phi = 2.0 * std::numbers::pi * (static_cast<double>(phase) * kTurnsPerCount);
    return {std::cos(phi), std::sin(phi)};
}

// Plain products: std::complex's operator* takes a slow path for infinities.
std::complex<double> times(std::complex<double> a, std::complex<double> b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

std::complex<double> times_conj(std::complex<double> a, std::complex<double> b) {
    return {a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag()};
}

// Rounds up because a sample counts as clean only when both its bytes do: byte 5 cuts into sample
// 2, so sample 3 is the first one kept.
uint64_t samples_from_bytes_up(uint64_t bytes) { return (bytes + 1) / 2; }

bool same_correction(const CorrectionRecord& a, const CorrectionRecord& b) {
    return a.dc_i == b.dc_i && a.dc_q == b.dc_q && a.cross == b.cross && a.gain == b.gain;
}

constexpr CorrectionRecord kNeutral = neutral_correction(false);

}  // namespace

ZoomFrames::ZoomFrames(const lmx_config& config, uint32_t hop, uint32_t most_frames)
    : geometry_(zoom_geometry(config)),
      fft_size_(config.fft_size),
      hop_(hop),
      zoom_log2_(config.zoom_log2),
      input_hop_(uint64_t{hop} << config.zoom_log2),
      chain_(config.zoom_log2, config.sample_rate_hz, config.zoom_offset_hz),
      tone_steps_(kToneAnchor),
      assembly_(std::size_t{config.fft_size} + (ZoomChain::kMaxFeed >> config.zoom_log2) + 64) {
    delay_out_ = chain_.delay_out();
    origin_ = delay_out_ << zoom_log2_;
    // The bits shifted out are whole turns: a step of -2^62, a quarter turn back, becomes 2^63,
    // half a turn, when zoom_log2 is 1.
    output_step_ = static_cast<uint64_t>(chain_.nco_step()) << zoom_log2_;
    const double realised = std::fabs(zoom_realised_offset_hz(chain_.nco_step(), config.sample_rate_hz));
    // The DC must lie strictly inside the zoomed band: at 8 MHz and zoom_log2 = 2 half the band is
    // 1 MHz, so an offset of 0.9 MHz qualifies and 1 MHz does not.
    remove_tone_ = config.dc_mode == LMX_DC_FRAME && geometry_.sample_rate_hz / 2.0 > realised;
    for (uint32_t b = 0; b < kToneAnchor; ++b) tone_steps_[b] = turn_phasor(b * output_step_);
    // The ring has to span from the oldest unplaced frame to the one being metered, or two live
    // frames would share an entry.
    const uint64_t entries = (chain_.delay_in() + ZoomChain::kMaxFeed) / input_hop_ + fft_size_ / hop_ +
                             2 * uint64_t{most_frames} + 8;
    counters_.resize(entries);
}

void ZoomFrames::zoom_frames_reset() {
    chain_.reset();
    assembly_fill_ = 0;
    assembly_start_ = 0;
    frames_cut_ = 0;
    base_ = 0;
    std::fill(counters_.begin(), counters_.end(), FrameCounters{});
    restarted_ = true;
}

uint32_t ZoomFrames::zoom_frames_run(const ZoomBatch& batch, const ZoomFrameSlots& slots) {
    Placement out{slots, batch.sticky_flags, 0};
    const uint64_t start = batch.position / 2;
    const uint64_t end = start + batch.span_bytes / 2;
    // A jump in the stream would mix unrelated samples inside the filters' history.
    if (has_previous_ && start != expected_next_) restart(out);
    emit(out);  // frames completed by earlier input that found no room then

    uint64_t from = start;
    const uint64_t clean_from = samples_from_bytes_up(std::max(batch.held_until, batch.gap_through));
    if (clean_from > start) {
        restart(out);
        from = std::min(clean_from, end);
    }
    // Gaps must ascend, since `from` only moves forward and a gap below it is skipped. For samples
    // 1000 to 5000 with a gap at byte 6000, the stretch 1000 to 3000 is fed, the chain restarts
    // and the next base_ is 3000.
    for (uint32_t i = 0; i < batch.gap_count; ++i) {
        const uint64_t gap = batch.gaps[i] / 2;
        if (gap < from || gap >= end) continue;
        feed(batch, from, gap, out);
        restart(out);
        from = gap;
    }
    feed(batch, from, end, out);
    has_previous_ = true;
    expected_next_ = end;
    return out.placed;
}

void ZoomFrames::restart(Placement& out) {
    // Frames already complete are handed out first, because the reset empties assembly_.
    emit(out);
    zoom_frames_reset();
}

void ZoomFrames::feed(const ZoomBatch& batch, uint64_t from, uint64_t to, Placement& out) {
    const uint64_t start = batch.position / 2;
    while (from < to) {
        if (chain_.input_position() == 0) base_ = from;
        const uint64_t offset = from - start;
        const uint64_t n = same_correction_run(batch, offset, std::min<uint64_t>(to - from, ZoomChain::kMaxFeed));
        const CorrectionRecord& correction = batch.corrections ? batch.corrections[offset / hop_] : kNeutral;
        const int8_t* bytes = batch.bytes + 2 * offset;
        // Metering comes before emit, as place reads and clears the counters of the frame it hands
        // out.
        meter(bytes, from - base_, n);
        chain_.zoom_feed(bytes, static_cast<uint32_t>(n), correction);
        append(chain_.output(), chain_.output_count(), chain_.output_position() - chain_.output_count());
        emit(out);
        from += n;
    }
}

// How much of `most` samples from `offset` one correction record covers.
uint64_t ZoomFrames::same_correction_run(const ZoomBatch& batch, uint64_t offset, uint64_t most) const {
    if (batch.corrections == nullptr) return most;
    // With hop_ = 1024, offset 1500 and record 3 the first to differ, the run ends at sample 3072
    // and is 1572 long. Bounding `next` by the requested range also keeps the loop from reading
    // records for input beyond it.
    const uint64_t frame = offset / hop_;
    uint64_t next = frame + 1;
    while (next * hop_ < offset + most && same_correction(batch.corrections[next], batch.corrections[frame])) ++next;
    return std::min(most, next * hop_ - offset);
}

// Adds the clip readings of n input samples, the first at chain input
// `chain_position`, to the frames whose steps they fall in. Input before the
// origin belongs to frame 0; input of a frame already placed goes to the
// next one.
void ZoomFrames::meter(const int8_t* bytes, uint64_t chain_position, uint64_t n) {
    while (n > 0) {
        const uint64_t frame = chain_position < origin_ ? 0 : (chain_position - origin_) / input_hop_;
        const uint64_t step_end = origin_ + (frame + 1) * input_hop_;
        const uint64_t piece = std::min(n, step_end - chain_position);
        const ClipReading reading = clip_meter(bytes, piece);
        // When hop_ equals fft_size_, a frame can complete up to 2^zoom_log2 - 1 inputs before its
        // step ends; those late readings go to the next frame's entry.
        FrameCounters& c = counters_of(std::max(frame, frames_cut_));
        c.clipped = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{c.clipped} + reading.clipped, UINT32_MAX));
        c.peak = std::max(c.peak, reading.peak);
        bytes += 2 * piece;
        chain_position += piece;
        n -= piece;
    }
}

void ZoomFrames::append(const std::complex<float>* values, uint32_t n, uint64_t first_index) {
    uint64_t skip = 0;
    for (;;) {
        const uint64_t needed = next_frame_start();
        // Samples before the next frame's start are not stored, which discards the filters'
        // warm-up after a restart. Skipping happens only while assembly_ is empty, so its contents
        // stay contiguous.
        skip = first_index < needed ? std::min<uint64_t>(n, needed - first_index) : 0;
        // An overflow means more than fft_size_ samples are waiting, so the frame dropped is a
        // complete one. Dropping moves next_frame_start on, hence skip is worked out again.
        if (assembly_fill_ + (n - skip) <= assembly_.size()) break;
        drop_pending_frame();  // no room was given for the frames waiting here
    }
    if (skip == n) return;
    if (assembly_fill_ == 0) assembly_start_ = first_index + skip;
    std::copy(values + skip, values + n, assembly_.begin() + assembly_fill_);
    assembly_fill_ += static_cast<uint32_t>(n - skip);
}

void ZoomFrames::emit(Placement& out) {
    while (out.placed < out.slots.room && assembly_fill_ > 0) {
        const uint64_t start = next_frame_start();
        if (assembly_start_ + assembly_fill_ < start + fft_size_) return;
        place(start, out);
        ++frames_cut_;
        // The overlap stays: with fft_size_ = 1024 and hop_ = 256, the last 768 samples open the
        // next frame.
        discard_below(next_frame_start());
    }
}

void ZoomFrames::place(uint64_t start, Placement& out) {
    std::complex<float>* frame = out.slots.samples + std::size_t{out.placed} * fft_size_;
    const auto first = assembly_.begin() + static_cast<std::ptrdiff_t>(start - assembly_start_);
    std::copy(first, first + fft_size_, frame);
    if (remove_tone_) remove_tone(frame, start);
    FrameCounters& counters = counters_of(frames_cut_);
    ZoomFrameInfo& info = out.slots.info[out.placed];
    // With zoom_log2 = 1, delay_out_ = 9, hop_ = 512 and base_ = 1000, frame 0 is stamped 1018 and
    // frame 1 is stamped 2042.
    info.position = base_ + (start << zoom_log2_);
    info.clipped = counters.clipped;
    info.peak = counters.peak;
    info.flags = (counters.clipped != 0 ? LMX_FLAG_CLIP : 0u) | (restarted_ ? LMX_FLAG_GAP : 0u) | out.sticky_flags;
    // The ring entry is reused by a later frame, which must find it at zero.
    counters = FrameCounters{};
    restarted_ = false;
    ++out.placed;
}

// The oldest complete frame is given up; the next placed frame says so.
void ZoomFrames::drop_pending_frame() {
    counters_of(frames_cut_) = FrameCounters{};
    ++frames_cut_;
    restarted_ = true;
    discard_below(next_frame_start());
}

void ZoomFrames::discard_below(uint64_t index) {
    if (index <= assembly_start_) return;
    const uint64_t drop = std::min<uint64_t>(index - assembly_start_, assembly_fill_);
    std::copy(assembly_.begin() + static_cast<std::ptrdiff_t>(drop), assembly_.begin() + assembly_fill_,
              assembly_.begin());
    assembly_fill_ -= static_cast<uint32_t>(drop);
    assembly_start_ += drop;
}

// The tuner's DC, moved by the NCO, is a tone A e^(-j phi_k) with
// phi_k = (start + k) theta; its amplitude is the frame's projection on it.
void ZoomFrames::remove_tone(std::complex<float>* frame, uint64_t start) const {
    const auto phasor = [&](uint32_t k, std::complex<double> anchor) { return times(anchor, tone_steps_[k % kToneAnchor]); };
    std::complex<double> sum{0.0, 0.0};
    std::complex<double> anchor;
    for (uint32_t k = 0; k < fft_size_; ++k) {
        // Sample 300 uses the exact phasor of sample 256 times tone_steps_[44], so rounding errors
        // do not build up along the frame.
        if (k % kToneAnchor == 0) anchor = turn_phasor((start + k) * output_step_);
        sum += times(std::complex<double>(frame[k]), phasor(k, anchor));
    }
    // Turning the tone by e^(+j phi_k) leaves A in each term, so the mean yields A; a fixed phase
    // shift from the filters is simply part of A.
    const std::complex<double> amplitude = sum / static_cast<double>(fft_size_);
    for (uint32_t k = 0; k < fft_size_; ++k) {
        if (k % kToneAnchor == 0) anchor = turn_phasor((start + k) * output_step_);
        const std::complex<double> tone = times_conj(amplitude, phasor(k, anchor));
        frame[k] = std::complex<float>(std::complex<double>(frame[k]) - tone);
    }
}

}  // namespace lmx
