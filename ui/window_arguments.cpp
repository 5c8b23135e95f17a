// The window program's options, by hand: there are two, and the rest of
// the command line is file names, kept as the system's bytes.
#include "window_arguments.h"

#include <string_view>
#include <system_error>

#ifndef TPL_VERSION
// The version must be a string literal, because it is joined to the literals around it where
// --version is answered.
#define TPL_VERSION "unknown"
#endif

namespace {

constexpr char Help[] = "Usage: template-converter [options] [FILE...]\n"
                        "Converts movie-catalogue templates from field numbers to field names.\n"
                        "\n"
                        "Options:\n"
                        "  -h, --help     Displays help on commandline options.\n"
                        "  -v, --version  Displays version information.\n"
                        "\n"
                        "Arguments:\n"
                        "  [FILE...]      Template files to list in the window.\n";

// Qt's own options that take a value (QGuiApplication and QApplication).
bool takesQtValue(std::string_view option)
{
    for (const std::string_view known :
         {"-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qmljsdebugger",
          "-qwindowgeometry", "-qwindowicon", "-qwindowtitle", "-display", "-style", "-stylesheet",
          "-session", "-name", "-title"}) {
        // A second dash is accepted too: "--style" without its first character is "-style". The
        // size test comes first because substr(1) throws on an empty argument.
        if (option == known || (option.size() > 1 && option.substr(1) == known))
            return true;
    }
    return false;
}

// Qt's own switches without a value.
bool isQtSwitch(std::string_view option)
{
    for (const std::string_view known :
         {"-reverse", "-nograb", "-dograb", "-sync", "-widgetcount", "-testability"}) {
        if (option == known || (option.size() > 1 && option.substr(1) == known))
            return true;
    }
    return false;
}

} // namespace

// Walks the arguments once, left to right, and stops at the first help, version or unknown option.
// Qt's names are tested before the general dash test, which would otherwise reject them as
// unknown.
WindowArguments ReadWindowArguments(int argc, char *argv[])
{
    WindowArguments read;
    // Turns false at the first "--"; from then on each argument is a file name, even "-h" or
    // another "--".
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (options && argument == "--") {
            options = false;
        } else if (options && (argument == "-h" || argument == "--help" || argument == "-?")) {
            read.print = Help;
            return read;
        } else if (options && (argument == "-v" || argument == "--version")) {
            read.print = "template-converter " TPL_VERSION "\n";
            return read;
        } else if (options && takesQtValue(argument)) {
            // Without this skip, "-style fusion" would list "fusion" as a file. If the value is
            // missing, the loop just ends.
            ++i; // Qt reads it, with its value
        } else if (options && isQtSwitch(argument)) {
            continue; // Qt's to read
        } else if (options && argument.size() > 1 && argument[0] == '-') {
            read.problem = "template-converter: Unknown option '"
                + std::string(argument.substr(argument.find_first_not_of('-'))) + "'.\n";
            return read;
        } else {
            std::error_code error;
            const std::filesystem::path path(argument);
            // The error_code overload reports failure without throwing; the path is then kept as
            // given.
            const std::filesystem::path absolute = std::filesystem::absolute(path, error);
            // Normalizing works on the text alone: "/a/./b/../c" becomes "/a/c", whether or not
            // the file exists.
            read.files.push_back((error ? path : absolute).lexically_normal());
        }
    }
    return read;
}
