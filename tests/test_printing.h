#pragma once
// Readable failure output for Qt's text types in GoogleTest.

// Readable failure output for Qt's text types in GoogleTest. Every test file
// that compares them includes this: gtest's printer for a type must be the
// same in all files of one test program.

#include "test_support.h"

#include <QByteArray>
#include <QString>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << Escaped(text).constData();
}

inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << bytes.toHex(' ').toStdString();
}
