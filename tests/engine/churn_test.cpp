// Churn: host threads call every control export in random order, with valid
// and invalid records, while one producer feeds through both the blocking feed
// and the receive callback and two readers copy slots out of the mapping the
// way a user interface does, one on a thread of the test and one in a process
// of its own (POSIX). Nothing may deadlock or crash, every call ends with a
// code its row allows, every byte fed shows in the statistics, no copy a
// reader accepts is torn, and the engine streams normally at the end.
//
// Recordings and saves go to files that are removed as soon as the call
// returns: the writer keeps writing into the open file, and its space goes
// when the writer closes it, so a long run fills no disk.
//
// The producer's stream is a 16-bit LFSR, one state per I/Q pair, so any run
// of pairs can be checked on its own: a whole I/Q snapshot without a gap must
// follow the recurrence from its first pair to its last.
//
// LMX_CHURN_SECONDS sets the length (scripts/churn runs it for minutes); the
// figures are printed at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lumetra_dsp.h"
#include "lumetra_shm.h"
#include "tests/engine/config_fixture.h"
#include "tests/engine/configured_engine.h"
#include "tests/engine/engine_fixture.h"
#include "tests/shm/shm_test_support.h"
#include "tests/sweep/sweep_test_support.h"
#include "tests/timedomain/zero_span_test_support.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using Random = std::mt19937_64;
using lmx_test::stats_of;

// ---- the producer's self-checking stream ----

uint16_t lfsr_next(uint16_t s) { return static_cast<uint16_t>((s >> 1) ^ ((s & 1u) ? 0xB400u : 0u)); }

uint16_t pair_state(const int8_t* pair) {
    return static_cast<uint16_t>(static_cast<uint8_t>(pair[0]) | (static_cast<uint8_t>(pair[1]) << 8));
}

// n bytes (even) of the stream from state s on.
void fill_stream(uint16_t s, std::vector<int8_t>& out, uint32_t n) {
    out.resize(n);
    for (uint32_t k = 0; k < n; k += 2, s = lfsr_next(s)) {
        out[k] = static_cast<int8_t>(s & 0xFFu);
        out[k + 1] = static_cast<int8_t>(s >> 8);
    }
}

// The state after the first `stored` bytes of `bytes` (filled by fill_stream).
uint16_t state_after(const std::vector<int8_t>& bytes, uint16_t s, uint64_t stored) {
    if (stored == 0) return s;
    return lfsr_next(pair_state(&bytes[stored - 2]));
}

// Index of the first pair that does not follow its predecessor, or n_pairs.
uint32_t first_break(const int8_t* pairs, uint32_t n_pairs) {
    for (uint32_t k = 1; k < n_pairs; ++k) {
        if (pair_state(pairs + 2 * k) != lfsr_next(pair_state(pairs + 2 * (k - 1)))) return k;
    }
    return n_pairs;
}

// ---- the control calls ----

constexpr uint32_t kDisplayPoints[] = {256, 512, 1024};
constexpr uint32_t kSweptDisplayPoints = 64;  // lmx_test::TestPlan's

lmx_config random_config(Random& random) {
    lmx_config c = lmx_test::fast_config();
    c.display_points = kDisplayPoints[random() % 3];
    c.fft_threads = 1 + static_cast<uint32_t>(random() % 4);
    c.persist_range_db = 40.0f + static_cast<float>(random() % 60);
    return c;
}

lmx_traces random_traces(Random& random) {
    lmx_traces t{};
    t.struct_size = sizeof t;
    t.traces_id = static_cast<uint32_t>(random());
    t.avg_type = LMX_AVG_POWER;
    for (lmx_trace_entry& e : t.traces) e = lmx_trace_entry{LMX_TRACE_OFF, LMX_DET_PEAK, 10, 0};
    const uint32_t modes[] = {LMX_TRACE_WRITE, LMX_TRACE_MAX_HOLD, LMX_TRACE_MIN_HOLD, LMX_TRACE_AVERAGE};
    t.traces[0].mode = modes[random() % 4];
    t.traces[1].mode = modes[random() % 4];
    return t;
}

lmx_display random_display(Random& random) {
    lmx_display d{};
    d.struct_size = sizeof d;
    d.persist_top_dbfs = 0.0f;
    d.persist_range_db = 50.0f + static_cast<float>(random() % 50);
    d.persist_decay_s = 0.5f;
    d.spectro_row_s = 0.05;
    d.tag = random();
    return d;
}

lmx_trigger level_trigger(Random& random) {
    lmx_trigger t{};
    t.struct_size = sizeof t;
    t.mode = static_cast<uint32_t>(random() % 2) * LMX_TRIG_LEVEL;
    t.arm_id = static_cast<uint32_t>(random());
    t.level_dbfs = -20.0f - static_cast<float>(random() % 40);
    t.window_s = 0.1f;
    return t;
}

lmx_channel random_channel(Random& random) {
    const double offsets[] = {-200e3, 0.0, 300e3};
    return lmx_channel{sizeof(lmx_channel), static_cast<uint32_t>(random() % 2), offsets[random() % 3], 50e3, 4, 0};
}

lmx_listen random_listen(Random& random) {
    const uint32_t modes[] = {LMX_LISTEN_OFF, LMX_LISTEN_AM, LMX_LISTEN_FM, LMX_LISTEN_USB};
    return lmx_listen{sizeof(lmx_listen), modes[random() % 4], 10e3, 0.0, LMX_AGC_FAST, 0, 0, 0};
}

lmx_gate random_gate(Random& random) {
    lmx_gate g{};
    g.struct_size = sizeof g;
    g.on = static_cast<uint32_t>(random() % 2);
    g.delay_s = 1e-4 * static_cast<double>(random() % 10);
    g.length_s = 1e-3;
    g.avg_count = 10;
    g.window = LMX_WIN_HANN;
    return g;
}

// Unique paths for recordings and saves, in a folder of this process.
class ChurnFiles {
public:
    static ChurnFiles& instance() {
        static ChurnFiles files;
        return files;
    }
    ~ChurnFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Runs `start` with a new path, then removes the file it may have made.
    int32_t with_new_path(const std::function<int32_t(const char*)>& start) {
        const std::string path = (folder_ / ("f" + std::to_string(count_.fetch_add(1)) + ".iq")).string();
        const int32_t code = start(path.c_str());
        std::error_code ignored;  // Windows keeps a file that is open; the folder goes at the end
        std::filesystem::remove(path, ignored);
        return code;
    }

private:
    ChurnFiles() : folder_(std::filesystem::temp_directory_path() /
                           ("lmx_churn_" + std::to_string(lmx::platform::current_process_id()))) {
        std::filesystem::create_directories(folder_);
    }

    std::filesystem::path folder_;
    std::atomic<uint64_t> count_{0};
};

struct ChurnCall {
    const char* name;
    std::function<int32_t(lmx_engine*, Random&)> call;
    std::vector<int32_t> allowed;
    // The call starts a reader of a ring behind its writer (the recorder's
    // writer, the gate): such a reader copies what the writer may be
    // overwriting and then discards the copy, a race on purpose that the
    // thread sanitizer reports. Such rows run outside TSan builds only.
    bool reads_behind = false;
};

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// Every control export the engine has, valid and invalid. An export that
// lands becomes one or two rows here.
const std::vector<ChurnCall>& churn_calls() {
    static const std::vector<ChurnCall> calls = {
        {"configure", [](lmx_engine* e, Random& r) {
             const lmx_config c = random_config(r);
             return lmx_engine_configure(e, &c, r());
         }, {LMX_OK}},
        {"configure, bad field", [](lmx_engine* e, Random& r) {
             lmx_config c = random_config(r);
             c.overlap_percent = 91;
             return lmx_engine_configure(e, &c, r());
         }, {LMX_ERR_INVALID}},
        {"configure, no record", [](lmx_engine* e, Random&) { return lmx_engine_configure(e, nullptr, 0); },
         {LMX_ERR_NULL}},
        {"configure sweep, empty record", [](lmx_engine* e, Random&) {
             const lmx_sweep s{};
             return lmx_engine_configure_sweep(e, &s, 0);
         }, {LMX_ERR_INVALID, LMX_ERR_UNAVAILABLE}},
        {"start", [](lmx_engine* e, Random&) { return lmx_engine_start(e); }, {LMX_OK, LMX_ERR_STATE}},
        {"stop", [](lmx_engine* e, Random&) { return lmx_engine_stop(e); }, {LMX_OK}},
        {"settle", [](lmx_engine* e, Random& r) { return lmx_engine_settle(e, r() % 65536); },
         {LMX_OK, LMX_ERR_STATE}},
        {"settle, hold", [](lmx_engine* e, Random&) {
             return lmx_engine_settle(e, std::numeric_limits<uint64_t>::max());
         }, {LMX_OK, LMX_ERR_STATE}},
        {"set_flags", [](lmx_engine* e, Random& r) { return lmx_engine_set_flags(e, (r() % 2) * 4u); }, {LMX_OK}},
        {"set_flags, not sticky", [](lmx_engine* e, Random&) { return lmx_engine_set_flags(e, 5); },
         {LMX_ERR_INVALID}},
        {"set_traces", [](lmx_engine* e, Random& r) {
             const lmx_traces t = random_traces(r);
             return lmx_engine_set_traces(e, &t);
         }, {LMX_OK}},
        {"set_traces, wrong size", [](lmx_engine* e, Random& r) {
             lmx_traces t = random_traces(r);
             t.struct_size = 119;
             return lmx_engine_set_traces(e, &t);
         }, {LMX_ERR_INVALID}},
        {"set_display", [](lmx_engine* e, Random& r) {
             const lmx_display d = random_display(r);
             return lmx_engine_set_display(e, &d);
         }, {LMX_OK}},
        {"set_display, zero range", [](lmx_engine* e, Random& r) {
             lmx_display d = random_display(r);
             d.persist_range_db = 0.0f;
             return lmx_engine_set_display(e, &d);
         }, {LMX_ERR_INVALID}},
        {"set_zero_span", [](lmx_engine* e, Random& r) {
             lmx_zero_span zs = lmx::testing::zero_span_record(200e3, 10e3, 1e-4, LMX_ZS_PEAK);
             zs.on = static_cast<uint32_t>(r() % 2);
             return lmx_engine_set_zero_span(e, &zs);
         }, {LMX_OK}},
        {"set_zero_span, wrong size", [](lmx_engine* e, Random&) {
             lmx_zero_span zs = lmx::testing::zero_span_record(200e3, 10e3, 1e-4, LMX_ZS_PEAK);
             zs.struct_size = 39;
             return lmx_engine_set_zero_span(e, &zs);
         }, {LMX_ERR_INVALID}},
        {"test pause zero span", [](lmx_engine* e, Random& r) {
             return lmx_test_pause_zero_span(e, static_cast<int32_t>(r() % 2));
         }, {LMX_OK}},
        {"test zero span skips", [](lmx_engine* e, Random&) {
             uint64_t skips = 0;
             return lmx_test_zero_span_skips(e, &skips);
         }, {LMX_OK}},
        {"set_trigger_ex", [](lmx_engine* e, Random& r) {
             const lmx_trigger_ex t = lmx::testing::trigger_record(LMX_TRIG_IF_POWER, -10.0f - static_cast<float>(r() % 40));
             return lmx_engine_set_trigger_ex(e, &t);
         }, {LMX_OK, LMX_ERR_STATE}},
        {"set_trigger_ex, wrong size", [](lmx_engine* e, Random&) {
             lmx_trigger_ex t = lmx::testing::trigger_record();
             t.struct_size = 95;
             return lmx_engine_set_trigger_ex(e, &t);
         }, {LMX_ERR_INVALID}},
        {"record start, no path", [](lmx_engine* e, Random&) { return lmx_engine_record_start(e, nullptr); },
         {LMX_ERR_NULL}},
        {"record stop", [](lmx_engine* e, Random&) { return lmx_engine_record_stop(e); },
         {LMX_OK, LMX_ERR_UNAVAILABLE}},
        {"record status", [](lmx_engine* e, Random&) {
             lmx_record_status s{};
             s.struct_size = sizeof s;
             return lmx_engine_record_status(e, &s);
         }, {LMX_OK}},
        {"test history cost", [](lmx_engine* e, Random&) {
             uint64_t ticks = 0, bytes = 0;
             return lmx_test_history_cost(e, &ticks, &bytes);
         }, {LMX_OK}},
        {"record start", [](lmx_engine* e, Random&) {
             return ChurnFiles::instance().with_new_path([e](const char* path) { return lmx_engine_record_start(e, path); });
         }, {LMX_OK, LMX_ERR_UNAVAILABLE, LMX_ERR_STATE, LMX_ERR_TIMEOUT}, true},
        {"record each start", [](lmx_engine* e, Random& r) {
             const double pre = 0.01 * static_cast<double>(r() % 10);
             return ChurnFiles::instance().with_new_path(
                 [e, pre](const char* path) { return lmx_engine_record_each_start(e, path, pre, 0.05); });
         }, {LMX_OK, LMX_ERR_UNAVAILABLE, LMX_ERR_STATE, LMX_ERR_TIMEOUT}, true},
        {"record each start, post too long", [](lmx_engine* e, Random&) {
             return lmx_engine_record_each_start(e, "x.iq", 0.1, 11.0);
         }, {LMX_ERR_INVALID}},
        {"save last", [](lmx_engine* e, Random& r) {
             // Now, or a moment a little ahead that the save waits for.
             const int64_t moment = r() % 2 == 0 ? 0 : lmx::platform::perf_counter() + lmx::platform::perf_frequency() / 20;
             const double seconds = r() % 2 == 0 ? 0.05 : 0.5;
             return ChurnFiles::instance().with_new_path(
                 [e, moment, seconds](const char* path) { return lmx_engine_save_last(e, path, seconds, moment); });
         }, {LMX_OK, LMX_ERR_UNAVAILABLE, LMX_ERR_STATE, LMX_ERR_GONE}, true},
        {"save last, bad path", [](lmx_engine* e, Random&) { return lmx_engine_save_last(e, "", 0.1, 0); },
         {LMX_ERR_INVALID}},
        {"record segments", [](lmx_engine* e, Random& r) {
             lmx_segment out[8];
             const int32_t n = lmx_engine_record_segments(e, static_cast<int32_t>(r() % 2), static_cast<uint32_t>(r() % 4), out, 8);
             return n >= 0 ? LMX_OK : n;
         }, {LMX_OK, LMX_ERR_OVERWRITTEN}},
        {"record segments, bad log", [](lmx_engine* e, Random&) {
             lmx_segment out[1];
             return lmx_engine_record_segments(e, 2, 0, out, 1);
         }, {LMX_ERR_INVALID}},
        {"set_history", [](lmx_engine* e, Random& r) { return lmx_engine_set_history(e, 0.5 * static_cast<double>(r() % 3)); },
         {LMX_OK}},
        {"set_history, too long", [](lmx_engine* e, Random&) { return lmx_engine_set_history(e, 61.0); },
         {LMX_ERR_INVALID}},
        {"test history cap", [](lmx_engine* e, Random& r) {
             const uint64_t caps[] = {0, 1, 3u << 20};
             return lmx_test_set_history_cap(e, caps[r() % 3]);
         }, {LMX_OK}},
        {"set_trigger", [](lmx_engine* e, Random& r) {
             const lmx_trigger t = level_trigger(r);
             return lmx_engine_set_trigger(e, &t);
         }, {LMX_OK}},
        {"set_trigger, wrong size", [](lmx_engine* e, Random& r) {
             lmx_trigger t = level_trigger(r);
             t.struct_size = 25;
             return lmx_engine_set_trigger(e, &t);
         }, {LMX_ERR_INVALID}},
        {"set_trigger_mask", [](lmx_engine* e, Random& r) {
             const std::vector<float> levels(kDisplayPoints[r() % 3], -30.0f);
             return lmx_engine_set_trigger_mask(e, levels.data(), static_cast<int32_t>(levels.size()));
         }, {LMX_OK}},
        {"set_trigger_mask, not finite", [](lmx_engine* e, Random&) {
             const float levels[2] = {-30.0f, std::numeric_limits<float>::infinity()};
             return lmx_engine_set_trigger_mask(e, levels, 2);
         }, {LMX_ERR_INVALID}},
        {"set_channel", [](lmx_engine* e, Random& r) {
             const lmx_channel c = random_channel(r);
             return lmx_engine_set_channel(e, static_cast<int32_t>(r() % LMX_MAX_CHANNELS), &c);
         }, {LMX_OK}},
        {"set_channel, bad index", [](lmx_engine* e, Random& r) {
             const lmx_channel c = random_channel(r);
             return lmx_engine_set_channel(e, LMX_MAX_CHANNELS, &c);
         }, {LMX_ERR_INVALID}},
        {"set_listen", [](lmx_engine* e, Random& r) {
             const lmx_listen l = random_listen(r);
             return lmx_engine_set_listen(e, &l);
         }, {LMX_OK}},
        {"set_listen, reserved set", [](lmx_engine* e, Random& r) {
             lmx_listen l = random_listen(r);
             l.mode = LMX_LISTEN_FM;  // an off record is valid whatever else it holds
             l.reserved = 1;
             return lmx_engine_set_listen(e, &l);
         }, {LMX_ERR_INVALID}},
        {"test pause channels", [](lmx_engine* e, Random& r) {
             return lmx_test_pause_channels(e, static_cast<int32_t>(r() % 2));
         }, {LMX_OK}},
        {"configure sweep", [](lmx_engine* e, Random& r) {
             static lmx_test::TestPlan plan;
             static const lmx_sweep sweep = plan.record();  // made once: host threads share it
             return lmx_engine_configure_sweep(e, &sweep, r());
         }, {LMX_OK}},
        {"set_gate", [](lmx_engine* e, Random& r) {
             const lmx_gate g = random_gate(r);
             return lmx_engine_set_gate(e, &g);
         }, {LMX_OK, LMX_ERR_STATE, LMX_ERR_INVALID}, true},
        {"set_gate, wrong size", [](lmx_engine* e, Random& r) {
             lmx_gate g = random_gate(r);
             g.struct_size = 41;
             return lmx_engine_set_gate(e, &g);
         }, {LMX_ERR_INVALID}},
        {"test pause gate", [](lmx_engine* e, Random& r) { return lmx_test_pause_gate(e, static_cast<int32_t>(r() % 2)); },
         {LMX_OK}},
        {"clear_persistence", [](lmx_engine* e, Random&) { return lmx_engine_clear_persistence(e); },
         {LMX_OK, LMX_ERR_STATE}},
        {"snapshot", [](lmx_engine* e, Random& r) {
             return lmx_engine_snapshot(e, 1 + static_cast<uint32_t>(r() % 65536), 1 + static_cast<uint32_t>(r() % 1000));
         }, {LMX_OK, LMX_ERR_UNAVAILABLE}},
        {"snapshot, too long", [](lmx_engine* e, Random&) { return lmx_engine_snapshot(e, 1048577, 1); },
         {LMX_ERR_INVALID}},
        {"stats", [](lmx_engine* e, Random&) {
             lmx_stats s{};
             return lmx_engine_stats(e, &s);
         }, {LMX_OK}},
        {"stats, no output", [](lmx_engine* e, Random&) { return lmx_engine_stats(e, nullptr); }, {LMX_ERR_NULL}},
        {"frontend_state", [](lmx_engine* e, Random&) {
             lmx_frontend_state s{};
             return lmx_engine_frontend_state(e, &s);
         }, {LMX_OK}},
        {"mark_gap", [](lmx_engine* e, Random&) { return lmx_engine_mark_gap(e); }, {LMX_OK, LMX_ERR_STATE}},
        {"drain", [](lmx_engine* e, Random& r) { return lmx_engine_drain(e, static_cast<uint32_t>(r() % 20)); },
         {LMX_OK, LMX_ERR_STATE, LMX_ERR_TIMEOUT}},
        {"pause consumers", [](lmx_engine* e, Random&) { return lmx_test_pause_consumers(e, 1); }, {LMX_OK}},
        {"resume consumers", [](lmx_engine* e, Random&) { return lmx_test_pause_consumers(e, 0); }, {LMX_OK}},
    };
    return calls;
}

// The rows this build runs.
const std::vector<ChurnCall>& churn_calls_here() {
    static const std::vector<ChurnCall> calls = [] {
        std::vector<ChurnCall> kept;
        for (const ChurnCall& c : churn_calls()) {
            if (!(kThreadSanitizer && c.reads_behind)) kept.push_back(c);
        }
        return kept;
    }();
    return calls;
}

// ---- the threads ----

// A failure seen on a worker thread, reported by the main thread.
class Failures {
public:
    void add(const std::string& what) {
        std::lock_guard<std::mutex> hold(lock_);
        if (list_.size() < 20) list_.push_back(what);
        ++count_;
    }
    void report() {
        std::lock_guard<std::mutex> hold(lock_);
        for (const std::string& what : list_) ADD_FAILURE() << what;
        EXPECT_EQ(count_, 0u) << "failures in all (the first 20 are listed)";
    }
    uint64_t count() {
        std::lock_guard<std::mutex> hold(lock_);
        return count_;
    }
    // The count, then the listed failures, a line each.
    std::string text() {
        std::lock_guard<std::mutex> hold(lock_);
        std::string out = std::to_string(count_) + "\n";
        for (const std::string& what : list_) out += what + "\n";
        return out;
    }

private:
    std::mutex lock_;
    std::vector<std::string> list_;
    uint64_t count_ = 0;
};

// One producer at a time: feeds and transfers alternate on this thread. Every
// call's effect on the counters is checked against its result: the producer
// is the only writer of bytes_fed, transfers and dropped_transfers.
class Producer {
public:
    Producer(lmx_engine* engine, Failures& failures) : engine_(engine), failures_(failures) {}

    // One feed or one transfer of an even, random length.
    void step(Random& random) {
        const auto n = static_cast<uint32_t>(2 + 2 * (random() % 65536));
        fill_stream(state_, bytes_, n);
        const lmx_stats before = stats_of(engine_);
        const bool use_feed = random() % 2 == 0;
        const int32_t code = use_feed ? lmx_engine_feed(engine_, bytes_.data(), n) : transfer(n);
        const lmx_stats after = stats_of(engine_);
        const uint64_t counted = after.bytes_fed - before.bytes_fed;
        uint64_t stored = 0;
        if (use_feed) {
            stored = counted;
            const bool fits = code == LMX_OK ? counted == n : code == LMX_ERR_STATE && counted <= n && counted % 2 == 0;
            if (!fits) fail("feed", n, code, counted);
            ++(code == LMX_OK ? feeds_ : refused_);
        } else {
            const uint64_t dropped = after.dropped_transfers - before.dropped_transfers;
            const uint64_t transfers = after.transfers - before.transfers;
            const bool fits = code == LMX_OK ? counted == n && transfers == 1 && dropped <= 1
                                             : code == -1 && counted == 0 && transfers == 0 && dropped == 0;
            if (!fits) fail("transfer", n, code, counted);
            stored = code == LMX_OK && dropped == 0 ? n : 0;
            dropped_ += dropped;
            ++(code == LMX_OK ? transfers_ : refused_);
        }
        counted_ += counted;
        state_ = state_after(bytes_, state_, stored);
    }

    // Feeds n bytes that must all be taken.
    int32_t feed_all(uint32_t n) {
        fill_stream(state_, bytes_, n);
        const int32_t code = lmx_engine_feed(engine_, bytes_.data(), n);
        if (code == LMX_OK) {
            counted_ += n;
            state_ = state_after(bytes_, state_, n);
        }
        return code;
    }

    uint64_t counted() const { return counted_; }
    std::string figures() const {
        return std::to_string(feeds_) + " feeds and " + std::to_string(transfers_) + " transfers taken (" +
               std::to_string(dropped_) + " dropped for a full ring), " + std::to_string(refused_) +
               " refused, " + std::to_string(counted_) + " bytes counted";
    }

private:
    int32_t transfer(uint32_t n) {
        lmx_transfer t{};
        t.buffer = reinterpret_cast<uint8_t*>(bytes_.data());
        t.valid_length = static_cast<int32_t>(n);
        t.rx_ctx = engine_;
        return lmx_engine_rx_callback(&t);
    }
    void fail(const char* what, uint32_t n, int32_t code, uint64_t counted) {
        failures_.add(std::string(what) + " of " + std::to_string(n) + " bytes returned " + std::to_string(code) +
                      " and counted " + std::to_string(counted));
    }

    lmx_engine* engine_;
    Failures& failures_;
    uint16_t state_ = 1;
    std::vector<int8_t> bytes_;
    uint64_t counted_ = 0, feeds_ = 0, transfers_ = 0, dropped_ = 0, refused_ = 0;
};

// Copies the newest trace and I/Q slots as a user interface does and checks
// what it accepts.
class Reader {
public:
    Reader(const std::string& mapping, Failures& failures)
        : view_(mapping), failures_(failures), trace_(lmx::testing::slot_buffer(LMX_SHM_SLOT_TRACE)),
          iq_(lmx::testing::slot_buffer(LMX_SHM_SLOT_IQ)) {
        EXPECT_EQ(view_.error(), 0);
    }

    void step() {
        if (view_.error() != 0) return;
        if (copy(LMX_SHM_SLOT_TRACE, trace_)) check_trace();
        if (copy(LMX_SHM_SLOT_IQ, iq_)) check_iq();
    }

    // Copies the newest I/Q slot; true when it answers request `number`.
    bool iq_answers(uint32_t number) {
        if (!copy(LMX_SHM_SLOT_IQ, iq_)) return false;
        check_iq();
        return header_of<lmx_shm_iq_header>(iq_).request == number;
    }
    uint32_t iq_flags() { return header_of<lmx_shm_iq_header>(iq_).flags; }

    std::string figures() const {
        char line[160];
        figures_line(line, sizeof line);
        return line;
    }
    // The figures without allocating: a forked child must not touch the heap.
    void figures_line(char* out, size_t size) const {
        std::snprintf(out, size, "%llu whole copies (%llu retries), %llu I/Q pairs checked in %llu snapshots",
                      static_cast<unsigned long long>(accepted_), static_cast<unsigned long long>(retries_),
                      static_cast<unsigned long long>(pairs_checked_),
                      static_cast<unsigned long long>(snapshots_checked_));
    }
    uint64_t accepted() const { return accepted_; }

private:
    template <typename Header>
    static Header header_of(const std::vector<uint8_t>& slot) {
        Header h;
        std::memcpy(&h, slot.data(), sizeof h);
        return h;
    }

    bool copy(int kind, std::vector<uint8_t>& out) {
        unsigned retries = 0;
        const int index = lmx_shm_copy_newest(view_.base(), kind, out.data(), out.size(), 64, &retries);
        retries_ += retries;
        if (index < 0) return false;
        ++accepted_;
        return header_of<lmx_shm_slot_header>(out).seq != 0;
    }

    void check_trace() {
        const auto h = header_of<lmx_shm_slot_header>(trace_);
        const bool shown = h.n_points == kSweptDisplayPoints ||
                           std::find(std::begin(kDisplayPoints), std::end(kDisplayPoints), h.n_points) != std::end(kDisplayPoints);
        if (!shown || h.n_traces > LMX_SHM_MAX_TRACES) {
            failures_.add("trace slot with " + std::to_string(h.n_points) + " points and " +
                          std::to_string(h.n_traces) + " traces");
        }
    }

    void check_iq() {
        const auto h = header_of<lmx_shm_iq_header>(iq_);
        if (h.n_samples < 1 || h.n_samples > LMX_SHM_IQ_MAX_SAMPLES) {
            failures_.add("I/Q slot with " + std::to_string(h.n_samples) + " samples");
            return;
        }
        // Each publication once (the two slots count their seq words apart);
        // a gap may break the stream legitimately.
        if ((h.seq == checked_.seq && h.sample_index == checked_.sample_index) || (h.flags & LMX_FLAG_GAP) != 0) return;
        checked_ = h;
        const auto* pairs = reinterpret_cast<const int8_t*>(iq_.data() + LMX_SHM_SLOT_PAYLOAD);
        if (const uint32_t k = first_break(pairs, h.n_samples); k != h.n_samples) {
            failures_.add("I/Q snapshot " + std::to_string(h.request) + " of " + std::to_string(h.n_samples) +
                          " samples breaks the stream at sample " + std::to_string(k));
        }
        pairs_checked_ += h.n_samples;
        ++snapshots_checked_;
    }

    lmx::testing::MappingView view_;
    Failures& failures_;
    std::vector<uint8_t> trace_, iq_;
    uint64_t accepted_ = 0, retries_ = 0, pairs_checked_ = 0, snapshots_checked_ = 0;
    lmx_shm_iq_header checked_{};  // the I/Q publication checked last
};

#if !defined(_WIN32)
// The reader in a process of its own, forked when constructed: it copies
// slots until the parent closes its end of the stop pipe, then writes its
// figures and failures back through the result pipe and exits. It runs
// nothing but the reader (no lock another thread of the parent may hold).
class ReaderProcess {
public:
    explicit ReaderProcess(const std::string& mapping) : reader_(mapping, failures_) {
        if (::pipe(stop_) != 0 || ::pipe(result_) != 0) {
            ADD_FAILURE() << "no pipes for the reader process";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) run_child();
        ::close(stop_[0]);
        ::close(result_[1]);
        EXPECT_GT(pid_, 0) << "the reader process did not start";
    }

    // Ends the child; its failures join `failures`. Returns its figures.
    std::string finish(Failures& failures) {
        if (pid_ <= 0) return "no reader process";
        ::close(stop_[1]);
        std::string report;
        char chunk[4096];
        for (ssize_t n; (n = ::read(result_[0], chunk, sizeof chunk)) > 0;) report.append(chunk, static_cast<size_t>(n));
        ::close(result_[0]);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failures.add("the reader process ended abnormally");
        // Its figures, its failure count, then the failures it listed.
        const size_t figures_end = report.find('\n');
        const std::string figures = report.substr(0, figures_end);
        size_t at = report.find('\n', figures_end + 1);
        for (size_t next; at != std::string::npos && (next = report.find('\n', at + 1)) != std::string::npos; at = next) {
            failures.add("reader process: " + report.substr(at + 1, next - at - 1));
        }
        if (figures_end == std::string::npos || report.compare(figures_end + 1, 2, "0\n") != 0) {
            failures.add("reader process reported failures: " + report);
        }
        return figures;
    }

private:
    [[noreturn]] void run_child() {
        ::close(stop_[1]);
        ::close(result_[0]);
        ::fcntl(stop_[0], F_SETFL, O_NONBLOCK);
        char byte = 0;
        do {
            reader_.step();
        } while (::read(stop_[0], &byte, 1) < 0);  // EAGAIN while the parent holds its end open
        // The parent's other threads may have held the allocator's lock at the
        // fork: a passing child reports from the stack. Failing checks already
        // allocated their messages.
        char figures[192];
        reader_.figures_line(figures, sizeof figures);
        std::strncat(figures, "\n", sizeof figures - std::strlen(figures) - 1);
        write_all(figures, std::strlen(figures));
        if (failures_.count() == 0) {
            write_all("0\n", 2);
        } else {
            const std::string listed = failures_.text();
            write_all(listed.data(), listed.size());
        }
        ::_exit(0);
    }

    void write_all(const char* data, size_t size) {
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::write(result_[1], data + done, size - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

    Failures failures_;
    Reader reader_;
    int stop_[2] = {-1, -1};
    int result_[2] = {-1, -1};
    pid_t pid_ = -1;
};
#endif

double churn_seconds() {
    const char* text = std::getenv("LMX_CHURN_SECONDS");
    const double seconds = text != nullptr ? std::atof(text) : 0.0;
    return seconds > 0.0 ? seconds : 3.0;
}

class EngineChurnThreads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(handle_, nullptr);
        ASSERT_EQ(lmx_engine_start(handle_), LMX_OK) << lmx_last_error();
    }

    lmx_test::ConfiguredEngine engine_{lmx_test::unique_mapping_name()};
    const std::string& name_ = engine_.name();
    lmx_engine* handle_ = engine_.handle();
};

TEST_F(EngineChurnThreads, ControlCallsInputAndReaderTogether) {
    constexpr int kHosts = 3;
    const auto& calls = churn_calls_here();
    Failures failures;
    Producer producer(handle_, failures);
    Reader reader(name_, failures);
    std::vector<std::atomic<uint64_t>> made(calls.size());

    std::atomic<bool> churning{true};
    std::atomic<bool> producing{true};
    std::atomic<bool> reading{true};
    std::atomic<int> hosts_inside{kHosts};
    std::vector<std::thread> hosts;
    for (int h = 0; h < kHosts; ++h) {
        hosts.emplace_back([&, h] {
            Random random(1000 + h);
            while (churning.load(std::memory_order_relaxed)) {
                const size_t pick = random() % calls.size();
                const ChurnCall& c = calls[pick];
                const int32_t code = c.call(handle_, random);
                made[pick].fetch_add(1, std::memory_order_relaxed);
                if (std::find(c.allowed.begin(), c.allowed.end(), code) == c.allowed.end()) {
                    failures.add(std::string(c.name) + " returned " + std::to_string(code) + ": " + lmx_last_error());
                }
            }
            hosts_inside.fetch_sub(1);
        });
    }
    std::thread feeder([&] {
        Random random(7);
        while (producing.load(std::memory_order_relaxed)) producer.step(random);
    });
    std::thread ui([&] {
        while (reading.load(std::memory_order_relaxed)) reader.step();
    });
#if !defined(_WIN32)
    ReaderProcess other_process(name_);
#endif

    std::this_thread::sleep_for(std::chrono::duration<double>(churn_seconds()));
    churning.store(false);
    if (!lmx_test::eventually([&] { return hosts_inside.load() == 0; }, 60000)) {
        ADD_FAILURE() << "host threads still inside the engine 60 s after the churn ended: deadlock";
        std::abort();
    }
    for (std::thread& t : hosts) t.join();

    // Release whatever the churn left: paused threads, a sweep, a stopped or held stream.
    ASSERT_EQ(lmx_test_pause_consumers(handle_, 0), LMX_OK);
    ASSERT_EQ(lmx_test_pause_zero_span(handle_, 0), LMX_OK);
    ASSERT_EQ(lmx_test_pause_channels(handle_, 0), LMX_OK);
    ASSERT_EQ(lmx_test_pause_gate(handle_, 0), LMX_OK);
    const lmx_config config = lmx_test::fast_config();
    ASSERT_EQ(lmx_engine_configure(handle_, &config, 1), LMX_OK) << lmx_last_error();
    const int32_t restarted = lmx_engine_start(handle_);
    if (restarted == LMX_ERR_STATE) {
        ASSERT_EQ(lmx_engine_settle(handle_, 0), LMX_OK) << lmx_last_error();
    } else {
        ASSERT_EQ(restarted, LMX_OK) << lmx_last_error();
    }
    producing.store(false);
    feeder.join();
    EXPECT_EQ(stats_of(handle_).bytes_fed, producer.counted()) << "every byte fed is counted once";

    // Streaming normally: a snapshot of the next bytes is whole and in order,
    // and every frame of them reaches the display.
    constexpr uint32_t kRequest = 4242;
    ASSERT_EQ(lmx_engine_snapshot(handle_, 65536, kRequest), LMX_OK) << lmx_last_error();
    const uint64_t spectra = stats_of(handle_).spectra;
    ASSERT_EQ(producer.feed_all(1 << 20), LMX_OK) << lmx_last_error();
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK) << lmx_last_error();
    const lmx_stats end = stats_of(handle_);
    EXPECT_EQ(end.engine_state, LMX_ENGINE_STREAMING);
    EXPECT_GE(end.spectra - spectra, ((1u << 20) - 2048u) / 1024u);
    EXPECT_EQ(end.bytes_fed, producer.counted());
    reading.store(false);
    ui.join();
#if !defined(_WIN32)
    const std::string process_figures = other_process.finish(failures);
#else
    const std::string process_figures = "none (POSIX only)";
#endif
    ASSERT_TRUE(lmx_test::eventually([&] { return reader.iq_answers(kRequest); })) << "the snapshot never came";
    EXPECT_EQ(reader.iq_flags() & LMX_FLAG_GAP, 0u);
    EXPECT_GT(reader.accepted(), 0u);
    failures.report();

    std::string figures = "churn figures over " + std::to_string(churn_seconds()) + " s:\n  calls:";
    for (size_t k = 0; k < calls.size(); ++k) figures += std::string(" ") + calls[k].name + " " + std::to_string(made[k].load()) + ";";
    figures += "\n  producer: " + producer.figures() + "\n  reader: " + reader.figures() +
               "\n  reader process: " + process_figures + "\n";
    std::fputs(figures.c_str(), stdout);
}

}  // namespace
