/*
 * Creates the named mapping, fills its header and computes where slots and index words lie inside
 * it. Creation checks the name, then maps, then writes the header, and only then hands the
 * publisher over. If the name is already taken, a callback judges the existing object by its
 * header and its creator's process. Later state changes go through atomic words, because other
 * processes read them without a lock.
 */
#include "shm/shm_publisher.h"

#include <cstring>
#include <limits>
#include <new>

#include "api/call_frame.h"
#include "api/fault_table.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "shm/mapping_name.h"

namespace lmx {
namespace {

constexpr const char* kMappingFailureFormat = "shared memory: %s (Win32 error %lu)";
constexpr std::size_t kMappingMessageBytes = 160;

int32_t mapping_failure(const char* what, uint32_t error) {
    return set_last_error_f<kMappingMessageBytes>(LMX_ERR_UNAVAILABLE, kMappingFailureFormat, what,
                                                  static_cast<unsigned long>(error));
}

int32_t report(const platform::MappingResult& result) {
    switch (result.outcome) {
    case platform::MappingOutcome::created: return LMX_OK;
    case platform::MappingOutcome::already_exists:
        return mapping_failure("a mapping with this name already exists", kErrorAlreadyExists);
    case platform::MappingOutcome::create_failed:
        return mapping_failure("CreateFileMapping failed", result.system_error);
    case platform::MappingOutcome::map_failed: return mapping_failure("MapViewOfFile failed", result.system_error);
    }
    // Reached only if the outcome is none of the enumerators above; the switch has no default.
    return mapping_failure("CreateFileMapping failed", result.system_error);
}

// Copying the bytes into an integer lets the magic be compared and stored as one 64-bit word, with
// the same byte order in memory as the constant.
uint64_t magic_word() {
    uint64_t magic = 0;
    std::memcpy(&magic, LMX_SHM_MAGIC, sizeof magic);
    return magic;
}

bool has_magic(const void* view) { return lmx_shm_load_u64(view) == magic_word(); }

// An object under our name whose header is complete belongs to a creator
// that either still runs or is gone; without the magic it is still being made.
// A header of another layout cannot be judged, so its object is left alone.
platform::ExistingObject examine_existing(const void* view, std::size_t) {
    if (!has_magic(view)) return platform::ExistingObject::unfinished;
    if (!lmx_shm_is_ready(view)) return platform::ExistingObject::in_use;
    const auto* header = static_cast<const lmx_shm_header*>(view);
    return platform::process_is_alive(header->creator_pid) ? platform::ExistingObject::in_use
                                                           : platform::ExistingObject::left_behind;
}

}  // namespace

const lmx_shm_slot_geometry& slot_geometry(SlotKind kind) { return *lmx_shm_slot_geometry_of(static_cast<int>(kind)); }

int32_t ShmPublisher::create(const char* name, std::unique_ptr<ShmPublisher>& out) {
    if (name == nullptr || name[0] == '\0') return set_last_error(LMX_ERR_NULL, "shared memory: empty mapping name");
    std::unique_ptr<ShmPublisher> publisher;
    // An injected fault leaves the pointer null and so takes the same path as a real allocation
    // failure.
    if (!fault_hit(FaultSite::shm_alloc)) publisher.reset(new (std::nothrow) ShmPublisher());
    if (!publisher) return set_last_error(LMX_ERR_NOMEM, "shared memory: out of memory");
    if (const uint32_t error = mapping_name_error(name); error != 0) {
        return mapping_failure("mapping name is not valid UTF-8 or longer than 259 characters", error);
    }
    if (const int32_t code = report(publisher->mapping_.create(name, LMX_SHM_TOTAL_BYTES, examine_existing));
        code != 0) {
        return code;
    }
    // `out` is assigned only after this, so the caller gets a publisher with a complete header. On
    // the failures above `out` is unchanged, and the local publisher's destructor closes the
    // mapping.
    publisher->write_fixed_header();
    out = std::move(publisher);
    return LMX_OK;
}

// The mapping is all zeros; the fixed fields go first and `magic` last, so a
// reader that sees the magic sees the whole header.
void ShmPublisher::write_fixed_header() {
    lmx_shm_header& h = header();
    h.version = LMX_SHM_VERSION;
    h.header_bytes = LMX_SHM_HEADER_BYTES;
    h.total_bytes = LMX_SHM_TOTAL_BYTES;
    h.creator_pid = platform::current_process_id();
    h.engine_state = LMX_SHM_STATE_CREATED;
    h.ticks_per_second = static_cast<uint64_t>(platform::perf_frequency());
    h.display_points = LMX_SHM_TRACE_MAX_POINTS;
    h.spectro_rows_max = LMX_SHM_SPECTRO_ROWS_COUNT;
    // The zero already in the mapping would read as 0 dBFS, which is full scale; minus infinity is
    // the level of silence.
    h.peak_dbfs = -std::numeric_limits<float>::infinity();
    h.swept = 0;
    // The release store keeps the plain writes above from becoming visible after the magic to a
    // reader that loads it with acquire.
    mapped_word(*reinterpret_cast<uint64_t*>(h.magic)).store(magic_word(), std::memory_order_release);
}

uint32_t* ShmPublisher::current_index_word(SlotKind kind) const {
    const uint32_t offset = slot_geometry(kind).index_word;
    // An offset of 0 marks a kind without an index word, so callers must be ready for null.
    return offset == 0 ? nullptr : reinterpret_cast<uint32_t*>(base() + offset);
}

uint8_t* ShmPublisher::slot_address(SlotKind kind, uint32_t index) const {
    const lmx_shm_slot_geometry& geometry = slot_geometry(kind);
    // With offset 4096 and stride 1000, index 1 lies at base + 5096. The index is not checked
    // here, so the caller must keep it within the kind's slots.
    return base() + geometry.offset + static_cast<std::size_t>(index) * geometry.stride;
}

void ShmPublisher::set_engine_state(uint32_t state) {
    // Without a mapped view there is no header to write, so the call does nothing.
    if (base() == nullptr) return;
    auto word = mapped_word(header().engine_state);
    if (word.load(std::memory_order_relaxed) == LMX_SHM_STATE_UI_GONE) state = LMX_SHM_STATE_UI_GONE;
    word.store(state, std::memory_order_release);
}

void ShmPublisher::set_swept(uint32_t swept) {
    if (base() == nullptr) return;
    // Release order lets a reader that acquires this value also see what this thread wrote to the
    // mapping before it.
    mapped_word(header().swept).store(swept, std::memory_order_release);
}

}  // namespace lmx
