// Code pages through Windows' own tables (MultiByteToWideChar), as the
// user's other programs decode them. Where the system leaves a single byte
// unassigned (MB_ERR_INVALID_CHARS refuses it alone), it becomes the
// character of the same number, as on Linux; an invalid double-byte pair
// decodes as the system decodes it (docs/porting.md lists how that differs
// from ICU).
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

// What the system makes of each byte alone; the byte's own number where it
// refuses one (unassigned, or a lead byte that needs a second).
ByteTable byteTable(UINT codePage)
{
    ByteTable table{};
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        wchar_t unit = 0;
        const int made = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, &byte, 1, &unit, 1);
        table[std::size_t(b)] = made == 1 ? char16_t(unit) : char16_t(b);
    }
    return table;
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
    char held = 0; // a lead byte that the last piece ended with
    bool holding = false;
};

MultiByteDecoder::MultiByteDecoder(const std::string &codePage) : state(new State{})
{
    state->codePage = codePageNumber(codePage);
    state->single = byteTable(state->codePage);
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
    // Each character is one unit at most, but a pair the system refuses may
    // give two.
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
    // Else character by character: a lone byte by the table, a pair (or a
    // lead byte that the text ends with) as the system decodes it.
    std::ptrdiff_t produced = 0;
    for (std::size_t at = 0; at < end;) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = state->lead[byte] && at + 1 < end ? 2 : 1;
        if (length == 1 && !state->lead[byte]) {
            units[std::size_t(produced++)] = state->single[byte];
        } else {
            wchar_t pair[4];
            const int made
                = MultiByteToWideChar(state->codePage, 0, bytes.data() + at, int(length), pair, 4);
            for (int k = 0; k < made; ++k)
                units[std::size_t(produced++)] = char16_t(pair[k]);
        }
        at += length;
    }
    return produced;
}

std::ptrdiff_t MultiByteDecoder::pending() const
{
    return state->holding ? 1 : 0;
}
