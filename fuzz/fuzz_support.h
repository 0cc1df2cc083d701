// What the engine's libFuzzer targets share: the input read as records and
// counts, the checks every answer of an export must pass, and the one engine a
// fuzz process keeps for all its inputs (creating one maps the whole mapping).
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lumetra_dsp.h"
#include "tests/engine/config_fixture.h"

namespace lmx_fuzz {

// Stops the run with a crash the fuzzer keeps as an artifact.
inline void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Stops the run unless a call that must succeed did, saying which and why.
inline void check_ok(int32_t code, const char* call) {
    if (code == LMX_OK) return;
    std::fprintf(stderr, "%s returned %d: %s\n", call, code, lmx_last_error());
    __builtin_trap();
}

// The input read front to back; what it no longer covers reads as zero bytes.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t left() const { return size_ - at_; }

    // Copies the next `bytes` bytes to `out`, zero-filling past the input's end.
    void fill(void* out, size_t bytes) {
        if (bytes == 0) return;
        const size_t taken = bytes < left() ? bytes : left();
        if (taken != 0) std::memcpy(out, data_ + at_, taken);
        std::memset(static_cast<uint8_t*>(out) + taken, 0, bytes - taken);
        at_ += taken;
    }

    // The next sizeof(T) bytes as a T: a whole record, struct_size included.
    template <typename T>
    T take() {
        T value;
        fill(&value, sizeof value);
        return value;
    }

    // An array of exactly `count` elements (a heap block of that size, so a
    // read past it is seen), filled from the input.
    template <typename T>
    std::vector<T> array(size_t count) {
        std::vector<T> values(count);
        fill(values.data(), count * sizeof(T));
        return values;
    }

    // The rest of the input up to `limit` bytes, as a string that ends at its first zero byte.
    std::string text(size_t limit) {
        std::string out(left() < limit ? left() : limit, '\0');
        fill(out.data(), out.size());
        return std::string(out.c_str());
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// An export's answer: success or a documented failure code, a failure with its message.
inline void check_code(int32_t code) {
    check(code <= LMX_OK && code >= LMX_ERR_OVERWRITTEN);
    if (code != LMX_OK) check(lmx_last_error()[0] != '\0');
}

// A record whose struct_size is not the size of this library's record is never accepted.
template <typename Record>
void check_record_answer(const Record& record, int32_t code) {
    check_code(code);
    if (static_cast<size_t>(static_cast<uint32_t>(record.struct_size)) != sizeof(Record)) check(code != LMX_OK);
}

// A mapping name no other process uses: the process id after a fixed prefix.
inline std::string unique_name(const char* surface) {
    return "lmx-fuzz-" + std::to_string(getpid()) + "-" + surface;
}

// The process's engine: created on first use with a mapping of its own,
// configured with the test suite's valid configuration and started when asked.
// It lives until the process exits (libFuzzer ends with exit()), when its
// destructor stops it and removes the mapping.
class Engine {
public:
    Engine(const char* surface, bool streaming) : streaming_(streaming) {
        engine_ = lmx_engine_create(unique_name(surface).c_str(), 0);
        check(engine_ != nullptr);
        const lmx_config config = lmx_test::valid_config();
        check_ok(lmx_engine_configure(engine_, &config, 1), "configure");
        if (streaming_) check_ok(lmx_engine_start(engine_), "start");
    }
    ~Engine() { lmx_engine_destroy(engine_); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    lmx_engine* get() const { return engine_; }

    // Feeds 64 KiB, silence then a burst of full-scale noise (one rising edge
    // for a level trigger), and waits until the spectrum chain has taken it:
    // the threads an accepted record reconfigured run on real input with it.
    void stream_burst() const {
        static const std::vector<int8_t> burst = [] {
            std::vector<int8_t> bytes(65536, 0);
            uint32_t state = 12345;
            for (size_t k = bytes.size() / 2; k < bytes.size(); ++k) {
                state = state * 1664525u + 1013904223u;
                bytes[k] = static_cast<int8_t>(state >> 24);
            }
            return bytes;
        }();
        check_ok(lmx_engine_feed(engine_, burst.data(), static_cast<uint32_t>(burst.size())), "feed");
        check_ok(lmx_engine_drain(engine_, 60000), "drain");
    }

    // Whatever a control call was given, the engine still answers and, when
    // it was started, still streams.
    void check_alive() const {
        lmx_stats stats{};
        check_ok(lmx_engine_stats(engine_, &stats), "stats");
        if (streaming_) check(stats.engine_state == LMX_ENGINE_STREAMING);
    }

private:
    lmx_engine* engine_;
    bool streaming_;
};

// One record from the input given to a setter of a streaming engine: the
// answer must be a documented code, a record of the wrong size refused, and
// the engine left streaming. `set(engine, record, rest_of_input)` makes the call.
// With `stream_after`, an accepted record then runs on a burst of input.
template <typename Record, typename Set>
int fuzz_setter_with(const char* surface, const uint8_t* data, size_t size, Set set, bool stream_after = false) {
    static Engine engine(surface, true);
    Input input(data, size);
    const Record record = input.take<Record>();
    const int32_t code = set(engine.get(), record, input);
    check_record_answer(record, code);
    if (stream_after && code == LMX_OK) engine.stream_burst();
    engine.check_alive();
    return 0;
}

// fuzz_setter_with for a setter that takes the engine and the record only.
template <typename Record>
int fuzz_setter(const char* surface, const uint8_t* data, size_t size, int32_t (*set)(lmx_engine*, const Record*),
                bool stream_after = false) {
    return fuzz_setter_with<Record>(
        surface, data, size, [set](lmx_engine* engine, const Record& record, Input&) { return set(engine, &record); },
        stream_after);
}

}  // namespace lmx_fuzz
