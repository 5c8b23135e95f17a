#pragma once
// The window program's command line, read before any window is made, so
// that --help and --version need no display. The same for both windows: the
// arguments come as UTF-16 text, names by the library's lossless mapping.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct WindowArguments {
    std::vector<std::filesystem::path> files; // absolute
    std::optional<std::u16string> print; // --help or --version: print this and exit
    std::u16string problem; // a wrong option: print this and exit 2
};

// The toolkit's own options, left to it: those that take a value and those
// that do not, each as it is written after its dash.
struct ToolkitOptions {
    std::vector<std::u16string_view> withValue, switches;
};

// `template-converter [--help | --version] [--] [FILE...]`, the program's
// name left out.
WindowArguments ReadWindowArguments(const std::vector<std::u16string> &arguments,
                                    const ToolkitOptions &toolkit = {});
