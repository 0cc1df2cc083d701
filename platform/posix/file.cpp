// POSIX backend of platform/file.h: descriptors opened with O_CREAT | O_EXCL
// (which also refuses to follow a symbolic link at the name).
#include "platform/file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lmx::platform {
namespace {

// Keeps one descriptor per object, from an exclusive create through writes and cuts to close. Each
// operation zeroes errno before its system call, so a failure that sets nothing reads as EIO, not
// as a stale code. Writing and cutting need a successful create first.
int32_t last_error() { return errno != 0 ? errno : EIO; }

}  // namespace

int32_t OutputFile::create_new(const char* path) {
    close();
    errno = 0;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return last_error();
    handle_ = fd;
    return 0;
}

uint64_t OutputFile::write(const void* bytes, uint64_t n, int32_t& error) {
    const auto* at = static_cast<const uint8_t*>(bytes);
    uint64_t done = 0;
    while (done < n) {
        errno = 0;
        const ssize_t wrote = ::write(static_cast<int>(handle_), at + done, n - done);
        // Interrupted before any byte was taken, so the same range is tried again.
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            // A zero return ends the loop too, or it could spin forever. `error` stays untouched
            // when all n bytes go out.
            error = wrote == 0 ? EIO : last_error();
            break;
        }
        done += static_cast<uint64_t>(wrote);
    }
    return done;
}

int32_t OutputFile::flush() { return 0; }

int32_t OutputFile::cut_to(uint64_t length) {
    errno = 0;
    const int fd = static_cast<int>(handle_);
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0) return last_error();
    // ftruncate leaves the offset alone: after cutting 100 bytes to 60, the next write would
    // otherwise land at 100 behind a zero-filled gap.
    if (::lseek(fd, static_cast<off_t>(length), SEEK_SET) < 0) return last_error();
    return 0;
}

int32_t OutputFile::close() {
    if (handle_ == kClosed) return 0;
    errno = 0;
    const int result = ::close(static_cast<int>(handle_));
    // Forgotten even on failure, so the destructor cannot close a reused descriptor number.
    handle_ = kClosed;
    return result == 0 ? 0 : last_error();
}

int32_t set_file_length(const char* path, uint64_t length) {
    errno = 0;
    return ::truncate(path, static_cast<off_t>(length)) == 0 ? 0 : last_error();
}

int32_t remove_file(const char* path) {
    errno = 0;
    return ::unlink(path) == 0 ? 0 : last_error();
}

std::string error_text(int32_t error) {
    char text[200] = {};
#if (_POSIX_C_SOURCE >= 200112L) && !_GNU_SOURCE
    if (strerror_r(error, text, sizeof text) == 0) return text;
#else
    const char* given = strerror_r(error, text, sizeof text);
    // The GNU variant returns a pointer that may not be `text`.
    if (given != nullptr && std::strncmp(given, "Unknown error", 13) != 0) return given;
#endif
    std::snprintf(text, sizeof text, "error %d", error);
    return text;
}

}  // namespace lmx::platform
