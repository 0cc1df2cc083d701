// Starting and stopping the threads of a real-time chain, always under the
// engine lock: the FFT workers, consumer A, consumer B and the dispatcher,
// started in that order and joined dispatcher first.
#pragma once

#include <thread>
#include <vector>

#include "engine/chain.h"
#include "engine/swept_chain.h"
#include "engine/gap_list.h"
#include "engine/stream_state.h"
#include "engine/sample_stages.h"

namespace lmx {

class EngineThreads {
public:
    EngineThreads() = default;
    EngineThreads(const EngineThreads&) = delete;
    EngineThreads& operator=(const EngineThreads&) = delete;
    ~EngineThreads() { stop(); }

    // False when a thread could not be started (or fault site 0 fired after
    // the workers); whatever was started has been stopped again.
    bool start(StreamState& stream, Chain& chain, GapList& saved_gaps, const SampleStages& stages);
    // A swept chain's one thread, the sweep thread (fault site 0 before it).
    bool start_sweep(StreamState& stream, SweptChain& chain);

    // Sets stopping, wakes every word a thread may sleep on and joins them.
    // Does nothing when no thread runs.
    void stop();

    bool running() const { return stream_ != nullptr; }

private:
    void wake_everyone();

    StreamState* stream_ = nullptr;
    Chain* chain_ = nullptr;
    std::vector<std::thread> workers_;
    std::thread consumer_a_;
    std::thread consumer_b_;
    std::thread dispatcher_;
    std::thread sweep_;
};

}  // namespace lmx
