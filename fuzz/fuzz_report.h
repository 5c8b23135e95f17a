#pragma once
// Reporting a broken property from a fuzz target: the texts are printed
// escaped, so that lone surrogates, NULs and line breaks can be read off and
// turned into a test.

#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void Fail(const char *property, const std::string &details)
{
    std::fprintf(stderr, "\n*** %s\n%s\n", property, details.c_str());
    std::abort();
}
