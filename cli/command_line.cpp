// The command's arguments, read by the rules they have had from the first
// release, so that no script that calls it breaks.
#include "command_line.h"

#include "shown_names.h"

#include <algorithm>
#include <array>

namespace {

// By hand: getopt_long takes shortened long names ("--chec"), reads "-r=1"
// as three options, stops at the first unknown one and words its own
// messages, and splits a letter into bytes.

struct OptionName {
    std::u16string_view name;
    bool CommandLine::*flag;
};

constexpr std::array<OptionName, 13> OptionNames = {{
    {u"h", &CommandLine::help},
    {u"?", &CommandLine::help}, // "/?" on Windows
    {u"help", &CommandLine::help},
    {u"version", &CommandLine::version},
    {u"people", &CommandLine::people},
    {u"check", &CommandLine::check},
    {u"diff", &CommandLine::diff},
    {u"r", &CommandLine::recursive},
    {u"recursive", &CommandLine::recursive},
    {u"q", &CommandLine::quiet},
    {u"quiet", &CommandLine::quiet},
    {u"undo", &CommandLine::undo},
    {u"no-undo", &CommandLine::noUndo},
}};

const OptionName *findOption(std::u16string_view name)
{
    const auto *known = std::find_if(OptionNames.begin(), OptionNames.end(),
                                     [&](const OptionName &o) { return o.name == name; });
    return known == OptionNames.end() ? nullptr : known;
}

// Sets the option that `name` stands for; false when it stands for none.
bool setOption(CommandLine &command, std::u16string_view name)
{
    const OptionName *option = findOption(name);
    if (option != nullptr)
        command.*(option->flag) = true;
    return option != nullptr;
}

// 'name', or the shell's quotes where it holds what a terminal would act on.
std::u16string quoted(std::u16string_view name)
{
    return NeedsQuoting(name) ? QuotedName(name) : u'\'' + std::u16string(name) + u'\'';
}

std::u16string unexpectedValue(std::u16string_view argument)
{
    return u"Unexpected value after " + quoted(argument.substr(0, argument.find(u'='))) + u".";
}

std::u16string unknownOptions(const std::vector<std::u16string> &names)
{
    if (names.size() == 1)
        return u"Unknown option " + quoted(names.front()) + u".";
    std::u16string text = u"Unknown options: ";
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? u"" : u", ") + QuotedName(names[i]);
    return text + u".";
}

// Undo puts back what some earlier run did; anything given with it would
// seem to narrow or change that, and it cannot.
bool undoWithOthers(const CommandLine &command)
{
    return command.undo
        && (!command.paths.empty() || command.people || command.check || command.diff
            || command.recursive || command.quiet || command.noUndo);
}

} // namespace

CommandLine ReadCommandLine(const std::vector<std::u16string> &arguments)
{
    CommandLine command;
    std::vector<std::u16string> unknown;
    std::u16string valueGiven; // the last option given a value
    bool onlyPaths = false;
    for (const std::u16string &argument : arguments) {
        const std::u16string_view text = argument;
        if (onlyPaths || text.size() < 2 || text[0] != u'-') {
            command.paths.push_back(argument); // "-" too
        } else if (text == u"--") {
            onlyPaths = true;
        } else if (text[1] == u'-') {
            const std::u16string_view name = text.substr(2, text.find(u'=') - 2);
            if (!setOption(command, name))
                unknown.emplace_back(name);
            else if (text.find(u'=') != text.npos)
                valueGiven = unexpectedValue(text);
        } else {
            // Each letter an option, up to a '=' after a known one; if the
            // last letter read is an option, a '=' anywhere is its value.
            std::u16string_view last;
            for (std::size_t at = 1; at < text.size(); ++at) {
                last = text.substr(at, 1);
                if (!setOption(command, last))
                    unknown.emplace_back(last);
                else if (at + 1 < text.size() && text[at + 1] == u'=')
                    break;
            }
            if (findOption(last) != nullptr && text.find(u'=') != text.npos)
                valueGiven = unexpectedValue(text);
        }
    }
    if (!valueGiven.empty())
        command.problem = valueGiven;
    else if (!unknown.empty())
        command.problem = unknownOptions(unknown);
    else if (undoWithOthers(command))
        command.problem = u"Option '--undo' takes no paths and no other options.";
    return command;
}

std::string_view HelpText()
{
    return R"help(Usage: ptm-convert [options] path...
Converts template files in place, as the window's Convert does: each is saved
as UTF-16 little-endian text with CR LF line breaks, its value tags naming
their fields. A line on standard output tells what became of each file; a
file that fails is named on standard error and the run goes on with the next.

Options:
  -h, --help       Display this help and exit.
  --version        Output version information and exit.
  --people         The templates are of people, not movies.
  --check          Change nothing; tell what a conversion would change, and
                   exit with 1 if it would change a file.
  --diff           As --check, and list under each file that would change
                   the tags it would rename or remove, and what becomes of
                   its line breaks and encoding.
  -r, --recursive  Convert the *.ptm files in the folders given and below them.
  -q, --quiet      Print only failures.
  --undo           Put back the files of the latest conversion not undone yet
                   (this user's, by ptm-convert or the window) as they were
                   before it. Takes no paths and no other options.
  --no-undo        Convert without keeping the originals for --undo. Without
                   it, when they cannot be kept (no home folder, a read-only
                   or full state folder), each file fails and is left as it
                   is.

Arguments:
  path             Template files, or folders with --recursive.

Output, a line for each file and one at the end:
  converted  N named, N removed, N line breaks  ENCODING  PATH
  unchanged  PATH
  N converted, N unchanged, N failed
With --check, "would convert" stands for "converted". With --diff, under
such a line, one for each tag (the first 1000), and one for the rest:
    line N  BEFORE  ->  AFTER
    Line breaks stay as they are. The encoding changes from ... to UTF-16 ...

Exit status:
  0  every file was converted or already converted; with --check, no file
     would change
  1  some file failed, or standard output could not be written; with
     --check, also when some file would change
  2  wrong usage
)help";
}
