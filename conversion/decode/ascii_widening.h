#pragma once
// Bytes widened to code units sixteen at a time, as if all were ASCII.

#include "system/simd.h"

#ifdef TPL_SSE2
// Sixteen bytes widened to sixteen code units; returns a mask of those that
// are not ASCII, for the caller to put right.
inline unsigned WidenBlock(const unsigned char *in, char16_t *out)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(bytes, zero));
    return unsigned(_mm_movemask_epi8(bytes));
}
#endif
