// Decoding a template file's bytes piece by piece: UTF-16 read straight in,
// UTF-8 validated by hand, single-byte code pages by a table, and the
// double-byte ones through ICU's streaming converter.
#include "text_source.h"

#include "file_error.h"
#include "system_calls.h"
#include "template_text.h"

#include <QtEndian>

#include <unicode/localpointer.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// A byte that the code page leaves unassigned becomes the character of the
// same number, so that decoding 8-bit text neither fails nor loses a byte.
void keepUnassignedBytes(const void *, UConverterToUnicodeArgs *args, const char *bytes,
                         int32_t length, UConverterCallbackReason reason, UErrorCode *status)
{
    if (reason > UCNV_IRREGULAR)
        return; // reset, close or clone: nothing to write
    *status = U_ZERO_ERROR;
    for (int32_t i = 0; i < length && U_SUCCESS(*status); ++i) {
        const UChar same = static_cast<unsigned char>(bytes[i]);
        ucnv_cbToUWriteUChars(args, &same, 1, 0, status);
    }
}

void check(UErrorCode status, const char *what, const QByteArray &codePage)
{
    if (U_FAILURE(status))
        throw std::runtime_error(std::string(what) + " " + codePage.toStdString() + ": "
                                 + u_errorName(status));
}

icu::LocalUConverterPointer openConverter(const QByteArray &codePage)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUConverterPointer converter(ucnv_open(codePage.constData(), &status));
    check(status, "ICU has no converter for", codePage);
    ucnv_setToUCallBack(converter.getAlias(), keepUnassignedBytes, nullptr, nullptr, nullptr,
                        &status);
    check(status, "ICU cannot set the callback for", codePage);
    return converter;
}

using ByteTable = std::array<char16_t, 256>;

// The characters of a single-byte code page's 256 bytes, from ICU, or null
// for a code page with longer characters. Built once per code page.
const char16_t *singleByteTable(const QByteArray &codePage)
{
    static std::mutex mutex;
    static std::map<QByteArray, std::unique_ptr<ByteTable>> tables;
    const std::lock_guard lock(mutex);
    if (const auto known = tables.find(codePage); known != tables.end())
        return known->second ? known->second->data() : nullptr;

    const icu::LocalUConverterPointer converter = openConverter(codePage);
    std::unique_ptr<ByteTable> table;
    if (ucnv_getMaxCharSize(converter.getAlias()) == 1) {
        table = std::make_unique<ByteTable>();
        for (int b = 0; b < 256; ++b) {
            ucnv_resetToUnicode(converter.getAlias());
            const char byte = char(b);
            const char *source = &byte;
            UChar decoded[4];
            UChar *target = decoded;
            UErrorCode status = U_ZERO_ERROR;
            ucnv_toUnicode(converter.getAlias(), &target, decoded + 4, &source, source + 1,
                           nullptr, true, &status);
            check(status, "ICU cannot decode a byte of", codePage);
            if (target - decoded != 1)
                throw std::runtime_error("a byte is not one character in " + codePage.toStdString());
            (*table)[std::size_t(b)] = decoded[0];
        }
    }
    const char16_t *units = table ? table->data() : nullptr;
    tables.emplace(codePage, std::move(table));
    return units;
}

// ICU's table for code page 932 comes from IBM and moves the control codes
// 0x1A, 0x1C and 0x7F into each other's places; Windows maps every byte
// below 0x80 to itself. None of the three is part of a double-byte
// character there, so each can be put back wherever it stands.
void restoreMovedControlCodes(char16_t *units, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i) {
        char16_t &c = units[i];
        if (c == u'\x1C')
            c = u'\x1A';
        else if (c == u'\x7F')
            c = u'\x1C';
        else if (c == u'\x1A')
            c = u'\x7F';
    }
}

#ifdef __SSE2__
// Sixteen bytes widened to sixteen code units as if all were ASCII; returns
// a mask of those that are not.
unsigned widenBlock(const unsigned char *in, char16_t *out)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(bytes, zero));
    return unsigned(_mm_movemask_epi8(bytes));
}
#endif

void decodeSingleBytes(const unsigned char *in, qsizetype count, char16_t *out,
                       const char16_t *table)
{
    qsizetype i = 0;
#ifdef __SSE2__
    // Widened as ASCII, then the few other bytes looked up one by one.
    for (; i + 16 <= count; i += 16) {
        for (unsigned high = widenBlock(in + i, out + i); high != 0; high &= high - 1) {
            const int k = __builtin_ctz(high);
            out[i + k] = table[in[i + k]];
        }
    }
#endif
    for (; i < count; ++i)
        out[i] = table[in[i]];
}

struct Utf8Decoded {
    qsizetype units;    // code units written
    qsizetype consumed; // bytes turned into them
    bool invalid;       // whether the byte at `consumed` starts an ill-formed sequence
};

// By hand: ICU's streaming decoder costs twice as much on mostly-ASCII text,
// and the first ill-formed sequence must be found where ICU finds it: at the
// first byte of the longest start of a well-formed sequence (Unicode's
// table 3-7). An unfinished sequence at the end is left for the next piece.
Utf8Decoded decodeUtf8Bytes(const unsigned char *in, qsizetype count, char16_t *out)
{
    char16_t *const first = out;
    qsizetype i = 0;
    while (i < count) {
#ifdef __SSE2__
        // The ASCII bytes up to the next other one, sixteen at a time.
        if (i + 16 <= count) {
            const unsigned high = widenBlock(in + i, out);
            const int ascii = high == 0 ? 16 : __builtin_ctz(high);
            i += ascii;
            out += ascii;
            if (ascii > 0)
                continue;
        }
#endif
        const unsigned char lead = in[i];
        if (lead < 0x80) {
            *out++ = lead;
            ++i;
            continue;
        }
        qsizetype length = 0;
        char32_t code = 0;
        unsigned char low = 0x80, high = 0xBF; // the second byte's range
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return {out - first, i, true};
        }
        for (qsizetype k = 1; k < length; ++k) {
            if (i + k == count)
                return {out - first, i, false};
            const unsigned char next = in[i + k];
            if (next < low || next > high)
                return {out - first, i, true};
            low = 0x80;
            high = 0xBF;
            code = (code << 6) | (next & 0x3F);
        }
        if (code >= 0x10000) {
            *out++ = QChar::highSurrogate(code);
            *out++ = QChar::lowSurrogate(code);
        } else {
            *out++ = char16_t(code);
        }
        i += length;
    }
    return {out - first, i, false};
}

} // namespace

struct TemplateSource::Icu {
    icu::LocalUConverterPointer converter;
    bool restoreControlCodes;
};

TemplateSource::TemplateSource(int file, qint64 fileSize, const QString &filePath,
                               qsizetype bytesPerPiece, const QByteArray &ansiCodePage)
    : fd(file), size(std::max(fileSize, qint64(0))), fullSize(size), path(filePath),
      pieceBytes(std::max(bytesPerPiece, qsizetype(1)))
{
    char head[3] = {};
    const QByteArrayView mark(head, readAt(head, qsizetype(std::min(size, qint64(3))), 0));
    if (mark.startsWith("\xFF\xFE")) {
        kind = Kind::Utf16Le;
        start = 2;
    } else if (mark.startsWith("\xFE\xFF")) {
        kind = Kind::Utf16Be;
        start = 2;
    } else if (mark.startsWith("\xEF\xBB\xBF")) {
        kind = Kind::Utf8;
        start = 3;
    } else {
        codePage = ansiCodePage;
        table = singleByteTable(codePage);
        if (!table) {
            kind = Kind::DoubleByte;
            icu = std::make_unique<Icu>(Icu{openConverter(codePage), codePage == "windows-932"});
        }
    }
    offset = start;
    // No piece is larger than the file, so that small files take little.
    pieceBytes = qsizetype(std::min(qint64(pieceBytes), std::max(size - start, qint64(1))));
    bytes.reset(new char[std::size_t(pieceBytes) + 4]);
    // Every byte makes at most one code unit, a four-byte sequence two.
    unitCapacity = pieceBytes + 8;
    units.reset(new char16_t[std::size_t(unitCapacity)]);
}

TemplateSource::~TemplateSource() = default;

QString TemplateSource::encoding() const
{
    switch (kind) {
    case Kind::Utf16Le:
        return QStringLiteral("UTF-16LE");
    case Kind::Utf16Be:
        return QStringLiteral("UTF-16BE");
    case Kind::Utf8:
        return QStringLiteral("UTF-8");
    case Kind::SingleByte:
    case Kind::DoubleByte:
        break;
    }
    return QString::fromLatin1(codePage);
}

QStringView TemplateSource::next()
{
    if (done)
        return {};
    switch (kind) {
    case Kind::Utf16Le:
    case Kind::Utf16Be: {
        // Straight into the code units; an odd byte waits for its partner.
        char *to = reinterpret_cast<char *>(units.get());
        if (carried)
            to[0] = bytes[0];
        const qsizetype got = readPiece(to + carried, pieceBytes);
        if (got == 0) {
            done = true;
            return {};
        }
        const qsizetype total = carried + got;
        const qsizetype count = total / 2;
        carried = total % 2;
        if (carried)
            bytes[0] = to[total - 1];
        if (kind == Kind::Utf16Be)
            qFromBigEndian<char16_t>(units.get(), count, units.get());
        else
            qFromLittleEndian<char16_t>(units.get(), count, units.get());
        return QStringView(units.get(), count);
    }
    case Kind::Utf8: {
        const qsizetype got = readPiece(bytes.get() + carried, pieceBytes);
        if (got == 0) {
            done = true;
            if (carried)
                throw FileError::invalidText(path, offset - carried);
            return {};
        }
        return decodeUtf8(carried + got);
    }
    case Kind::SingleByte: {
        const qsizetype got = readPiece(bytes.get(), pieceBytes);
        if (got == 0) {
            done = true;
            return {};
        }
        decodeSingleBytes(reinterpret_cast<const unsigned char *>(bytes.get()), got, units.get(),
                          table);
        return QStringView(units.get(), got);
    }
    case Kind::DoubleByte: {
        const qsizetype got = readPiece(bytes.get(), pieceBytes);
        done = got == 0;
        return decodeDoubleByte(bytes.get(), got, done);
    }
    }
    return {};
}

QStringView TemplateSource::decodeUtf8(qsizetype count)
{
    const Utf8Decoded decoded = decodeUtf8Bytes(
        reinterpret_cast<const unsigned char *>(bytes.get()), count, units.get());
    if (decoded.invalid)
        throw FileError::invalidText(path, offset - count + decoded.consumed);
    carried = count - decoded.consumed;
    std::memmove(bytes.get(), bytes.get() + decoded.consumed, std::size_t(carried));
    return QStringView(units.get(), decoded.units);
}

QStringView TemplateSource::decodeDoubleByte(const char *from, qsizetype count, bool flush)
{
    const char *source = from;
    qsizetype produced = 0;
    for (;;) {
        UChar *target = units.get() + produced;
        UErrorCode status = U_ZERO_ERROR;
        ucnv_toUnicode(icu->converter.getAlias(), &target, units.get() + unitCapacity, &source,
                       from + count, nullptr, static_cast<UBool>(flush), &status);
        produced = target - units.get();
        if (status != U_BUFFER_OVERFLOW_ERROR) {
            check(status, "ICU cannot decode", codePage);
            break;
        }
        std::unique_ptr<char16_t[]> larger(new char16_t[std::size_t(2 * unitCapacity)]);
        std::memcpy(larger.get(), units.get(), std::size_t(produced) * 2);
        units = std::move(larger);
        unitCapacity *= 2;
    }
    if (icu->restoreControlCodes)
        restoreMovedControlCodes(units.get(), produced);
    return QStringView(units.get(), produced);
}

qsizetype TemplateSource::readPiece(char *to, qsizetype count)
{
    count = qsizetype(std::min(qint64(count), size - offset));
    if (count <= 0)
        return 0;
    const qsizetype got = readAt(to, count, offset);
    offset += got;
    if (got < count)
        size = offset; // the file ended early
    return got;
}

qsizetype TemplateSource::readAt(char *to, qsizetype count, qint64 at)
{
    qsizetype got = 0;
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

qint64 TemplateSource::decodedEnd() const
{
    return offset - carried;
}

Ahead TemplateSource::closingMarkAhead()
{
    return closingMarkAfter(decodedEnd());
}

Ahead TemplateSource::closingMarkAfter(qint64 decoded)
{
    if (kind == Kind::DoubleByte || (kind == Kind::SingleByte && table[0x7D] != u'}'))
        return Ahead::Unknown;
    if (lastClose == -2)
        lastClose = findLastClosingMark();
    return lastClose >= decoded ? Ahead::Yes : Ahead::No;
}

// Read backwards from the end: the byte 0x7D, or for UTF-16 the whole code
// unit 0x007D, which no other character holds in these encodings.
qint64 TemplateSource::findLastClosingMark()
{
    const bool wide = kind == Kind::Utf16Le || kind == Kind::Utf16Be;
    const char low = kind == Kind::Utf16Be ? '\0' : '}';
    const char high = kind == Kind::Utf16Be ? '}' : '\0';
    constexpr qsizetype Block = qsizetype(64) * 1024; // even, so that blocks keep code units whole
    const std::unique_ptr<char[]> block(new char[Block]);
    qint64 end = wide ? start + ((fullSize - start) & ~qint64(1)) : fullSize;
    while (end > start) {
        const qint64 from = std::max(start, end - Block);
        const qsizetype got = readAt(block.get(), qsizetype(end - from), from);
        if (!wide) {
            if (const qsizetype at = QByteArrayView(block.get(), got).lastIndexOf('}'); at >= 0)
                return from + at;
        } else {
            for (qsizetype at = (got & ~qsizetype(1)) - 2; at >= 0; at -= 2) {
                if (block.get()[at] == low && block.get()[at + 1] == high)
                    return from + at;
            }
        }
        end = from;
    }
    return -1;
}
