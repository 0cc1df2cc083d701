// The rule every mapping name obeys on every system: valid UTF-8 (no
// overlong forms, no surrogates, no truncated sequences, nothing above
// U+10FFFF) that converts to at most 259 UTF-16 units.
#pragma once

#include <cstdint>

namespace lmx {

inline constexpr uint32_t kMappingNameMaxUnits = 259;

// System error numbers the mapping messages carry, the same on every system.
inline constexpr uint32_t kErrorInsufficientBuffer = 122;  // name longer than 259 units
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorNoUnicodeTranslation = 1113;  // name not valid UTF-8

// UTF-16 units of a strictly valid UTF-8 string, or -1 when it is not valid.
int64_t utf16_units(const char* utf8);

// 0 when `name` is a valid mapping name, otherwise the error number that
// converting it into a 260-unit buffer reports (invalid text before length).
uint32_t mapping_name_error(const char* name);

}  // namespace lmx
