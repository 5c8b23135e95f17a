#pragma once
// Whether the vector paths are built: SSE2 where the processor has it,
// unless the build asks for the plain paths alone (TPL_NO_SIMD), so that
// those are tested on this machine too.

#if defined(__SSE2__) && !defined(TPL_SCALAR_ONLY)
#define TPL_SSE2 1
#include <emmintrin.h>
#endif
