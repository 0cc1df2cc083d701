// The listen stage: turns channel 0 of the bank into 48 kHz audio in listen
// rings A and B. Host settings (under the engine lock) reach the thread
// through the demodulator mutex and a generation counter; channel 0's bank
// thread hands its outputs to receive(), which queues them (or drops them,
// marking the next queued entry as following a gap); the demodulator thread
// builds a DemodChain for the record and channel 0's rate, restarts it at
// gaps and discontinuities (keeping the AGC) and publishes its audio.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "channels/channel_bank.h"
#include "channels/demod_chain.h"
#include "channels/demod_queue.h"
#include "channels/listen_cd_writer.h"
#include "channels/listen_ring_writer.h"
#include "lumetra_dsp.h"
#include "shm/shm_publisher.h"

namespace lmx {

class Demodulator {
public:
    explicit Demodulator(ShmPublisher& publisher);
    ~Demodulator() { stop(); }
    Demodulator(const Demodulator&) = delete;
    Demodulator& operator=(const Demodulator&) = delete;

    // ---- under the engine lock ----
    // lmx_engine_set_listen: validation (-2), the queue (-4), then the record
    // goes to the thread.
    int32_t set_listen(const lmx_listen& listen);
    // At a stream start: the stream's rate; the chain is dropped (keeping its
    // gain) and rebuilt at the next entry. Throws std::bad_alloc and
    // std::system_error; stop() undoes it.
    void start(double stream_rate_hz, int64_t ticks_per_second);
    // Tells the thread to end without waiting for it (the queue stays, so
    // the bank may still deliver into it); stop() then joins it.
    void ask_stop();
    // Joins the thread and frees the queue; nothing when not running.
    void stop();

    // ---- channel 0's bank thread ----
    void receive(const ChannelOutput& output);

private:
    void run();
    void take_settings();
    void drop_chain(bool mode_changed);
    void process(const DemodEntry& entry);
    bool ensure_chain(double channel_rate_hz, uint32_t k);

    ShmPublisher& publisher_;
    ListenRingWriter rings_;
    ListenCdWriter mpx_ring_, rds_ring_;
    lmx_listen requested_;
    std::atomic<bool> listening_{false};
    bool running_ = false;

    std::mutex lock_;  // guards effective_ and mode_changes_
    lmx_listen effective_;
    uint64_t mode_changes_ = 0;
    std::atomic<uint64_t> generation_{1};

    std::unique_ptr<DemodQueue> queue_owner_;
    std::atomic<DemodQueue*> queue_{nullptr};
    bool dropped_ = false;  // receive(): an entry was dropped since the last queued one

    alignas(64) std::atomic<uint32_t> wake_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    double stream_rate_hz_ = 0.0;
    int64_t ticks_per_second_ = 1;

    // The thread's own state.
    lmx_listen record_;
    uint64_t seen_generation_ = 0;
    uint64_t seen_mode_changes_ = 0;
    std::unique_ptr<DemodChain> chain_;
    double carried_gain_ = 1.0;
    bool restart_ = true;
    bool tried_ = false;
    double tried_rate_ = 0.0;
    AudioTiming timing_;
    uint64_t next_index_ = 0;
};

}  // namespace lmx
