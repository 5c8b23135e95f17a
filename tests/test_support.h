#pragma once
// Helpers that the tests, fuzz targets and benchmarks share, one per job:
// converted files' bytes, whole-file reading and writing, escaping for
// reports, in-memory input and output for the engine, generated templates,
// a state folder of the test's own.

#include "rewrite/text_output.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

// The bytes of a converted file that holds the text: the mark FF FE, then
// the text's code units, little-endian.
inline std::string ConvertedBytes(std::u16string_view text)
{
    std::string bytes = "\xFF\xFE";
    bytes.reserve(2 + text.size() * 2);
    for (const char16_t unit : text) {
        bytes += char(unit & 0xFF);
        bytes += char(unit >> 8);
    }
    return bytes;
}

inline std::optional<std::string> ReadFileBytes(const std::filesystem::path &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        return std::nullopt;
    return bytes;
}

inline bool WriteFileBytes(const std::filesystem::path &path, std::string_view bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    return file && file.write(bytes.data(), std::streamsize(bytes.size())) && file.flush();
}

namespace test_support_detail {
inline std::string Hex(unsigned value, int digits)
{
    std::string out(std::size_t(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        out[std::size_t(i)] = "0123456789abcdef"[value & 0xF];
    return out;
}
} // namespace test_support_detail

// Quoted, with anything but printable ASCII escaped, so that lone
// surrogates, NULs and line breaks can be read off a report.
inline std::string Escaped(std::u16string_view text)
{
    std::string out = "\"";
    for (const char16_t u : text) {
        if (u == u'"' || u == u'\\')
            out += {'\\', char(u)};
        else if (u >= 0x20 && u < 0x7F)
            out += char(u);
        else
            out += "\\u" + test_support_detail::Hex(u, 4);
    }
    return out + '"';
}

inline std::string Escaped(std::string_view bytes)
{
    std::string out = "\"";
    for (const char c : bytes) {
        if (c == '"' || c == '\\')
            out += {'\\', c};
        else if (c >= 0x20 && c < 0x7F)
            out += c;
        else
            out += "\\x" + test_support_detail::Hex(static_cast<unsigned char>(c), 2);
    }
    return out + '"';
}

// An unnamed file in memory holding the bytes, for the engine to read.
// Windows has no unnamed files: a temporary one, removed when closed.
class MemoryFile
{
public:
#ifdef _WIN32
    explicit MemoryFile(std::string_view bytes) : descriptor(-1)
    {
        wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
        if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, L"tpl", 0, name))
            return;
        const HANDLE file
            = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return;
        DWORD written = 0;
        WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    }
    ~MemoryFile()
    {
        if (descriptor >= 0)
            _close(descriptor);
    }
#else
    explicit MemoryFile(std::string_view bytes) : descriptor(::memfd_create("input", MFD_CLOEXEC))
    {
        for (std::size_t at = 0; descriptor >= 0 && at < bytes.size();) {
            const ssize_t n = ::write(descriptor, bytes.data() + at, bytes.size() - at);
            if (n <= 0)
                break;
            at += std::size_t(n);
        }
    }
    ~MemoryFile()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
#endif
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    int fd() const
    {
        return descriptor;
    }

private:
    int descriptor;
};

#ifndef _WIN32
// XDG_STATE_HOME names `folder` for as long as this lives: the journals and
// histories that conversions make stay in the test's own folders.
class StateHomeSet
{
public:
    explicit StateHomeSet(const std::filesystem::path &folder)
    {
        if (const char *was = std::getenv("XDG_STATE_HOME"))
            saved = was;
        ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
    }
    ~StateHomeSet()
    {
        if (saved)
            ::setenv("XDG_STATE_HOME", saved->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
    }
    StateHomeSet(const StateHomeSet &) = delete;
    StateHomeSet &operator=(const StateHomeSet &) = delete;

private:
    std::optional<std::string> saved;
};
#endif

// Keeps all that the engine writes.
class BytesSink : public OutputSink
{
public:
    void write(std::span<const char> part) override { bytes.append(part.data(), part.size()); }
    std::string bytes;
};

// Texts from a small alphabet that makes tags, near-tags, signs, hex
// prefixes, line breaks and awkward letters meet in every order.
inline std::u16string RandomTemplate(std::mt19937 &random, int maxPieces = 40)
{
    static const char16_t *const pieces[] = {
        u"{%value=",
        u"{%VALUE=",
        u"{%Value=",
        u"}",
        u" ",
        u"0",
        u"1",
        u"2",
        u"3",
        u"5",
        u"7",
        u"8",
        u"9",
        u"18",
        u"12",
        u"70",
        u"x",
        u"X",
        u"$",
        u"-",
        u"+",
        u"0x",
        u"F",
        u"a",
        u"\r",
        u"\n",
        u"\r\n",
        u"{",
        u"%",
        u"value",
        u"=",
        // Letters whose case folding leaves ASCII or takes more than one code unit.
        u"\u017F",
        u"\u212A",
        u"\u0130",
        u"\u00E9",
        u"\uFF5B",
        u"\U0001F600",
        u"\xD800",
    };
    std::u16string text;
    const int count = std::uniform_int_distribution<int>(0, maxPieces - 1)(random);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    for (int i = 0; i < count; ++i)
        text += pieces[piece(random)];
    return text;
}
