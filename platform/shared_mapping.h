// A named shared-memory mapping that other processes open by name.
//
// The caller checks the name first (shm/mapping_name.h: valid UTF-8, at most
// 259 UTF-16 units), so every backend sees the same names and refuses the
// same ones. The creator always makes a new object: an existing name is
// reported, never opened. Closing gives the name up; views that other
// processes hold stay valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lmx::platform {

enum class MappingOutcome : uint8_t {
    created,
    already_exists,
    create_failed,  // the system refused to create or size the object
    map_failed,     // created, but no view could be mapped (nothing is kept)
};

struct MappingResult {
    MappingOutcome outcome;
    uint32_t system_error;  // the system's error number for create_failed and map_failed
};

// What an object found under the name is, judged from a read-only view of all
// of it. Only backends whose names outlive their creators ask.
enum class ExistingObject : uint8_t {
    in_use,       // its creator still runs
    left_behind,  // its creator is gone: the name may be taken over
    unfinished,   // not yet whole: its creator may still be writing it
};
using ExistingObjectTest = ExistingObject (*)(const void* view, std::size_t size);

class SharedMapping {
public:
    SharedMapping() = default;
    ~SharedMapping() { close(); }
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;

    // Creates a new object of `size` zero bytes, committed up front, under the
    // UTF-8 `name` and maps it read-write. An object left under the name by a
    // creator that is gone (as `examine` judges it) is removed and replaced.
    MappingResult create(const char* name, std::size_t size, ExistingObjectTest examine);

    uint8_t* address() const { return view_; }
    std::size_t size() const { return size_; }

    // Unmaps the view and gives up the object and its name. Safe to repeat.
    void close();

private:
    uint8_t* view_ = nullptr;
    std::size_t size_ = 0;
    intptr_t handle_ = -1;     // file descriptor or system handle of the object
    std::string object_name_;  // the name as the system knows it
};

}  // namespace lmx::platform
