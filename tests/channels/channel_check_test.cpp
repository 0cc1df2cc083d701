/*
 * Checks which channel records are accepted at a given sample rate, and which message a refused
 * one gets. Each table row edits a fresh copy of one valid record, and the test compares the
 * returned text with the row's, where a null pointer means valid. Rows that break two rules at
 * once pin the order of the checks: size, on, reserved, sample rate, rate_log2, offset, bandwidth.
 * A record that is off passes whatever its other fields hold, as long as its size is right.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "channels/channel_check.h"

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The tests compare these texts in full, so a change of wording in the library has to be made here
// too.
constexpr const char* kSize = "channel: struct_size is not sizeof(lmx_channel) of this library";
constexpr const char* kOn = "channel: on must be 0 or 1";
constexpr const char* kReserved = "channel: reserved must be 0";
constexpr const char* kRate = "channel: sample_rate_hz must be finite, > 0 and at most 1 GHz";
constexpr const char* kLog2 = "channel: rate_log2 must be 2 to 12";
constexpr const char* kOffset = "channel: offset_hz must be finite and within +-sample_rate_hz/2";
constexpr const char* kWide = "channel: bandwidth_hz must be finite, > 0 and at most the channel rate / 2";
constexpr const char* kNarrow = "channel: bandwidth_hz must be at least the channel rate / 256";

// 2.4 MHz, rate_log2 4: a channel rate of 150 kHz.
lmx_channel good() {
    // Every edit starts from here, so this record must pass by itself: 12.5 kHz lies between 150
    // kHz / 256 = 585.9375 Hz and 150 kHz / 2 = 75 kHz.
    lmx_channel c = lmx::channel_off_record();
    c.on = 1;
    c.offset_hz = 100e3;
    c.bandwidth_hz = 12.5e3;
    c.rate_log2 = 4;
    return c;
}

struct CheckCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*edit)(lmx_channel&);
    double rate;
    const char* message;  // nullptr: valid
};

// Where a row moves the rate or rate_log2 and should still pass, the bandwidth may have to follow:
// at 1 GHz the least is 62.5 MHz / 256, about 244 kHz, so that row sets 1 MHz.
const CheckCase kCases[] = {
    {"valid", [](lmx_channel&) {}, 2.4e6, nullptr},
    {"size 31", [](lmx_channel& c) { c.struct_size = 31; }, 2.4e6, kSize},
    {"size 33 beats on 2", [](lmx_channel& c) { c.struct_size = 33, c.on = 2; }, 2.4e6, kSize},
    {"on 2", [](lmx_channel& c) { c.on = 2; }, 2.4e6, kOn},
    {"off ignores every field",
     [](lmx_channel& c) { c.on = 0, c.reserved = 7, c.rate_log2 = 99, c.offset_hz = kNan, c.bandwidth_hz = -1; }, kNan,
     nullptr},
    {"reserved 1 beats the rate", [](lmx_channel& c) { c.reserved = 1; }, kNan, kReserved},
    {"rate NaN", [](lmx_channel&) {}, kNan, kRate},
    {"rate 0", [](lmx_channel&) {}, 0.0, kRate},
    {"rate negative", [](lmx_channel&) {}, -2.4e6, kRate},
    {"rate infinite", [](lmx_channel&) {}, kInf, kRate},
    {"rate above 1 GHz", [](lmx_channel&) {}, 1.000000001e9, kRate},
    {"rate 1 GHz", [](lmx_channel& c) { c.bandwidth_hz = 1e6; }, 1e9, nullptr},
    {"rate_log2 1", [](lmx_channel& c) { c.rate_log2 = 1; }, 2.4e6, kLog2},
    {"rate_log2 13", [](lmx_channel& c) { c.rate_log2 = 13; }, 2.4e6, kLog2},
    {"rate_log2 2", [](lmx_channel& c) { c.rate_log2 = 2; }, 2.4e6, nullptr},
    {"rate_log2 12", [](lmx_channel& c) { c.rate_log2 = 12, c.bandwidth_hz = 200; }, 2.4e6, nullptr},
    {"rate_log2 beats offset", [](lmx_channel& c) { c.rate_log2 = 0, c.offset_hz = kNan; }, 2.4e6, kLog2},
    {"offset +rate/2", [](lmx_channel& c) { c.offset_hz = 1.2e6; }, 2.4e6, nullptr},
    {"offset -rate/2", [](lmx_channel& c) { c.offset_hz = -1.2e6; }, 2.4e6, nullptr},
    {"offset rate/2 + 1", [](lmx_channel& c) { c.offset_hz = 1.2e6 + 1; }, 2.4e6, kOffset},
    {"offset -rate/2 - 1", [](lmx_channel& c) { c.offset_hz = -1.2e6 - 1; }, 2.4e6, kOffset},
    {"offset NaN", [](lmx_channel& c) { c.offset_hz = kNan; }, 2.4e6, kOffset},
    {"offset beats bandwidth", [](lmx_channel& c) { c.offset_hz = kInf, c.bandwidth_hz = 0; }, 2.4e6, kOffset},
    {"bandwidth q/2", [](lmx_channel& c) { c.bandwidth_hz = 75000; }, 2.4e6, nullptr},
    {"bandwidth above q/2", [](lmx_channel& c) { c.bandwidth_hz = 75001; }, 2.4e6, kWide},
    {"bandwidth q/256", [](lmx_channel& c) { c.bandwidth_hz = 585.9375; }, 2.4e6, nullptr},
    {"bandwidth below q/256", [](lmx_channel& c) { c.bandwidth_hz = 585; }, 2.4e6, kNarrow},
    {"bandwidth 0", [](lmx_channel& c) { c.bandwidth_hz = 0; }, 2.4e6, kWide},
    {"bandwidth negative", [](lmx_channel& c) { c.bandwidth_hz = -100; }, 2.4e6, kWide},
    {"bandwidth NaN", [](lmx_channel& c) { c.bandwidth_hz = kNan; }, 2.4e6, kWide},
    {"bandwidth infinite", [](lmx_channel& c) { c.bandwidth_hz = kInf; }, 2.4e6, kWide},
};

TEST(ChannelCheck, RulesInOrder) {
    for (const CheckCase& c : kCases) {
        lmx_channel record = good();
        c.edit(record);
        const char* message = lmx::channel_check(record, c.rate);
        if (c.message == nullptr) {
            // The message is streamed only when the expectation fails, and then it is not null.
            EXPECT_EQ(message, nullptr) << c.name << ": " << message;
        } else {
            // Fatal, because building a std::string from a null pointer is undefined.
            ASSERT_NE(message, nullptr) << c.name;
            EXPECT_EQ(std::string(message), c.message) << c.name;
        }
    }
}

TEST(ChannelCheck, OffRecordIsSizedAndZero) {
    const lmx_channel off = lmx::channel_off_record();
    // Pins the size in bytes as a number; the rows with sizes 31 and 33 sit on either side of it.
    EXPECT_EQ(off.struct_size, 32);
    EXPECT_EQ(off.on, 0u);
    EXPECT_EQ(off.offset_hz, 0.0);
    EXPECT_EQ(off.bandwidth_hz, 0.0);
    EXPECT_EQ(off.rate_log2, 0u);
    EXPECT_EQ(off.reserved, 0u);
    // An off record is valid even while no sample rate is known.
    EXPECT_EQ(lmx::channel_check(off, kNan), nullptr);
}

}  // namespace
