#pragma once

// Readable failure output for Qt's text types in GoogleTest. Every test file
// that compares them includes this: gtest's printer for a type must be the
// same in all files of one test program.

#include <QByteArray>
#include <QString>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"';
    for (const QChar c : text) {
        if (c == u'\r')
            *os << "\\r";
        else if (c == u'\n')
            *os << "\\n";
        else if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            *os << "\\u" << QString::number(c.unicode(), 16).rightJustified(4, u'0').toStdString();
        else
            *os << char(c.unicode());
    }
    *os << '"';
}

inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << bytes.toHex(' ').toStdString();
}
