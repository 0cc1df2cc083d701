// A streaming engine on the built-in scene (bench/scene_input.h) with any of
// the features a user switches on beside the spectrum: zero span on the
// scene's burst with a video trigger, the gate after each trigger event,
// eight channels on the scene's signals, FM broadcast listening (stereo and
// RDS) on channel 0, a history ring and a continuous recording to a file.
#pragma once

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bench/bench_inputs.h"
#include "bench/scene_input.h"
#include "lumetra_dsp.h"
#include "platform/platform.h"

namespace lmx_bench {

struct Features {
    bool zero_span = false;
    bool video_trigger = false;  // needs zero span
    bool gate = false;           // needs the trigger: it takes its times from the events
    bool channels = false;       // eight channels
    bool listening = false;      // FM broadcast with stereo and RDS on channel 0 (needs the channels)
    bool history = false;        // a history ring of kHistorySeconds
    bool recording = false;      // a continuous recording to a file in LMX_BENCH_DIR

    static Features everything() { return {true, true, true, true, true, true, true}; }
};

inline constexpr double kHistorySeconds = 5.0;

// The features by name, for "everything but one" (index 1..7 of the benchmarks).
inline constexpr std::array<const char*, 7> kFeatureNames{"zero span",  "video trigger", "gate",     "8 channels",
                                                          "listening",  "history",       "recording"};

// Everything but feature k (0-based in kFeatureNames), and what depends on it
// (zero span takes the video trigger with it, the trigger the gate, the
// channels the listening).
inline Features everything_but(uint32_t k) {
    Features f = Features::everything();
    bool* flags[] = {&f.zero_span, &f.video_trigger, &f.gate, &f.channels, &f.listening, &f.history, &f.recording};
    *flags[k] = false;
    f.video_trigger = f.video_trigger && f.zero_span;
    f.gate = f.gate && f.video_trigger;
    f.listening = f.listening && f.channels;
    return f;
}

// The benchmarks' feature sets by number: 0..6 everything but feature k of
// kFeatureNames, 7 every feature off, 8 everything on.
inline constexpr int64_t kEveryFeatureOff = 7;
inline constexpr int64_t kEverythingOn = 8;

inline Features features_for(int64_t k) {
    if (k == kEverythingOn) return Features::everything();
    return k < kEveryFeatureOff ? everything_but(static_cast<uint32_t>(k)) : Features{};
}

inline std::string features_label(int64_t k) {
    if (k == kEverythingOn) return "everything on";
    return k < kEveryFeatureOff ? std::string("without ") + kFeatureNames[k] : std::string("without every feature");
}

inline std::string bench_path(const std::string& what) {
    const char* dir = std::getenv("LMX_BENCH_DIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/lmx_bench_" + what + "_" + std::to_string(getpid());
}

// The scene's eight signals besides the noise: channel 0 is the broadcast
// station (625 kHz channel rate, as the analyser listens to it), the rest
// 156.25 kHz channels on the stations, tones, the FM carrier and the burst.
inline int32_t set_scene_channels(lmx_engine* handle) {
    struct Cut {
        double offset_hz, bandwidth_hz;
        uint32_t rate_log2;
    };
    constexpr Cut kCuts[8] = {{-1050e3, 280e3, 5}, {-850e3, 20e3, 7}, {950e3, 20e3, 7}, {-600e3, 20e3, 7},
                              {200e3, 20e3, 7},    {820e3, 20e3, 7},  {-250e3, 75e3, 7}, {500e3, 20e3, 7}};
    for (int32_t c = 0; c < 8; ++c) {
        lmx_channel ch{};
        ch.struct_size = sizeof ch;
        ch.on = 1;
        ch.offset_hz = kCuts[c].offset_hz;
        ch.bandwidth_hz = kCuts[c].bandwidth_hz;
        ch.rate_log2 = kCuts[c].rate_log2;
        if (const int32_t code = lmx_engine_set_channel(handle, c, &ch); code != LMX_OK) return code;
    }
    return LMX_OK;
}

inline int32_t set_broadcast_listening(lmx_engine* handle) {
    lmx_listen listen{};
    listen.struct_size = sizeof listen;
    listen.mode = LMX_LISTEN_FM_BROADCAST;
    listen.filter_hz = 240e3;
    listen.agc = LMX_AGC_FAST;
    listen.deemphasis_us = 50;
    return lmx_engine_set_listen(handle, &listen);
}

// Zero span on the burst (+500 kHz, RBW 10 kHz, 0.1 ms points), with a
// video trigger at -30 dBFS on it when asked: one event per burst.
inline int32_t set_burst_zero_span(lmx_engine* handle, bool video_trigger) {
    lmx_zero_span zs{};
    zs.struct_size = sizeof zs;
    zs.on = 1;
    zs.offset_hz = 500e3;
    zs.rbw_hz = 10e3;
    zs.point_s = 1e-4;
    zs.detector = LMX_ZS_PEAK;
    if (const int32_t code = lmx_engine_set_zero_span(handle, &zs); code != LMX_OK || !video_trigger) return code;
    lmx_trigger_ex trigger{};
    trigger.struct_size = sizeof trigger;
    trigger.mode = LMX_TRIG_VIDEO;
    trigger.level_dbfs = -30.0f;
    trigger.hysteresis_db = 3.0f;
    trigger.slope = LMX_SLOPE_RISING;
    return lmx_engine_set_trigger_ex(handle, &trigger);
}

// The gate over 100 ms from 10 ms after each event, Hann frames.
inline int32_t set_burst_gate(lmx_engine* handle) {
    lmx_gate gate{};
    gate.struct_size = sizeof gate;
    gate.on = 1;
    gate.delay_s = 0.01;
    gate.length_s = 0.1;
    gate.avg_count = 100000;
    gate.window = LMX_WIN_HANN;
    return lmx_engine_set_gate(handle, &gate);
}

// A started engine at 20 MS/s with `features` on, publishing at 30 Hz into
// its own mapping; null (with lmx_last_error) when any step failed.
// `recording_path`: the file of the recording, when it is on (made anew).
inline lmx_engine* everything_engine(const std::string& name, uint32_t fft_size, uint32_t threads,
                                     const Features& features, const std::string& recording_path) {
    lmx_engine* handle = lmx_engine_create(name.c_str(), 0);
    if (handle == nullptr) return nullptr;
    lmx_config config = streaming_config(fft_size, threads, kSceneRateHz, 0.05, 30);
    config.center_hz = kSceneCentreHz;
    const bool ready =
        lmx_engine_configure(handle, &config, 1) == LMX_OK &&
        lmx_engine_set_history(handle, features.history ? kHistorySeconds : 0.0) == LMX_OK &&
        (!features.channels || set_scene_channels(handle) == LMX_OK) &&
        (!features.listening || set_broadcast_listening(handle) == LMX_OK) &&
        (!features.zero_span || set_burst_zero_span(handle, features.video_trigger) == LMX_OK) &&
        lmx_engine_start(handle) == LMX_OK && (!features.gate || set_burst_gate(handle) == LMX_OK);
    if (ready && features.recording) {
        ::unlink(recording_path.c_str());
        if (lmx_engine_record_start(handle, recording_path.c_str()) == LMX_OK) return handle;
    } else if (ready) {
        return handle;
    }
    lmx_engine_destroy(handle);
    return nullptr;
}

// Stops a recording and waits until its writer finished; the status it ended with.
inline lmx_record_status finish_recording(lmx_engine* handle) {
    lmx_record_status s{};
    s.struct_size = sizeof s;
    lmx_engine_record_stop(handle);
    do {
        lmx::platform::sleep_ms(2);
        lmx_engine_record_status(handle, &s);
    } while (s.state == LMX_REC_RECORDING || s.state == LMX_REC_STOPPING);
    return s;
}

}  // namespace lmx_bench
