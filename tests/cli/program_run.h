#pragma once
// What the command-line tests need from the system: starting the program,
// a terminal for it, a folder of their own. POSIX in program_run_posix.cpp;
// the tests themselves use only this and the standard library.

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using Environment = std::vector<std::pair<std::string, std::string>>;

struct ProgramRun {
    std::vector<std::string> arguments; // after the program's name, as the system's bytes
    std::filesystem::path folder; // where it runs
    Environment environment = {}; // set on top of the tests' own
    // Standard output goes there, uncaptured, when given.
    std::filesystem::path outputTo = {};
    enum class Terminal { None, ErrorOnly, Both } terminal = Terminal::None;
    // When not 0, no file can grow past this many bytes: a write beyond
    // fails as on a full disk (EFBIG), rather than ending the program.
    unsigned long long fileSizeLimit = 0;
    // When not 0, the program is asked to end (SIGTERM) once this many
    // lines have come on its standard output.
    std::size_t terminateAfterLines = 0;
    // When not 0, its standard output is closed once this many lines have
    // come, as by a reader such as `head` that has what it wanted.
    std::size_t closeOutputAfterLines = 0;
};

struct Outcome {
    int exitCode = -1; // 128 + the signal's number when one ended it
    std::string out;
    // Standard error, or when it is on a terminal, all the terminal received.
    std::string err;
};

// Runs the program under test to its end.
Outcome RunProgram(const ProgramRun &run);

// Whether ProgramRun::terminal can be had here.
bool TerminalsAvailable();

// A device that refuses every write for want of space; empty where there is none.
std::filesystem::path FullDevice();

// Mounts the folder `from` onto `onto` as well (a bind mount); false where
// that cannot be done here. Unmount takes it away again.
bool BindMount(const std::filesystem::path &from, const std::filesystem::path &onto);
void Unmount(const std::filesystem::path &folder);

// What makes the program find no code-page converter at all, as with a
// system library whose data lacks them; empty where that cannot be done.
Environment WithoutCodePageConverters();

// A new empty folder, removed with all below it when this goes.
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;
    // Empty when none could be made.
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};
