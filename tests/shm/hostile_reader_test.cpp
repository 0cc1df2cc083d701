// The C reader against what a UI may meet: objects under the mapping's name
// that are not the engine's (refused at once, never blocking), an object shrunk
// after it was mapped (reported gone, no SIGBUS), and output buffers that are
// misaligned or smaller than a slot header.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "lumetra_dsp.h"
#include "lumetra_shm.h"
#include "shm_test_support.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using lmx::testing::unique_mapping_name;

// A trace slot 0 whose header says 4096 points of 6 traces, with a known payload.
std::vector<uint8_t> mapping_with_one_trace() {
    // The buffer ends where the persist section would begin, so a read beyond the traces leaves
    // the allocation.
    std::vector<uint8_t> mapping(LMX_SHM_PERSIST_OFFSET);
    // Neighbouring bytes differ and the pattern repeats only after 256, so a copy shifted by a few
    // bytes cannot compare equal.
    for (size_t i = 0; i < mapping.size(); ++i) mapping[i] = static_cast<uint8_t>(i * 7u);
    lmx_shm_slot_header header{};
    header.seq = 2;
    header.n_points = LMX_SHM_TRACE_MAX_POINTS;
    header.n_traces = LMX_SHM_MAX_TRACES;
    std::memcpy(mapping.data() + LMX_SHM_TRACE_OFFSET, &header, sizeof header);
    // The index has to be written over the pattern, or its bytes would be taken for a slot number.
    // The rest of the mapping's header, magic included, stays pattern, so these copies must not
    // depend on it.
    const uint32_t newest = 0;
    std::memcpy(mapping.data() + offsetof(lmx_shm_header, cur_trace), &newest, sizeof newest);
    return mapping;
}

TEST(ReaderBuffers, OutputAtAnyAlignmentGetsTheWholeSlot) {
    const auto mapping = mapping_with_one_trace();
    const uint8_t* slot = mapping.data() + LMX_SHM_TRACE_OFFSET;
    for (size_t shift : {1u, 3u, 4u, 6u}) {
        SCOPED_TRACE("output shifted by " + std::to_string(shift));
        // The 8 spare bytes leave room for the largest shift, 6, behind a full slot.
        std::vector<uint8_t> out(LMX_SHM_TRACE_STRIDE + 8u);
        ASSERT_EQ(lmx_shm_copy_newest(mapping.data(), LMX_SHM_SLOT_TRACE, out.data() + shift, LMX_SHM_TRACE_STRIDE, 1,
                                      nullptr),
                  0);
        EXPECT_EQ(std::memcmp(out.data() + shift, slot, LMX_SHM_TRACE_STRIDE), 0);
    }
}

TEST(ReaderBuffers, CapacityBelowTheSlotHeaderWritesNothing) {
    const auto mapping = mapping_with_one_trace();
    const auto* geometry = lmx_shm_slot_geometry_of(LMX_SHM_SLOT_TRACE);
    // The largest capacity is one byte short of where the payload begins, so even there the slot
    // header does not fit.
    for (size_t capacity : {size_t{0}, size_t{1}, size_t{64}, size_t{LMX_SHM_SLOT_PAYLOAD - 1u}}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        // Exactly `capacity` bytes on the heap (one when zero): AddressSanitizer sees any write past them.
        const size_t size = capacity == 0 ? 1u : capacity;
        auto out = std::make_unique<uint8_t[]>(size);
        std::memset(out.get(), 0xAB, size);
        // Here 0 means that nothing was copied, whereas lmx_shm_copy_newest returns 0 for success
        // and reports the short buffer as a bad argument.
        EXPECT_EQ(lmx_shm_try_copy(mapping.data() + LMX_SHM_TRACE_OFFSET, LMX_SHM_SLOT_TRACE, geometry, out.get(),
                                   capacity),
                  0);
        EXPECT_EQ(lmx_shm_copy_newest(mapping.data(), LMX_SHM_SLOT_TRACE, out.get(), capacity, 1, nullptr),
                  LMX_SHM_READ_BAD_ARGUMENT);
        // The fill shows writes inside the buffer, which AddressSanitizer would let pass.
        for (size_t i = 0; i < size; ++i) ASSERT_EQ(out[i], 0xAB) << "byte " << i;
    }
}

#if defined(__linux__)

// Objects made under a mapping's name in /dev/shm, removed again at the end.
class HostileObjects : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = unique_mapping_name();
        char object[LMX_SHM_OBJECT_NAME_BYTES];
        lmx_shm_object_name(name_.c_str(), object);
        // No separator is added, so the object name has to bring its own leading slash.
        path_ = std::string("/dev/shm") + object;
    }
    void TearDown() override { remove_made(); }

    // Goes backwards so that a link is removed before its target. unlink fails on a directory,
    // which rmdir then takes. Clearing the list lets the next case reuse the same name.
    void remove_made() {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            if (::unlink(it->c_str()) != 0) ::rmdir(it->c_str());
        }
        made_.clear();
    }

    // A regular object of the mapping's size with a complete header.
    void whole_object(const std::string& path, mode_t mode, uid_t owner) {
        // O_EXCL makes the call fail rather than take over an object that is already there.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << path;
        // Noted before the checks that follow, so that the object is removed even if one of them
        // fails.
        made_.push_back(path);
        lmx_shm_header header{};
        std::memcpy(header.magic, LMX_SHM_MAGIC, sizeof header.magic);
        header.version = LMX_SHM_VERSION;
        header.header_bytes = LMX_SHM_HEADER_BYTES;
        header.total_bytes = LMX_SHM_TOTAL_BYTES;
        ASSERT_EQ(::ftruncate(fd, LMX_SHM_TOTAL_BYTES), 0);
        ASSERT_EQ(::pwrite(fd, &header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
        // The mode is set separately because the umask would strip bits such as group or world
        // write from the one given to open.
        ASSERT_EQ(::fchmod(fd, mode), 0);
        // A group of -1 leaves the group alone. Giving the object to another owner needs root, and
        // then the same number serves as user and group.
        ASSERT_EQ(::fchown(fd, owner, owner == ::geteuid() ? static_cast<gid_t>(-1) : owner), 0);
        ::close(fd);
    }
    void whole_object(mode_t mode = 0600) { whole_object(path_, mode, ::geteuid()); }
    // Takes the result of the call that made the object and lists the path only on success, so the
    // clean-up never removes something the test did not make.
    void made(int result) {
        ASSERT_EQ(result, 0) << path_;
        made_.push_back(path_);
    }

    // False when `future` took longer, after releasing it: a call blocked on a FIFO at the
    // name goes on once the FIFO has a writer, held until the call returns.
    template <typename T>
    bool ready_within_10_s(std::future<T>& future) {
        if (future.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
        // On Linux O_RDWR opens a FIFO at once without a peer and counts as a writer too. The
        // release is needed because a future from std::async waits for its thread when destroyed,
        // so a call still blocked would hang the whole test.
        const int writer = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
        future.wait();
        ::close(writer);
        return false;
    }

    std::string name_, path_;
    std::vector<std::string> made_;
};

TEST_F(HostileObjects, RefusedAtOnce) {
    struct Case {
        const char* what;
        std::function<void()> make;
        int error;
    };
    std::vector<Case> cases = {
        {"a FIFO", [&] { made(::mkfifo(path_.c_str(), 0600)); }, LMX_SHM_OPEN_NOT_AN_OBJECT},
        {"a directory", [&] { made(::mkdir(path_.c_str(), 0700)); }, LMX_SHM_OPEN_NOT_AN_OBJECT},
        {"a symbolic link to a whole mapping",
         [&] {
             // The target is complete and has mode 0600, so the link itself is the only ground for
             // refusal.
             whole_object(path_ + "-target", 0600, ::geteuid());
             made(::symlink((path_ + "-target").c_str(), path_.c_str()));
         },
         ELOOP},
        {"writable by everyone", [&] { whole_object(0666); }, LMX_SHM_OPEN_UNTRUSTED},
        {"writable by the group", [&] { whole_object(0620); }, LMX_SHM_OPEN_UNTRUSTED},
    };
    // Only root can give a file away, so this case is left out for other users.
    if (::geteuid() == 0) {
        cases.push_back({"another user's", [&] { whole_object(path_, 0600, 65534); }, LMX_SHM_OPEN_UNTRUSTED});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        // Opening runs on its own thread so that a blocked call becomes a failure after 10 s
        // instead of stopping the test. The view is closed after a refusal too, so closing must
        // cope with one that was never opened.
        auto opened = std::async(std::launch::async, [&] {
            lmx_shm_view view{};
            const int error = lmx_shm_open_view(name_.c_str(), &view);
            lmx_shm_close_view(&view);
            return error;
        });
        if (!ready_within_10_s(opened)) ADD_FAILURE() << "opening blocked";
        EXPECT_EQ(opened.get(), c.error);
        remove_made();
    }
    // The counterpart to the refusals: the same helper with mode 0600 is accepted, so the cases
    // above fail for their mode, owner or type and not for a faulty header.
    whole_object();  // the same object as the engine makes it
    lmx::testing::MappingView view(name_);
    EXPECT_EQ(view.error(), 0);
}

TEST_F(HostileObjects, EngineRefusesAFifoAtItsNameAtOnce) {
    made(::mkfifo(path_.c_str(), 0600));
    auto created = std::async(std::launch::async, [&] { return lmx_engine_create(name_.c_str(), 0u); });
    if (!ready_within_10_s(created)) ADD_FAILURE() << "creating blocked";
    lmx_engine* engine = created.get();
    EXPECT_EQ(engine, nullptr);
    lmx_engine_destroy(engine);
    struct stat status {};
    // lstat looks at the name without opening it, so it cannot block on the FIFO. The engine must
    // leave in place an object it did not create.
    EXPECT_TRUE(::lstat(path_.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) << "someone else's FIFO removed";
}

TEST_F(HostileObjects, ShrunkAfterOpeningIsGone) {
    whole_object();
    lmx_shm_view view{};
    ASSERT_EQ(lmx_shm_open_view(name_.c_str(), &view), 0);
    std::vector<uint8_t> out(LMX_SHM_TRACE_STRIDE);
    EXPECT_EQ(lmx_shm_view_intact(&view), 1);
    // Shows that the copy works at full size, so the failures below come from the shrinking alone.
    EXPECT_EQ(lmx_shm_view_copy_newest(&view, LMX_SHM_SLOT_TRACE, out.data(), out.size(), 4, nullptr), 0);
    // The first size keeps the object's beginning and cuts off what lies behind; the second leaves
    // nothing. The mapping keeps its length in both cases, and touching a page past the object's
    // end raises SIGBUS, so the reader has to notice the size before it reads.
    for (off_t size : {off_t{LMX_SHM_PAGE_BYTES}, off_t{0}}) {
        SCOPED_TRACE("shrunk to " + std::to_string(size));
        ASSERT_EQ(::truncate(path_.c_str(), size), 0);
        EXPECT_EQ(lmx_shm_view_intact(&view), 0);
        // Starting at 99 shows that the reader sets the count itself, to 0, even when it gives up
        // at once.
        unsigned retries = 99;
        EXPECT_EQ(lmx_shm_view_copy_newest(&view, LMX_SHM_SLOT_TRACE, out.data(), out.size(), 4, &retries),
                  LMX_SHM_READ_GONE);
        EXPECT_EQ(retries, 0u);
    }
    lmx_shm_close_view(&view);
    // A closed view is a caller's mistake and answers bad argument, unlike an open one whose
    // object has gone.
    EXPECT_EQ(lmx_shm_view_intact(&view), 0);
    EXPECT_EQ(lmx_shm_view_copy_newest(&view, LMX_SHM_SLOT_TRACE, out.data(), out.size(), 4, nullptr),
              LMX_SHM_READ_BAD_ARGUMENT);
}

#endif

}  // namespace
