// UTF-8 decoding: runs of ASCII sixteen bytes at a time, the rest by the one
// UTF-8 sequence reader.
#include "decode/utf8_decoder.h"

#include "decode/ascii_widening.h"
#include "system/utf8.h"

Utf8Decoded DecodeUtf8Bytes(const unsigned char *in, std::ptrdiff_t count, char16_t *out)
{
    char16_t *const first = out;
    std::ptrdiff_t i = 0;
    [[maybe_unused]] const bool vectors = UseVectorPaths();
    while (i < count) {
#ifdef TPL_SSE2
        // The ASCII bytes up to the next other one, sixteen at a time.
        if (vectors && i + 16 <= count) {
            const unsigned high = WidenBlock(in + i, out);
            const int ascii = high == 0 ? 16 : __builtin_ctz(high);
            i += ascii;
            out += ascii;
            if (ascii > 0)
                continue;
        }
#endif
        if (in[i] < 0x80) {
            *out++ = in[i];
            ++i;
            continue;
        }
        const Utf8Sequence sequence = ReadUtf8Sequence(in + i, std::size_t(count - i));
        if (sequence.status != Utf8Sequence::Status::Valid)
            return {out - first, i, sequence.status == Utf8Sequence::Status::Invalid};
        const char32_t code = sequence.code;
        if (code >= 0x10000) {
            *out++ = char16_t(0xD800 + ((code - 0x10000) >> 10));
            *out++ = char16_t(0xDC00 + (code & 0x3FF));
        } else {
            *out++ = char16_t(code);
        }
        i += std::ptrdiff_t(sequence.length);
    }
    return {out - first, i, false};
}
