#pragma once

// Reporting a broken property: the texts are printed escaped, so that lone
// surrogates, NULs and line breaks can be read off and turned into a test.

#include <QByteArray>
#include <QStringView>

#include <cstdio>
#include <cstdlib>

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

// Aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void Fail(const char *property, const QByteArray &details)
{
    std::fprintf(stderr, "\n*** %s\n%s\n", property, details.constData());
    std::abort();
}
