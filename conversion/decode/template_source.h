#pragma once
// A template file's text, decoded piece by piece by its byte-order mark.

#include "decode/code_pages.h"
#include "decode/system_code_pages.h"
#include "system/content_hash.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class TemplateSource
{
public:
    // Reads the `size` bytes at the start of the descriptor with sys::pread,
    // about `pieceBytes` at a time; text without a mark is in `ansiCodePage`.
    // Throws std::runtime_error when the system cannot decode that code page.
    TemplateSource(int fd, std::int64_t size, const std::filesystem::path &path,
                   std::ptrdiff_t pieceBytes, const std::string &ansiCodePage = AnsiCodePage());
    ~TemplateSource();
    TemplateSource(const TemplateSource &) = delete;
    TemplateSource &operator=(const TemplateSource &) = delete;

    // "UTF-16LE", "UTF-16BE", "UTF-8", "UTF-8 (no byte-order mark)", or the
    // ANSI code page's name.
    std::string encoding() const;
    // The next piece of text, valid until the next call; false at the end.
    // Throws FileError::invalidText for a UTF-8 body that is not UTF-8,
    // FileError::notText for text that holds a NUL character (whichever
    // comes first in the file), and FileError::open for a read error.
    bool next(std::u16string_view &piece);
    // The end of the bytes that the pieces so far were decoded from: where
    // the next character starts.
    std::int64_t decodedEnd() const;
    // Whether a closing mark starts at byte `from` or after it, `from` being
    // where a character starts (a decodedEnd()). Read from the file again,
    // touching nothing that next() changes, so that another thread may call
    // next() meanwhile. Throws FileError::open for a read error.
    bool closingMarkFrom(std::int64_t from);
    // The hash (ContentHash) of the file's bytes, once next() has read them
    // all: what an undo keeps need not be read again.
    std::optional<std::uint64_t> hashOfAll() const;

private:
    enum class Kind { Utf16Le, Utf16Be, Utf8, SingleByte, DoubleByte };
    bool isUtf8WithoutMark();
    bool nextUtf16(std::u16string_view &piece);
    bool nextUtf8(std::u16string_view &piece);
    bool nextSingleByte(std::u16string_view &piece);
    bool nextDoubleByte(std::u16string_view &piece);
    std::ptrdiff_t readPiece(char *to, std::ptrdiff_t count);
    std::ptrdiff_t readAt(char *to, std::ptrdiff_t count, std::int64_t at) const;
    std::u16string_view decodeUtf8(std::ptrdiff_t count, std::ptrdiff_t nul);
    std::u16string_view decodeDoubleByte(const char *from, std::ptrdiff_t count, bool flush);
    std::int64_t findLastClosingMark() const;
    std::int64_t findClosingMarkAfter(std::int64_t from);

    int fd;
    std::int64_t size;
    std::int64_t fullSize; // as at the start: `size` shrinks if the file ends early
    std::filesystem::path path;
    std::ptrdiff_t pieceBytes;
    Kind kind = Kind::SingleByte;
    std::string codePage;
    std::int64_t start = 0; // the text's first byte, behind the mark
    std::int64_t offset = 0; // the next byte to read
    bool done = false;
    bool withoutMark = false; // UTF-8 known by its bytes alone
    std::unique_ptr<char[]> bytes;
    std::ptrdiff_t carried = 0; // bytes of an unfinished character, kept for the next piece
    std::unique_ptr<char16_t[]> units;
    std::ptrdiff_t unitCapacity = 0;
    const char16_t *table = nullptr; // for single-byte code pages
    bool nulIsZeroByte = true; // the byte 0x00 is U+0000, and no other byte is
    std::string closingBytes = "}"; // the bytes that decode as a closing mark, for 8-bit text
    std::unique_ptr<MultiByteDecoder> multiByte; // for double-byte code pages
    // The closing marks sought. The file's last one, -2 before the search,
    // -1 for none; double-byte text, whose second bytes may look like one,
    // is decoded forwards instead: the last search, from `soughtFrom`, found
    // one at or after `foundFrom`, or none (-1).
    std::int64_t lastClose = -2;
    std::int64_t soughtFrom = -1;
    std::int64_t foundFrom = -1;
    ContentHash readHash; // of the bytes read in order so far, mark included
};
