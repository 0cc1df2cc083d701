// Checks that a copied slot is exactly one publication of the test writer's
// pattern. Each returns an empty string, or what is wrong with the copy.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "lumetra_shm.h"

namespace lmx::testing {

// Both numbers pass through double, so integers above 2^53 may print rounded. That affects the
// text only, since callers compare before they call this.
inline std::string mismatch(const char* what, uint64_t where, double got, double expected) {
    return std::string(what) + " at " + std::to_string(where) + ": " + std::to_string(got) + " instead of " +
           std::to_string(expected);
}

// Compares bits instead of values: identical NaNs match, while 0.0 and -0.0 differ.
inline bool same_float(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline std::string trace_pattern_error(const uint8_t* copy) {
    const auto& h = *reinterpret_cast<const lmx_shm_slot_header*>(copy);
    // Checked first, because an odd seq means the copy was taken during a write and the other
    // fields would mislead.
    if (h.seq % 2 != 0) return mismatch("odd seq", 0, static_cast<double>(h.seq), 0);
    if (h.tag != 0 || h.start_hz != 1e8 || h.step_hz != 1000.0 || h.n_points != 4096 || h.n_traces != 1 ||
        h.flags != 0 || h.rows != 0 || h.aux0 != 0.0f || h.aux1 != 0.0f) {
        return "trace header fields of tick " + std::to_string(h.spectra);
    }
    const auto* points = reinterpret_cast<const float*>(copy + LMX_SHM_SLOT_PAYLOAD);
    for (uint32_t i = 0; i < 4096; ++i) {
        // The whole trace follows from the tick number in spectra. Tick 5 must read 5, 6, 7 and so
        // on, so a point left over from another tick breaks the run.
        const auto expected = static_cast<float>(h.spectra + i);
        if (!same_float(points[i], expected)) return mismatch("trace point", i, points[i], expected);
    }
    return {};
}

inline std::string sweep_pattern_error(const uint8_t* copy) {
    const auto& h = *reinterpret_cast<const lmx_shm_slot_header*>(copy);
    const uint64_t k = h.spectra;
    // Even sweeps have one point more than odd ones. Traces are packed n values apart, so their
    // starting places differ between neighbouring sweeps as well.
    const uint32_t n = k % 2 == 0 ? 100001u : 100000u;
    if (h.seq % 2 != 0) return mismatch("odd seq", 0, static_cast<double>(h.seq), 0);
    // The flags are 16 except on the last sweep of each run of 301, such as sweeps 300 and 601,
    // where they are 0.
    if (h.tag != 0 || h.start_hz != 0.0 || h.step_hz != 60000.0 || h.n_points != n || h.n_traces != 6 ||
        h.flags != (k % 301 == 300 ? 0u : 16u) || h.rows != 0 || h.aux0 != 0.0f || h.aux1 != 0.0f) {
        return "sweep header fields of sweep " + std::to_string(k);
    }
    const auto* values = reinterpret_cast<const float*>(copy + LMX_SHM_SLOT_PAYLOAD);
    for (uint32_t t = 0; t < 6; ++t) {
        // Each trace gets a range of its own, 2^20 apart; trace 2 of sweep 3 starts at 2097155.
        // Reducing k modulo 2^20 keeps the values below 2^24, where float still holds whole
        // numbers exactly.
        const uint64_t first = (k % (1u << 20)) + (uint64_t{t} << 20);
        for (uint32_t i = 0; i < n; ++i) {
            const auto expected = static_cast<float>(first + i);
            if (!same_float(values[uint64_t{t} * n + i], expected))
                return mismatch("sweep value", i, values[t * n + i], expected);
        }
        uint32_t descriptor[6];
        std::memcpy(descriptor, copy + LMX_SHM_SWEEP_DESCRIPTORS + 24 * t, sizeof descriptor);
        // Six 32-bit words make up the 24-byte descriptor. The sweep number appears in it twice,
        // cut to its low 32 bits.
        const uint32_t expected[6] = {t, t, static_cast<uint32_t>(k), t + 1, 1, static_cast<uint32_t>(k)};
        if (std::memcmp(descriptor, expected, sizeof expected) != 0) return "descriptor of trace " + std::to_string(t);
    }
    uint64_t counts[4];
    double measures[2];
    uint32_t words[4];
    std::memcpy(counts, copy + LMX_SHM_SWEEP_STATISTICS, sizeof counts);
    std::memcpy(measures, copy + LMX_SHM_SWEEP_STATISTICS + 32, sizeof measures);
    std::memcpy(words, copy + LMX_SHM_SWEEP_STATISTICS_WORDS, sizeof words);
    // For sweep 2 the counts are 2, 2300, 2100 and 2200, and the words are 300, 2, 1 and 2.
    const uint64_t expected_counts[4] = {k, 1000 * k + 300, 1000 * k + 100, 1000 * k + 200};
    const uint32_t expected_words[4] = {300, static_cast<uint32_t>(k % 301), static_cast<uint32_t>(k % 2) + 1,
                                        static_cast<uint32_t>(k % 7)};
    // The two measures are compared exactly, so the writer has to compute them with equivalent
    // arithmetic; a reordered formula there could differ in the last bit.
    if (std::memcmp(counts, expected_counts, sizeof counts) != 0 || measures[0] != static_cast<double>(k) / 1000.0 ||
        measures[1] != static_cast<double>(k % 301) * 2e7 || std::memcmp(words, expected_words, sizeof words) != 0) {
        return "statistics of sweep " + std::to_string(k);
    }
    return {};
}

inline std::string iq_pattern_error(const uint8_t* copy) {
    const auto& h = *reinterpret_cast<const lmx_shm_iq_header*>(copy);
    // I/Q publications carry their number in tag, where traces and sweeps use spectra.
    const uint64_t j = h.tag;
    if (h.seq % 2 != 0) return mismatch("odd seq", 0, static_cast<double>(h.seq), 0);
    // The length cycles through 1048576, 1048575 and 1048574, so neighbouring publications differ
    // in size as well as in content.
    if (h.sample_index != 1000 * j || h.center_hz != static_cast<double>(j) + 1e8 || h.sample_rate_hz != 2e6 ||
        h.n_samples != 1048576 - j % 3 || h.request != static_cast<uint32_t>(j + 1) || h.flags != j % 8) {
        return "I/Q header fields of publication " + std::to_string(j);
    }
    for (std::size_t i = 60; i < LMX_SHM_SLOT_PAYLOAD; ++i) {
        if (copy[i] != 0) return mismatch("I/Q reserved byte", i, copy[i], 0);
    }
    const uint8_t* samples = copy + LMX_SHM_SLOT_PAYLOAD;
    for (uint32_t i = 0; i < h.n_samples; ++i) {
        const uint32_t word = samples[2 * i] | (uint32_t{samples[2 * i + 1]} << 8);
        if (word != ((j + i) & 0xFFFF)) return mismatch("I/Q sample", i, word, static_cast<double>((j + i) & 0xFFFF));
    }
    return {};
}

}  // namespace lmx::testing
