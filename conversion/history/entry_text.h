#pragma once
// The words of a step's folder and list that both systems' histories write
// and read: the folders' prefixes, the list's name, and names in hex, so that
// any file name fits in a line.

#include <optional>
#include <string>
#include <string_view>

namespace history_text {

inline constexpr char StepPrefix[] = "step-";
inline constexpr char UndonePrefix[] = "undone-";
inline constexpr char EntriesName[] = "entries";

inline std::string hex(std::string_view bytes)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += Digits[byte >> 4];
        out += Digits[byte & 15];
    }
    return out;
}

inline std::optional<std::string> unhex(std::string_view digits)
{
    const auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if (digits.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = value(digits[i]), low = value(digits[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

} // namespace history_text
