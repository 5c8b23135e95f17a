// The tests' system seam on POSIX: posix_spawn with pipes or a terminal.
#include "program_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Runs the program under test as a child process and collects what it writes. RunProgram lists
// file actions that place the child in its folder and wire its output to pipes, a file or a
// pseudo-terminal; spawn builds the arguments and environment and starts it. The parent then gives
// up its copies of the writing ends, drain reads until the sources end, and waitFor turns the wait
// status into an exit code. The order matters: reading comes before waiting, since a child facing
// a full pipe would block and never exit.
extern char **environ;

namespace {

// Long enough for any run of the tests on a loaded machine; only a hung
// program reaches it.
constexpr std::chrono::seconds Deadline{120};

// Closes its descriptor when it goes.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    // Closes what it held before taking over `fd`, so passing the descriptor it already holds
    // would leave it with a closed one. The default of -1 means none; 0 is a valid descriptor,
    // hence the test for >= 0.
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Owns the list of steps the child takes before the program starts, and frees it on every early
// return of RunProgram. The steps store descriptor numbers only, so those descriptors must stay
// open until spawn has returned.
class FileActions
{
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions &) = delete;
    FileActions &operator=(const FileActions &) = delete;
    posix_spawn_file_actions_t *get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

bool makePipe(Descriptor &readEnd, Descriptor &writeEnd)
{
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the program, which gets only the dup2
    // copies. If it inherited the reading end too, closing ours would not make its writes fail.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

// The tests' own environment with the run's variables set over it.
std::vector<std::string> environmentFor(const Environment &changes)
{
    std::vector<std::string> result;
    for (char **variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        // An entry such as "HOME=/root" is matched by "HOME" alone. A variable that is changed is
        // dropped here and added once below, so the program doesn't see two values for it.
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto &change : changes)
            replaced = replaced || change.first == name;
        if (!replaced)
            result.push_back(entry);
    }
    for (const auto &[name, value] : changes) {
        result.push_back(name + '=');
        result.back() += value;
    }
    return result;
}

pid_t spawn(const ProgramRun &run, FileActions &actions)
{
    // A limit on file sizes goes through a helper: posix_spawn cannot set one.
    const std::string limit = std::to_string(run.fileSizeLimit);
    // With a limit of 4096 the list becomes helper, "4096", program, arguments, null; without one
    // it starts at the program. Whatever comes first is what gets executed. The pointers borrow
    // from `limit`, `run` and `environment`, which must all outlive the posix_spawn call.
    std::vector<char *> argv;
    if (run.fileSizeLimit != 0)
        argv = {const_cast<char *>(SIZE_LIMITED), const_cast<char *>(limit.c_str())};
    argv.push_back(const_cast<char *>(PTM_CONVERT));
    argv.reserve(argv.size() + run.arguments.size() + 1);
    for (const std::string &argument : run.arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = environmentFor(run.environment);
    std::vector<char *> envp;
    envp.reserve(environment.size() + 1);
    for (std::string &variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, argv.front(), actions.get(), nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return child;
}

// Reads every descriptor to its end (a terminal ends when the program and
// all it started have closed it); false at the deadline. `received` hears
// of each source's text so far as it grows, and returns false to read no
// more of it.
bool drain(std::vector<std::pair<int, std::string *>> sources,
           const std::function<bool(const std::string &text)> &received)
{
    const auto deadline = std::chrono::steady_clock::now() + Deadline;
    while (!sources.empty()) {
        std::vector<pollfd> fds;
        fds.reserve(sources.size());
        for (const auto &source : sources)
            fds.push_back({source.first, POLLIN, 0});
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Clamped at 0 because a negative timeout would make poll wait forever. At 0 it returns at
        // once, and with nothing ready that counts as the deadline.
        const int ready = ::poll(fds.data(), fds.size(), int(std::max<long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        // Goes backwards because erasing source i shifts those after it; the lower indices still
        // match between `fds` and `sources`.
        for (std::size_t i = fds.size(); i-- > 0;) {
            // Tests for any event, not just POLLIN: a closed writing end may be reported as
            // POLLHUP alone, and the read below is what finds the end.
            if (fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sources[i].second->append(buffer, std::size_t(n));
                if (!received(*sources[i].second))
                    sources.erase(sources.begin() + std::ptrdiff_t(i));
            } else if (n == 0 || errno != EINTR)
                sources.erase(sources.begin() + std::ptrdiff_t(i));
        }
    }
    return true;
}

int waitFor(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // Without WUNTRACED a child that didn't exit was ended by a signal: exit code 2 gives 2,
    // SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

// Any failure before the program runs returns with the exit code still at -1, which no finished
// program yields.
Outcome RunProgram(const ProgramRun &run)
{
    Outcome outcome;
    FileActions actions;
    // Actions run in the order added, so a relative `outputTo` is opened from the run's folder. It
    // is opened without O_CREAT and must exist already.
    posix_spawn_file_actions_addchdir_np(actions.get(), run.folder.c_str());

    Descriptor terminal, terminalSide;
    if (run.terminal != ProgramRun::Terminal::None) {
        termios raw{}; // no line discipline: the bytes as the program wrote them
        ::cfmakeraw(&raw);
        int master = -1, slave = -1;
        if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
            outcome.err = "(no terminal)";
            return outcome;
        }
        terminal.reset(master);
        terminalSide.reset(slave);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        posix_spawn_file_actions_adddup2(actions.get(), slave, STDERR_FILENO);
    }
    const bool outputOnTerminal = run.terminal == ProgramRun::Terminal::Both;

    Descriptor outRead, outWrite, errRead, errWrite;
    if (outputOnTerminal) {
        posix_spawn_file_actions_adddup2(actions.get(), terminalSide.get(), STDOUT_FILENO);
    } else if (!run.outputTo.empty()) {
        posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, run.outputTo.c_str(),
                                         O_WRONLY, 0);
    } else if (makePipe(outRead, outWrite)) {
        posix_spawn_file_actions_adddup2(actions.get(), outWrite.get(), STDOUT_FILENO);
    } else {
        return outcome;
    }
    if (run.terminal == ProgramRun::Terminal::None) {
        if (!makePipe(errRead, errWrite))
            return outcome;
        posix_spawn_file_actions_adddup2(actions.get(), errWrite.get(), STDERR_FILENO);
    }

    const pid_t child = spawn(run, actions);
    // Only the program holds the writing ends now, so that they end with it.
    outWrite.reset();
    errWrite.reset();
    terminalSide.reset();
    if (child < 0)
        return outcome;
    std::vector<std::pair<int, std::string *>> sources;
    if (outRead.get() >= 0)
        sources.emplace_back(outRead.get(), &outcome.out);
    sources.emplace_back(terminal.get() >= 0 ? terminal.get() : errRead.get(), &outcome.err);
    bool terminated = false;
    // Called for both sources with the whole text so far, so the address tells them apart and
    // lines split between reads are counted right. The line limits therefore work only on captured
    // standard output.
    const auto received = [&](const std::string &text) {
        if (&text != &outcome.out)
            return true;
        const auto lines = std::size_t(std::count(text.begin(), text.end(), '\n'));
        if (run.terminateAfterLines != 0 && !terminated && lines >= run.terminateAfterLines)
            terminated = ::kill(child, SIGTERM) == 0;
        if (run.closeOutputAfterLines == 0 || lines < run.closeOutputAfterLines)
            return true;
        // The program's next write to standard output now fails with SIGPIPE or EPIPE. Returning
        // false is needed so that drain doesn't poll the closed descriptor.
        outRead.reset();
        return false;
    };
    // A killed program is reported as 128 + 9 = 137.
    if (!drain(sources, received))
        ::kill(child, SIGKILL); // hung: the exit code tells
    outcome.exitCode = waitFor(child);
    return outcome;
}

bool TerminalsAvailable()
{
    return true;
}

std::filesystem::path FullDevice()
{
    return "/dev/full";
}

// Mounting needs privileges, without which this returns false. A mount that succeeded must be
// undone with Unmount before a TemporaryFolder around it goes, or the removal would descend into
// `from` and delete its contents.
bool BindMount(const std::filesystem::path &from, const std::filesystem::path &onto)
{
    std::error_code error;
    std::filesystem::create_directories(onto, error);
    return !error && ::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

void Unmount(const std::filesystem::path &folder)
{
    ::umount2(folder.c_str(), MNT_DETACH);
}

Environment WithoutCodePageConverters()
{
#ifdef NO_CONVERTERS_LIBRARY
    // A sanitizer's runtime would refuse to come after the preloaded library.
    const char *asan = std::getenv("ASAN_OPTIONS");
    // Appended to the options already set, since the returned value replaces the variable: "a=1"
    // becomes "a=1:verify_asan_link_order=0".
    const std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ':' : "";
    return {{"LD_PRELOAD", NO_CONVERTERS_LIBRARY},
            {"ASAN_OPTIONS", options + "verify_asan_link_order=0"}};
#else
    return {};
#endif
}

TemporaryFolder::TemporaryFolder()
{
    std::error_code error;
    std::string pattern
        = (std::filesystem::temp_directory_path(error) / "cli_test-XXXXXX").native();
    // mkdtemp writes the chosen name over the X's in `pattern`, so the path is taken only after it
    // succeeds.
    if (!error && ::mkdtemp(pattern.data()) != nullptr)
        path_ = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // Symbolic links are removed, never followed.
    std::error_code error;
    if (!path_.empty())
        std::filesystem::remove_all(path_, error);
}
