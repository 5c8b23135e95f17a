// By hand: no standard decoder keeps the bytes that are not UTF-8 apart.
#include "native_names.h"

#include "system/utf8.h"

#ifdef _WIN32
#include "system/windows_calls.h"
#endif

namespace {

// Turns file names from the system's bytes into UTF-16 text and back, so that bytes that are not
// UTF-8 survive the trip. FileNameFromNative() writes such a byte as a lone low surrogate, 0xFF as
// 0xDCFF, and NativeFileName() turns that unit into the byte again. PathText() and PathFromText()
// go through this pair on POSIX, and on Windows copy the units as they are. AbsolutePath()
// completes a path but leaves its ".." parts alone.
constexpr char16_t EscapeBase = 0xDC00; // + a byte from 0x80 to 0xFF

void appendCode(std::u16string &text, char32_t code)
{
    if (code < 0x10000) {
        text += char16_t(code);
    } else {
        // 0x1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give 0xD83D and its lower ten,
        // 0x200, give 0xDE00.
        text += char16_t(0xD800 + ((code - 0x10000) >> 10));
        text += char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
}

void appendUtf8(std::string &bytes, char32_t code)
{
    // The shortest form for each range: 0xE9 takes two bytes, C3 A9.
    if (code < 0x80) {
        bytes += char(code);
    } else if (code < 0x800) {
        bytes += char(0xC0 | (code >> 6));
        bytes += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        bytes += char(0xE0 | (code >> 12));
        bytes += char(0x80 | ((code >> 6) & 0x3F));
        bytes += char(0x80 | (code & 0x3F));
    } else {
        bytes += char(0xF0 | (code >> 18));
        bytes += char(0x80 | ((code >> 12) & 0x3F));
        bytes += char(0x80 | ((code >> 6) & 0x3F));
        bytes += char(0x80 | (code & 0x3F));
    }
}

} // namespace

std::u16string FileNameFromNative(std::string_view name)
{
    std::u16string text;
    text.reserve(name.size());
    const auto *bytes = reinterpret_cast<const unsigned char *>(name.data());
    for (std::size_t i = 0; i < name.size();) {
        const Utf8Sequence sequence = ReadUtf8Sequence(bytes + i, name.size() - i);
        if (sequence.status == Utf8Sequence::Status::Valid) {
            appendCode(text, sequence.code);
            i += sequence.length;
        } else {
            // Only one byte is given up, so decoding starts again at the very next: "a", FF, "b"
            // gives three units, with 0xDCFF in the middle.
            text += char16_t(EscapeBase + bytes[i]);
            ++i;
        }
    }
    return text;
}

std::string NativeFileName(std::u16string_view name)
{
    std::string bytes;
    bytes.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c >= EscapeBase + 0x80 && c <= EscapeBase + 0xFF) {
            bytes += char(c - EscapeBase);
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00
                   && name[i + 1] <= 0xDFFF) {
            appendUtf8(bytes, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (name[i + 1] - 0xDC00u));
            // Skips the low half, which could otherwise be taken for an escaped byte: U+10080 is
            // D800 DC80, and DC80 alone means the byte 0x80.
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            appendUtf8(bytes, 0xFFFD); // a lone surrogate has no UTF-8 form
        } else {
            appendUtf8(bytes, c);
        }
    }
    return bytes;
}

std::u16string PathText(const std::filesystem::path &path)
{
#ifdef _WIN32
    // UTF-16 already, lone surrogates and all.
    const std::wstring &units = path.native();
    return std::u16string(units.begin(), units.end());
#else
    return FileNameFromNative(path.native());
#endif
}

std::filesystem::path PathFromText(std::u16string_view text)
{
#ifdef _WIN32
    return std::filesystem::path(std::wstring(text.begin(), text.end()));
#else
    return std::filesystem::path(NativeFileName(text));
#endif
}

std::filesystem::path AbsolutePath(const std::filesystem::path &path)
{
#ifdef _WIN32
    // \\?\ asks that the system change nothing in the path.
    std::wstring full;
    // When the system cannot complete the path it is returned as given, so the result may still be
    // relative.
    if (path.native().starts_with(LR"(\\?\)") || !sys::fullPath(path.native(), full))
        return path;
    return full;
#else
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        return path;
    std::filesystem::path result;
    // Only "." parts are dropped. "/w/./a/../b" becomes "/w/a/../b", because if "a" is a link, its
    // ".." is not "/w".
    for (const std::filesystem::path &part : absolute) {
        if (part != ".")
            result /= part;
    }
    return result;
#endif
}
