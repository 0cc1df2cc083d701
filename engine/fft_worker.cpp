#include "engine/fft_worker.h"

#include <algorithm>

#include "api/call_frame.h"
#include "engine/clip_meter.h"
#include "engine/stream_copy.h"
#include "engine/wake_words.h"
#include "platform/platform.h"

namespace lmx {
namespace {

// Spectra up to this many bins stay in the worker's first- and second-level
// caches beside the transform's buffers: they are made in a private buffer
// and streamed into the slot, and folded. Longer ones go straight into the
// slot (streamed, they would be read back from memory), and consumer A,
// whose share of a frame shrinks beside a long transform, reduces their
// bins in time itself.
constexpr uint32_t kMostCachedBins = 8192;

// The display's points over the shown bins, as the chain's Aggregator maps them.
PointMap display_point_map(const lmx_config& config) {
    return PointMap(config.bin_hi - config.bin_lo, config.display_points, config.bin_lo);
}

}  // namespace

FftWorker::FftWorker(const ChainGeometry& geometry, const lmx_config& config, SplitHits* hits, uint32_t index,
                     const std::atomic<uint32_t>& fold_mode)
    : geometry_(geometry),
      hits_(hits),
      fold_mode_(fold_mode),
      index_(index),
      stage_(geometry.fft_size, config.window, config.kaiser_beta),
      frame_row_(display_point_map(config), config.detector),
      scratch_(geometry.fft_size <= kMostCachedBins ? new float[geometry.fft_size] : nullptr) {
    for (BatchSlot& slot : slots_) {
        slot.bytes.reset(new int8_t[geometry.batch_bytes(geometry.batch)]);
        slot.info.reset(new FrameInfo[geometry.batch]);
        slot.spectra.reset(new float[uint64_t{geometry.batch} * geometry.fft_size]);
        if (config.fft_threads > 1) slot.rows.reset(new float[uint64_t{geometry.batch} * config.display_points]);
        if (config.fft_threads > 1 && geometry.fft_size <= kMostCachedBins) {
            const PointMap map = display_point_map(config);
            const uint32_t folds = (geometry.batch + FrameFold::kFrames - 1) / FrameFold::kFrames;
            slot.folds.assign(folds, FrameFold(map.first_bin(), map.end_bin() - map.first_bin()));
        }
        if (geometry.zoom_log2 > 0) {
            slot.zoomed.reset(new std::complex<float>[uint64_t{geometry.batch} * geometry.fft_size]);
            slot.zoom_info.reset(new ZoomFrameInfo[geometry.batch]);
        }
    }
}

void FftWorker::wake() { platform::bump_and_wake(word_); }

void FftWorker::transform(BatchSlot& slot) {
    const uint32_t mode = fold_mode_.load(std::memory_order_relaxed);
    for (FrameFold& fold : slot.folds) fold.start(mode);
    if (slot.zoomed)
        transform_zoomed(slot);
    else
        transform_raw(slot);
}

// The row and the fold while the spectrum is still in this core's cache;
// then the display's hits, if any wait and no other batch does (see
// has_batch_waiting).
void FftWorker::reduce_row(BatchSlot& slot, uint32_t m, const float* spectrum) {
    if (slot.rows) {
        frame_row_.compute(spectrum, slot.rows.get() + uint64_t{m} * frame_row_.n_points());
        if (!slot.folds.empty()) slot.folds[m / FrameFold::kFrames].add(spectrum);
    }
    if (!has_batch_waiting()) help_with_hits();
}

float* FftWorker::spectrum_out(BatchSlot& slot, uint32_t m) const {
    return scratch_ ? scratch_.get() : slot.spectra.get() + uint64_t{m} * geometry_.fft_size;
}

// The spectrum's lines in the slot were last read by consumer A on another
// core: streamed, they are not fetched before they are written.
void FftWorker::hand_over(BatchSlot& slot, uint32_t m) const {
    if (!scratch_) return;
    stream_floats(scratch_.get(), slot.spectra.get() + uint64_t{m} * geometry_.fft_size, geometry_.fft_size);
}

void FftWorker::transform_raw(BatchSlot& slot) {
    for (uint32_t m = 0; m < slot.frames; ++m) {
        float* out = spectrum_out(slot, m);
        const int8_t* frame = slot.frame_bytes(m, geometry_);
        FrameInfo& info = slot.info[m];
        run_stage([&] { stage_.run_iq8(frame, info.correction, out); }, info, out);
        reduce_row(slot, m, out);
        hand_over(slot, m);
        // The frame's new samples are its first hop.
        const ClipReading clip = clip_meter(frame, geometry_.hop);
        info.clipped = static_cast<uint32_t>(clip.clipped);
        info.peak = clip.peak;
        if (clip.clipped != 0) info.flags |= LMX_FLAG_CLIP;
    }
}

// The zoom has already metered its input and flagged its frames.
void FftWorker::transform_zoomed(BatchSlot& slot) {
    for (uint32_t m = 0; m < slot.frames; ++m) {
        float* out = spectrum_out(slot, m);
        const std::complex<float>* frame = slot.zoomed_frame(m, geometry_);
        run_stage([&] { stage_.run_complex(frame, out); }, slot.info[m], out);
        reduce_row(slot, m, out);
        hand_over(slot, m);
    }
}

// FFT lengths that PFFFT does not take run through pocketfft, which allocates
// scratch inside each transform. When that fails the frame is lost: its
// spectrum is the power floor and it is flagged as a gap, and the worker goes
// on (an exception must not leave the thread).
template <typename Transform>
void FftWorker::run_stage(Transform&& transform, FrameInfo& info, float* out) {
    try {
        transform();
    } catch (...) {
        std::fill(out, out + geometry_.fft_size, kPowerFloor);
        info.flags |= LMX_FLAG_GAP;
        if (!reported_transform_failure_) {
            reported_transform_failure_ = true;
            report_on_stderr("fft worker: out of memory in the transform; the frame is flagged as a gap");
        }
    }
}

void FftWorker::run(const std::atomic<uint32_t>& stopping, std::atomic<uint32_t>& consumer_a_word) {
    for (;;) {
        const uint32_t seen = word_.load(std::memory_order_acquire);
        if (stopping.load(std::memory_order_acquire) != 0) return;
        const uint64_t done = done_.load(std::memory_order_relaxed);
        if (done == produced_.load(std::memory_order_acquire)) {
            // Idle, then look for hits once more: a poster either sees the
            // flag and wakes the worker or posted before this look (both
            // sequentially consistent), so no hits are slept through.
            help_with_hits();
            idle_.store(1, std::memory_order_seq_cst);
            if (!hits_waiting()) sleep_on(word_, seen);
            idle_.store(0, std::memory_order_relaxed);
            continue;
        }
        transform(slots_[done % kSlots]);
        stream_fence();
        done_.store(done + 1, std::memory_order_release);
        platform::bump_and_wake(consumer_a_word);
    }
}

}  // namespace lmx
