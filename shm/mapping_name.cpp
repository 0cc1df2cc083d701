#include "shm/mapping_name.h"

namespace lmx {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0u) == 0x80u; }

// Length of the sequence that `lead` starts and the range its second byte
// must lie in (narrower than 80..BF where that excludes overlong forms,
// surrogates and code points above U+10FFFF); 0 for a byte that starts nothing.
struct SequenceRule {
    int length;
    unsigned char second_lo;
    unsigned char second_hi;
};

SequenceRule rule_for(unsigned char lead) {
    if (lead < 0x80u) return {1, 0, 0};
    if (lead < 0xC2u) return {0, 0, 0};  // continuation bytes and overlong C0, C1
    if (lead < 0xE0u) return {2, 0x80u, 0xBFu};
    if (lead == 0xE0u) return {3, 0xA0u, 0xBFu};
    if (lead == 0xEDu) return {3, 0x80u, 0x9Fu};  // D800..DFFF excluded
    if (lead < 0xF0u) return {3, 0x80u, 0xBFu};
    if (lead == 0xF0u) return {4, 0x90u, 0xBFu};
    if (lead < 0xF4u) return {4, 0x80u, 0xBFu};
    if (lead == 0xF4u) return {4, 0x80u, 0x8Fu};  // at most U+10FFFF
    return {0, 0, 0};
}

}  // namespace

int64_t utf16_units(const char* utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    int64_t units = 0;
    while (*p != 0) {
        const SequenceRule rule = rule_for(*p);
        if (rule.length == 0) return -1;
        if (rule.length > 1) {
            if (p[1] < rule.second_lo || p[1] > rule.second_hi) return -1;
            for (int k = 2; k < rule.length; ++k) {
                if (!is_continuation(p[k])) return -1;  // also stops at the terminator
            }
        }
        units += rule.length == 4 ? 2 : 1;
        p += rule.length;
    }
    return units;
}

uint32_t mapping_name_error(const char* name) {
    const int64_t units = utf16_units(name);
    if (units < 0) return kErrorNoUnicodeTranslation;
    if (units > kMappingNameMaxUnits) return kErrorInsufficientBuffer;
    return 0;
}

}  // namespace lmx
