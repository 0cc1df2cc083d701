// The shared library exports exactly catalogued lmx_* functions and nothing else,
// and the public header declares the whole catalogue.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace {

// Both comparisons below use this list, so a new export needs its name here, a declaration in the
// header and a higher count in the size test.
const std::set<std::string> kCatalogue = {
    "lmx_abi_version", "lmx_last_error", "lmx_config_check", "lmx_test_fault",
    "lmx_engine_create", "lmx_engine_destroy", "lmx_engine_configure", "lmx_engine_start",
    "lmx_engine_stop", "lmx_engine_settle", "lmx_engine_set_flags", "lmx_engine_feed",
    "lmx_engine_rx_callback", "lmx_null_rx_callback", "lmx_engine_mark_gap", "lmx_engine_drain",
    "lmx_test_pause_consumers", "lmx_test_wake_latency_us", "lmx_engine_snapshot", "lmx_engine_stats",
    "lmx_engine_frontend_state", "lmx_test_writer_start", "lmx_test_writer_stop", "lmx_window_fill",
    "lmx_power_spectrum_dbfs", "lmx_test_detect", "lmx_engine_set_traces", "lmx_engine_set_display",
    "lmx_engine_clear_persistence", "lmx_test_zoom", "lmx_engine_configure_sweep", "lmx_test_sweep",
    "lmx_test_sweep_cuts", "lmx_test_sweeps_per_row", "lmx_engine_set_zero_span", "lmx_test_zero_span",
    "lmx_test_zero_span_cuts", "lmx_test_zero_span_skips", "lmx_test_pause_zero_span",
    "lmx_engine_set_trigger", "lmx_engine_set_trigger_ex", "lmx_engine_set_trigger_mask",
    "lmx_test_trigger_events", "lmx_engine_set_gate", "lmx_test_gate", "lmx_test_pause_gate",
    "lmx_test_read_behind", "lmx_engine_set_channel", "lmx_test_channel", "lmx_test_pause_channels",
    "lmx_engine_set_listen", "lmx_test_demod", "lmx_test_fake_fm_add", "lmx_engine_set_history",
    "lmx_test_history_cost", "lmx_test_history_ring_id", "lmx_test_set_history_cap",
    "lmx_engine_record_start", "lmx_engine_record_each_start", "lmx_engine_record_stop",
    "lmx_engine_record_status", "lmx_engine_record_segments", "lmx_engine_save_last",
};

// A set silently merges repeated names, so a name entered twice shows up here as a size that is
// too small.
TEST(Exports, CatalogueHasSixtyThreeNames) { EXPECT_EQ(kCatalogue.size(), 63u); }

// On Windows the DLL's export table is checked on the build machine (dll:export_table).
#if !defined(_WIN32)
std::set<std::string> exported_functions() {
    // -D reads the dynamic symbol table, which is what the loader sees, and --defined-only leaves
    // out the symbols the library imports.
    const std::string command = std::string("nm -D --defined-only ") + LMX_SHARED_LIBRARY_PATH;
    std::set<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    // The empty set fails the caller's ASSERT_FALSE, so a command that cannot run is not mistaken
    // for a library without stray exports.
    if (pipe == nullptr) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char kind = 0;
        char name[400];
        // For "0000000000001139 T lmx_engine_feed" the address is skipped and not counted, so a
        // full match returns 2. T marks a global symbol in the code section and W a weak one. The
        // width 399 leaves room for the terminator.
        if (std::sscanf(line, "%*s %c %399s", &kind, name) == 2 && (kind == 'T' || kind == 'W')) names.insert(name);
    }
    pclose(pipe);
    return names;
}

TEST(Exports, LibraryExportsOnlyCataloguedFunctions) {
    const auto names = exported_functions();
    ASSERT_FALSE(names.empty());
    for (const auto& name : names) EXPECT_TRUE(kCatalogue.count(name)) << "unexpected export " << name;
}
#endif

TEST(Exports, HeaderDeclaresTheWholeCatalogue) {
    std::ifstream header(std::string(LMX_SOURCE_DIR) + "/include/lumetra_dsp.h");
    const std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    // [^;] also matches line breaks, so a declaration may span lines, but it stops at a semicolon,
    // which keeps one declaration's LMX_API from pairing with the LMX_CALL of the next.
    const std::regex declaration(R"(LMX_API\s+[^;]*?LMX_CALL\s+(lmx_\w+)\s*\()");
    std::set<std::string> declared;
    // The iterator keeps references to the text and the pattern, so both must be named objects
    // that outlive the loop.
    for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it) declared.insert((*it)[1]);
    EXPECT_EQ(declared, kCatalogue);
}

}  // namespace
