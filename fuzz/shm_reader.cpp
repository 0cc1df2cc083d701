// libFuzzer target: the mapping reader of lumetra_shm.h over a mapping of
// arbitrary bytes. The mapping is a buffer of LMX_SHM_TOTAL_BYTES with an
// inaccessible guard page after it, so a read past the mapping faults; each
// output buffer is a heap block of exactly its capacity, so a write past it
// is seen by AddressSanitizer.
//
// Input: 8 control bytes, then the mapping's header (328 bytes), then the
// newest slot of the chosen kind from its first byte on (slot header and
// payload); what the input does not cover stays zero.
//   control[0]      kind: value % 9 - 1 (-1 and 7 are not kinds)
//   control[1..2]   capacity: an edge (control[1] below 13, see capacity_of) or any value below 64 KiB
//   control[3]      output misalignment, 0..7 bytes
//   control[4]      tries, 0..3
//   control[5]      length of the name given to lmx_shm_object_name, from the input's end
// Every byte a copy writes must be the slot's byte at the same offset.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "lumetra_shm.h"

namespace {

constexpr size_t kControlBytes = 8;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// The mapping with its guard page, and an object of the mapping's size for the view's shrink check.
struct Mapping {
    uint8_t* base;
    lmx_shm_view view;

    Mapping() {
        void* address = mmap(nullptr, LMX_SHM_TOTAL_BYTES + LMX_SHM_PAGE_BYTES, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        check(address != MAP_FAILED);
        base = static_cast<uint8_t*>(address);
        check(mprotect(base + LMX_SHM_TOTAL_BYTES, LMX_SHM_PAGE_BYTES, PROT_NONE) == 0);
        const int object = memfd_create("lmx-fuzz", MFD_CLOEXEC);
        check(object >= 0 && ftruncate(object, LMX_SHM_TOTAL_BYTES) == 0);
        view = lmx_shm_view{base, LMX_SHM_TOTAL_BYTES, object};
    }
};

// Tiny capacities, the edges of the slot header, of the trailer and of the slot, or any value below 64 KiB.
size_t capacity_of(uint8_t selector, uint8_t high, const lmx_shm_slot_geometry& geometry) {
    const size_t tail = geometry.tail != 0u ? geometry.tail : geometry.stride / 2u;
    const size_t edges[] = {0,        1,    8,        64,       127,  128, 129, 4096, tail - 1u, tail, tail + 1u,
                            geometry.stride - 1u, geometry.stride};
    constexpr unsigned kEdges = sizeof edges / sizeof edges[0];
    if (selector < kEdges) return edges[selector];
    const size_t any = (static_cast<size_t>(high) << 8u) | selector;
    return any % (geometry.stride < 65536u ? geometry.stride + 1u : 65536u);
}

// The oracle's byte loops, which stay inside the block, carry neither coverage hooks nor
// address checks: those would slow every input tenfold and teach the fuzzer nothing.
__attribute__((no_sanitize("coverage", "address"))) void fill_complement(uint8_t* out, const uint8_t* slot, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(~slot[i]);
}

// Every byte either copied from the slot or left as filled.
__attribute__((no_sanitize("coverage", "address"))) bool copied_or_untouched(const uint8_t* out,
                                                                               const uint8_t* slot, size_t bytes) {
    unsigned wrong = 0;
    for (size_t i = 0; i < bytes; ++i) {
        const unsigned difference = out[i] ^ slot[i];
        wrong |= difference * (0xFFu - difference);  // zero only for 0x00 and 0xFF
    }
    return wrong == 0;
}

// Copies one slot through `copy` into a block of exactly `capacity` bytes at `shift`, first
// filled with the complement of the slot, and checks every byte against the slot.
template <typename Copy>
void copy_and_check(const uint8_t* slot, size_t capacity, size_t shift, Copy copy) {
    std::vector<uint8_t> block(capacity + shift);
    uint8_t* out = block.data() + shift;
    fill_complement(out, slot, capacity);
    if (copy(out)) check(std::memcmp(out, slot, LMX_SHM_SLOT_PAYLOAD) == 0);
    check(copied_or_untouched(out, slot, capacity));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Mapping mapping;
    uint8_t control[kControlBytes] = {};
    std::memcpy(control, data, size < kControlBytes ? size : kControlBytes);
    const uint8_t* rest = data + (size < kControlBytes ? size : kControlBytes);
    const size_t rest_size = size - (rest - data);

    const size_t header_bytes = rest_size < LMX_SHM_HEADER_BYTES ? rest_size : LMX_SHM_HEADER_BYTES;
    std::memcpy(mapping.base, rest, header_bytes);
    check(lmx_shm_is_ready(mapping.base) == 0 || lmx_shm_is_ready(mapping.base) == 1);

    const int kind = control[0] % 9 - 1;
    const auto* geometry = lmx_shm_slot_geometry_of(kind);
    const size_t shift = control[3] % 8u;
    const unsigned tries = control[4] % 4u;
    uint8_t* slot = nullptr;
    size_t slot_bytes = 0;
    if (geometry != nullptr) {
        const uint32_t index = lmx_shm_newest_index(mapping.base, geometry);
        check(index < geometry->count);
        slot = mapping.base + geometry->offset + static_cast<size_t>(index) * geometry->stride;
        slot_bytes = rest_size - header_bytes;
        if (slot_bytes > geometry->stride) slot_bytes = geometry->stride;
        std::memcpy(slot, rest + header_bytes, slot_bytes);

        const size_t capacity = capacity_of(control[1], control[2], *geometry);
        copy_and_check(slot, capacity, shift, [&](uint8_t* out) {
            return lmx_shm_try_copy(slot, kind, geometry, out, capacity) == 1;
        });
        copy_and_check(slot, capacity, shift, [&](uint8_t* out) {
            const int result = lmx_shm_copy_newest(mapping.base, kind, out, capacity, tries, nullptr);
            check(result >= LMX_SHM_READ_NOT_WHOLE && result < static_cast<int>(geometry->count));
            return result >= 0;
        });
        copy_and_check(slot, capacity, shift, [&](uint8_t* out) {
            unsigned retries = 0;
            const int result = lmx_shm_view_copy_newest(&mapping.view, kind, out, capacity, tries, &retries);
            check(result >= LMX_SHM_READ_NOT_WHOLE && retries <= tries);
            return result >= 0;
        });
    } else {
        uint8_t out[LMX_SHM_SLOT_PAYLOAD];
        check(lmx_shm_copy_newest(mapping.base, kind, out, sizeof out, tries, nullptr) == LMX_SHM_READ_BAD_ARGUMENT);
    }

    // A name of up to 600 bytes from the input's end (past 255 the object name is a hash).
    const size_t name_length = (control[5] * 3u) % 601u < size ? (control[5] * 3u) % 601u : size;
    std::vector<char> name(data + size - name_length, data + size);
    name.push_back('\0');
    char object[LMX_SHM_OBJECT_NAME_BYTES];
    lmx_shm_object_name(name.data(), object);
    check(object[0] == '/' && std::strlen(object) < LMX_SHM_OBJECT_NAME_BYTES &&
          std::strchr(object + 1, '/') == nullptr);

    // The next input starts from a zero mapping again.
    std::memset(mapping.base, 0, header_bytes);
    if (slot != nullptr) std::memset(slot, 0, slot_bytes);
    return 0;
}
