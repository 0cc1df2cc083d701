/*
 * Checks which configuration records lmx_config_check accepts, and which text lmx_last_error holds
 * after it rejects one. The table rows change a valid record in one or a few fields, and
 * expect_check runs them through the C function one by one. One table covers the field rules at
 * their edges, one the bound on the zoom offset, and one the order in which two broken rules
 * report. The remaining tests cover the unchanged record, a null pointer, a record too short to
 * read and the split between the field rules and validate_config. Only records are checked here,
 * so no engine is created.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/config_validation.h"
#include "lumetra_dsp.h"
#include "tests/engine/config_fixture.h"

namespace {

// NaN compares false with any number, so a rule written as "below the minimum or above the
// maximum" would let it through. The NaN rows catch that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity satisfies a plain "> 0" test, so the rules need a finiteness test or an upper limit to
// reject it.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

// These texts are compared with EXPECT_STREQ, so a reworded message in the library fails here
// until the constant follows. The rows use 151 and 153 as the neighbours of a 152-byte record and
// must move if the record grows.
constexpr const char* kStructSize = "configure: struct_size is not sizeof(lmx_config) of this library";
// The length need not be a power of two: 1000 passes. The passing rows for 16 and 1000 also lower
// bin_hi, because the fixture's 1024 would break the bin rule. The failing row for 15 can leave
// it, since the size rule reports first.
constexpr const char* kFftSize = "configure: fft_size must be in 16..65536";
// The upper limit is inclusive. The failing row takes the next double above 1e9, about 1.2e-7 Hz
// higher, so even a rounded comparison would show.
constexpr const char* kRate = "configure: sample_rate_hz must be finite, > 0 and <= 1e9";
// Only finiteness counts, so a negative centre such as -5 MHz is valid.
constexpr const char* kCenter = "configure: center_hz must be finite";
constexpr const char* kOverlap = "configure: overlap_percent must be in 0..90";
// The window is judged before beta: window 4 together with a NaN beta must give this text, not the
// one for beta.
constexpr const char* kWindow = "configure: window must be a LMX_WIN_* id";
// The rule applies to the Kaiser window only; a flat top with a NaN beta passes. The limit is on
// the magnitude, so -700 is still valid while 700.0000001 is not.
constexpr const char* kBeta = "configure: kaiser_beta must be finite with |beta| <= 700";
// The limit does not depend on the number of bins: 4096 points pass with the fixture's 1024 bins.
constexpr const char* kPoints = "configure: display_points must be in 1..4096";
constexpr const char* kDetector = "configure: detector must be a LMX_DET_* id";
constexpr const char* kTop = "configure: persist_top_dbfs must be finite";
// Zero is refused here, while persist_decay_s accepts it. Infinity is greater than zero, so it
// needs the finiteness half of the rule.
constexpr const char* kRange = "configure: persist_range_db must be finite and > 0";
// Endless persistence is written as 0; an infinite value is an error, not another way to say it.
constexpr const char* kDecay = "configure: persist_decay_s must be finite and >= 0 (0 = infinite)";
constexpr const char* kRow = "configure: spectro_row_s must be finite, > 0 and <= 3600";
constexpr const char* kDcMode = "configure: dc_mode must be a LMX_DC_* id";
constexpr const char* kPublish = "configure: publish_hz must be in 1..120";
constexpr const char* kThreads = "configure: fft_threads must be in 1..4";
// The shown range is half open, so it holds bin_hi - bin_lo bins and must hold at least one. With
// 1024 bins, 1023..1024 is the last valid single bin, 100..100 is empty, and a bin_hi of 1025 runs
// past the frame.
constexpr const char* kBins = "configure: bin_hi must be in bin_lo+1..fft_size";
// Two modes make this value count: DC tracking, and adaptive I/Q even with dc_mode off. Frame DC
// and fixed I/Q ignore it, so a 0 or NaN left there must not reject the record.
constexpr const char* kDcTau = "configure: dc_tau_s must be in 0.001..60 s for LMX_DC_TRACK or LMX_IQ_ADAPTIVE";
constexpr const char* kIqMode = "configure: iq_mode must be a LMX_IQ_* id";
// The lower limit is ten times that of dc_tau_s. A value outside the range matters only in
// adaptive mode; with fixed I/Q even 0 passes.
constexpr const char* kIqTau = "configure: iq_tau_s must be in 0.01..60 s for LMX_IQ_ADAPTIVE";
// Checked for fixed I/Q only: in adaptive mode a gain of 0 with a NaN phase passes. Both ends
// count as valid, as the row with gain 2 and phase -0.5 shows.
constexpr const char* kIqGain = "configure: iq_gain must be in 0.5..2 for LMX_IQ_FIXED";
constexpr const char* kIqPhase = "configure: iq_phase_rad must be in -0.5..0.5 rad for LMX_IQ_FIXED";
constexpr const char* kZoomLog2 = "configure: zoom_log2 must be in 0..12";
// This is a field rule and applies with or without a zoom. An infinite offset under a zoom
// therefore reports this text, not the one about half the sample rate.
constexpr const char* kOffsetFinite = "configure: zoom_offset_hz must be finite";
// Minus zero equals zero in a floating-point comparison, so it passes without a zoom; an offset of
// 1 Hz does not.
constexpr const char* kOffsetNeedsZoom = "configure: zoom_offset_hz needs a zoom (zoom_log2 1..12); 0 without one";
// The bound follows the input rate, not the narrower zoomed span. At the fixture's 2 MS/s it is
// +-1 MHz for zoom_log2 3 and 12 alike, and both ends are valid.
constexpr const char* kOffsetInZoom = "configure: zoom_offset_hz must be within +-sample_rate_hz/2 with a zoom";

// One table row: an edit to the valid record and the outcome expected from the check.
struct Case {
    const char* what;
    // May set several fields. A row about one rule has to keep the rules before it satisfied, or
    // an earlier message is reported; a row expected to pass has to satisfy them all.
    std::function<void(lmx_config&)> mutate;
    const char* message;  // null: the record is valid
};

// Every rule with its boundaries; valid edges pass, the values just past them fail.
const std::vector<Case> kFieldCases = {
    {"struct_size 151", [](lmx_config& c) { c.struct_size = 151; }, kStructSize},
    {"struct_size 153", [](lmx_config& c) { c.struct_size = 153; }, kStructSize},
    {"fft_size 15", [](lmx_config& c) { c.fft_size = 15; }, kFftSize},
    {"fft_size 65537", [](lmx_config& c) { c.fft_size = 65537; }, kFftSize},
    {"fft_size 16", [](lmx_config& c) { c.fft_size = 16; c.bin_hi = 16; }, nullptr},
    {"fft_size 65536", [](lmx_config& c) { c.fft_size = 65536; }, nullptr},
    {"fft_size 1000, not a power of two", [](lmx_config& c) { c.fft_size = 1000; c.bin_hi = 1000; }, nullptr},
    {"sample_rate_hz 0", [](lmx_config& c) { c.sample_rate_hz = 0.0; }, kRate},
    {"sample_rate_hz negative", [](lmx_config& c) { c.sample_rate_hz = -1.0; }, kRate},
    {"sample_rate_hz NaN", [](lmx_config& c) { c.sample_rate_hz = kNaN; }, kRate},
    {"sample_rate_hz inf", [](lmx_config& c) { c.sample_rate_hz = kInf; }, kRate},
    {"sample_rate_hz above 1e9", [](lmx_config& c) { c.sample_rate_hz = std::nextafter(1e9, 2e9); }, kRate},
    {"sample_rate_hz 1e9", [](lmx_config& c) { c.sample_rate_hz = 1e9; }, nullptr},
    {"center_hz NaN", [](lmx_config& c) { c.center_hz = kNaN; }, kCenter},
    {"center_hz -inf", [](lmx_config& c) { c.center_hz = -kInf; }, kCenter},
    {"center_hz negative", [](lmx_config& c) { c.center_hz = -5e6; }, nullptr},
    {"overlap_percent 91", [](lmx_config& c) { c.overlap_percent = 91; }, kOverlap},
    {"overlap_percent 90", [](lmx_config& c) { c.overlap_percent = 90; }, nullptr},
    {"window 4", [](lmx_config& c) { c.window = 4; }, kWindow},
    {"window -1", [](lmx_config& c) { c.window = -1; }, kWindow},
    {"window 4 with NaN beta reports the window", [](lmx_config& c) { c.window = 4; c.kaiser_beta = kNaN; }, kWindow},
    {"kaiser beta NaN", [](lmx_config& c) { c.window = LMX_WIN_KAISER; c.kaiser_beta = kNaN; }, kBeta},
    {"kaiser beta inf", [](lmx_config& c) { c.window = LMX_WIN_KAISER; c.kaiser_beta = kInf; }, kBeta},
    {"kaiser beta above 700", [](lmx_config& c) { c.window = LMX_WIN_KAISER; c.kaiser_beta = 700.0000001; }, kBeta},
    {"kaiser beta -700", [](lmx_config& c) { c.window = LMX_WIN_KAISER; c.kaiser_beta = -700.0; }, nullptr},
    {"flat top ignores a NaN beta", [](lmx_config& c) { c.window = LMX_WIN_FLATTOP; c.kaiser_beta = kNaN; }, nullptr},
    {"display_points 0", [](lmx_config& c) { c.display_points = 0; }, kPoints},
    {"display_points 4097", [](lmx_config& c) { c.display_points = 4097; }, kPoints},
    {"display_points 4096, more than the bins", [](lmx_config& c) { c.display_points = 4096; }, nullptr},
    {"detector 6", [](lmx_config& c) { c.detector = 6; }, kDetector},
    {"detector 5", [](lmx_config& c) { c.detector = LMX_DET_AVERAGE; }, nullptr},
    {"persist_top_dbfs NaN", [](lmx_config& c) { c.persist_top_dbfs = kNaNf; }, kTop},
    {"persist_top_dbfs inf", [](lmx_config& c) { c.persist_top_dbfs = kInff; }, kTop},
    {"persist_range_db 0", [](lmx_config& c) { c.persist_range_db = 0.0f; }, kRange},
    {"persist_range_db NaN", [](lmx_config& c) { c.persist_range_db = kNaNf; }, kRange},
    {"persist_range_db inf", [](lmx_config& c) { c.persist_range_db = kInff; }, kRange},
    {"persist_decay_s negative", [](lmx_config& c) { c.persist_decay_s = -0.001f; }, kDecay},
    {"persist_decay_s NaN", [](lmx_config& c) { c.persist_decay_s = kNaNf; }, kDecay},
    {"persist_decay_s inf", [](lmx_config& c) { c.persist_decay_s = kInff; }, kDecay},
    {"persist_decay_s 0, no fading", [](lmx_config& c) { c.persist_decay_s = 0.0f; }, nullptr},
    {"spectro_row_s 0", [](lmx_config& c) { c.spectro_row_s = 0.0; }, kRow},
    {"spectro_row_s above 3600", [](lmx_config& c) { c.spectro_row_s = 3600.001; }, kRow},
    {"spectro_row_s NaN", [](lmx_config& c) { c.spectro_row_s = kNaN; }, kRow},
    {"spectro_row_s 3600", [](lmx_config& c) { c.spectro_row_s = 3600.0; }, nullptr},
    {"dc_mode 3", [](lmx_config& c) { c.dc_mode = 3; }, kDcMode},
    {"publish_hz 0", [](lmx_config& c) { c.publish_hz = 0; }, kPublish},
    {"publish_hz 121", [](lmx_config& c) { c.publish_hz = 121; }, kPublish},
    {"publish_hz 120", [](lmx_config& c) { c.publish_hz = 120; }, nullptr},
    {"fft_threads 0", [](lmx_config& c) { c.fft_threads = 0; }, kThreads},
    {"fft_threads 5", [](lmx_config& c) { c.fft_threads = 5; }, kThreads},
    {"fft_threads 4", [](lmx_config& c) { c.fft_threads = 4; }, nullptr},
    {"bin_lo equals bin_hi", [](lmx_config& c) { c.bin_lo = 100; c.bin_hi = 100; }, kBins},
    {"bin_lo above bin_hi", [](lmx_config& c) { c.bin_lo = 101; c.bin_hi = 100; }, kBins},
    {"bin_hi above fft_size", [](lmx_config& c) { c.bin_hi = 1025; }, kBins},
    {"one shown bin at the top", [](lmx_config& c) { c.bin_lo = 1023; c.bin_hi = 1024; }, nullptr},
    {"dc_tau_s 0 with DC tracking", [](lmx_config& c) { c.dc_mode = LMX_DC_TRACK; c.dc_tau_s = 0.0; }, kDcTau},
    {"dc_tau_s above 60 with DC tracking", [](lmx_config& c) { c.dc_mode = LMX_DC_TRACK; c.dc_tau_s = 60.001; }, kDcTau},
    {"dc_tau_s NaN with DC tracking", [](lmx_config& c) { c.dc_mode = LMX_DC_TRACK; c.dc_tau_s = kNaN; }, kDcTau},
    {"dc_tau_s 0 with adaptive I/Q", [](lmx_config& c) { c.iq_mode = LMX_IQ_ADAPTIVE; c.dc_tau_s = 0.0; }, kDcTau},
    {"dc_tau_s 0.001 with DC tracking", [](lmx_config& c) { c.dc_mode = LMX_DC_TRACK; c.dc_tau_s = 0.001; }, nullptr},
    {"dc_tau_s 0 ignored with frame DC", [](lmx_config& c) { c.dc_mode = LMX_DC_FRAME; c.dc_tau_s = 0.0; }, nullptr},
    {"dc_tau_s NaN ignored with fixed I/Q", [](lmx_config& c) { c.iq_mode = LMX_IQ_FIXED; c.dc_tau_s = kNaN; }, nullptr},
    {"iq_mode 3", [](lmx_config& c) { c.iq_mode = 3; }, kIqMode},
    {"iq_tau_s below 0.01", [](lmx_config& c) { c.iq_mode = LMX_IQ_ADAPTIVE; c.iq_tau_s = 0.0099; }, kIqTau},
    {"iq_tau_s NaN", [](lmx_config& c) { c.iq_mode = LMX_IQ_ADAPTIVE; c.iq_tau_s = kNaN; }, kIqTau},
    {"iq_tau_s 60", [](lmx_config& c) { c.iq_mode = LMX_IQ_ADAPTIVE; c.iq_tau_s = 60.0; }, nullptr},
    {"iq_tau_s ignored when fixed", [](lmx_config& c) { c.iq_mode = LMX_IQ_FIXED; c.iq_tau_s = 0.0; }, nullptr},
    {"iq_gain 0.49", [](lmx_config& c) { c.iq_mode = LMX_IQ_FIXED; c.iq_gain = 0.49; }, kIqGain},
    {"iq_gain 2.01", [](lmx_config& c) { c.iq_mode = LMX_IQ_FIXED; c.iq_gain = 2.01; }, kIqGain},
    {"iq_gain NaN", [](lmx_config& c) { c.iq_mode = LMX_IQ_FIXED; c.iq_gain = kNaN; }, kIqGain},
    {"iq_phase_rad 0.51", [](lmx_config& c) { c.iq_mode = LMX_IQ_FIXED; c.iq_phase_rad = 0.51; }, kIqPhase},
    {"iq_phase_rad -0.51", [](lmx_config& c) { c.iq_mode = LMX_IQ_FIXED; c.iq_phase_rad = -0.51; }, kIqPhase},
    {"fixed I/Q at its edges",
     [](lmx_config& c) { c.iq_mode = LMX_IQ_FIXED; c.iq_gain = 2.0; c.iq_phase_rad = -0.5; }, nullptr},
    {"fixed values ignored when adaptive",
     [](lmx_config& c) { c.iq_mode = LMX_IQ_ADAPTIVE; c.iq_gain = 0.0; c.iq_phase_rad = kNaN; }, nullptr},
    {"zoom_log2 13", [](lmx_config& c) { c.zoom_log2 = 13; }, kZoomLog2},
    {"zoom_log2 12", [](lmx_config& c) { c.zoom_log2 = 12; }, nullptr},
    {"zoom_offset_hz NaN", [](lmx_config& c) { c.zoom_offset_hz = kNaN; }, kOffsetFinite},
    {"zoom_offset_hz inf with a zoom", [](lmx_config& c) { c.zoom_log2 = 1; c.zoom_offset_hz = kInf; }, kOffsetFinite},
    {"zoom_offset_hz 1 without a zoom", [](lmx_config& c) { c.zoom_offset_hz = 1.0; }, kOffsetNeedsZoom},
    {"zoom_offset_hz -0 without a zoom", [](lmx_config& c) { c.zoom_offset_hz = -0.0; }, nullptr},
};

// The zoom rule, which runs after every field rule.
const std::vector<Case> kZoomCases = {
    {"offset +rate/2", [](lmx_config& c) { c.zoom_log2 = 3; c.zoom_offset_hz = 1e6; }, nullptr},
    {"offset -rate/2", [](lmx_config& c) { c.zoom_log2 = 12; c.zoom_offset_hz = -1e6; }, nullptr},
    {"offset past +rate/2", [](lmx_config& c) { c.zoom_log2 = 1; c.zoom_offset_hz = std::nextafter(1e6, 2e6); },
     kOffsetInZoom},
    {"offset past -rate/2", [](lmx_config& c) { c.zoom_log2 = 1; c.zoom_offset_hz = -1.5e6; }, kOffsetInZoom},
};

// Two broken fields: the rule that comes first in the order reports.
const std::vector<Case> kOrderCases = {
    {"struct_size before fft_size", [](lmx_config& c) { c.struct_size = 0; c.fft_size = 0; }, kStructSize},
    {"fft_size before zoom_log2", [](lmx_config& c) { c.fft_size = 0; c.zoom_log2 = 13; }, kFftSize},
    {"overlap before window", [](lmx_config& c) { c.overlap_percent = 95; c.window = 9; }, kOverlap},
    {"window before display_points", [](lmx_config& c) { c.window = 9; c.display_points = 0; }, kWindow},
    {"spectro_row_s before dc_mode", [](lmx_config& c) { c.spectro_row_s = -1.0; c.dc_mode = 7; }, kRow},
    {"bins before dc_tau_s",
     [](lmx_config& c) { c.bin_hi = 0; c.dc_mode = LMX_DC_TRACK; c.dc_tau_s = 0.0; }, kBins},
    {"dc_tau_s before iq_mode", [](lmx_config& c) { c.dc_mode = LMX_DC_TRACK; c.dc_tau_s = 0.0; c.iq_mode = 9; },
     kDcTau},
    {"iq_gain before iq_phase_rad",
     [](lmx_config& c) { c.iq_mode = LMX_IQ_FIXED; c.iq_gain = 3.0; c.iq_phase_rad = 1.0; }, kIqGain},
    {"iq_phase_rad before zoom_log2",
     [](lmx_config& c) { c.iq_mode = LMX_IQ_FIXED; c.iq_phase_rad = 1.0; c.zoom_log2 = 13; }, kIqPhase},
    {"finite offset before the zoom rule", [](lmx_config& c) { c.zoom_log2 = 2; c.zoom_offset_hz = kNaN; },
     kOffsetFinite},
};

// Runs the rows through lmx_config_check. The checks are EXPECT, not ASSERT, so a failing row does
// not hide the ones after it.
void expect_check(const std::vector<Case>& cases) {
    for (const Case& entry : cases) {
        // Adds the row's name to a failure message; without it a failure would point only at the
        // shared lines below.
        SCOPED_TRACE(entry.what);
        // Built anew for each row, so an edit cannot leak into the next one.
        lmx_config config = lmx_test::valid_config();
        entry.mutate(config);
        if (entry.message == nullptr) {
            EXPECT_EQ(lmx_config_check(&config), LMX_OK) << lmx_last_error();
        } else {
            EXPECT_EQ(lmx_config_check(&config), LMX_ERR_INVALID);
            // The status alone cannot tell which rule fired, since the rules share
            // LMX_ERR_INVALID. The text proves that the intended one did.
            EXPECT_STREQ(lmx_last_error(), entry.message);
        }
    }
}

// The baseline for the tables: if the unchanged record were invalid, failing rows could fail for
// the wrong reason.
TEST(ConfigCheck, DefaultFixturePasses) {
    const lmx_config config = lmx_test::valid_config();
    EXPECT_EQ(lmx_config_check(&config), LMX_OK) << lmx_last_error();
}

// Covers the accepted side of a limit as well as the rejected one, so a limit that moves in either
// direction is noticed where both have a row.
TEST(ConfigCheck, EachFieldRuleAtItsEdges) { expect_check(kFieldCases); }

TEST(ConfigCheck, ZoomOffsetWithinHalfTheRate) { expect_check(kZoomCases); }

// With two broken fields the message depends only on the order of the rules. Moving a rule in the
// library can therefore fail here although it still accepts and rejects the same records.
TEST(ConfigCheck, EarlierRuleReportsFirst) { expect_check(kOrderCases); }

// A null pointer has its own status, and its text starts with "config check:" where the rule
// messages start with "configure:".
TEST(ConfigCheck, NullConfig) {
    EXPECT_EQ(lmx_config_check(nullptr), LMX_ERR_NULL);
    EXPECT_STREQ(lmx_last_error(), "config check: null config");
}

// A caller with an older, shorter record: nothing past struct_size may be read
// (the sanitizer build catches a read beyond the 4-byte allocation).
TEST(ConfigCheck, WrongSizeReadsNothingElse) {
    // One int32_t is just enough for struct_size, so a read of any later field leaves the
    // allocation.
    auto short_record = std::make_unique<int32_t[]>(1);
    // The record states its own true size of 4 bytes, which differs from sizeof(lmx_config); the
    // size rule has to reject it before another field is looked at.
    short_record[0] = 4;
    EXPECT_EQ(lmx_config_check(reinterpret_cast<const lmx_config*>(short_record.get())), LMX_ERR_INVALID);
    EXPECT_STREQ(lmx_last_error(), kStructSize);
}

// configure calls the two halves: the field rules leave the zoom rule to validate_config.
TEST(ConfigValidation, FieldRulesLeaveTheZoomRuleToValidateConfig) {
    lmx_config config = lmx_test::valid_config();
    // A zoom must be on here, otherwise the nonzero offset would break the rule that an offset
    // needs a zoom.
    config.zoom_log2 = 4;
    // Finite, but three times the 1 MHz that half the fixture's rate allows, so only the zoom rule
    // is broken.
    config.zoom_offset_hz = 3e6;
    // Null means that no field rule is broken; validate_config_fields has to agree with it on the
    // same record.
    EXPECT_EQ(lmx::first_broken_config_rule(config), nullptr);
    EXPECT_EQ(lmx::validate_config_fields(config), LMX_OK);
    // The same record fails once the zoom rule is included, so a caller of the field half alone
    // must still run validate_config.
    EXPECT_EQ(lmx::validate_config(config), LMX_ERR_INVALID);
    EXPECT_STREQ(lmx_last_error(), kOffsetInZoom);
}

}  // namespace
