#pragma once
// Helpers that the tests, fuzz targets and benchmarks share, one per job:
// converted files' bytes, whole-file reading and writing, escaping for
// reports, in-memory input and output for the engine, generated templates.

#include "conversion_engine.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QtEndian>

#include <optional>

#include <sys/mman.h>
#include <unistd.h>

// The bytes of a converted file that holds the text: the mark FF FE, then
// the text's code units, little-endian.
inline QByteArray ConvertedBytes(QStringView text)
{
    QByteArray bytes(2 + text.size() * 2, Qt::Uninitialized);
    bytes[0] = '\xFF';
    bytes[1] = '\xFE';
    if (!text.isEmpty()) // an empty view may have no data at all
        qToLittleEndian<char16_t>(text.utf16(), text.size(), bytes.data() + 2);
    return bytes;
}

inline std::optional<QByteArray> ReadFileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

inline bool WriteFileBytes(const QString &path, QByteArrayView bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes.data(), bytes.size()) == bytes.size() && file.flush();
}

// Quoted, with anything but printable ASCII escaped, so that lone
// surrogates, NULs and line breaks can be read off a report.
inline QByteArray Escaped(QStringView text)
{
    QByteArray out = "\"";
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\')
            out += '\\' + QByteArray(1, char(u));
        else if (u >= 0x20 && u < 0x7F)
            out += char(u);
        else
            out += "\\u" + QByteArray::number(u, 16).rightJustified(4, '0');
    }
    return out + '"';
}

inline QByteArray Escaped(QByteArrayView bytes)
{
    QByteArray out = "\"";
    for (const char c : bytes) {
        if (c == '"' || c == '\\')
            out += '\\' + QByteArray(1, c);
        else if (c >= 0x20 && c < 0x7F)
            out += c;
        else
            out += "\\x" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
    }
    return out + '"';
}

// An unnamed file in memory holding the bytes, for the engine to read.
class MemoryFile
{
public:
    explicit MemoryFile(QByteArrayView bytes) : descriptor(::memfd_create("input", MFD_CLOEXEC))
    {
        for (qsizetype at = 0; descriptor >= 0 && at < bytes.size();) {
            const ssize_t n = ::write(descriptor, bytes.data() + at, std::size_t(bytes.size() - at));
            if (n <= 0)
                break;
            at += n;
        }
    }
    ~MemoryFile()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    int fd() const { return descriptor; }

private:
    int descriptor;
};

// Keeps all that the engine writes.
class BytesSink : public OutputSink
{
public:
    void write(QByteArrayView part) override { bytes += part; }
    QByteArray bytes;
};

// Texts from a small alphabet that makes tags, near-tags, signs, hex
// prefixes, line breaks and awkward letters meet in every order.
inline QString RandomTemplate(QRandomGenerator &random, int maxPieces = 40)
{
    static const char16_t *const pieces[] = {
        u"{%value=", u"{%VALUE=", u"{%Value=", u"}", u" ", u"0", u"1", u"2", u"3", u"5", u"7",
        u"8", u"9", u"18", u"12", u"70", u"x", u"X", u"$", u"-", u"+", u"0x", u"F", u"a",
        u"\r", u"\n", u"\r\n", u"{", u"%", u"value", u"=",
        // Letters whose case folding leaves ASCII or takes more than one code unit.
        u"\u017F", u"\u212A", u"\u0130", u"\u00E9", u"\uFF5B", u"\U0001F600", u"\xD800",
    };
    QString text;
    const int count = random.bounded(maxPieces);
    for (int i = 0; i < count; ++i)
        text += QStringView(pieces[random.bounded(int(std::size(pieces)))]);
    return text;
}
