/*
 * Finds signed 8-bit samples at the limits of their range, either by scanning a buffer or while
 * copying one. Scans work in groups of 32 bytes, each reduced to a 32-bit mask whose bit i stands
 * for byte i. The AVX2 versions run without testing for processor support, so the processor must
 * have it. Their _scalar counterparts return the same results byte by byte, so a change to the
 * clipping rule must reach both clipped() and clipped_lanes_of().
 */
#include "recording/clip_scan_kernels.h"

#include <immintrin.h>

#include <algorithm>

namespace lmx::clip_kernels {
namespace {

inline bool clipped(int8_t v) { return v >= 127 || v <= -127; }

// AVX2 compares signed bytes only for greater-than or equal, so v >= 127 becomes v > 126 and v <=
// -127 becomes -126 > v. A clipped lane is all ones, any other zero.
inline __m256i clipped_lanes_of(__m256i v) {
    const __m256i high = _mm256_cmpgt_epi8(v, _mm256_set1_epi8(126));
    const __m256i low = _mm256_cmpgt_epi8(_mm256_set1_epi8(-126), v);
    return _mm256_or_si256(high, low);
}

inline __m256i clipped_lanes(const int8_t* at) {
    return clipped_lanes_of(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
}

inline uint32_t group_mask(const int8_t* at) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(clipped_lanes(at)));
}

}  // namespace

// Bytes past the 32nd are ignored. The bytes 127, 0, -128 give mask 5, bits 0 and 2.
uint32_t clip_mask(const int8_t* bytes, std::size_t n) {
    uint32_t mask = 0;
    for (std::size_t i = 0; i < n && i < 32; ++i) {
        if (clipped(bytes[i])) mask |= 1u << i;
    }
    return mask;
}

ClipGroup next_clipped_group(const int8_t* bytes, std::size_t groups, std::size_t from) {
    std::size_t g = from;
    // Tests four groups at once and stops without advancing on a hit, so the loop below finds the
    // exact group. With 10 groups from 1, it tests 1-4 and 5-8, leaving 9 to that loop.
    for (; g + 4 <= groups; g += 4) {
        const int8_t* at = bytes + g * 32;
        const __m256i any = _mm256_or_si256(_mm256_or_si256(clipped_lanes(at), clipped_lanes(at + 32)),
                                            _mm256_or_si256(clipped_lanes(at + 64), clipped_lanes(at + 96)));
        if (!_mm256_testz_si256(any, any)) break;
    }
    for (; g < groups; ++g) {
        const uint32_t mask = group_mask(bytes + g * 32);
        if (mask != 0) return {g, mask};
    }
    // Index `groups` with an empty mask means none was found.
    return {groups, 0};
}

bool copy_finding_clips(int8_t* dst, const int8_t* src, std::size_t n) {
    // Bytes one by one up to a 32-byte boundary of dst, then streaming
    // stores that bypass the caches (the ring is far larger than they are
    // and is read back much later), then the tail one by one.
    bool clipped_seen = false;
    std::size_t i = 0;
    const std::size_t misalignment = reinterpret_cast<uintptr_t>(dst) % 32;
    // Streaming stores fault on an unaligned address. A dst 10 bytes past a boundary gets a head
    // of 22 bytes, or `n` if that is less.
    const std::size_t head = misalignment == 0 ? 0 : std::min<std::size_t>(n, 32 - misalignment);
    for (; i < head; ++i) {
        dst[i] = src[i];
        clipped_seen = clipped_seen || clipped(src[i]);
    }
    __m256i any = _mm256_setzero_si256();
    for (; i + 128 <= n; i += 128) {
        for (std::size_t k = 0; k < 128; k += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + k));
            _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i + k), v);
            any = _mm256_or_si256(any, clipped_lanes_of(v));
        }
    }
    // Streaming stores are weakly ordered; the fence puts them before any later store, such as one
    // that tells another thread the data is there.
    _mm_sfence();
    clipped_seen = clipped_seen || !_mm256_testz_si256(any, any);
    for (; i < n; ++i) {
        dst[i] = src[i];
        clipped_seen = clipped_seen || clipped(src[i]);
    }
    return clipped_seen;
}

bool copy_finding_clips_scalar(int8_t* dst, const int8_t* src, std::size_t n) {
    bool clipped_seen = false;
    for (std::size_t i = 0; i < n; ++i) {
        dst[i] = src[i];
        // A clip does not end the loop, since every byte must still be copied.
        clipped_seen = clipped_seen || clipped(src[i]);
    }
    return clipped_seen;
}

ClipGroup next_clipped_group_scalar(const int8_t* bytes, std::size_t groups, std::size_t from) {
    for (std::size_t g = from; g < groups; ++g) {
        const uint32_t mask = clip_mask(bytes + g * 32, 32);
        if (mask != 0) return {g, mask};
    }
    return {groups, 0};
}

}  // namespace lmx::clip_kernels
