// Code pages through Windows' own tables (MultiByteToWideChar), as the
// user's other programs decode them. What the system refuses
// (MB_ERR_INVALID_CHARS) decodes as the Linux build (ICU) decodes it, so
// that both give the same text: a single byte the character ICU gives it,
// else the character of the same number; an invalid double-byte pair is
// taken apart without losing the byte after the lead byte.
#include "decode/system_code_pages.h"

#include <windows.h>

#include <array>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

namespace {

// "windows-932" to 932; throws when the system has no such code page.
UINT codePageNumber(const std::string &codePage)
{
    constexpr std::string_view prefix = "windows-";
    unsigned number = 0;
    const char *digits = codePage.data() + prefix.size();
    const char *end = codePage.data() + codePage.size();
    if (!codePage.starts_with(prefix) || std::from_chars(digits, end, number).ptr != end
        || !IsValidCodePage(number))
        throw std::runtime_error("Windows has no code page " + codePage);
    return number;
}

using ByteTable = std::array<char16_t, 256>;

struct PrivateUseByte {
    UINT codePage;
    unsigned char byte;
    char16_t unit;
};

// The bytes that ICU maps to private-use characters (as Windows' own
// tables do, but Wine refuses them); ICU keeps every other byte that the
// system may refuse as its own number.
// clang-format off: a table, aligned by hand
constexpr PrivateUseByte IcuPrivateUse[] = {
    {874, 0xDB, 0xF8C1}, {874, 0xDC, 0xF8C2}, {874, 0xDD, 0xF8C3}, {874, 0xDE, 0xF8C4},
    {874, 0xFC, 0xF8C5}, {874, 0xFD, 0xF8C6}, {874, 0xFE, 0xF8C7}, {874, 0xFF, 0xF8C8},
    {936, 0xFF, 0xF8F5}, {949, 0xFF, 0xF8F7}, {950, 0xFF, 0xF8F8},
};
// clang-format on

// What the system makes of each byte alone, or ICU where it refuses one
// (unassigned, or a lead byte that needs a second).
ByteTable byteTable(UINT codePage)
{
    ByteTable table{};
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        wchar_t unit = 0;
        const int made = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, &byte, 1, &unit, 1);
        table[std::size_t(b)] = made == 1 ? char16_t(unit) : char16_t(b);
    }
    for (const PrivateUseByte &known : IcuPrivateUse)
        if (known.codePage == codePage && table[known.byte] == known.byte)
            table[known.byte] = known.unit;
    return table;
}

// The last byte that can follow a lead byte in a pair, as ICU reads the
// code page: a pair up to it that makes no character is two bytes kept as
// their own numbers; a lead byte before any other byte is kept alone, and
// the next byte read on its own (so a `{`, CR or LF after it stays).
unsigned char lastTrailByte(UINT codePage)
{
    return codePage == 932 ? 0xFC : 0xFE;
}

struct Tables {
    std::mutex mutex;
    // Null for a code page with longer characters.
    std::map<std::string, std::unique_ptr<ByteTable>, std::less<>> singleByte;
};

Tables &tables()
{
    static Tables kept;
    return kept;
}

} // namespace

const char16_t *SingleByteTable(const std::string &codePage)
{
    Tables &all = tables();
    const std::lock_guard lock(all.mutex);
    if (const auto known = all.singleByte.find(codePage); known != all.singleByte.end())
        return known->second ? known->second->data() : nullptr;
    const UINT number = codePageNumber(codePage);
    CPINFO info{};
    if (!GetCPInfo(number, &info))
        throw std::runtime_error("Windows has no code page " + codePage);
    std::unique_ptr<ByteTable> table;
    if (info.MaxCharSize == 1)
        table = std::make_unique<ByteTable>(byteTable(number));
    const char16_t *units = table ? table->data() : nullptr;
    all.singleByte.emplace(codePage, std::move(table));
    return units;
}

struct MultiByteDecoder::State {
    UINT codePage;
    ByteTable single; // bytes that stand alone
    std::array<bool, 256> lead{};
    unsigned char lastTrail;
    char held = 0; // a lead byte that the last piece ended with
    bool holding = false;
};

MultiByteDecoder::MultiByteDecoder(const std::string &codePage) : state(new State{})
{
    state->codePage = codePageNumber(codePage);
    state->single = byteTable(state->codePage);
    state->lastTrail = lastTrailByte(state->codePage);
    for (int b = 0; b < 256; ++b)
        state->lead[std::size_t(b)] = IsDBCSLeadByteEx(state->codePage, BYTE(b)) != 0;
}

MultiByteDecoder::~MultiByteDecoder() = default;

std::ptrdiff_t MultiByteDecoder::decode(const char *from, std::ptrdiff_t count, bool flush,
                                        std::unique_ptr<char16_t[]> &units,
                                        std::ptrdiff_t &capacity)
{
    // The held lead byte goes first; a lead byte at the end waits, unless
    // the text ends there.
    std::string bytes;
    bytes.reserve(std::size_t(count) + 1);
    if (state->holding)
        bytes += state->held;
    bytes.append(from, std::size_t(count));
    state->holding = false;
    std::size_t end = 0;
    while (end < bytes.size()) {
        const bool lead = state->lead[static_cast<unsigned char>(bytes[end])];
        if (lead && end + 1 == bytes.size() && !flush) {
            state->held = bytes[end];
            state->holding = true;
            break;
        }
        end += lead && end + 1 < bytes.size() ? 2u : 1u;
    }
    // One unit a byte at most, a refused pair taken apart too.
    if (capacity < std::ptrdiff_t(end) + 8) {
        capacity = std::ptrdiff_t(end) + 8;
        units.reset(new char16_t[std::size_t(capacity)]);
    }
    auto *out = reinterpret_cast<wchar_t *>(units.get());
    // Whole, when every character is valid: the common case, and one call.
    if (end == 0)
        return 0;
    const int whole = MultiByteToWideChar(state->codePage, MB_ERR_INVALID_CHARS, bytes.data(),
                                          int(end), out, int(capacity));
    if (whole > 0)
        return whole;
    // Else character by character: a lone byte by the table, a pair as the
    // system decodes it or, where it refuses, as ICU does.
    std::ptrdiff_t produced = 0;
    for (std::size_t at = 0; at < end;) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (!state->lead[byte] || at + 1 == end) {
            units[std::size_t(produced++)] = state->single[byte];
            ++at;
            continue;
        }
        wchar_t unit = 0;
        if (MultiByteToWideChar(state->codePage, MB_ERR_INVALID_CHARS, bytes.data() + at, 2, &unit,
                                1)
            == 1) {
            units[std::size_t(produced++)] = char16_t(unit);
            at += 2;
            continue;
        }
        units[std::size_t(produced++)] = byte;
        const auto next = static_cast<unsigned char>(bytes[at + 1]);
        if (next >= 0x80 && next <= state->lastTrail) {
            units[std::size_t(produced++)] = next;
            at += 2;
        } else {
            ++at;
        }
    }
    return produced;
}

std::ptrdiff_t MultiByteDecoder::pending() const
{
    return state->holding ? 1 : 0;
}
