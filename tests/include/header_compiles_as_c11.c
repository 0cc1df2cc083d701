/* Compiled as strict C11: the public headers must stay usable from C hosts. */
#include "lumetra_dsp.h"
#include "lumetra_shm.h"

int lmx_header_c11_probe(void) { return LMX_ABI_VERSION; }
