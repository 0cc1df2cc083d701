#pragma once

#include <cstdint>

#include "timedomain/trigger_settings.h"

namespace lmx {

// The mask levels and the tables built from them with the settings' slope
// and hysteresis: the level, the enter and exit levels as linear powers and
// the inverse level. Only the first `count` entries are ever read; made with
// plain `new` the rest stay uninitialised, so the 1.5 MiB take memory only
// as far as a mask fills them.
struct MaskTables {
    static constexpr uint32_t kMaxLevels = 65536;

    alignas(32) float levels[kMaxLevels];
    uint32_t count = 0;
    double level[kMaxLevels];
    float enter[kMaxLevels];
    float exit[kMaxLevels];
    float inverse[kMaxLevels];

    void rebuild(const TriggerSettings& settings);
    // The levels and tables of `other` (its count entries only).
    void copy_from(const MaskTables& other);
};

}  // namespace lmx
