#pragma once
// UTF-8 bytes decoded to UTF-16, stopping where ICU would stop.

#include <cstddef>

struct Utf8Decoded {
    std::ptrdiff_t units; // code units written
    std::ptrdiff_t consumed; // bytes turned into them
    bool invalid; // whether the byte at `consumed` starts an ill-formed sequence
};

// Decodes up to `count` bytes into `out`, which has room for `count` units.
// By hand: ICU's streaming decoder costs twice as much on mostly-ASCII text,
// and the first ill-formed sequence must be found where ICU finds it: at the
// first byte of the longest start of a well-formed sequence (Unicode's
// table 3-7). An unfinished sequence at the end is left for the next piece.
Utf8Decoded DecodeUtf8Bytes(const unsigned char *in, std::ptrdiff_t count, char16_t *out);
