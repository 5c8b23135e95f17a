#pragma once
// The command's options and paths, read from its arguments as text.

#include <string>
#include <string_view>
#include <vector>

struct CommandLine {
    bool help = false;
    bool version = false;
    bool people = false;
    bool check = false;
    bool diff = false;
    bool recursive = false;
    bool quiet = false;
    bool undo = false;
    bool noUndo = false;
    std::vector<std::u16string> paths;
    // What is wrong with the arguments; empty when nothing is.
    std::u16string problem;
};

// The arguments after the program's name. Options may come anywhere before
// "--"; short ones may be joined ("-rq"); every long name also stands after
// "--" ("--h"), and no long name may be shortened. Every unknown option is
// named in `problem`; a value given to an option ("--check=1") is refused,
// and so is --undo with a path or an option other than --help and --version.
// Names in `problem` are quoted where they need it.
CommandLine ReadCommandLine(const std::vector<std::u16string> &arguments);

// The text of --help, ending with a line break.
std::string_view HelpText();
