#pragma once
// The window program's command line, read before anything of Qt starts, so
// that --help and --version need no display.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct WindowArguments {
    std::vector<std::filesystem::path> files; // absolute, as the system's bytes
    std::optional<std::string> print; // --help or --version: print this and exit
    std::string problem; // a wrong option: print this to stderr and exit 2
};

// `template-converter [--help | --version] [--] [FILE...]`. Options meant
// for Qt (-platform NAME, -style NAME and the like) are left to Qt.
WindowArguments ReadWindowArguments(int argc, char *argv[]);
