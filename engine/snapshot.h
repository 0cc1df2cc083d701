// I/Q snapshots: the host asks for the next n samples of the stream; the
// dispatcher collects them from the batches it cuts and publishes them in
// the mapping's I/Q slot with the host's request number.
//
// The request crosses from the host to the dispatcher under a small lock,
// recognised by a generation number so that the dispatcher locks only when
// a new request came. A newer request replaces one still being collected.
// One Snapshots lives on each chain: a new chain starts with no request.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/chain_geometry.h"
#include "engine/gap_list.h"

namespace lmx {

class ShmPublisher;
struct StreamState;

// One batch as the snapshot step sees it: stream positions [first, end)
// (end = first + frames * hop bytes) whose bytes start at `bytes`.
struct SnapshotBatch {
    const int8_t* bytes = nullptr;
    uint64_t first = 0;
    uint64_t end = 0;
    const GapList* gaps = nullptr;  // the dispatcher's gap list for this batch
    uint32_t sticky_flags = 0;
};

class Snapshots {
public:
    static constexpr uint32_t kMaxSamples = 1048576;

    // Throws std::bad_alloc (the collection buffer holds kMaxSamples samples).
    Snapshots(ShmPublisher* publisher, const StreamState* stream, const ChainGeometry& geometry);

    // Host side, under the engine lock: the next n_samples from stream
    // position `position`, answered with `number` (>= 1).
    void request(uint64_t position, uint32_t n_samples, uint32_t number);

    // Dispatcher side: takes the newest request when one came since the last
    // look, dropping a collection under way.
    void refresh();
    bool serving() const { return serving_.number != 0; }
    // Collects this batch's part of the request; publishes once complete.
    void step(const SnapshotBatch& batch);

private:
    struct Request {
        uint64_t generation = 0;
        uint64_t position = 0;
        uint32_t n_samples = 0;
        uint32_t number = 0;  // 0: nothing to serve
    };

    void collect(const SnapshotBatch& batch);
    void flag_gaps(const SnapshotBatch& batch);
    void publish();

    ShmPublisher* publisher_;
    const StreamState* stream_;
    double center_hz_;
    double sample_rate_hz_;

    // Host side.
    std::mutex lock_;
    alignas(64) std::atomic<uint64_t> generation_{0};
    Request posted_;

    // Dispatcher side.
    alignas(64) Request serving_;
    uint64_t seen_generation_ = 0;
    bool started_ = false;
    uint64_t start_ = 0;        // stream position of the first sample
    uint64_t first_ticks_ = 0;  // its time
    uint32_t collected_ = 0;
    uint32_t flags_ = 0;
    std::unique_ptr<int8_t[]> samples_;
};

}  // namespace lmx
