// The resolution bandwidth of an analysis window.
#pragma once

#include <cstdint>

namespace lmx {

// The full -3 dB width, in bins, of the frequency response of `window`
// (an LMX_WIN_* id with its Kaiser beta) over min(n, 4096) points. Throws
// std::bad_alloc.
double window_rbw_bins(int32_t window, double kaiser_beta, uint32_t n);

}  // namespace lmx
