// Output files for recordings: created new (an existing name is never opened
// or followed), written with one system write per call and no user-space
// buffering, cut back, closed; plus setting a length and deleting by path.
// Paths are UTF-8. Failures are C library error numbers (errno values:
// EEXIST 17, ENOSPC 28, EIO 5 when the system named none).
#pragma once

#include <cstdint>
#include <string>

namespace lmx::platform {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { close(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates `path` for writing, failing when it exists. 0 or an error number.
    int32_t create_new(const char* path);
    bool is_open() const { return handle_ != kClosed; }

    // Writes n bytes; returns how many were written. When fewer, `error` is the
    // error number (5 when none was given).
    uint64_t write(const void* bytes, uint64_t n, int32_t& error);
    // Pushes written bytes to the system; 0 or an error number.
    int32_t flush();
    // Sets the end of the file at `length` and moves the write position there.
    int32_t cut_to(uint64_t length);
    // Closes the file (nothing when it is not open); 0 or an error number.
    int32_t close();

private:
    static constexpr intptr_t kClosed = -1;
    intptr_t handle_ = kClosed;
};

// Sets the length of the file at `path`; 0 or an error number.
int32_t set_file_length(const char* path, uint64_t length);
// Deletes the file at `path`; 0 or an error number.
int32_t remove_file(const char* path);
// The C library's text for an error number, or "error %d" when it has none.
std::string error_text(int32_t error);

}  // namespace lmx::platform
