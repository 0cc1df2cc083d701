// Win32 backend of platform/file.h: CreateFileW with CREATE_NEW on the path
// converted to UTF-16 (an existing file or a reparse point at the name is
// never opened), sharing read, write and delete with other processes, and
// without system buffering of our own. Win32 error codes become the C
// library's error numbers.
#include "platform/file.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace lmx::platform {
namespace {

// No input maps to 0, not even ERROR_SUCCESS, so a failure passed through here can never be read
// as success. Codes without a case of their own become EIO.
int32_t errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_DIRECTORY: return EISDIR;
        default: return EIO;
    }
}

// Must run before any other Win32 call that could replace the thread's last error.
int32_t last_error() { return errno_of(GetLastError()); }

// Empty when `path` is not valid UTF-8.
std::vector<wchar_t> wide_path(const char* path) {
    // The first call only measures and the second converts. With length -1 the count includes the
    // terminator, so even an empty path yields one unit and an empty vector always means failure.
    // MB_ERR_INVALID_CHARS refuses malformed bytes instead of replacing them, which could name a
    // different file.
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (units <= 0) return {};
    std::vector<wchar_t> wide(static_cast<size_t>(units));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), units) != units) return {};
    return wide;
}

HANDLE handle_of(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// SetEndOfFile() acts at the file pointer, so the pointer moves first. It stays at `length`, where
// the next write through this handle continues. A length beyond the current end extends the file.
int32_t cut_handle(HANDLE file, uint64_t length) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) return last_error();
    return 0;
}

}  // namespace

int32_t OutputFile::create_new(const char* path) {
    close();
    const std::vector<wchar_t> wide = wide_path(path);
    if (wide.empty()) return EINVAL;
    HANDLE file = CreateFileW(wide.data(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error();
    handle_ = reinterpret_cast<intptr_t>(file);
    return 0;
}

// Returns how many bytes were written, which on failure may be more than zero but less than `n`.
// `error` is set only on failure and otherwise keeps the caller's value.
uint64_t OutputFile::write(const void* bytes, uint64_t n, int32_t& error) {
    const auto* at = static_cast<const uint8_t*>(bytes);
    uint64_t done = 0;
    while (done < n) {
        // WriteFile() takes a 32-bit count, so large buffers go out in pieces of at most 1 GiB:
        // 2.5 GiB takes writes of 1, 1 and 0.5 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(n - done, 1u << 30));
        DWORD wrote = 0;
        // A write that succeeds with zero bytes counts as a failure, since the loop would
        // otherwise never end.
        if (!WriteFile(handle_of(handle_), at + done, chunk, &wrote, nullptr) || wrote == 0) {
            error = last_error();
            break;
        }
        done += wrote;
    }
    return done;
}

int32_t OutputFile::flush() { return FlushFileBuffers(handle_of(handle_)) ? 0 : last_error(); }

int32_t OutputFile::cut_to(uint64_t length) { return cut_handle(handle_of(handle_), length); }

int32_t OutputFile::close() {
    if (handle_ == kClosed) return 0;
    const BOOL closed = CloseHandle(handle_of(handle_));
    // The handle is given up even when CloseHandle() fails, so a second close() returns 0 and
    // cannot touch a reused handle value.
    handle_ = kClosed;
    return closed ? 0 : last_error();
}

int32_t set_file_length(const char* path, uint64_t length) {
    const std::vector<wchar_t> wide = wide_path(path);
    if (wide.empty()) return EINVAL;
    // OPEN_EXISTING reports a missing file as ENOENT instead of creating it.
    HANDLE file = CreateFileW(wide.data(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error();
    // The error is converted inside cut_handle(), before CloseHandle() can replace it.
    const int32_t result = cut_handle(file, length);
    CloseHandle(file);
    return result;
}

int32_t remove_file(const char* path) {
    const std::vector<wchar_t> wide = wide_path(path);
    if (wide.empty()) return EINVAL;
    return DeleteFileW(wide.data()) ? 0 : last_error();
}

std::string error_text(int32_t error) {
    char text[200] = {};
    // The C library answers unknown numbers with "Unknown error", which hides the number. The 13
    // characters of that prefix are compared, and such a number is printed instead, as in "error
    // 9999".
    if (strerror_s(text, sizeof text, error) == 0 && text[0] != '\0' && std::strncmp(text, "Unknown error", 13) != 0) {
        return text;
    }
    std::snprintf(text, sizeof text, "error %d", error);
    return text;
}

}  // namespace lmx::platform
