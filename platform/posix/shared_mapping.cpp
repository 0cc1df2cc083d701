// POSIX backend of platform/shared_mapping.h: shm_open objects under the name
// that lmx_shm_object_name() gives, so that readers find them the same way.
//
// POSIX names outlive their creators, unlike the Windows ones this mirrors.
// So the creator removes its name when it closes, and a name that a crashed
// creator left behind is removed and created anew. An object of another size
// is not one of ours and is left alone.
#include "platform/shared_mapping.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "lumetra_shm.h"
#include "platform/platform.h"

namespace lmx::platform {
namespace {

// Creating, examining and replacing can race with another creator of the same
// name; after this many rounds the name counts as taken.
constexpr int kCreateRounds = 4;

// A creator sizes its object and writes its header within a fraction of a
// second even on a loaded machine; an object still unfinished this long after
// its last change (its modification time) was abandoned half-made.
constexpr int64_t kUnfinishedGraceMs = 2000;

int64_t realtime_ms(const struct timespec& t) { return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000; }

int64_t realtime_now_ms() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return realtime_ms(now);
}

bool names_object(const char* object, const struct stat& known) {
    const int fd = shm_open(object, O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0) return false;
    struct stat current {};
    const bool same = fstat(fd, &current) == 0 && current.st_dev == known.st_dev && current.st_ino == known.st_ino;
    ::close(fd);
    return same;
}

// Removes the name only while it still names `known`: a replacement that
// someone else made in the meantime keeps its name.
void remove_name_if_it_names(const char* object, const struct stat& known) {
    if (names_object(object, known)) shm_unlink(object);
}

void remove_name_if_ours(const char* object, int fd) {
    struct stat ours {};
    if (fstat(fd, &ours) == 0) remove_name_if_it_names(object, ours);
}

// A creator makes its object empty and sizes it in one step, so an object of
// another non-zero size was made by someone else.
ExistingObject examine_object(int fd, std::size_t size, ExistingObjectTest examine, struct stat& status) {
    if (fstat(fd, &status) != 0) return ExistingObject::in_use;  // cannot tell: leave it alone
    if (!S_ISREG(status.st_mode)) return ExistingObject::in_use;  // a FIFO, directory or device: not a mapping
    if (status.st_size == 0) return ExistingObject::unfinished;
    if (static_cast<uint64_t>(status.st_size) != size) return ExistingObject::in_use;
    void* view = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) return ExistingObject::in_use;
    const ExistingObject state = examine(view, size);
    munmap(view, size);
    return state;
}

// An unfinished object is waited for while its last change is recent, but
// never longer than the grace from the first look (a clock set back must not
// make the wait endless).
bool still_within_grace(const struct stat& status, int64_t first_look_ms) {
    const int64_t now = realtime_now_ms();
    return now - realtime_ms(status.st_mtim) < kUnfinishedGraceMs && now - first_look_ms < kUnfinishedGraceMs;
}

// True when the name is free again: its object was left behind and removed,
// or vanished meanwhile. False when the object is in use or cannot be examined.
bool free_left_behind_name(const char* object, std::size_t size, ExistingObjectTest examine) {
    const int64_t first_look_ms = realtime_now_ms();
    for (;;) {
        // Non-blocking: opening a FIFO for reading would wait for a writer.
        const int fd = shm_open(object, O_RDONLY | O_NONBLOCK, 0);
        if (fd < 0) return errno == ENOENT;
        struct stat status {};
        const ExistingObject state = examine_object(fd, size, examine, status);
        ::close(fd);
        if (state == ExistingObject::in_use) return false;
        if (state == ExistingObject::unfinished && still_within_grace(status, first_look_ms)) {
            sleep_ms(1);
            continue;
        }
        remove_name_if_it_names(object, status);
        return true;
    }
}

// Reserves the object's pages now, so that a full shared-memory file system
// fails here instead of faulting a writer later.
int commit_size(int fd, std::size_t size) {
    int error;
    do {
        error = posix_fallocate(fd, 0, static_cast<off_t>(size));
    } while (error == EINTR);
    return error;
}

}  // namespace

MappingResult SharedMapping::create(const char* name, std::size_t size, ExistingObjectTest examine) {
    close();
    char object[LMX_SHM_OBJECT_NAME_BYTES];
    lmx_shm_object_name(name, object);
    object_name_.assign(object);
    for (int round = 0; round < kCreateRounds; ++round) {
        const int fd = shm_open(object, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            if (errno != EEXIST) return {MappingOutcome::create_failed, static_cast<uint32_t>(errno)};
            if (!free_left_behind_name(object, size, examine)) break;
            continue;
        }
        if (const int error = commit_size(fd, size); error != 0) {
            remove_name_if_ours(object, fd);
            ::close(fd);
            return {MappingOutcome::create_failed, static_cast<uint32_t>(error)};
        }
        void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (view == MAP_FAILED) {
            const int error = errno;
            remove_name_if_ours(object, fd);
            ::close(fd);
            return {MappingOutcome::map_failed, static_cast<uint32_t>(error)};
        }
        view_ = static_cast<uint8_t*>(view);
        size_ = size;
        handle_ = fd;
        return {MappingOutcome::created, 0};
    }
    return {MappingOutcome::already_exists, 0};
}

void SharedMapping::close() {
    if (handle_ >= 0) {
        // The descriptor goes first, so that the name check finds one free
        // even in a process at its descriptor limit; the view still holds
        // the object meanwhile, so its identity cannot pass to another.
        const int fd = static_cast<int>(handle_);
        struct stat ours {};
        const bool known = fstat(fd, &ours) == 0;
        ::close(fd);
        handle_ = -1;
        if (known) remove_name_if_it_names(object_name_.c_str(), ours);
    }
    if (view_ != nullptr) {
        munmap(view_, size_);
        view_ = nullptr;
        size_ = 0;
    }
}

}  // namespace lmx::platform
