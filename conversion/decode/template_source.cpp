// Decoding a template file's bytes piece by piece: UTF-16 read straight in,
// UTF-8 validated by hand, single-byte code pages by a table, and the
// double-byte ones through the system's decoder (ICU's, or Windows' own).
#include "decode/template_source.h"

#include "file_error.h"

#include "decode/system_code_pages.h"
#include "decode/utf8_decoder.h"
#include "system/simd.h"
#include "system/system_calls.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace {

// Code units read in the other byte order put right, in place.
void swapUnitBytes(char16_t *units, std::ptrdiff_t count)
{
    std::ptrdiff_t i = 0;
#ifdef TPL_SSE2
    for (; i + 8 <= count; i += 8) {
        auto *at = reinterpret_cast<__m128i *>(units + i);
        const __m128i block = _mm_loadu_si128(at);
        _mm_storeu_si128(at, _mm_or_si128(_mm_slli_epi16(block, 8), _mm_srli_epi16(block, 8)));
    }
#endif
    for (; i < count; ++i)
        units[i] = char16_t(units[i] << 8 | units[i] >> 8);
}

} // namespace

TemplateSource::TemplateSource(int file, std::int64_t fileSize, const std::filesystem::path &filePath,
                               std::ptrdiff_t bytesPerPiece, const std::string &ansiCodePage)
    : fd(file), size(std::max(fileSize, std::int64_t(0))), fullSize(size), path(filePath),
      pieceBytes(std::max(bytesPerPiece, std::ptrdiff_t(1)))
{
    char head[3] = {};
    const std::string_view mark(
        head, std::size_t(readAt(head, std::ptrdiff_t(std::min(size, std::int64_t(3))), 0)));
    if (mark.starts_with("\xFF\xFE")) {
        kind = Kind::Utf16Le;
        start = 2;
    } else if (mark.starts_with("\xFE\xFF")) {
        kind = Kind::Utf16Be;
        start = 2;
    } else if (mark.starts_with("\xEF\xBB\xBF")) {
        kind = Kind::Utf8;
        start = 3;
    } else {
        codePage = ansiCodePage;
        table = SingleByteTable(codePage);
        if (!table) {
            kind = Kind::DoubleByte;
            multiByte = std::make_unique<MultiByteDecoder>(codePage);
        }
    }
    offset = start;
    // No piece is larger than the file, so that small files take little.
    pieceBytes = std::ptrdiff_t(
        std::min(std::int64_t(pieceBytes), std::max(size - start, std::int64_t(1))));
    bytes.reset(new char[std::size_t(pieceBytes) + 4]);
    // Every byte makes at most one code unit, a four-byte sequence two.
    unitCapacity = pieceBytes + 8;
    units.reset(new char16_t[std::size_t(unitCapacity)]);
}

TemplateSource::~TemplateSource() = default;

std::string TemplateSource::encoding() const
{
    switch (kind) {
    case Kind::Utf16Le:
        return "UTF-16LE";
    case Kind::Utf16Be:
        return "UTF-16BE";
    case Kind::Utf8:
        return "UTF-8";
    case Kind::SingleByte:
    case Kind::DoubleByte:
        break;
    }
    return codePage;
}

bool TemplateSource::next(std::u16string_view &piece)
{
    if (done)
        return false;
    switch (kind) {
    case Kind::Utf16Le:
    case Kind::Utf16Be: {
        // Straight into the code units; an odd byte waits for its partner.
        char *to = reinterpret_cast<char *>(units.get());
        if (carried)
            to[0] = bytes[0];
        const std::ptrdiff_t got = readPiece(to + carried, pieceBytes);
        if (got == 0) {
            done = true;
            return false;
        }
        const std::ptrdiff_t total = carried + got;
        const std::ptrdiff_t count = total / 2;
        carried = total % 2;
        if (carried)
            bytes[0] = to[total - 1];
        const bool bigEndian = kind == Kind::Utf16Be;
        if (bigEndian != (std::endian::native == std::endian::big))
            swapUnitBytes(units.get(), count);
        piece = std::u16string_view(units.get(), std::size_t(count));
        return true;
    }
    case Kind::Utf8: {
        const std::ptrdiff_t got = readPiece(bytes.get() + carried, pieceBytes);
        if (got == 0) {
            done = true;
            if (carried)
                throw FileError::invalidText(path, offset - carried);
            return false;
        }
        piece = decodeUtf8(carried + got);
        return true;
    }
    case Kind::SingleByte: {
        const std::ptrdiff_t got = readPiece(bytes.get(), pieceBytes);
        if (got == 0) {
            done = true;
            return false;
        }
        DecodeSingleBytes(reinterpret_cast<const unsigned char *>(bytes.get()), got, units.get(),
                          table);
        piece = std::u16string_view(units.get(), std::size_t(got));
        return true;
    }
    case Kind::DoubleByte: {
        // The last read, of nothing, flushes what the converter still holds.
        const std::ptrdiff_t got = readPiece(bytes.get(), pieceBytes);
        done = got == 0;
        piece = decodeDoubleByte(bytes.get(), got, done);
        return true;
    }
    }
    return false;
}

std::u16string_view TemplateSource::decodeUtf8(std::ptrdiff_t count)
{
    const Utf8Decoded decoded = DecodeUtf8Bytes(
        reinterpret_cast<const unsigned char *>(bytes.get()), count, units.get());
    if (decoded.invalid)
        throw FileError::invalidText(path, offset - count + decoded.consumed);
    carried = count - decoded.consumed;
    std::memmove(bytes.get(), bytes.get() + decoded.consumed, std::size_t(carried));
    return std::u16string_view(units.get(), std::size_t(decoded.units));
}

std::u16string_view TemplateSource::decodeDoubleByte(const char *from, std::ptrdiff_t count,
                                                     bool flush)
{
    const std::ptrdiff_t produced = multiByte->decode(from, count, flush, units, unitCapacity);
    return std::u16string_view(units.get(), std::size_t(produced));
}

std::ptrdiff_t TemplateSource::readPiece(char *to, std::ptrdiff_t count)
{
    count = std::ptrdiff_t(std::min(std::int64_t(count), size - offset));
    if (count <= 0)
        return 0;
    const std::ptrdiff_t got = readAt(to, count, offset);
    offset += got;
    if (got < count)
        size = offset; // the file ended early
    return got;
}

std::ptrdiff_t TemplateSource::readAt(char *to, std::ptrdiff_t count, std::int64_t at)
{
    std::ptrdiff_t got = 0;
    while (got < count) {
        const ssize_t read = sys::pread(fd, to + got, std::size_t(count - got), off_t(at + got));
        if (read < 0)
            throw FileError::open(path, errno);
        if (read == 0)
            break;
        got += read;
    }
    return got;
}

std::int64_t TemplateSource::decodedEnd() const
{
    return offset - carried;
}

std::optional<std::int64_t> TemplateSource::lastClosingMark()
{
    if (kind == Kind::DoubleByte || (kind == Kind::SingleByte && table[0x7D] != u'}'))
        return std::nullopt;
    if (lastClose == -2)
        lastClose = findLastClosingMark();
    return lastClose;
}

// Read backwards from the end: the byte 0x7D, or for UTF-16 the whole code
// unit 0x007D, which no other character holds in these encodings.
std::int64_t TemplateSource::findLastClosingMark()
{
    const bool wide = kind == Kind::Utf16Le || kind == Kind::Utf16Be;
    const char low = kind == Kind::Utf16Be ? '\0' : '}';
    const char high = kind == Kind::Utf16Be ? '}' : '\0';
    // Even, so that blocks keep code units whole.
    constexpr std::ptrdiff_t Block = std::ptrdiff_t(64) * 1024;
    const std::unique_ptr<char[]> block(new char[Block]);
    std::int64_t end = wide ? start + ((fullSize - start) & ~std::int64_t(1)) : fullSize;
    while (end > start) {
        const std::int64_t from = std::max(start, end - Block);
        const std::ptrdiff_t got = readAt(block.get(), std::ptrdiff_t(end - from), from);
        if (!wide) {
            const std::size_t at = std::string_view(block.get(), std::size_t(got)).rfind('}');
            if (at != std::string_view::npos)
                return from + std::int64_t(at);
        } else {
            for (std::ptrdiff_t at = (got & ~std::ptrdiff_t(1)) - 2; at >= 0; at -= 2) {
                if (block.get()[at] == low && block.get()[at + 1] == high)
                    return from + at;
            }
        }
        end = from;
    }
    return -1;
}
