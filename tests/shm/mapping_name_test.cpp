// Mapping names: strict UTF-8 and the UTF-16 length every system measures.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "shm/mapping_name.h"

namespace lmx {
namespace {

// Checks utf16_units on valid and malformed byte strings, then mapping_name_error around the
// 259-unit limit. Each Utf8Case row becomes its own test through the parameterized fixture, with
// -1 expected for a refusal. The length test builds its names at run time and expects an error
// code, with 0 for an accepted name.
struct Utf8Case {
    const char* label;
    std::string text;
    int64_t units;  // -1: not valid UTF-8
};

// GoogleTest finds this by argument-dependent lookup and prints the label, not the raw bytes,
// which may be malformed.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.label; }

class MappingNameUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(MappingNameUtf8, CountsUnitsOrRefuses) { EXPECT_EQ(utf16_units(GetParam().text.c_str()), GetParam().units); }

// The lambda at the end makes each label part of a test name, so labels must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MappingNameUtf8,
    ::testing::Values(
        Utf8Case{"ascii", "lumetra", 7}, Utf8Case{"two_byte_edges", "\xC2\x80\xDF\xBF", 2},
        Utf8Case{"three_byte_edges", "\xE0\xA0\x80\xEF\xBF\xBF", 2},
        Utf8Case{"last_before_surrogates", "\xED\x9F\xBF", 1},
        Utf8Case{"astral_takes_two_units", "\xF0\x90\x80\x80", 2},
        Utf8Case{"highest_code_point", "\xF4\x8F\xBF\xBF", 2}, Utf8Case{"overlong_two_byte", "a\xC0\xAF", -1},
        Utf8Case{"overlong_c1", "\xC1\xBF", -1}, Utf8Case{"overlong_three_byte", "\xE0\x9F\xBF", -1},
        Utf8Case{"overlong_four_byte", "\xF0\x8F\xBF\xBF", -1}, Utf8Case{"high_surrogate", "\xED\xA0\x80", -1},
        Utf8Case{"low_surrogate", "\xED\xBF\xBF", -1}, Utf8Case{"above_u10ffff", "\xF4\x90\x80\x80", -1},
        Utf8Case{"lead_f5", "\xF5\x80\x80\x80", -1}, Utf8Case{"lone_continuation", "ab\x80", -1},
        Utf8Case{"truncated_two_byte", "x\xC3", -1}, Utf8Case{"truncated_three_byte", "\xE2\x82", -1},
        Utf8Case{"truncated_four_byte", "\xF0\x9F\x98", -1}, Utf8Case{"lead_then_ascii", "\xE2x\xAC", -1}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(MappingNameLength, LimitIsCountedInUtf16Units) {
    const std::string euro = "\xE2\x82\xAC";        // one unit, three bytes
    const std::string astral = "\xF0\x9F\x98\x80";  // two units, four bytes
    struct Case {
        std::string name;
        uint32_t error;
    };
    // The 129 astral characters make 258 units in 516 bytes: one more "n" reaches 259 and passes,
    // one more astral makes 260 and fails.
    std::string euros;
    for (int i = 0; i < 259; ++i) euros += euro;
    std::string astrals;
    for (int i = 0; i < 129; ++i) astrals += astral;
    const Case cases[] = {
        {std::string(259, 'n'), 0},
        {std::string(260, 'n'), kErrorInsufficientBuffer},
        {euros, 0},  // 777 bytes, 259 units
        {euros + "n", kErrorInsufficientBuffer},
        {astrals + "n", 0},                                                // 259 units
        {astrals + astral, kErrorInsufficientBuffer},                      // 260 units
        {std::string(300, 'n') + "\xC0\x80", kErrorNoUnicodeTranslation},  // invalid wins over long
    };
    for (const Case& c : cases) EXPECT_EQ(mapping_name_error(c.name.c_str()), c.error) << c.name.size() << " bytes";
}

}  // namespace
}  // namespace lmx
