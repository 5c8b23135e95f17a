// Decoding by a single-byte code page's table, the same on every system.
#include "decode/system_code_pages.h"

#include "decode/ascii_widening.h"

void DecodeSingleBytes(const unsigned char *in, std::ptrdiff_t count, char16_t *out,
                       const char16_t *table)
{
    std::ptrdiff_t i = 0;
#ifdef TPL_SSE2
    // Widened as ASCII, then the few other bytes looked up one by one.
    const bool vectors = UseVectorPaths();
    for (; vectors && i + 16 <= count; i += 16) {
        for (unsigned high = WidenBlock(in + i, out + i); high != 0; high &= high - 1) {
            const int k = __builtin_ctz(high);
            out[i + k] = table[in[i + k]];
        }
    }
#endif
    for (; i < count; ++i)
        out[i] = table[in[i]];
}
