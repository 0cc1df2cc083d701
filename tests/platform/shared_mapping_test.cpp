// Named mappings on whichever backend is built: object names, exclusive
// creation, names left behind by creators that are gone, and process liveness.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lumetra_shm.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/shared_mapping.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <thread>
#endif

namespace lmx::platform {
namespace {

// Checks how named shared memory is created, refused, replaced and given up. The tests pass
// SharedMapping::create a callback that reads an existing object's first byte as its state, so a
// test sets the outcome by writing that byte. The POSIX part also makes objects directly with
// shm_open, to stand for creators that vanished, are slow or lost their name. lmx_shm_object_name
// links the two views by turning a mapping's name into the object's name.
constexpr std::size_t kSize = 64 * 1024;

std::string unique_name() {
    // The process id keeps test programs running at the same time apart, and the suite and test
    // names keep the tests apart. It works only inside a running test, because current_test_info()
    // is null elsewhere.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return "lmx-test-" + std::to_string(current_process_id()) + "-" + test->test_suite_name() + "." + test->name();
}

// Objects under test carry their own verdict in their first byte.
ExistingObject verdict_in_first_byte(const void* view, std::size_t) {
    // New memory is zeroed, so an object whose creator has not yet written its mark falls to the
    // default and counts as unfinished.
    switch (*static_cast<const char*>(view)) {
    case 'U': return ExistingObject::in_use;
    case 'L': return ExistingObject::left_behind;
    default: return ExistingObject::unfinished;
    }
}

TEST(SharedMappingNames, ObjectNameRule) {
    struct Case {
        std::string name;
        std::string object;
    };
    const std::string e_acute = "\xC3\xA9";
    std::string accents;
    for (int i = 0; i < 100; ++i) accents += e_acute;
    // Both kinds of slash become underscores. The leading slash counts towards the limit, so 254
    // bytes of name is the most that is kept and longer names are replaced by a hash. The accented
    // cases show that bytes are counted, not characters: 100 two-byte letters and 55 plain ones
    // make 255.
    const Case cases[] = {
        {"abc", "/abc"},
        {"Local\\a/b", "/Local_a_b"},
        {std::string(254, 'n'), "/" + std::string(254, 'n')},  // 255 bytes: the longest kept as it is
        {std::string(255, 'n'), "/lmx-c2c977771654d7a9"},      // FNV-1a of the name's bytes
        {accents, "/" + accents},
        {accents + std::string(55, 'n'), "/lmx-f6252cac4fd8db79"},  // 255 bytes, 155 characters
    };
    for (const Case& c : cases) {
        char object[LMX_SHM_OBJECT_NAME_BYTES];
        lmx_shm_object_name(c.name.c_str(), object);
        EXPECT_EQ(object, c.object) << c.name.size() << " bytes";
    }
}

TEST(SharedMapping, CreatesZeroedAndExclusively) {
    const std::string name = unique_name();
    SharedMapping first;
    ASSERT_EQ(first.create(name.c_str(), kSize, verdict_in_first_byte).outcome, MappingOutcome::created);
    ASSERT_NE(first.address(), nullptr);
    EXPECT_EQ(first.size(), kSize);
    for (std::size_t i = 0; i < kSize; i += 4096) ASSERT_EQ(first.address()[i], 0) << i;
    // Marks the object as in use; while it was still zero, the callback would call it unfinished.
    first.address()[0] = 'U';

    SharedMapping second;
    const MappingResult refused = second.create(name.c_str(), kSize, verdict_in_first_byte);
    EXPECT_EQ(refused.outcome, MappingOutcome::already_exists);
    EXPECT_EQ(second.address(), nullptr);
    EXPECT_EQ(first.address()[0], 'U');

    first.close();
    // Closing twice must do no harm.
    first.close();
    EXPECT_EQ(first.address(), nullptr);
    // The close freed the name, and a mapping that was refused before can be used for a new
    // attempt.
    EXPECT_EQ(second.create(name.c_str(), kSize, verdict_in_first_byte).outcome, MappingOutcome::created);
}

TEST(ProcessAlive, KnowsLiveAndImpossibleIds) {
    EXPECT_TRUE(process_is_alive(current_process_id()));
    // On POSIX, 0 and the two large values, negative as a pid_t, would address groups of processes
    // rather than one, so a plain existence check could wrongly succeed.
    EXPECT_FALSE(process_is_alive(0));
    EXPECT_FALSE(process_is_alive(0xFFFFFFFFu));
    EXPECT_FALSE(process_is_alive(0x80000000u));
}

#if !defined(_WIN32)

std::string object_of(const std::string& name) {
    char object[LMX_SHM_OBJECT_NAME_BYTES];
    lmx_shm_object_name(name.c_str(), object);
    return object;
}

// Leaves an object under the name as a creator would, last changed
// `age_seconds` ago; returns its descriptor (the caller closes it).
int leave_object(const std::string& name, std::size_t size, char first_byte, int age_seconds) {
    // O_EXCL makes this fail if the name is already taken, so a leftover from elsewhere cannot
    // pass for the one made here.
    const int fd = shm_open(object_of(name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(fd, 0);
    if (fd < 0) return fd;
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    // Writing to an empty object would make it one byte long and spoil the never-sized case.
    if (size > 0) EXPECT_EQ(pwrite(fd, &first_byte, 1, 0), 1);
    struct timespec times[2] {};
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= age_seconds;
    times[1] = times[0];
    // Done last because sizing and writing both renew the modification time.
    EXPECT_EQ(futimens(fd, times), 0);
    return fd;
}

TEST(SharedMappingPosix, ObjectsLeftBehindAreReplacedOthersKept) {
    struct Case {
        const char* label;
        std::size_t size;
        char first_byte;
        MappingOutcome outcome;
    };
    const Case cases[] = {
        {"in use", kSize, 'U', MappingOutcome::already_exists},
        {"left behind", kSize, 'L', MappingOutcome::created},
        {"never finished", kSize, '\0', MappingOutcome::created},
        {"never sized", 0, 'U', MappingOutcome::created},
        {"another size", kSize / 2, 'L', MappingOutcome::already_exists},  // not one of ours
    };
    for (const Case& c : cases) {
        const std::string name = unique_name() + "-" + c.label;
        // An hour of age makes the unfinished objects count as abandoned; the slow-creator test
        // uses an age of 0 for the opposite case.
        const int fd = leave_object(name, c.size, c.first_byte, 3600);
        ASSERT_GE(fd, 0);
        // The object lives on under its name after the descriptor is closed.
        close(fd);
        SharedMapping mapping;
        EXPECT_EQ(mapping.create(name.c_str(), kSize, verdict_in_first_byte).outcome, c.outcome) << c.label;
        if (c.outcome == MappingOutcome::created) {
            EXPECT_EQ(mapping.address()[0], 0) << c.label << ": the old object was reused";
            mapping.close();
        }
        // Unlinking works only while the name exists: a kept object is still there and is cleaned
        // up here, while a replacement's name already went with its close.
        EXPECT_EQ(shm_unlink(object_of(name).c_str()) == 0, c.outcome == MappingOutcome::already_exists) << c.label;
    }
}

// A creator still sizing and filling its object on a loaded machine is waited
// for, not mistaken for one that was abandoned.
TEST(SharedMappingPosixThreads, SlowCreatorKeepsItsName) {
    const std::string name = unique_name();
    const int fd = leave_object(name, 0, '\0', 0);
    ASSERT_GE(fd, 0);
    // The object is empty and brand new when create() meets it, and gets its size and mark only
    // 300 ms later. The wait must therefore outlast both the missing size and the missing mark.
    std::thread creator([fd] {
        sleep_ms(300);
        const char in_use = 'U';
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(kSize)), 0);
        EXPECT_EQ(pwrite(fd, &in_use, 1, 0), 1);
    });
    SharedMapping mapping;
    EXPECT_EQ(mapping.create(name.c_str(), kSize, verdict_in_first_byte).outcome, MappingOutcome::already_exists);
    // The thread still uses fd, so it has to finish before the descriptor is read and closed.
    creator.join();
    char first = 0;
    EXPECT_EQ(pread(fd, &first, 1, 0), 1);
    EXPECT_EQ(first, 'U') << "the slow creator's object was replaced";
    close(fd);
    EXPECT_EQ(shm_unlink(object_of(name).c_str()), 0) << "the slow creator lost its name";
}

TEST(SharedMappingPosix, CloseGivesUpOnlyItsOwnName) {
    const std::string name = unique_name();
    const std::string object_name = object_of(name);
    const char* object = object_name.c_str();
    SharedMapping old_creator;
    ASSERT_EQ(old_creator.create(name.c_str(), kSize, verdict_in_first_byte).outcome, MappingOutcome::created);
    // Unlinking removes only the name. The old mapping stays valid, and the name is free for a
    // second, separate object.
    ASSERT_EQ(shm_unlink(object), 0);  // someone took the name over meanwhile
    SharedMapping replacement;
    ASSERT_EQ(replacement.create(name.c_str(), kSize, verdict_in_first_byte).outcome, MappingOutcome::created);

    // The name now belongs to the replacement, so this close must leave it alone.
    old_creator.close();
    const int fd = shm_open(object, O_RDONLY, 0);
    EXPECT_GE(fd, 0) << "the replacement lost its name";
    if (fd >= 0) close(fd);
    replacement.close();
    // Its rightful owner has closed, so the name is gone and the open fails.
    EXPECT_LT(shm_open(object, O_RDONLY, 0), 0);
}

TEST(ProcessAlivePosix, ReapedChildIsGone) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    // Until it is reaped, an ended child still holds its id, so the check has to come after this
    // wait.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(process_is_alive(static_cast<uint32_t>(child)));
}

#endif

}  // namespace
}  // namespace lmx::platform
