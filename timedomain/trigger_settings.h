// The trigger records' rules and their compiled form. Validation returns the
// first broken rule's text (the record's fields in order, NaN failing every
// range); compilation turns an accepted lmx_trigger_ex into TriggerSettings.
#pragma once

#include <cstdint>

#include "lumetra_dsp.h"

namespace lmx {

struct TriggerSettings {
    uint32_t mode = LMX_TRIG_OFF;
    uint32_t arm_id = 0;
    bool freeze = false;
    float level_dbfs = 0.0f;
    float window_s = 0.0f;
    float hysteresis_db = 0.0f;
    bool falling = false;
    uint32_t duration_rule = LMX_DURATION_NONE;
    double holdoff_s = 0.0;
    double t1_s = 0.0;  // only with a duration rule
    double t2_s = 0.0;
    double f1_hz = 0.0;  // only with the density mode
    double f2_hz = 0.0;
    float share_pct = 0.0f;
    uint32_t frames = 0;
    uint64_t generation = 0;  // the arming number (0 for mode 0)
};

// A time in positions, v = rate * seconds: 2^62 from 2^62 on, nearest(v) above 0, else 0.
int64_t positions(double v);

// The message of the first broken rule of an lmx_trigger, or null.
const char* trigger_violation(const lmx_trigger& record);

// The text (to follow "set_trigger_ex: ") of the first broken rule of an
// lmx_trigger_ex, or null. Mode 0 needs only a valid struct_size.
const char* trigger_ex_violation(const lmx_trigger_ex& record);

// The rules that need the stream's rate (> 0): a Duration's bounds must be
// whole samples apart. The text, or null.
const char* trigger_ex_rate_violation(const lmx_trigger_ex& record, double sample_rate_hz);

// The text for a kind that cannot run while the engine sweeps, or null.
const char* trigger_ex_swept_violation(const lmx_trigger_ex& record);

// Every field zero but mode and arm_id for mode 0; else the record's fields
// with t1/t2 only under a duration rule and the density fields only in mode 5.
TriggerSettings compile_trigger(const lmx_trigger_ex& record, uint64_t generation);

}  // namespace lmx
