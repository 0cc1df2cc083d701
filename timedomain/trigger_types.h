// What the trigger evaluators hand on: an event, the sink it goes to, the
// geometry of the stream they run on, and the view of the trigger in force
// that the spectrum path (the frame triggers and Triggered Single) reads.
#pragma once

#include <cstdint>

namespace lmx {

class Triggers;

// One event as a trigger's state machine reports it.
struct TriggerEvent {
    uint64_t start = 0;      // position of the condition's first observation (stream sample index)
    uint64_t end = 0;        // position at which the event was reported
    uint64_t time = 0;       // performance-counter time of the condition's start, 0 when unknown
    uint32_t kind = 0;       // the trigger mode (LMX_TRIG_*)
    float peak_dbfs = 0.0f;  // largest level seen from start up to the report
    double duration_s = 0.0; // (end - start) / rate
    uint32_t first_flag = 0; // 1: the first event since the state's reset, with a holdoff > 0
};

// Where events go: the engine's event log (Triggers) or a caller's array.
class EventOut {
public:
    virtual void emit(const TriggerEvent& event) = 0;
    // Offers the event just emitted to the frame capture (Triggered Single);
    // called only when the settings freeze the display.
    virtual void hand_off(uint64_t generation, uint64_t position) = 0;

protected:
    ~EventOut() = default;
};

// The geometry of the chain in force, handed over whenever a chain is wired.
struct StreamParams {
    double sample_rate_hz = 0.0;
    double center_hz = 0.0;
    uint32_t fft_size = 0;
    uint32_t hop = 0;
    bool swept = false;
    double frame_rate_hz = 0.0;    // rate of the frames the spectrum path computes (the zoom's when zoomed)
    double frame_center_hz = 0.0;  // their centre
    uint32_t zoom_log2 = 0;
};

// The trigger in force as the spectrum path sees it.
struct TriggerView {
    uint32_t mode = 0;
    uint32_t arm_id = 0;
    float level_dbfs = 0.0f;
    float window_s = 0.0f;
    uint64_t seq = 0;                // one more at every accepted set call
    uint8_t freeze = 0;
    Triggers* triggers = nullptr;    // none for lmx_trigger and for mode 0
    uint64_t generation = 0;         // the settings' arming number, or 0
};

}  // namespace lmx
