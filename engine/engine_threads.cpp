/*
 * Launches the threads that serve a real-time or swept stream and takes them down again. Both
 * start functions first call stop(), then clear the shared stopping flag and launch lambdas that
 * hold the stream and chain by reference, so both objects must outlive the threads. stop() also
 * undoes a launch that threw halfway. A non-null stream_ marks that there may be threads to join.
 */
#include "engine/engine_threads.h"

#include <string>
#include <system_error>

#include "api/fault_table.h"
#include "channels/channel_stages.h"
#include "engine/consumers.h"
#include "engine/dispatcher.h"
#include "engine/sweep_thread.h"
#include "platform/platform.h"

namespace lmx {

bool EngineThreads::start(StreamState& stream, Chain& chain, GapList& saved_gaps, const SampleStages& stages) {
    stop();
    // Set before the first launch: stop() returns at once on a null stream_, so a failure below
    // would otherwise leave started threads unjoined.
    stream_ = &stream;
    chain_ = &chain;
    stream.stopping.store(0, std::memory_order_release);
    try {
        for (uint32_t w = 0; w < chain.worker_count(); ++w) {
            FftWorker& worker = chain.worker(w);
            workers_.emplace_back([&stream, &worker, w] {
                platform::name_this_thread(("lmx-fft-" + std::to_string(w)).c_str());
                worker.run(stream.stopping, stream.words.consumer_a);
            });
        }
        if (fault_hit(FaultSite::thread_start))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        consumer_a_ = std::thread([&stream, &chain] {
            platform::name_this_thread("lmx-display");
            ConsumerA(stream, chain).run();
        });
        consumer_b_ = std::thread([&stream, &chain, stages] {
            platform::name_this_thread("lmx-zero-span");
            ConsumerB(stream, chain, stages).run();
        });
        // The demodulator, the channel bank and the gate start their own
        // threads here, before the dispatcher that feeds them.
        if (stream.channels != nullptr) stream.channels->start(chain, stream.ticks_per_second);
        dispatcher_ = std::thread([&stream, &chain, &saved_gaps, stages] {
            platform::name_this_thread("lmx-dispatch");
            Dispatcher(stream, chain, saved_gaps, stages).run();
        });
    } catch (...) {
        stop();
        return false;
    }
    return true;
}

bool EngineThreads::start_sweep(StreamState& stream, SweptChain& chain) {
    stop();
    stream_ = &stream;
    stream.stopping.store(0, std::memory_order_release);
    try {
        if (fault_hit(FaultSite::thread_start))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        sweep_ = std::thread([&stream, &chain] {
            platform::name_this_thread("lmx-sweep");
            SweepThread(stream, chain).run();
        });
    } catch (...) {
        stop();
        return false;
    }
    return true;
}

void EngineThreads::wake_everyone() {
    WakeWords& words = stream_->words;
    for (std::atomic<uint32_t>* word : {&words.data, &words.space, &words.consumer_a, &words.drain, &words.pool}) {
        platform::bump_and_wake(*word);
    }
    // start_sweep() leaves chain_ null, so a swept run has no workers to wake.
    if (chain_ == nullptr) return;
    for (uint32_t w = 0; w < chain_->worker_count(); ++w) chain_->worker(w).wake();
}

void EngineThreads::stop() {
    if (stream_ == nullptr) return;
    // The flag goes up before the words are bumped. An FFT worker reads its word, then the flag:
    // if it just missed the flag, the later bump makes its remembered word value stale and it does
    // not sleep through the stop.
    stream_->stopping.store(1, std::memory_order_release);
    wake_everyone();
    // After a partial start, or in the other kind of run, some of these were never launched, and
    // joining such a thread would throw.
    for (std::thread* t : {&dispatcher_, &consumer_a_, &consumer_b_, &sweep_}) {
        if (t->joinable()) t->join();
    }
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    if (stream_->channels != nullptr) stream_->channels->stop();
    stream_ = nullptr;
    chain_ = nullptr;
}

}  // namespace lmx
