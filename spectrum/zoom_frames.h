// The engine's frame cutter around a ZoomChain: feeds each batch's input
// through the chain, cuts FFT frames from the decimated stream at the frame
// step, stamps them with stream positions, clip counts and flags, and
// restarts the chain wherever the input is not continuous.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "lumetra_dsp.h"
#include "spectrum/correction_record.h"
#include "spectrum/zoom_chain.h"
#include "spectrum/zoom_geometry.h"

namespace lmx {

// What the zoom is given of one dispatcher batch. Positions are stream byte
// positions (2 bytes per sample, `position` even).
struct ZoomBatch {
    const int8_t* bytes = nullptr;  // the batch's input from `position` on
    uint64_t position = 0;
    uint64_t span_bytes = 0;        // the input the batch moves the stream on by
    // One record per frame step of input (the batch's raw frames, each for
    // its first hop samples); null: the neutral record for all of it.
    const CorrectionRecord* corrections = nullptr;
    const uint64_t* gaps = nullptr;  // gap positions in stream order
    uint32_t gap_count = 0;
    uint64_t gap_through = 0;  // all input below it counts as a gap
    uint64_t held_until = 0;   // input below it is skipped
    uint32_t sticky_flags = 0;
};

struct ZoomFrameInfo {
    uint64_t position = 0;  // stream sample index the frame is stamped with
    uint32_t flags = 0;
    uint32_t clipped = 0;  // clipped input samples of the frame's step
    uint32_t peak = 0;     // largest |I| or |Q| among them
};

// Where zoom_frames_run puts its frames: room frames of fft_size complex
// samples each, and their records.
struct ZoomFrameSlots {
    std::complex<float>* samples = nullptr;
    ZoomFrameInfo* info = nullptr;
    uint32_t room = 0;
};

class ZoomFrames {
public:
    // `config` valid with zoom_log2 >= 1; hop = the frame step in decimated
    // samples; most_frames = the most frames one batch can take. Throws
    // std::bad_alloc.
    ZoomFrames(const lmx_config& config, uint32_t hop, uint32_t most_frames);

    const ZoomGeometry& geometry() const { return geometry_; }
    const ZoomChain& chain() const { return chain_; }
    uint32_t fft_size() const { return fft_size_; }
    uint32_t hop() const { return hop_; }
    uint64_t input_hop() const { return input_hop_; }

    // Feeds the batch, places the frames it completes (at most slots.room)
    // and returns their count. No allocation.
    uint32_t zoom_frames_run(const ZoomBatch& batch, const ZoomFrameSlots& slots);

    // Clears the chain and every position; the next frame carries LMX_FLAG_GAP.
    void zoom_frames_reset();

private:
    struct Placement {
        const ZoomFrameSlots& slots;
        uint32_t sticky_flags;
        uint32_t placed;
    };
    struct FrameCounters {
        uint32_t clipped = 0;
        uint32_t peak = 0;
    };

    void restart(Placement& out);
    void feed(const ZoomBatch& batch, uint64_t from, uint64_t to, Placement& out);
    uint64_t same_correction_run(const ZoomBatch& batch, uint64_t offset, uint64_t most) const;
    void meter(const int8_t* bytes, uint64_t chain_position, uint64_t n);
    void append(const std::complex<float>* values, uint32_t n, uint64_t first_index);
    void emit(Placement& out);
    void place(uint64_t start, Placement& out);
    void drop_pending_frame();
    void discard_below(uint64_t index);
    uint64_t next_frame_start() const { return delay_out_ + uint64_t{hop_} * frames_cut_; }
    FrameCounters& counters_of(uint64_t frame) { return counters_[frame % counters_.size()]; }
    void remove_tone(std::complex<float>* frame, uint64_t start) const;

    ZoomGeometry geometry_;
    uint32_t fft_size_;
    uint32_t hop_;
    uint32_t zoom_log2_;
    uint64_t input_hop_;      // hop << zoom_log2
    uint64_t origin_;         // delay_out << zoom_log2, in input samples
    uint64_t delay_out_;
    bool remove_tone_;        // LMX_DC_FRAME with the tuner's DC inside the zoomed band
    uint64_t output_step_;    // NCO step per decimated sample (step << zoom_log2, wrapping)
    ZoomChain chain_;
    std::vector<std::complex<double>> tone_steps_;  // e^(+j b theta), b < kToneAnchor

    std::vector<std::complex<float>> assembly_;
    uint64_t assembly_start_ = 0;  // decimated index of assembly_[0]
    uint32_t assembly_fill_ = 0;
    uint64_t frames_cut_ = 0;
    uint64_t base_ = 0;  // stream sample index of the chain's input 0
    bool restarted_ = true;
    std::vector<FrameCounters> counters_;
    bool has_previous_ = false;
    uint64_t expected_next_ = 0;  // stream sample index where the last batch ended
};

}  // namespace lmx
