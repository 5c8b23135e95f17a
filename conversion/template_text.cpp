#include "template_text.h"

#include "file_error.h"

#include <QByteArrayList>
#include <QtEndian>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <memory>

namespace {

struct LanguageCodePage {
    const char *language;
    int codePage;
};

constexpr LanguageCodePage AnsiCodePages[] = {
    {"th", 874},   {"ja", 932},   {"zh", 936},   {"ko", 949},   {"cs", 1250},  {"hu", 1250},
    {"pl", 1250},  {"ro", 1250},  {"hr", 1250},  {"sk", 1250},  {"sl", 1250},  {"sq", 1250},
    {"bs", 1250},  {"ru", 1251},  {"uk", 1251},  {"be", 1251},  {"bg", 1251},  {"mk", 1251},
    {"sr", 1251},  {"kk", 1251},  {"ky", 1251},  {"tt", 1251},  {"mn", 1251},  {"el", 1253},
    {"tr", 1254},  {"az", 1254},  {"uz", 1254},  {"he", 1255},  {"yi", 1255},  {"ar", 1256},
    {"fa", 1256},  {"ur", 1256},  {"et", 1257},  {"lv", 1257},  {"lt", 1257},  {"vi", 1258},
};

struct ConverterClose {
    void operator()(UConverter *converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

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

// Runs the converter over all the bytes. On an invalid sequence, with the
// stopping callback, returns how far it got and leaves `failedAt` at the
// offset of the sequence's first byte.
QString convertToUtf16(UConverter *converter, QByteArrayView bytes, qsizetype *failedAt)
{
    // No encoding read here yields more UTF-16 code units than it has bytes.
    QString text(bytes.size(), Qt::Uninitialized);
    const char *source = bytes.data();
    UChar *target = reinterpret_cast<UChar *>(text.data());
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &target, target + text.size(), &source, source + bytes.size(),
                   nullptr, true, &status);
    text.truncate(target - reinterpret_cast<UChar *>(text.data()));
    if (U_FAILURE(status)) {
        char invalid[32];
        int8_t invalidLength = sizeof invalid;
        UErrorCode ignored = U_ZERO_ERROR;
        ucnv_getInvalidChars(converter, invalid, &invalidLength, &ignored);
        *failedAt = (source - bytes.data()) - invalidLength;
    }
    return text;
}

Converter openConverter(const char *name)
{
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(name, &status));
    if (U_FAILURE(status))
        qFatal("ICU has no converter for %s", name);
    return converter;
}

// ICU's table for code page 932 comes from IBM and moves the control codes
// 0x1A, 0x1C and 0x7F into each other's places; Windows maps every byte
// below 0x80 to itself. None of the three is part of a double-byte
// character there, so each can be put back wherever it stands.
void restoreMovedControlCodes(QString &text)
{
    for (QChar &c : text) {
        if (c == u'\x1C')
            c = u'\x1A';
        else if (c == u'\x7F')
            c = u'\x1C';
        else if (c == u'\x1A')
            c = u'\x7F';
    }
}

QString decodeUtf8(QByteArrayView body, qsizetype bodyOffset, const QString &path)
{
    const Converter converter = openConverter("UTF-8");
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    qsizetype failedAt = -1;
    QString text = convertToUtf16(converter.get(), body, &failedAt);
    if (failedAt >= 0)
        throw FileError::invalidText(path, bodyOffset + failedAt);
    return text;
}

// Every code unit passes as it is, lone surrogates included, which Qt's
// decoders would replace; a final odd byte belongs to no code unit.
QString decodeUtf16(QByteArrayView body, bool bigEndian)
{
    QString text(body.size() / 2, Qt::Uninitialized);
    if (bigEndian)
        qFromBigEndian<char16_t>(body.data(), text.size(), text.data());
    else
        qFromLittleEndian<char16_t>(body.data(), text.size(), text.data());
    return text;
}

// Whether the text is already joined, as most templates are:
// every CR is followed by LF, no LF stands alone, and a break ends the text.
// One break at a time, by Qt's vectorised search.
bool isJoined(QStringView text)
{
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        return false;
    qsizetype line = 0;
    for (qsizetype cr = text.indexOf(u'\r'); cr >= 0; cr = text.indexOf(u'\r', line)) {
        if (cr + 1 == text.size() || text[cr + 1] != u'\n'
            || text.sliced(line, cr - line).contains(u'\n'))
            return false;
        line = cr + 2;
    }
    return !text.sliced(line).contains(u'\n');
}

} // namespace

QByteArray AnsiCodePageForLocale(QByteArrayView locale)
{
    // "language_COUNTRY.charset@modifier": only language and country count.
    QByteArray name = locale.toByteArray();
    for (const char stop : {'.', '@'}) {
        if (const qsizetype at = name.indexOf(stop); at >= 0)
            name.truncate(at);
    }
    const QByteArrayList parts = name.split('_');
    const QByteArray language = parts.value(0);
    const QByteArray country = parts.value(1);

    const auto *row = std::find_if(std::begin(AnsiCodePages), std::end(AnsiCodePages),
                                   [&](const LanguageCodePage &r) { return language == r.language; });
    int codePage = row == std::end(AnsiCodePages) ? 1252 : row->codePage;
    if (codePage == 936 && (country == "TW" || country == "HK" || country == "MO"))
        codePage = 950;
    return "windows-" + QByteArray::number(codePage);
}

QByteArray AnsiCodePage()
{
    static const QByteArray codePage = [] {
        for (const char *variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            const QByteArray value = qgetenv(variable);
            if (!value.isEmpty())
                return AnsiCodePageForLocale(value);
        }
        return AnsiCodePageForLocale("C");
    }();
    return codePage;
}

QString DecodeAnsiBytes(QByteArrayView bytes, const QByteArray &codePage)
{
    const Converter converter = openConverter(codePage.constData());
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter.get(), keepUnassignedBytes, nullptr, nullptr, nullptr, &status);
    qsizetype unused = -1;
    QString text = convertToUtf16(converter.get(), bytes, &unused);
    if (codePage == "windows-932")
        restoreMovedControlCodes(text);
    return text;
}

QString DecodeTemplateBytes(QByteArrayView bytes, const QString &path)
{
    if (bytes.startsWith("\xFF\xFE"))
        return decodeUtf16(bytes.sliced(2), false);
    if (bytes.startsWith("\xFE\xFF"))
        return decodeUtf16(bytes.sliced(2), true);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return decodeUtf8(bytes.sliced(3), 3, path);
    return DecodeAnsiBytes(bytes, AnsiCodePage());
}

// By hand, in one pass: Qt splits at one kind of separator at a time, and
// here CR, LF and CR LF each end a line.
QString JoinLinesWithCrLf(QString text)
{
    if (isJoined(text))
        return text;
    const QStringView in = text;
    qsizetype added = 0; // a lone CR or LF becomes two characters
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == u'\r' && i + 1 < in.size() && in[i + 1] == u'\n')
            ++i;
        else if (in[i] == u'\r' || in[i] == u'\n')
            ++added;
    }
    const bool unterminated = !in.isEmpty() && in.back() != u'\n' && in.back() != u'\r';

    QString out(in.size() + added + (unterminated ? 2 : 0), Qt::Uninitialized);
    QChar *next = out.data();
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == u'\r' || in[i] == u'\n') {
            *next++ = u'\r';
            *next++ = u'\n';
            if (in[i] == u'\r' && i + 1 < in.size() && in[i + 1] == u'\n')
                ++i;
        } else {
            *next++ = in[i];
        }
    }
    if (unterminated) {
        *next++ = u'\r';
        *next++ = u'\n';
    }
    return out;
}
