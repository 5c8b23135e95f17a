#pragma once
// Reporting a broken property from a fuzz target.

// Reporting a broken property: the texts are printed escaped, so that lone
// surrogates, NULs and line breaks can be read off and turned into a test.

#include "test_support.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

// Aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void Fail(const char *property, const QByteArray &details)
{
    std::fprintf(stderr, "\n*** %s\n%s\n", property, details.constData());
    std::abort();
}
