// The dispatcher thread of a real-time chain: cuts the ring into overlapping
// frames, gathers them into batches for the FFT workers in turn, flags each
// frame from the gap marks, and hands the same raw input to the stages that
// want it (consumer B's zero span today).
#pragma once

#include <cstdint>

#include "engine/chain.h"
#include "engine/gap_list.h"
#include "engine/stream_state.h"
#include "engine/sample_stages.h"

namespace lmx {

class Dispatcher {
public:
    // `saved_gaps` is the engine's copy of the gap list: read at the start,
    // written back when the thread leaves.
    Dispatcher(StreamState& stream, Chain& chain, GapList& saved_gaps, const SampleStages& stages);

    // The thread body: rounds until stopping is set.
    void run();

private:
    // Honours lmx_test_pause_consumers; true while paused.
    bool paused(uint32_t data_seen);
    // Input below held-until is discarded, with the gap marks inside it.
    void discard_held(uint32_t data_seen, uint64_t read, uint64_t held_until, uint64_t unconsumed);
    // Cuts, flags and hands out one batch at `read`.
    void dispatch_batch(FftWorker& worker, uint64_t read, uint64_t unconsumed);
    void refresh_zero_span();
    void flag_frames(BatchSlot& slot, uint64_t read);
    void hand_to_zero_span(const BatchSlot& slot, uint64_t read, uint64_t end);
    // Fault site 3: waits until consumer A has aggregated and published the
    // batch just produced.
    void wait_until_published(uint64_t frames);

    StreamState& stream_;
    Chain& chain_;
    const ChainGeometry& geometry_;
    GapList& saved_gaps_;
    ZeroSpanSettings& zero_span_;
    Triggers& triggers_;

    GapList gaps_;
    uint64_t batches_ = 0;  // batch h goes to worker h mod fft_threads
    uint64_t zs_generation_ = 0;
    lmx_zero_span zs_record_{};
    bool zs_new_settings_ = false;
};

}  // namespace lmx
