#pragma once
// The Linux build's decoding of every code page the Windows build reads,
// in a form small enough to check in (code_page_rows.inc, written by
// code_page_table on Linux, compared by windows_test.cpp).

#include "decode/system_code_pages.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Bytes 0x80 to 0xFF alone (below them every code page is ASCII).
struct UpperHalf {
    const char *codePage;
    char16_t units[128];
};

// A lead byte with each second byte from 0x00 to 0xFC, each pair decoded on
// its own, hashed. Pairs ending in 0xFD to 0xFF are left out: Windows may
// map those bytes alone to private-use characters where Linux keeps them.
struct PairRow {
    const char *codePage;
    unsigned lead;
    std::uint64_t hash;
};

constexpr unsigned LastHashedTrail = 0xFC;

// FNV-1a over the units of each pair, each pair closed by 0xFFFF.
struct RowHash {
    std::uint64_t value = 0xcbf29ce484222325u;
    void add(char16_t unit)
    {
        for (const unsigned byte : {unsigned(unit) & 0xFFu, unsigned(unit) >> 8}) {
            value ^= byte;
            value *= 0x100000001b3u;
        }
    }
    void add(std::u16string_view pair)
    {
        for (const char16_t unit : pair)
            add(unit);
        add(char16_t(0xFFFF));
    }
};

// What a new decoder makes of the bytes as one piece, held bytes flushed.
inline std::u16string DecodedPiece(const std::string &codePage, std::string_view bytes,
                                   bool flush = true)
{
    MultiByteDecoder decoder(codePage);
    std::ptrdiff_t capacity = 8;
    std::unique_ptr<char16_t[]> units(new char16_t[std::size_t(capacity)]);
    const std::ptrdiff_t made
        = decoder.decode(bytes.data(), std::ptrdiff_t(bytes.size()), flush, units, capacity);
    return std::u16string(units.get(), std::size_t(made));
}
