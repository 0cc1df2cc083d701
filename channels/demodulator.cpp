/*
 * Runs a DemodChain on a thread of its own, fed through a queue. set_listen stores a checked
 * record under the lock and bumps a generation, which the thread compares before each entry to
 * update or drop its chain. receive copies channel output into the queue without waiting, and
 * process turns each entry into audio that goes to the rings. Every change that the thread must
 * notice is followed by a bump of wake_.
 */
#include "channels/demodulator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "api/call_frame.h"
#include "channels/listen_check.h"
#include "platform/platform.h"

namespace lmx {

namespace {
constexpr uint32_t kMaxRateLog2 = 12;
}

Demodulator::Demodulator(ShmPublisher& publisher)
    : publisher_(publisher),
      rings_(publisher),
      mpx_ring_(publisher, ListenCdWriter::kMpx),
      rds_ring_(publisher, ListenCdWriter::kRds),
      requested_(listen_off_record()),
      effective_(listen_off_record()),
      record_(listen_off_record()) {}

int32_t Demodulator::set_listen(const lmx_listen& listen) {
    if (const char* message = listen_check(listen)) return set_last_error(LMX_ERR_INVALID, message);
    // The queue is made on first need and then kept until stop, even when listening is turned off.
    // It is published before listening_ is set.
    if (listen.mode != LMX_LISTEN_OFF && running_ && queue_owner_ == nullptr) {
        try {
            queue_owner_ = std::make_unique<DemodQueue>();
        } catch (const std::bad_alloc&) {
            return set_last_error(LMX_ERR_NOMEM, "set_listen: out of memory for the demodulator's queue");
        }
        queue_.store(queue_owner_.get(), std::memory_order_release);
    }
    requested_ = listen.mode == LMX_LISTEN_OFF ? listen_off_record() : listen;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Counting changes lets the thread notice a mode that was switched away and back between
        // two of its looks.
        if (effective_.mode != requested_.mode) ++mode_changes_;
        effective_ = requested_;
        generation_.fetch_add(1, std::memory_order_release);
    }
    listening_.store(requested_.mode != LMX_LISTEN_OFF, std::memory_order_release);
    platform::bump_and_wake(wake_);
    return LMX_OK;
}

void Demodulator::start(double stream_rate_hz, int64_t ticks_per_second) {
    // With the old thread joined, the fields below can be set without a lock; the new thread is
    // created after them.
    stop();
    stream_rate_hz_ = stream_rate_hz;
    ticks_per_second_ = ticks_per_second;
    timing_.stream_rate_hz = stream_rate_hz;
    timing_.ticks_per_second = ticks_per_second;
    restart_ = true;
    tried_ = false;
    seen_generation_ = 0;  // the thread reloads the record
    if (listening_.load(std::memory_order_relaxed)) {
        queue_owner_ = std::make_unique<DemodQueue>();
        queue_.store(queue_owner_.get(), std::memory_order_release);
    }
    stopping_.store(false, std::memory_order_release);
    running_ = true;
    thread_ = std::thread([this] {
        platform::name_this_thread("lmx-listen");
        run();
    });
}

void Demodulator::ask_stop() {
    if (!running_) return;
    stopping_.store(true, std::memory_order_release);
    platform::bump_and_wake(wake_);
}

void Demodulator::stop() {
    if (!running_) return;
    ask_stop();
    // The thread uses queue and chain until run returns, so both are released only after the join.
    if (thread_.joinable()) thread_.join();
    queue_.store(nullptr, std::memory_order_release);
    queue_owner_.reset();
    if (chain_) drop_chain(false);
    running_ = false;
}

void Demodulator::receive(const ChannelOutput& output) {
    DemodQueue* queue = queue_.load(std::memory_order_acquire);
    if (!listening_.load(std::memory_order_acquire) || queue == nullptr || output.count > DemodEntry::kMaxSamples ||
        queue->full()) {
        // Remembers the loss, so that the next entry accepted carries a gap and the chain restarts
        // there instead of joining unrelated samples.
        dropped_ = true;
        return;
    }
    DemodEntry& entry = queue->entry_to_write();
    entry.n = output.count;
    entry.channel_rate_hz = output.channel_rate_hz;
    entry.first_stream_sample = output.stream_index;
    entry.ticks = output.ticks;
    entry.gap = output.gap || dropped_;
    entry.centre_hz = output.centre_hz;
    entry.tag = output.tag;
    std::memcpy(entry.samples, output.samples, 2 * std::size_t{output.count} * sizeof(float));
    dropped_ = false;
    queue->commit_write();
    platform::bump_and_wake(wake_);
}

void Demodulator::run() {
    for (;;) {
        // Read before the checks below, so a bump that comes after them leaves the word different
        // from seen and the wait does not sleep through it.
        const uint32_t seen = wake_.load(std::memory_order_acquire);
        if (stopping_.load(std::memory_order_acquire)) return;
        take_settings();
        DemodQueue* queue = queue_.load(std::memory_order_acquire);
        const DemodEntry* entry = queue != nullptr ? queue->entry_to_read() : nullptr;
        if (entry == nullptr) {
            platform::wait_on_word(wake_, seen, platform::kWaitForever);
            continue;
        }
        if (record_.mode != LMX_LISTEN_OFF) process(*entry);
        // The slot is given back only after process, which reads the samples in place. Entries are
        // also consumed while listening is off, so the queue drains.
        queue->commit_read();
    }
}

void Demodulator::drop_chain(bool mode_changed) {
    // A gain found in one mode means nothing in another, so a mode change goes back to 1.0.
    // Callers make sure that chain_ exists.
    carried_gain_ = mode_changed ? 1.0 : chain_->gain();
    chain_.reset();
}

void Demodulator::take_settings() {
    if (generation_.load(std::memory_order_acquire) == seen_generation_) return;
    lmx_listen next;
    uint64_t changes = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        next = effective_;
        changes = mode_changes_;
        // Read under the lock that set_listen holds while bumping it, so the generation matches
        // the record just copied.
        seen_generation_ = generation_.load(std::memory_order_relaxed);
    }
    const bool mode_changed = changes != seen_mode_changes_ || next.mode != record_.mode;
    seen_mode_changes_ = changes;
    if (chain_) {
        // Filter width and BFO offset are fixed in the chain's taps and oscillator step, so
        // changing them needs a new chain; the rest is applied in place.
        if (mode_changed || next.filter_hz != record_.filter_hz || next.bfo_hz != record_.bfo_hz ||
            next.mode == LMX_LISTEN_OFF) {
            drop_chain(mode_changed);
            restart_ = true;
            tried_ = false;
        } else {
            chain_->update(next);
        }
    } else {
        restart_ = true;
        tried_ = false;
        if (mode_changed) carried_gain_ = 1.0;
    }
    record_ = next;
}

bool Demodulator::ensure_chain(double channel_rate_hz, uint32_t k) {
    if (chain_ && chain_->rate_log2() == k) return true;
    if (chain_) drop_chain(false);
    // A refused rate is not checked again for each entry, only after new settings, a restart or a
    // different rate.
    if (tried_ && tried_rate_ == channel_rate_hz) return false;
    tried_ = true;
    tried_rate_ = channel_rate_hz;
    char message[200];
    if (k > kMaxRateLog2 || listen_rate_refused(record_, channel_rate_hz, message, sizeof message)) return false;
    try {
        chain_ = std::make_unique<DemodChain>(record_, stream_rate_hz_, k);
    } catch (const std::bad_alloc&) {
        tried_ = false;  // the next entry tries again
        return false;
    }
    // Held gain has to survive a rebuild; the other AGC settings start from the new chain's own
    // state.
    if (record_.agc == LMX_AGC_HOLD) chain_->set_gain(carried_gain_);
    restart_ = true;
    tried_ = false;
    return true;
}

void Demodulator::process(const DemodEntry& entry) {
    const double octaves = std::log2(stream_rate_hz_ / entry.channel_rate_hz);
    // Rounding absorbs small errors in the reported rate: 2400000 / 300000 is 8, so k = 3, and
    // stream sample 8000 becomes channel index 1000.
    const auto k = static_cast<uint32_t>(std::max<long long>(0, std::llround(octaves)));
    if (!ensure_chain(entry.channel_rate_hz, k)) return;
    const uint64_t index = entry.first_stream_sample >> k;
    if (restart_ || entry.gap || index != next_index_) {
        // The AGC keeps its state over a gap, while filters and trackers start afresh at this
        // index. The rings are marked before anything new is published.
        chain_->reset(index, false);
        timing_.chain_start_sample = entry.first_stream_sample;
        timing_.chain_start_ticks = entry.ticks;
        rings_.mark_gap();
        mpx_ring_.mark_gap();
        rds_ring_.mark_gap();
        restart_ = false;
    }
    next_index_ = index + entry.n;
    // An entry may hold 1040 samples but a run takes 1024, so a full one is split into 1024 and
    // 16. Each piece is published at once because the next run overwrites the audio.
    for (uint32_t at = 0; at < entry.n;) {
        const auto n = static_cast<uint32_t>(std::min<std::size_t>(entry.n - at, DemodChain::kMaxPiece));
        chain_->run(entry.samples + 2 * std::size_t{at}, n);
        rings_.publish(*chain_, timing_);
        if (chain_->stereo() != nullptr) {
            mpx_ring_.publish_mpx(*chain_, timing_, {entry.tag, entry.centre_hz});
            rds_ring_.publish_rds(*chain_, timing_, {entry.tag, entry.centre_hz});
        }
        at += n;
    }
}

}  // namespace lmx
