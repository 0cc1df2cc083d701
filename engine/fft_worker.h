// One FFT worker: a PowerStage and three batch slots. The dispatcher fills a
// free slot and counts it produced; the worker transforms it and counts it
// done; consumer A reads its spectra and releases it. A slot is free again
// only once released, so the dispatcher never overwrites spectra that
// consumer A has not read.
//
// With more than one worker each also reduces its spectra to their display
// rows and folds them for the display reducer (FrameFold: both depend on
// the worker's frames alone, so the workers do them in parallel while the
// spectra are in their caches instead of consumer A; a single worker is the
// busier thread already), and with three or four it helps write the
// display's persistence hits (SplitHits).
#pragma once

#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/chain_geometry.h"
#include "engine/split_hits.h"
#include "spectrum/correction_record.h"
#include "spectrum/frame_fold.h"
#include "spectrum/persistence.h"
#include "spectrum/power_stage.h"
#include "spectrum/zoom_frames.h"

namespace lmx {

struct FrameInfo {
    CorrectionRecord correction;
    uint32_t flags = 0;
    uint32_t clipped = 0;  // clip meter over the frame's first hop samples
    uint32_t peak = 0;
};

struct BatchSlot {
    uint32_t frames = 0;
    uint64_t first_sample = 0;          // stream sample index of the first frame's first sample
    std::unique_ptr<int8_t[]> bytes;    // frame bytes + (batch - 1) * hop bytes
    std::unique_ptr<FrameInfo[]> info;  // per frame
    std::unique_ptr<float[]> spectra;   // batch * fft_size floats of linear power
    std::unique_ptr<float[]> rows;      // batch * display_points display-row values (dB), or null
    // With rows, up to 8192 bins: the frames folded for the display reducer,
    // FrameFold::kFrames frames a fold from the first (the last may hold fewer).
    std::vector<FrameFold> folds;
    // With a zoom: the zoom's frames (batch * fft_size complex samples) and
    // their stamps; `frames` then counts these, and `info` holds their flags,
    // clip counts and peaks.
    std::unique_ptr<std::complex<float>[]> zoomed;
    std::unique_ptr<ZoomFrameInfo[]> zoom_info;

    const int8_t* frame_bytes(uint32_t m, const ChainGeometry& g) const { return bytes.get() + m * g.hop_bytes(); }
    const std::complex<float>* zoomed_frame(uint32_t m, const ChainGeometry& g) const {
        return zoomed.get() + uint64_t{m} * g.fft_size;
    }
    // Stream sample index of frame m's first sample.
    uint64_t sample_index(uint32_t m, const ChainGeometry& g) const {
        return zoom_info ? zoom_info[m].position : first_sample + uint64_t{m} * g.hop;
    }
    const float* spectrum(uint32_t m, const ChainGeometry& g) const { return spectra.get() + uint64_t{m} * g.fft_size; }
    // Frame m's display row; null when the worker does not reduce rows.
    const float* row(uint32_t m, uint32_t n_points) const {
        return rows ? rows.get() + uint64_t{m} * n_points : nullptr;
    }
};

class alignas(64) FftWorker {
public:
    static constexpr uint32_t kSlots = 3;

    // Throws std::bad_alloc. With `hits`, the worker (helper `index` there)
    // helps write the display's persistence hits between frames and when woken.
    // `fold_mode` is the display reducer's fold mode (its one writer is
    // consumer A); the worker reads it at each batch.
    FftWorker(const ChainGeometry& geometry, const lmx_config& config, SplitHits* hits, uint32_t index,
              const std::atomic<uint32_t>& fold_mode);
    FftWorker(const FftWorker&) = delete;
    FftWorker& operator=(const FftWorker&) = delete;

    // Dispatcher side.
    bool has_free_slot() const {
        return produced_.load(std::memory_order_relaxed) - released_.load(std::memory_order_acquire) < kSlots;
    }
    BatchSlot& free_slot() { return slots_[produced_.load(std::memory_order_relaxed) % kSlots]; }
    void mark_produced() { produced_.fetch_add(1, std::memory_order_release); }
    void wake();
    // Wakes the worker only when it sleeps (or is about to) for want of work.
    void wake_if_idle() {
        if (idle_.load(std::memory_order_seq_cst) != 0) wake();
    }

    // Consumer A side.
    bool has_finished_batch() const {
        return done_.load(std::memory_order_acquire) > released_.load(std::memory_order_relaxed);
    }
    const BatchSlot& finished_slot() const { return slots_[released_.load(std::memory_order_relaxed) % kSlots]; }
    void release_slot() { released_.fetch_add(1, std::memory_order_release); }

    // The worker thread: transforms produced batches until `stopping`,
    // bumping `consumer_a_word` after each (and helps with the hits).
    void run(const std::atomic<uint32_t>& stopping, std::atomic<uint32_t>& consumer_a_word);

private:
    static constexpr float kPowerFloor = 1e-30f;

    void transform(BatchSlot& slot);
    void reduce_row(BatchSlot& slot, uint32_t m, const float* spectrum);
    // Where frame m's spectrum is made: scratch_, or with none its place in the slot.
    float* spectrum_out(BatchSlot& slot, uint32_t m) const;
    // The frame's spectrum, made in scratch_, into its place in the slot.
    void hand_over(BatchSlot& slot, uint32_t m) const;
    void help_with_hits() {
        if (hits_ != nullptr) hits_->help(index_);
    }
    bool hits_waiting() const { return hits_ != nullptr && hits_->waiting_for(index_); }
    // Another batch is produced beyond the one being transformed. Then the
    // worker leaves its range of the hits to consumer A (whose cells stay in
    // its own cache) instead of stretching the transforms that bound the
    // chain; a worker that waits for consumer A to free its slots helps.
    bool has_batch_waiting() const {
        return produced_.load(std::memory_order_relaxed) > done_.load(std::memory_order_relaxed) + 1;
    }
    void transform_raw(BatchSlot& slot);
    void transform_zoomed(BatchSlot& slot);
    template <typename Transform>
    void run_stage(Transform&& transform, FrameInfo& info, float* out);

    const ChainGeometry geometry_;
    SplitHits* const hits_;
    const std::atomic<uint32_t>& fold_mode_;
    const uint32_t index_;
    PowerStage stage_;
    FrameRow frame_row_;
    std::unique_ptr<float[]> scratch_;  // the spectrum being made (fft_size floats), up to 8192 bins
    BatchSlot slots_[kSlots];
    bool reported_transform_failure_ = false;  // worker thread only

    alignas(64) std::atomic<uint64_t> produced_{0};
    std::atomic<uint32_t> word_{0};
    std::atomic<uint32_t> idle_{0};  // set while the worker has no batch (see run)
    alignas(64) std::atomic<uint64_t> done_{0};
    alignas(64) std::atomic<uint64_t> released_{0};
};

}  // namespace lmx
