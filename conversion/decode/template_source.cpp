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
    const bool vectors = UseVectorPaths();
    for (; vectors && i + 8 <= count; i += 8) {
        auto *at = reinterpret_cast<__m128i *>(units + i);
        const __m128i block = _mm_loadu_si128(at);
        _mm_storeu_si128(at, _mm_or_si128(_mm_slli_epi16(block, 8), _mm_srli_epi16(block, 8)));
    }
#endif
    for (; i < count; ++i)
        units[i] = char16_t(units[i] << 8 | units[i] >> 8);
}

// The first zero code unit, or -1. By hand: the library's find tests a unit
// at a time, and every piece of UTF-16 text is searched whole.
std::ptrdiff_t findZeroUnit(const char16_t *units, std::ptrdiff_t count)
{
    std::ptrdiff_t i = 0;
#ifdef TPL_SSE2
    const bool vectors = UseVectorPaths();
    const __m128i zero = _mm_setzero_si128();
    for (; vectors && i + 16 <= count; i += 16) {
        const auto *at = reinterpret_cast<const __m128i *>(units + i);
        const __m128i first = _mm_cmpeq_epi16(_mm_loadu_si128(at), zero);
        const __m128i second = _mm_cmpeq_epi16(_mm_loadu_si128(at + 1), zero);
        if (_mm_movemask_epi8(_mm_or_si128(first, second)) != 0)
            break; // among these sixteen: the plain loop finds which
    }
#endif
    for (; i < count; ++i) {
        if (units[i] == 0)
            return i;
    }
    return -1;
}

// Where the first byte 0x00 of `count` lies, or -1.
std::ptrdiff_t findZeroByte(const char *bytes, std::ptrdiff_t count)
{
    const void *found = std::memchr(bytes, 0, std::size_t(count));
    return found ? static_cast<const char *>(found) - bytes : -1;
}

// The first byte from 0x80 on, or `count`. By hand: the movemask takes the
// sixteen high bits at once, and a file of ASCII alone is searched whole.
std::ptrdiff_t findHighByte(const char *bytes, std::ptrdiff_t count)
{
    std::ptrdiff_t i = 0;
#ifdef TPL_SSE2
    const bool vectors = UseVectorPaths();
    for (; vectors && i + 16 <= count; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        if (_mm_movemask_epi8(block) != 0)
            break; // among these sixteen: the plain loop finds which
    }
#endif
    for (; i < count; ++i) {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return i;
    }
    return count;
}

} // namespace

TemplateSource::TemplateSource(int file, std::int64_t fileSize,
                               const std::filesystem::path &filePath, std::ptrdiff_t bytesPerPiece,
                               const std::string &ansiCodePage)
    : fd(file),
      size(std::max(fileSize, std::int64_t(0))),
      fullSize(size),
      path(filePath),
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
    }
    offset = start;
    readHash.add(std::span<const char>(head, std::size_t(start)));
    // No piece is larger than the file, so that small files take little.
    pieceBytes = std::ptrdiff_t(
        std::min(std::int64_t(pieceBytes), std::max(size - start, std::int64_t(1))));
    bytes.reset(new char[std::size_t(pieceBytes) + 4]);
    // Every byte makes at most one code unit, a four-byte sequence two.
    unitCapacity = pieceBytes + 8;
    units.reset(new char16_t[std::size_t(unitCapacity)]);
    if (start > 0)
        return;
    if (isUtf8WithoutMark()) {
        kind = Kind::Utf8;
        withoutMark = true;
    } else {
        codePage = ansiCodePage;
        table = SingleByteTable(codePage);
        if (!table) {
            kind = Kind::DoubleByte;
            multiByte = std::make_unique<MultiByteDecoder>(codePage);
        } else {
            nulIsZeroByte
                = table[0] == 0 && std::find(table + 1, table + 256, u'\0') == table + 256;
            closingBytes.clear();
            for (int b = 0; b < 256; ++b) {
                if (table[b] == u'}')
                    closingBytes += char(b);
            }
        }
    }
}

// Text without a mark that is UTF-8 throughout, with at least one character
// beyond ASCII: as most editors save today. Eight-bit text is practically
// never valid UTF-8 with such sequences, so every other file is read in the
// code page as before. One pass ahead of the decoding, which ends at the
// first byte that rules UTF-8 out: in 8-bit text, mostly near the start.
bool TemplateSource::isUtf8WithoutMark()
{
    bool beyondAscii = false;
    std::ptrdiff_t kept = 0; // an unfinished sequence, carried to the next read
    for (std::int64_t at = 0; at < size;) {
        const std::ptrdiff_t got = readAt(
            bytes.get() + kept, std::ptrdiff_t(std::min(std::int64_t(pieceBytes), size - at)), at);
        if (got == 0)
            break;
        at += got;
        const std::ptrdiff_t count = kept + got;
        // ASCII is valid UTF-8: only from the first byte beyond it is there
        // anything to decode.
        const std::ptrdiff_t from = kept > 0 ? 0 : findHighByte(bytes.get(), count);
        if (from == count)
            continue;
        beyondAscii = true;
        const Utf8Decoded decoded = DecodeUtf8Bytes(
            reinterpret_cast<const unsigned char *>(bytes.get()) + from, count - from, units.get());
        if (decoded.invalid)
            return false;
        kept = count - from - decoded.consumed;
        std::memmove(bytes.get(), bytes.get() + from + decoded.consumed, std::size_t(kept));
    }
    return beyondAscii && kept == 0;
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
        return withoutMark ? "UTF-8 (no byte-order mark)" : "UTF-8";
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
    case Kind::Utf16Be:
        return nextUtf16(piece);
    case Kind::Utf8:
        return nextUtf8(piece);
    case Kind::SingleByte:
        return nextSingleByte(piece);
    case Kind::DoubleByte:
        return nextDoubleByte(piece);
    }
    return false;
}

bool TemplateSource::nextUtf16(std::u16string_view &piece)
{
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
    // A zero unit is zero in either byte order.
    if (const std::ptrdiff_t nul = findZeroUnit(units.get(), count); nul >= 0)
        throw FileError::notText(path, offset - total + 2 * nul);
    carried = total % 2;
    if (carried)
        bytes[0] = to[total - 1];
    const bool bigEndian = kind == Kind::Utf16Be;
    if (bigEndian != (std::endian::native == std::endian::big))
        swapUnitBytes(units.get(), count);
    piece = std::u16string_view(units.get(), std::size_t(count));
    return true;
}

bool TemplateSource::nextUtf8(std::u16string_view &piece)
{
    const std::ptrdiff_t got = readPiece(bytes.get() + carried, pieceBytes);
    if (got == 0) {
        done = true;
        if (carried)
            throw FileError::invalidText(path, offset - carried);
        return false;
    }
    const std::ptrdiff_t nul = findZeroByte(bytes.get() + carried, got);
    piece = decodeUtf8(carried + got, nul < 0 ? -1 : carried + nul);
    return true;
}

bool TemplateSource::nextSingleByte(std::u16string_view &piece)
{
    const std::ptrdiff_t got = readPiece(bytes.get(), pieceBytes);
    if (got == 0) {
        done = true;
        return false;
    }
    std::ptrdiff_t nul = nulIsZeroByte ? findZeroByte(bytes.get(), got) : -1;
    if (nul < 0) {
        DecodeSingleBytes(reinterpret_cast<const unsigned char *>(bytes.get()), got, units.get(),
                          table);
        if (!nulIsZeroByte)
            nul = findZeroUnit(units.get(), got);
    }
    if (nul >= 0)
        throw FileError::notText(path, offset - got + nul);
    piece = std::u16string_view(units.get(), std::size_t(got));
    return true;
}

bool TemplateSource::nextDoubleByte(std::u16string_view &piece)
{
    // The last read, of nothing, flushes what the converter still holds.
    const std::ptrdiff_t got = readPiece(bytes.get(), pieceBytes);
    // The byte 0x00 is U+0000 here too: no second byte is below 0x40.
    if (const std::ptrdiff_t nul = findZeroByte(bytes.get(), got); nul >= 0)
        throw FileError::notText(path, offset - got + nul);
    done = got == 0;
    piece = decodeDoubleByte(bytes.get(), got, done);
    return true;
}

// `nul`: where the first byte 0x00 is, or -1.
std::u16string_view TemplateSource::decodeUtf8(std::ptrdiff_t count, std::ptrdiff_t nul)
{
    const Utf8Decoded decoded
        = DecodeUtf8Bytes(reinterpret_cast<const unsigned char *>(bytes.get()), count, units.get());
    // Whichever comes first in the file is reported.
    if (decoded.invalid && (nul < 0 || decoded.consumed < nul))
        throw FileError::invalidText(path, offset - count + decoded.consumed);
    if (nul >= 0)
        throw FileError::notText(path, offset - count + nul);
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
    readHash.add(std::span<const char>(to, std::size_t(got)));
    offset += got;
    if (got < count)
        size = offset; // the file ended early
    return got;
}

std::ptrdiff_t TemplateSource::readAt(char *to, std::ptrdiff_t count, std::int64_t at) const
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

std::optional<std::uint64_t> TemplateSource::hashOfAll() const
{
    if (!done || offset != fullSize)
        return std::nullopt;
    return readHash.value();
}

std::int64_t TemplateSource::decodedEnd() const
{
    return offset - carried - (multiByte ? multiByte->pending() : 0);
}

bool TemplateSource::closingMarkFrom(std::int64_t from)
{
    if (kind != Kind::DoubleByte) {
        if (lastClose == -2)
            lastClose = findLastClosingMark();
        return lastClose >= from;
    }
    if (foundFrom >= from)
        return true;
    if (soughtFrom >= 0 && foundFrom < 0 && from >= soughtFrom)
        return false;
    soughtFrom = from;
    foundFrom = findClosingMarkAfter(from);
    return foundFrom >= 0;
}

// Read backwards from the end: a byte that decodes as the mark, or for UTF-16
// the whole code unit 0x007D, which no other character holds in these encodings.
std::int64_t TemplateSource::findLastClosingMark() const
{
    const bool wide = kind == Kind::Utf16Le || kind == Kind::Utf16Be;
    if (!wide && closingBytes.empty())
        return -1;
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
            const std::string_view text(block.get(), std::size_t(got));
            const std::size_t at = closingBytes.size() == 1 ? text.rfind(closingBytes[0])
                                                            : text.find_last_of(closingBytes);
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

// Double-byte text decoded from `from` on by a decoder of its own, in blocks
// that grow, since the mark is mostly near: where the block that holds the
// first closing mark starts (the mark, one byte, lies in it), or -1.
std::int64_t TemplateSource::findClosingMarkAfter(std::int64_t from)
{
    constexpr std::ptrdiff_t Largest = std::ptrdiff_t(64) * 1024;
    MultiByteDecoder decoder(codePage);
    const std::unique_ptr<char[]> block(new char[Largest]);
    std::ptrdiff_t capacity = Largest + 8;
    auto decoded = std::make_unique<char16_t[]>(std::size_t(capacity));
    for (std::ptrdiff_t count = 1024; from < fullSize; count = std::min(2 * count, Largest)) {
        const std::ptrdiff_t wanted
            = std::ptrdiff_t(std::min(std::int64_t(count), fullSize - from));
        const std::ptrdiff_t got = readAt(block.get(), wanted, from);
        const bool last = got < wanted || from + got == fullSize;
        const std::ptrdiff_t made = decoder.decode(block.get(), got, last, decoded, capacity);
        if (std::u16string_view(decoded.get(), std::size_t(made)).find(u'}')
            != std::u16string_view::npos)
            return from;
        if (last)
            break;
        from += got;
    }
    return -1;
}
