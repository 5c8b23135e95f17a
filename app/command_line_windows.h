#pragma once
// Windows gives a program's arguments as UTF-16 text only through its
// command line: argv is in the ANSI code page there and loses names.

#include <string>
#include <vector>

// The arguments after the program's name, as the system splits them, with
// wildcards expanded (the shells leave that to programs) and "/?" read as
// "-?".
std::vector<std::u16string> CommandLineArguments();
