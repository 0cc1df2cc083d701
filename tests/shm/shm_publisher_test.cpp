// The publisher: creating a mapping under the naming rules, its fresh header,
// the slot protocol, the header words it owns, and closing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "api/call_frame.h"
#include "api/fault_table.h"
#include "shm/shm_publisher.h"
#include "shm/slot_writer.h"
#include "shm_test_support.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace lmx {
namespace {

using testing::MappingView;
using testing::unique_mapping_name;

// Takes ShmPublisher through creation, slot publication, state changes and close, and checks much
// of the outcome through MappingView, which opens the same mapping by name as a reader would.
// Tests get their names from unique_mapping_name, so parallel test processes do not meet in the
// system-wide namespace. Slots are written through SlotWriter, where begin or begin_at must come
// before commit. The POSIX part adds a forked creator that exits without closing and hand-made
// objects, to show when an existing name is refused and when it is taken over.
constexpr const char* kTooLongOrInvalid =
    "shared memory: mapping name is not valid UTF-8 or longer than 259 characters (Win32 error ";
// The loops over slot kinds see only what is listed here, so a new kind has to be added by hand.
constexpr SlotKind kAllKinds[] = {SlotKind::trace, SlotKind::persistence, SlotKind::bins,         SlotKind::iq,
                                  SlotKind::sweep, SlotKind::gate_trace,  SlotKind::gate_spectrum};

// Reports a failure without ending the test, since ASSERT macros work only in functions returning
// void. The result is null in that case, so callers check the pointer before using it.
std::unique_ptr<ShmPublisher> create_or_fail(const std::string& name) {
    std::unique_ptr<ShmPublisher> publisher;
    EXPECT_EQ(ShmPublisher::create(name.c_str(), publisher), LMX_OK) << last_error_text();
    return publisher;
}

// `name` padded with `unit` to exactly `units` UTF-16 units.
std::string padded_name(std::string name, const std::string& unit, int unit_size, int units) {
    // Counts bytes as units, so the name passed in must be ASCII.
    int count = static_cast<int>(name.size());
    // Whole units are added while they fit and "x" fills what is left: for 5 units and a two-unit
    // character, that gives two characters and one "x".
    while (count + unit_size <= units) {
        name += unit;
        count += unit_size;
    }
    while (count++ < units) name += 'x';
    return name;
}

TEST(ShmPublisher, FreshMappingHasItsFixedHeaderAndNothingElse) {
    const std::string name = unique_mapping_name();
    auto publisher = create_or_fail(name);
    ASSERT_TRUE(publisher);
    MappingView view(name);
    ASSERT_EQ(view.error(), 0);
    ASSERT_TRUE(lmx_shm_is_ready(view.base()));

    lmx_shm_header expected;
    // The whole struct is compared with memcmp below, so any padding has to be zero too; memset
    // clears it along with the fields.
    std::memset(&expected, 0, sizeof expected);
    std::memcpy(expected.magic, "LMTASHM1", 8);
    expected.version = 5;
    expected.header_bytes = 328;
    expected.total_bytes = 97148928;
    expected.creator_pid = platform::current_process_id();
    expected.ticks_per_second = static_cast<uint64_t>(platform::perf_frequency());
    // Zero amplitude expressed in decibels. Its bit pattern is not zero, so it must be set
    // explicitly after the memset.
    expected.peak_dbfs = -std::numeric_limits<float>::infinity();
    expected.display_points = 4096;
    expected.spectro_rows_max = 2048;
    EXPECT_EQ(std::memcmp(view.base(), &expected, sizeof expected), 0);
    // The bytes between the 328-byte header and the first trace slot must stay zero as well.
    for (uint32_t at = sizeof expected; at < LMX_SHM_TRACE_OFFSET; ++at) ASSERT_EQ(view.base()[at], 0) << "byte " << at;

    for (SlotKind kind : kAllKinds) {
        for (uint32_t i = 0; i < slot_geometry(kind).count; ++i) {
            // IQ slots have a different header type, but seq is at offset 0 in both, so this cast
            // serves for reading it. Zero marks a slot that has never been published; one
            // publication leaves 2.
            const auto* slot = reinterpret_cast<const lmx_shm_slot_header*>(publisher->slot_address(kind, i));
            EXPECT_EQ(slot->seq, 0u) << "kind " << static_cast<int>(kind) << " slot " << i;
        }
    }
}

struct NameCase {
    const char* label;
    std::string suffix;  // appended to the unique prefix
    // When set, a null pointer is passed and the suffix plays no part.
    bool null_name;
    int32_t code;
    std::string message;
};

TEST(ShmPublisher, NamesAreCheckedBeforeAnythingIsCreated) {
    const std::string prefix = unique_mapping_name("-");
    // The prefix is ASCII, so its byte count equals its UTF-16 units and can be subtracted from
    // the length wanted.
    const int prefix_units = static_cast<int>(prefix.size());
    const std::string astral = "\xF0\x9F\x93\xA1";
    // Refusals for length end in 122 and refusals for encoding in 1113, the Win32 codes for an
    // insufficient buffer and a failed Unicode translation. The shared message text stops at the
    // open parenthesis, so each row adds its number and closes it.
    const NameCase cases[] = {
        {"null", "", true, LMX_ERR_NULL, "shared memory: empty mapping name"},
        {"259 ascii", padded_name("", "a", 1, 259 - prefix_units), false, LMX_OK, ""},
        {"259 units of astral", padded_name("", astral, 2, 259 - prefix_units), false, LMX_OK, ""},
        {"260 ascii", padded_name("", "a", 1, 260 - prefix_units), false, LMX_ERR_UNAVAILABLE,
         std::string(kTooLongOrInvalid) + "122)"},
        {"260 units of astral", padded_name("", astral, 2, 260 - prefix_units), false, LMX_ERR_UNAVAILABLE,
         std::string(kTooLongOrInvalid) + "122)"},
        {"overlong", "\xC0\xAE", false, LMX_ERR_UNAVAILABLE, std::string(kTooLongOrInvalid) + "1113)"},
        {"surrogate", "\xED\xB2\x80", false, LMX_ERR_UNAVAILABLE, std::string(kTooLongOrInvalid) + "1113)"},
        {"truncated", "\xE2\x82", false, LMX_ERR_UNAVAILABLE, std::string(kTooLongOrInvalid) + "1113)"},
    };
    {
        // The empty name is tried apart from the table, because every row there is joined to the
        // prefix and can never be empty.
        std::unique_ptr<ShmPublisher> publisher;
        EXPECT_EQ(ShmPublisher::create("", publisher), LMX_ERR_NULL);
        EXPECT_STREQ(last_error_text(), "shared memory: empty mapping name");
    }
    for (const NameCase& c : cases) {
        const std::string name = prefix + c.suffix;
        std::unique_ptr<ShmPublisher> publisher;
        // Clears the text left by the previous row; otherwise a successful row, which expects an
        // empty message, could be compared with an old error.
        set_last_error(LMX_OK, "");
        EXPECT_EQ(ShmPublisher::create(c.null_name ? nullptr : name.c_str(), publisher), c.code) << c.label;
        EXPECT_EQ(last_error_text(), c.message) << c.label;
        EXPECT_EQ(publisher != nullptr, c.code == LMX_OK) << c.label;
        if (c.code != LMX_OK && !c.null_name) {
            EXPECT_NE(MappingView(name).error(), 0) << c.label << ": something was created";
        }
    }
}

TEST(ShmPublisher, ExistingNameIsRefusedNeverReused) {
    const std::string name = unique_mapping_name();
    auto first = create_or_fail(name);
    ASSERT_TRUE(first);
    // Moves the state off its initial value, so that a second creation that reinitialized the
    // mapping would be visible below.
    first->set_engine_state(LMX_SHM_STATE_STREAMING);

    std::unique_ptr<ShmPublisher> second;
    EXPECT_EQ(ShmPublisher::create(name.c_str(), second), LMX_ERR_UNAVAILABLE);
    EXPECT_STREQ(last_error_text(), "shared memory: a mapping with this name already exists (Win32 error 183)");
    EXPECT_FALSE(second);
    EXPECT_EQ(first->header().engine_state, LMX_SHM_STATE_STREAMING);  // the first mapping is untouched

    first.reset();
    EXPECT_TRUE(create_or_fail(name));  // the name is free once its creator closed
}

TEST(ShmPublisher, FaultSiteOneFailsOneCreationAsOutOfMemory) {
    const std::string name = unique_mapping_name();
    // Armed for one hit, so the first creation fails and the one at the end of the test succeeds
    // under the same name, with nothing left behind in between.
    fault_arm(LMX_FAULT_SHM_ALLOC, 1);
    std::unique_ptr<ShmPublisher> publisher;
    EXPECT_EQ(ShmPublisher::create(name.c_str(), publisher), LMX_ERR_NOMEM);
    EXPECT_STREQ(last_error_text(), "shared memory: out of memory");
    EXPECT_FALSE(publisher);
    EXPECT_EQ(MappingView(name).error(), LMX_SHM_OPEN_NOT_FOUND);
    EXPECT_TRUE(create_or_fail(name));
}

TEST(ShmPublisher, IndexWordsAreTheHeaderFieldsOfTheirKinds) {
    auto publisher = create_or_fail(unique_mapping_name());
    ASSERT_TRUE(publisher);
    lmx_shm_header& h = publisher->header();
    // Addresses are compared, not values: on a fresh mapping all these words hold 0 and would look
    // alike.
    EXPECT_EQ(publisher->current_index_word(SlotKind::trace), &h.cur_trace);
    EXPECT_EQ(publisher->current_index_word(SlotKind::persistence), &h.cur_persist);
    EXPECT_EQ(publisher->current_index_word(SlotKind::bins), &h.cur_bins);
    EXPECT_EQ(publisher->current_index_word(SlotKind::iq), &h.cur_iq);
    EXPECT_EQ(publisher->current_index_word(SlotKind::sweep), &h.cur_sweep);
    EXPECT_EQ(publisher->current_index_word(SlotKind::gate_trace), nullptr);
    EXPECT_EQ(publisher->current_index_word(SlotKind::gate_spectrum), nullptr);
    // The last slot of every kind ends inside the mapping, before the next region.
    for (SlotKind kind : kAllKinds) {
        const lmx_shm_slot_geometry& g = slot_geometry(kind);
        // For the IQ kind, two slots of 2097280 bytes from 0x2D20000 end at 0x3120100, below the
        // rounded-up limit of 0x3121000.
        const uint8_t* end = publisher->slot_address(kind, g.count - 1) + g.stride;
        EXPECT_LE(end - publisher->base(), static_cast<std::ptrdiff_t>(LMX_SHM_PAGE_UP(g.offset + g.count * g.stride)));
    }
}

TEST(ShmPublisher, TriplePublicationsRotateAndSealEachSlot) {
    const std::string name = unique_mapping_name();
    auto publisher = create_or_fail(name);
    ASSERT_TRUE(publisher);
    MappingView view(name);
    ASSERT_EQ(view.error(), 0);
    // A fresh cur_trace is 0 and the writer takes the slot after the current one, so the first
    // publication lands in slot 1 and the third wraps round to slot 0.
    const uint32_t expected_index[] = {1, 2, 0};
    for (uint32_t p = 0; p < 3; ++p) {
        SlotWriter writer(*publisher, SlotKind::trace);
        uint8_t* slot = writer.begin();
        // The sequence goes from 0 to 1 at begin and to 2 at commit. An odd value tells a reader
        // that the contents are still changing.
        EXPECT_EQ(reinterpret_cast<lmx_shm_slot_header*>(slot)->seq, 1u) << "odd while written";
        write_slot_header(slot, {.tag = 70 + p, .spectra = p, .n_points = 1, .n_traces = 1});
        reinterpret_cast<float*>(slot + LMX_SHM_SLOT_PAYLOAD)[0] = static_cast<float>(p);
        // The header and payload must be complete before this call, since it makes the slot even
        // again and points cur_trace at it.
        writer.commit();
        EXPECT_EQ(view.header().cur_trace, expected_index[p]);

        auto copy = testing::slot_buffer(LMX_SHM_SLOT_TRACE);
        // Returns the index of the slot it copied, so this also confirms that a reader follows the
        // index word to the slot just written. The tag and payload differ in each round, which
        // would expose a stale copy.
        ASSERT_EQ(lmx_shm_copy_newest(view.base(), LMX_SHM_SLOT_TRACE, copy.data(), copy.size(), 1, nullptr),
                  static_cast<int>(expected_index[p]));
        const auto& header = *reinterpret_cast<const lmx_shm_slot_header*>(copy.data());
        EXPECT_EQ(header.tag, 70u + p);
        EXPECT_EQ(reinterpret_cast<const float*>(copy.data() + LMX_SHM_SLOT_PAYLOAD)[0], static_cast<float>(p));
    }
    // Three publications over three slots touch each slot once, hence 2 in all of them.
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reinterpret_cast<const lmx_shm_slot_header*>(publisher->slot_address(SlotKind::trace, i))->seq, 2u);
    }
    // A gate publication goes where it is told and moves no index word.
    SlotWriter gate(*publisher, SlotKind::gate_spectrum);
    // The gate kinds have no index word to rotate from, so the caller names the slot.
    gate.begin_at(2);
    gate.commit();
    EXPECT_EQ(reinterpret_cast<const lmx_shm_slot_header*>(publisher->slot_address(SlotKind::gate_spectrum, 2))->seq,
              2u);
    // Still the value left by the third trace publication.
    EXPECT_EQ(view.header().cur_trace, 0u);
}

TEST(ShmPublisher, StateWordsAndUiGoneStaysForGood) {
    auto publisher = create_or_fail(unique_mapping_name());
    ASSERT_TRUE(publisher);
    publisher->set_swept(1);
    EXPECT_EQ(publisher->header().swept, 1u);
    const uint32_t writes[] = {LMX_SHM_STATE_STREAMING, LMX_SHM_STATE_STOPPED, LMX_SHM_STATE_UI_GONE,
                               LMX_SHM_STATE_STREAMING, LMX_SHM_STATE_STOPPED};
    // Written as numbers to pin the values readers see. Streaming reads back as 1 at first, but
    // once 3 has been stored, later writes of streaming or stopped leave it at 3.
    const uint32_t reads[] = {1, 2, 3, 3, 3};
    for (int i = 0; i < 5; ++i) {
        publisher->set_engine_state(writes[i]);
        EXPECT_EQ(publisher->header().engine_state, reads[i]) << "write " << i;
    }
}

TEST(ShmPublisher, CloseTwiceAndReadersKeepTheirViews) {
    const std::string name = unique_mapping_name();
    auto publisher = create_or_fail(name);
    ASSERT_TRUE(publisher);
    publisher->set_engine_state(LMX_SHM_STATE_STOPPED);
    {
        MappingView view(name);
        ASSERT_EQ(view.error(), 0);
        publisher->close();
        // The second call must do nothing, so that an explicit close can be followed by the
        // destructor.
        publisher->close();
        publisher->set_engine_state(LMX_SHM_STATE_STREAMING);  // no mapping any more: ignored
        EXPECT_EQ(publisher->base(), nullptr);
        EXPECT_TRUE(lmx_shm_is_ready(view.base()));
        // The reader's view outlives the creator's and shows the last state stored before close,
        // not the streaming write that came after it.
        EXPECT_EQ(view.header().engine_state, LMX_SHM_STATE_STOPPED);
#if !defined(_WIN32)
        // Checked while the reader's view is still open: on POSIX, unlinking removes the name at
        // once and existing mappings stay valid.
        EXPECT_EQ(MappingView(name).error(), LMX_SHM_OPEN_NOT_FOUND) << "the creator gives its name up at close";
#endif
    }
    EXPECT_EQ(MappingView(name).error(), LMX_SHM_OPEN_NOT_FOUND);
}

#if !defined(_WIN32)

// A child process creates the mapping, reports through a pipe, waits for a
// byte, and ends without closing anything, as a crashed engine would.
class CreatorProcess {
public:
    // If a pipe cannot be made, pid_ stays -1 and created_ false, so the test stops at its ASSERT
    // and end has nothing to do.
    explicit CreatorProcess(const std::string& name) {
        if (pipe(to_child_) != 0 || pipe(to_parent_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            std::unique_ptr<ShmPublisher> publisher;
            const char created = ShmPublisher::create(name.c_str(), publisher) == LMX_OK ? 'y' : 'n';
            char go = 0;
            // The read blocks until the parent sends its byte, which keeps the creator alive while
            // the test examines the mapping.
            if (write(to_parent_[1], &created, 1) != 1 || read(to_child_[0], &go, 1) != 1) _exit(2);
            // Ends the process without running destructors, so the publisher never closes and its
            // name remains.
            _exit(0);
        }
        char created = 0;
        // The pid check comes first: after a failed fork this process would hold the pipe's only
        // write end, and the read would wait forever.
        created_ = pid_ > 0 && read(to_parent_[0], &created, 1) == 1 && created == 'y';
    }
    ~CreatorProcess() { end(); }
    bool created() const { return created_; }
    // Meaningful only before end, which resets pid_ to -1.
    uint32_t pid() const { return static_cast<uint32_t>(pid_); }
    // Also called by the destructor; the reset of pid_ turns the second call into a no-op.
    void end() {
        if (pid_ <= 0) return;
        const char go = 'g';
        EXPECT_EQ(write(to_child_[1], &go, 1), 1);
        // An exited child keeps its pid until it is waited for, so this must finish before the
        // test can treat the creator as gone.
        EXPECT_EQ(waitpid(pid_, nullptr, 0), pid_);
        pid_ = -1;
        for (int fd : {to_child_[0], to_child_[1], to_parent_[0], to_parent_[1]}) close(fd);
    }

private:
    int to_child_[2] = {-1, -1};
    int to_parent_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool created_ = false;
};

TEST(ShmPublisherPosix, NameOfALiveCreatorIsRefusedOfAGoneOneTakenOver) {
    const std::string name = unique_mapping_name();
    CreatorProcess creator(name);
    ASSERT_TRUE(creator.created());
    {
        MappingView view(name);
        ASSERT_EQ(view.error(), 0);
        EXPECT_EQ(view.header().creator_pid, creator.pid());
    }
    std::unique_ptr<ShmPublisher> publisher;
    EXPECT_EQ(ShmPublisher::create(name.c_str(), publisher), LMX_ERR_UNAVAILABLE);
    EXPECT_STREQ(last_error_text(), "shared memory: a mapping with this name already exists (Win32 error 183)");

    creator.end();  // gone without closing: its name stays behind
    // The name still opens, so the creation that follows has to take over an existing object and
    // not merely find the name free.
    EXPECT_EQ(MappingView(name).error(), 0);
    ASSERT_EQ(ShmPublisher::create(name.c_str(), publisher), LMX_OK) << last_error_text();
    MappingView view(name);
    ASSERT_EQ(view.error(), 0);
    EXPECT_EQ(view.header().creator_pid, platform::current_process_id());
    EXPECT_EQ(view.header().engine_state, LMX_SHM_STATE_CREATED);
}

// Objects found under the name, as another creator left them: judged by
// their header, and left alone when that header is of another layout.
TEST(ShmPublisherPosix, ExistingObjectsAreJudgedByTheirHeader) {
    struct Case {
        const char* label;
        uint32_t version;
        uint32_t creator_pid;
        int32_t code;
    };
    // The last row shows that the version outweighs the pid: although its creator is gone, an
    // object of another layout is refused, as it is when the creator lives.
    const Case cases[] = {
        {"creator gone", LMX_SHM_VERSION, 0, LMX_OK},
        {"creator alive", LMX_SHM_VERSION, platform::current_process_id(), LMX_ERR_UNAVAILABLE},
        {"other layout, creator gone", LMX_SHM_VERSION - 1, 0, LMX_ERR_UNAVAILABLE},
    };
    for (const Case& c : cases) {
        const std::string name = unique_mapping_name(std::string("-") + c.label);
        char object[LMX_SHM_OBJECT_NAME_BYTES];
        lmx_shm_object_name(name.c_str(), object);
        // O_EXCL makes this fail if the object already exists, so each row starts from an object
        // the test itself made.
        const int fd = shm_open(object, O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << c.label;
        // Gives the object its full size, with the new bytes reading as zero, so only the header
        // needs writing.
        ASSERT_EQ(ftruncate(fd, LMX_SHM_TOTAL_BYTES), 0) << c.label;
        lmx_shm_header left{};
        std::memcpy(left.magic, LMX_SHM_MAGIC, 8);
        left.version = c.version;
        left.header_bytes = LMX_SHM_HEADER_BYTES;
        left.total_bytes = LMX_SHM_TOTAL_BYTES;
        left.creator_pid = c.creator_pid;
        // Differs from the state of a fresh mapping, so the checks below can tell an object taken
        // over from one left alone.
        left.engine_state = LMX_SHM_STATE_STREAMING;
        ASSERT_EQ(pwrite(fd, &left, sizeof left, 0), static_cast<ssize_t>(sizeof left)) << c.label;
        // Closing the descriptor does not remove the object; it stays under its name for create to
        // find.
        close(fd);

        std::unique_ptr<ShmPublisher> publisher;
        EXPECT_EQ(ShmPublisher::create(name.c_str(), publisher), c.code) << c.label;
        MappingView view(name);
        ASSERT_EQ(view.error(), 0) << c.label;
        EXPECT_EQ(view.header().version, c.code == LMX_OK ? LMX_SHM_VERSION : c.version) << c.label;
        EXPECT_EQ(view.header().engine_state, c.code == LMX_OK ? LMX_SHM_STATE_CREATED : LMX_SHM_STATE_STREAMING)
            << c.label;
        // A refused object has no publisher to remove it, so the test unlinks it; success here
        // also proves that the refusal left the name in place.
        if (c.code != LMX_OK) EXPECT_EQ(shm_unlink(object), 0) << c.label;
    }
}

#endif

}  // namespace
}  // namespace lmx
