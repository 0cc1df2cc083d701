/*
 * Decides whether a path is well-formed UTF-8 that ends in a file name, by looking at the text
 * alone and never at the disk. names_a_file runs the UTF-8 check first, then looks for what
 * follows the last separator.
 */
#include "recording/path_check.h"

#include <cstdint>
#include <cstring>

namespace lmx {
namespace {

bool continuation(uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

// Bytes of the character that starts at `s`, or 0 when it is not strict UTF-8.
int character_length(const uint8_t* s) {
    const uint8_t lead = s[0];
    if (lead < 0x80) return 1;
    int length = 0;
    uint8_t lo = 0x80;
    uint8_t hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) lo = 0xA0;  // overlong
        if (lead == 0xED) hi = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) lo = 0x90;  // overlong
        if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // The terminating zero fails this range test and the one below, so a character cut off by the
    // end of the text is refused without reading past it.
    if (s[1] < lo || s[1] > hi) return 0;
    for (int i = 2; i < length; ++i) {
        if (!continuation(s[i])) return 0;
    }
    return length;
}

bool separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool is_strict_utf8(const char* text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    while (*s != 0) {
        const int length = character_length(s);
        if (length == 0) return false;
        s += length;
    }
    return true;
}

bool names_a_file(const char* path) {
    if (path == nullptr || path[0] == '\0' || !is_strict_utf8(path)) return false;
    const std::size_t n = std::strlen(path);
    std::size_t name_start = 0;
    // A drive root ("C:") is not a file name.
    if (n >= 2 && path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z')) name_start = 2;
    // "C:\rec\a" leaves name_start at 7 of 8 bytes and passes; "C:\rec\" leaves it at 7 of 7 and
    // fails.
    for (std::size_t i = name_start; i < n; ++i) {
        if (separator(path[i])) name_start = i + 1;
    }
    return name_start < n;
}

}  // namespace lmx
