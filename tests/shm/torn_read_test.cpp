// Readers racing the test writer at its top rate never accept a copy that is
// not one whole publication.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "lumetra_dsp.h"
#include "shm_test_support.h"
#include "test_writer_pattern.h"

namespace lmx {
namespace {

using testing::MappingView;

struct ReaderTally {
    uint64_t accepted = 0;
    uint64_t retries = 0;
    uint64_t gave_up = 0;         // calls that found no whole copy within their tries
    uint64_t went_backwards = 0;  // a newer copy older than one accepted before
    std::string first_fault;
};

using PatternCheck = std::string (*)(const uint8_t*);

// Copies the newest slot of `kind` over and over until `stop`, checking each
// accepted copy against the pattern.
ReaderTally read_until(const MappingView& view, int kind, PatternCheck check, const std::atomic<bool>& stop) {
    ReaderTally tally;
    auto copy = testing::slot_buffer(kind);
    uint64_t newest_seen = 0;
    // Relaxed order is enough because the flag only ends the loop; the tally reaches the test
    // through the thread's join.
    while (!stop.load(std::memory_order_relaxed)) {
        unsigned retries = 0;
        const int index = lmx_shm_copy_newest(view.base(), kind, copy.data(), copy.size(), 64, &retries);
        // Retries are added before the result is looked at, so calls that gave up count here as
        // well.
        tally.retries += retries;
        if (index < 0) {
            ++tally.gave_up;
            continue;
        }
        const auto& header = *reinterpret_cast<const lmx_shm_slot_header*>(copy.data());
        if (header.seq == 0) continue;  // nothing published yet
        ++tally.accepted;
        const uint64_t number = kind == LMX_SHM_SLOT_IQ ? header.tag : header.spectra;
        // An equal number is fine, since a fast reader may copy the same publication twice. A
        // lower one means the reader was given an older slot after a newer one.
        if (number < newest_seen) ++tally.went_backwards;
        newest_seen = std::max(newest_seen, number);
        // Each accepted copy is checked, but only the first fault is kept for the report.
        if (std::string fault = check(copy.data()); !fault.empty() && tally.first_fault.empty()) {
            tally.first_fault = std::move(fault);
        }
    }
    return tally;
}

TEST(TornReadThreads, ReadersAtTopRateAcceptOnlyWholePublications) {
    const std::string name = testing::unique_mapping_name();
    // The highest rate that start accepts, which makes a write during a copy as likely as
    // possible.
    lmx_test_writer* writer = lmx_test_writer_start(name.c_str(), 1000000);
    ASSERT_NE(writer, nullptr) << lmx_last_error();
    MappingView view(name);
    ASSERT_EQ(view.error(), 0);

    struct Reader {
        const char* label;
        int kind;
        PatternCheck check;
        ReaderTally tally;
    };
    Reader readers[] = {{"trace", LMX_SHM_SLOT_TRACE, testing::trace_pattern_error, {}},
                        {"sweep", LMX_SHM_SLOT_SWEEP, testing::sweep_pattern_error, {}},
                        {"iq", LMX_SHM_SLOT_IQ, testing::iq_pattern_error, {}}};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // The captured reference points into a fixed array that outlives the threads, and each thread
    // writes only the tally of its own reader.
    for (Reader& r : readers)
        threads.emplace_back([&view, &stop, &r] { r.tally = read_until(view, r.kind, r.check, stop); });
    platform::sleep_ms(3000);
    stop.store(true, std::memory_order_relaxed);
    // Joining before the writer stops keeps the readers racing a live writer to the end, and the
    // tallies are complete before they are read below.
    for (auto& t : threads) t.join();
    ASSERT_EQ(lmx_test_writer_stop(writer), LMX_OK);

    for (const Reader& r : readers) {
        std::printf("[ reader   ] %-5s accepted %llu, retries %llu, gave up %llu\n", r.label,
                    static_cast<unsigned long long>(r.tally.accepted), static_cast<unsigned long long>(r.tally.retries),
                    static_cast<unsigned long long>(r.tally.gave_up));
        // Without this check a reader that accepted nothing would pass the two below. Retries and
        // abandoned calls are printed but not limited, because a fast writer can cause them
        // legitimately.
        EXPECT_GT(r.tally.accepted, 0u) << r.label;
        EXPECT_EQ(r.tally.first_fault, "") << r.label;
        EXPECT_EQ(r.tally.went_backwards, 0u) << r.label;
    }
}

}  // namespace
}  // namespace lmx
