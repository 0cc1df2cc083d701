// Validation of the real-time configuration record, shared by
// lmx_config_check and lmx_engine_configure.
#pragma once

#include <cstdint>

#include "lumetra_dsp.h"

namespace lmx {

inline constexpr const char* kConfigStructSizeMessage =
    "configure: struct_size is not sizeof(lmx_config) of this library";

// The message of the first broken field rule of `config` (struct_size first,
// then the fields in their fixed order), or null when every rule holds.
// Reads no field after a wrong struct_size. Sets no error text.
const char* first_broken_config_rule(const lmx_config& config);

// Every field rule in order; the first broken one gives -2 with its message.
int32_t validate_config_fields(const lmx_config& config);

// What configure checks before it touches the engine: the field rules, then
// the zoom rule. Returns 0 or -2 with the message set.
int32_t validate_config(const lmx_config& config);

}  // namespace lmx
