// The UI-process watchdog through the C interface: the end of the watched
// process, however it comes, closes the engine's input for good; processes
// that cannot be watched are refused at create; destroy and the process's end
// may come in either order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lumetra_dsp.h"
#include "tests/engine/config_fixture.h"
#include "tests/engine/configured_engine.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/ui_process.h"
#include "tests/shm/shm_test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using lmx_test::eventually;
using lmx_test::UiProcess;

constexpr uint64_t kRingBytes = 8388608;  // the 8 MiB floor at 2 MS/s

enum class Ending { exits, killed };

void end(UiProcess& ui, Ending how) {
    if (how == Ending::exits) {
        ui.exit();
    } else {
        ui.kill();
    }
}

// A configured engine watching `ui_pid`, with the input calls the tests make.
class WatchedEngine : public lmx_test::ConfiguredEngine {
public:
    explicit WatchedEngine(uint32_t ui_pid, const std::string& name = lmx_test::unique_mapping_name())
        : ConfiguredEngine(name, ui_pid) {}

    int32_t feed(uint32_t n) {
        const std::vector<int8_t> bytes(n, 3);
        return lmx_engine_feed(handle(), bytes.data(), n);
    }
    int32_t transfer(int32_t n) {
        std::vector<uint8_t> bytes(static_cast<size_t>(n), 3);
        lmx_transfer t{};
        t.buffer = bytes.data();
        t.valid_length = n;
        t.rx_ctx = handle();
        return lmx_engine_rx_callback(&t);
    }
    bool ui_gone_seen() const {
        const lmx_stats s = stats();
        return s.ui_gone == 1 && s.engine_state == LMX_ENGINE_UI_GONE;
    }
};

using EngineWatchdogThreads = ::testing::Test;

TEST_F(EngineWatchdogThreads, EndOfTheUiClosesTheInputForGood) {
    struct Case {
        const char* name;
        Ending how;
        bool streaming;
    };
    const Case cases[] = {
        {"exits while streaming", Ending::exits, true},
        {"killed while streaming", Ending::killed, true},
        {"exits while stopped", Ending::exits, false},
    };
    for (const Case& c : cases) {
        UiProcess ui;
        WatchedEngine engine(ui.pid(), lmx_test::unique_mapping_name(c.name));
        ASSERT_NE(engine.handle(), nullptr) << c.name;
        if (c.streaming) {
            ASSERT_EQ(lmx_engine_start(engine.handle()), LMX_OK) << c.name << ": " << lmx_last_error();
            ASSERT_EQ(engine.feed(1 << 16), LMX_OK) << c.name;
            ASSERT_EQ(engine.transfer(4096), LMX_OK) << c.name;
        }
        EXPECT_EQ(engine.stats().ui_gone, 0u) << c.name;

        end(ui, c.how);
        ASSERT_TRUE(eventually([&] { return engine.ui_gone_seen(); })) << c.name;
        const lmx_stats before = engine.stats();
        EXPECT_EQ(engine.feed(2), LMX_ERR_STATE) << c.name;
        EXPECT_STREQ(lmx_last_error(), "feed: the engine is not streaming") << c.name;
        EXPECT_EQ(engine.transfer(2), -1) << c.name;
        const lmx_stats after = engine.stats();
        EXPECT_EQ(after.transfers, before.transfers) << c.name << ": a refused transfer is not counted";
        EXPECT_EQ(after.bytes_fed, before.bytes_fed) << c.name;

        EXPECT_EQ(lmx_engine_stop(engine.handle()), LMX_OK) << c.name;
        EXPECT_EQ(engine.stats().engine_state, LMX_ENGINE_UI_GONE) << c.name << ": 3 from then on";
        EXPECT_EQ(lmx_engine_start(engine.handle()), LMX_ERR_STATE) << c.name;
        EXPECT_STREQ(lmx_last_error(), "start: the UI process is gone") << c.name;
        EXPECT_EQ(engine.stats().engine_state, LMX_ENGINE_UI_GONE) << c.name;
    }
}

TEST_F(EngineWatchdogThreads, UiEndWakesAFeedBlockedOnAFullRing) {
    UiProcess ui;
    WatchedEngine engine(ui.pid());
    ASSERT_EQ(lmx_engine_start(engine.handle()), LMX_OK) << lmx_last_error();
    ASSERT_EQ(lmx_test_pause_consumers(engine.handle(), 1), LMX_OK);
    auto blocked = std::async(std::launch::async, [&] { return engine.feed(kRingBytes + 4096); });
    ASSERT_TRUE(eventually([&] { return engine.stats().bytes_fed == kRingBytes; }));
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "the ring is full";

    ui.kill();
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the feed was not woken";
    EXPECT_EQ(blocked.get(), LMX_ERR_STATE);
    EXPECT_TRUE(engine.ui_gone_seen());
    EXPECT_EQ(engine.stats().bytes_fed, kRingBytes) << "nothing was written after the end";
    EXPECT_EQ(lmx_test_pause_consumers(engine.handle(), 0), LMX_OK);
    EXPECT_EQ(lmx_engine_stop(engine.handle()), LMX_OK);
}

TEST_F(EngineWatchdogThreads, DestroyWithTheUiAliveLeavesTheStateStopped) {
    UiProcess ui;
    WatchedEngine engine(ui.pid());
    ASSERT_EQ(lmx_engine_start(engine.handle()), LMX_OK) << lmx_last_error();
    ASSERT_EQ(engine.feed(1 << 20), LMX_OK);
    lmx::testing::MappingView view(engine.name());
    ASSERT_EQ(view.error(), 0);

    lmx_engine_destroy(engine.release());  // returns: the watchdog thread left at its stop signal
    EXPECT_EQ(lmx::testing::load_word(view.header().engine_state), LMX_SHM_STATE_STOPPED);
}

// Destroy and the UI's end in either order and at once: the UI-gone action
// never runs on a half-destroyed engine (ASan and TSan watch this).
TEST_F(EngineWatchdogThreads, DestroyRacesTheEndOfTheUi) {
    std::mt19937 random(19);
    for (int round = 0; round < 24; ++round) {
        UiProcess ui;
        lmx_engine* engine = nullptr;
        {
            WatchedEngine watched(ui.pid(), lmx_test::unique_mapping_name(("_" + std::to_string(round)).c_str()));
            ASSERT_NE(watched.handle(), nullptr);
            if (round % 2 == 0) ASSERT_EQ(lmx_engine_start(watched.handle()), LMX_OK) << lmx_last_error();
            engine = watched.release();
        }
        const auto delay = std::chrono::microseconds(random() % 3000);
        const Ending how = round % 3 == 0 ? Ending::exits : Ending::killed;
        std::thread ender([&] {
            std::this_thread::sleep_for(delay);
            end(ui, how);
        });
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        lmx_engine_destroy(engine);
        ender.join();
    }
}

TEST(EngineWatchdog, RefusesProcessesThatCannotBeWatched) {
    struct Case {
        uint32_t pid;
        const char* message;
    };
#if defined(_WIN32)
    const Case cases[] = {{0xFFFFFFFCu, "engine: cannot watch the UI process 4294967292 (Win32 error 87)"}};
#else
    const pid_t reaped = fork();
    if (reaped == 0) _exit(0);
    waitpid(reaped, nullptr, 0);
    const std::string reaped_message =
        "engine: cannot watch the UI process " + std::to_string(reaped) + " (Win32 error " + std::to_string(ESRCH) + ")";
    const Case cases[] = {
        {static_cast<uint32_t>(reaped), reaped_message.c_str()},
        {0x7FFFFFFEu, "engine: cannot watch the UI process 2147483646 (Win32 error 3)"},
        {0x80000000u, "engine: cannot watch the UI process 2147483648 (Win32 error 22)"},
    };
#endif
    const std::string name = lmx_test::unique_mapping_name();
    for (const Case& c : cases) {
        EXPECT_EQ(lmx_engine_create(name.c_str(), c.pid), nullptr) << c.pid;
        EXPECT_STREQ(lmx_last_error(), c.message);
        lmx_engine* unwatched = lmx_engine_create(name.c_str(), 0);
        EXPECT_NE(unwatched, nullptr) << "the refused engine kept its mapping: " << lmx_last_error();
        lmx_engine_destroy(unwatched);
    }
}

#if !defined(_WIN32)
// The lowest `n` descriptor numbers free in this process, ascending.
std::vector<int> free_descriptors(int n) {
    std::vector<int> found;
    for (int k = 0; k < n; ++k) found.push_back(dup(0));
    for (int fd : found) close(fd);
    return found;
}

// With the descriptor limit just above the mapping's descriptor the process
// cannot be opened (errno EMFILE in the message); one higher, the stop signal
// cannot be made. Run in a child, whose limit the test may lower.
TEST(EngineWatchdog, CreateFailsWhenDescriptorsRunOut) {
    const std::string names[] = {lmx_test::unique_mapping_name("_process"), lmx_test::unique_mapping_name("_signal")};
    const pid_t tester = fork();
    if (tester == 0) {
        // The sanitizers' dynamic-type check needs a descriptor when it meets a
        // type for the first time: one engine made and destroyed first fills
        // its cache before the limit is lowered.
        lmx_engine_destroy(lmx_engine_create(lmx_test::unique_mapping_name("_warm").c_str(), 0));
        const std::vector<int> fds = free_descriptors(3);  // the mapping's, the process's, the stop signal's
        struct Case {
            const std::string& name;
            int limit;
            std::string message;
        };
        const Case cases[] = {
            {names[0], fds[1],
             "engine: cannot watch the UI process " + std::to_string(getppid()) + " (Win32 error " +
                 std::to_string(EMFILE) + ")"},
            {names[1], fds[2], "engine: out of memory or cannot start the watchdog thread"},
        };
        rlimit original{};
        getrlimit(RLIMIT_NOFILE, &original);
        for (const Case& c : cases) {
            rlimit lowered = original;
            lowered.rlim_cur = static_cast<rlim_t>(c.limit);
            EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
            EXPECT_EQ(lmx_engine_create(c.name.c_str(), static_cast<uint32_t>(getppid())), nullptr) << c.limit;
            EXPECT_EQ(lmx_last_error(), c.message);
            EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
            EXPECT_EQ(free_descriptors(3), fds) << "a descriptor was left open";
        }
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(tester, &status, 0), tester);
    for (const std::string& name : names) {
        char object[LMX_SHM_OBJECT_NAME_BYTES];
        lmx_shm_object_name(name.c_str(), object);
        EXPECT_NE(shm_unlink(object), 0) << name << ": the refused engine left its mapping behind";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failures are listed above";
}
#endif

#if defined(_WIN32)
// The body of UiProcess's child on Windows; never run by the suite itself.
TEST(UiProcessChild, DISABLED_RunsUntilItsInputCloses) {
    while (std::fgetc(stdin) != EOF) {
    }
}
#endif

}  // namespace
