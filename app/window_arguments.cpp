// The window program's options, by hand: there are two, and the rest of
// the command line is file names.
#include "window_arguments.h"

#include "native_names.h"

#include <algorithm>
#include <system_error>

#ifndef TPL_VERSION
#define TPL_VERSION "unknown"
#endif

namespace {

constexpr std::u16string_view Help
    = u"Usage: template-converter [options] [FILE...]\n"
      u"Converts movie-catalogue templates from field numbers to field names.\n"
      u"\n"
      u"Options:\n"
      u"  -h, --help     Displays help on commandline options.\n"
      u"  -v, --version  Displays version information.\n"
      u"\n"
      u"Arguments:\n"
      u"  [FILE...]      Template files to list in the window.\n";

// Written with one dash or two.
bool IsOneOf(std::u16string_view argument, const std::vector<std::u16string_view> &options)
{
    // The two-dash test comes first because "--" also starts with "-": "--x" and "-x" both leave
    // "x", while "---x" leaves "-x".
    if (argument.starts_with(u"--"))
        argument.remove_prefix(2);
    else if (argument.starts_with(u'-'))
        argument.remove_prefix(1);
    else
        return false;
    return std::find(options.begin(), options.end(), argument) != options.end();
}

} // namespace

// One pass from left to right, and the first help, version or unknown option ends it, so "-h
// --bad" prints the help and "--bad -h" reports the problem. Files read before that stay in the
// result, so a caller must look at `print` and `problem` before `files`. Help and version are
// tested ahead of the toolkit's lists and win over the same names there.
WindowArguments ReadWindowArguments(const std::vector<std::u16string> &arguments,
                                    const ToolkitOptions &toolkit)
{
    WindowArguments read;
    bool options = true;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::u16string_view argument = arguments[i];
        // Only the first "--" is dropped; after it even "-h" or a second "--" is a file name.
        if (options && argument == u"--") {
            options = false;
        } else if (options && (argument == u"-h" || argument == u"--help" || argument == u"-?")) {
            read.print = Help;
            return read;
        } else if (options && (argument == u"-v" || argument == u"--version")) {
            const std::string_view version = TPL_VERSION;
            read.print
                = u"template-converter " + std::u16string(version.begin(), version.end()) + u"\n";
            return read;
        } else if (options && IsOneOf(argument, toolkit.withValue)) {
            // Steps over the value so that it is not listed as a file. If the option comes last,
            // `i` passes the end and the loop stops.
            ++i; // the toolkit reads it, with its value
        } else if (options && IsOneOf(argument, toolkit.switches)) {
            continue; // the toolkit's to read
        } else if (options && argument.size() > 1 && argument[0] == u'-') {
            // "--foo" is reported as 'foo'; an argument of dashes alone, such as "---", has no
            // name to cut out and is shown whole.
            const std::size_t name = argument.find_first_not_of(u'-');
            read.problem = u"template-converter: Unknown option '"
                + std::u16string(name == argument.npos ? argument : argument.substr(name))
                + u"'.\n";
            return read;
        } else {
            // A lone "-" lands here too, as a file name.
            read.files.push_back(AbsolutePath(PathFromText(argument)));
        }
    }
    return read;
}
