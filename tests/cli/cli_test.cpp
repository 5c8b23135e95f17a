// ptm-convert as installed, run on temporary folders: output, exit code, files afterwards.
#include "reference_model.h"
#include "test_printing.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace Qt::StringLiterals;

namespace {

struct Outcome {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// An 8-bit template with a tag to name, one to remove, and line breaks to change.
const QByteArray Old = "T {%value=2}\nX {%value=18}\ncaf\xe9";
const QByteArray OldConverted = ConvertedBytes(u"T {%value=title}\r\nX \r\ncaf\u00e9\r\n");
const QByteArray Done = ConvertedBytes(u"T {%value=title}\r\n");
const QByteArray Bad = "\xEF\xBB\xBF"
                       "bad \xFF\n";

struct FixtureFile {
    QByteArray path;
    QByteArray bytes;
    QByteArray converted; // what a run that converts it leaves
};

// Every run starts from this tree. Names that are not UTF-8 stand beside
// decoys whose names a lossy decoding (to U+FFFD, or back to '?') confuses
// with them. tree/link is a symbolic link to tree/sub.
const std::vector<FixtureFile> Tree = {
    {"old.ptm", Old, OldConverted},
    {"done.ptm", Done, Done},
    {"bad.ptm", Bad, Bad},
    {"actor.ptm", "{%value=1}\r\n", ConvertedBytes(u"{%value=name}\r\n")}, // as people
    {"-q.ptm", Old, OldConverted},
    {"tree/Z.ptm", Old, OldConverted},
    {"tree/a.ptm", Done, Done},
    {"tree/notes.txt", Old, OldConverted},
    {"tree/sub/B.PTM", Old, OldConverted},
    {"tree/dir.ptm/c.ptm", Old, OldConverted},
    {"names/caf\xe9.ptm", Old, OldConverted},
    {"names/caf\xef\xbf\xbd.ptm", Old, OldConverted},
    {"names/caf?.ptm", Old, OldConverted},
};

// By the names' bytes: QFile would take them as text, and lose the ones
// that are not UTF-8.
QByteArray readFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "(unreadable)";
    QByteArray bytes;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

void writeFile(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    EXPECT_EQ(::write(fd, bytes.constData(), bytes.size()), bytes.size());
    ::close(fd);
}

// Every name below `folder`, found on the names' bytes.
QList<QByteArray> listTree(const QByteArray &folder, const QByteArray &prefix = {})
{
    QList<QByteArray> names;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            names.append(prefix + name);
            if (entry->d_type == DT_DIR)
                names += listTree(folder + '/' + name, prefix + name + '/');
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class PtmConvert : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        base = QFile::encodeName(QDir(root.path()).canonicalPath());
        work = base + "/work";
        for (const FixtureFile &file : Tree) {
            const QByteArray path = work + '/' + file.path;
            ASSERT_TRUE(QDir().mkpath(QFile::decodeName(path.left(path.lastIndexOf('/')))));
            writeFile(path, file.bytes);
        }
        ASSERT_EQ(::symlink("sub", (work + "/tree/link").constData()), 0);
    }

    // QTemporaryDir would miss the names that are not UTF-8.
    void TearDown() override
    {
        ::nftw(
            base.constData(),
            [](const char *path, const struct stat *, int, FTW *) { return ::remove(path); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }

    // Runs the program in the work folder with these arguments, as bytes:
    // QProcess would take them as text and lose the ones that are not UTF-8.
    // Standard output goes to `outputTo` instead, uncaptured, when that is given.
    Outcome run(const std::vector<QByteArray> &arguments, const QByteArray &outputTo = {}) const
    {
        const QByteArray outPath = outputTo.isEmpty() ? base + "/out" : outputTo;
        const QByteArray errPath = base + "/err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, work.constData());
        posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        Outcome outcome;
        const int status = spawnAndWait(arguments, actions);
        posix_spawn_file_actions_destroy(&actions);
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (outputTo.isEmpty())
            outcome.out = readFile(outPath);
        outcome.err = readFile(errPath);
        return outcome;
    }

    // Runs the program with its standard error on a terminal and its standard
    // output in a small pipe that is read only after `holdOutput`, which keeps
    // a run with much output going at least that long. Returns what the
    // terminal received.
    QByteArray runOnTerminal(const std::vector<QByteArray> &arguments,
                             std::chrono::milliseconds holdOutput) const
    {
        int terminal = -1, terminalSide = -1, output[2];
        if (::openpty(&terminal, &terminalSide, nullptr, nullptr, nullptr) != 0
            || ::pipe2(output, O_CLOEXEC) != 0)
            return "(no terminal or pipe)";
        ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
        ::fcntl(terminalSide, F_SETFD, FD_CLOEXEC);
        ::fcntl(output[1], F_SETPIPE_SZ, 4096);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, work.constData());
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_adddup2(&actions, terminalSide, 2);
        const pid_t child = spawn(arguments, actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(terminalSide);
        ::close(output[1]);

        std::this_thread::sleep_for(holdOutput);
        QByteArray shown;
        char buffer[4096];
        pollfd fds[] = {{output[0], POLLIN, 0}, {terminal, POLLIN, 0}};
        for (bool outputOpen = true; outputOpen && ::poll(fds, 2, 10000) > 0;) {
            if (fds[0].revents != 0)
                outputOpen = ::read(output[0], buffer, sizeof buffer) > 0;
            if (fds[1].revents & POLLIN) {
                const ssize_t n = ::read(terminal, buffer, sizeof buffer);
                shown.append(buffer, std::max<ssize_t>(n, 0));
            }
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ::fcntl(terminal, F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, n);
        ::close(terminal);
        ::close(output[0]);
        return shown;
    }

    static int spawnAndWait(const std::vector<QByteArray> &arguments,
                            const posix_spawn_file_actions_t &actions)
    {
        pid_t child = spawn(arguments, actions);
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child)
            return -1;
        return status;
    }

    static pid_t spawn(const std::vector<QByteArray> &arguments,
                       const posix_spawn_file_actions_t &actions)
    {
        std::vector<char *> argv = {const_cast<char *>(PTM_CONVERT)};
        for (const QByteArray &argument : arguments)
            argv.push_back(const_cast<char *>(argument.constData()));
        argv.push_back(nullptr);
        pid_t child = -1;
        if (posix_spawn(&child, PTM_CONVERT, &actions, nullptr, argv.data(), environ) != 0)
            return -1;
        return child;
    }

    QTemporaryDir root;
    QByteArray base; // holds the work folder and the captured output
    QByteArray work;
};

struct Case {
    const char *name;
    std::vector<QByteArray> arguments;
    QByteArray out;
    QByteArray err; // "{dir}" stands for the work folder's absolute path
    int exitCode;
    std::vector<QByteArray> converted; // every other file keeps its bytes
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class PtmConvertRuns : public PtmConvert, public testing::WithParamInterface<Case>
{};

TEST_P(PtmConvertRuns, PrintsExitsAndLeavesTheFiles)
{
    const Case &c = GetParam();
    const QList<QByteArray> before = listTree(work);
    const Outcome outcome = run(c.arguments);
    // As strings, which gtest shows as text with a diff.
    EXPECT_EQ(outcome.out.toStdString(), c.out.toStdString());
    EXPECT_EQ(outcome.err.toStdString(), QByteArray(c.err).replace("{dir}", work).toStdString());
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    for (const FixtureFile &file : Tree) {
        const bool converted
            = std::find(c.converted.begin(), c.converted.end(), file.path) != c.converted.end();
        EXPECT_EQ(readFile(work + '/' + file.path), converted ? file.converted : file.bytes)
            << file.path.toStdString();
    }
    EXPECT_EQ(listTree(work), before) << "files came or went";
    struct stat link {};
    EXPECT_TRUE(::lstat((work + "/tree/link").constData(), &link) == 0 && S_ISLNK(link.st_mode));
}

const QByteArray OldLine = "1 named, 1 removed, 3 line breaks  windows-1252  ";
const QByteArray TryHelp = "Try 'ptm-convert --help' for more information.\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, PtmConvertRuns,
    testing::Values(
        Case{"ConvertsAndLeavesConverted", {"old.ptm", "done.ptm"},
             "converted  " + OldLine + "old.ptm\n"
             "unchanged  done.ptm\n"
             "1 converted, 1 unchanged, 0 failed\n",
             "", 0, {"old.ptm"}},
        Case{"PeopleFields", {"--people", "actor.ptm"},
             "converted  1 named, 0 removed, 0 line breaks  windows-1252  actor.ptm\n"
             "1 converted, 0 unchanged, 0 failed\n",
             "", 0, {"actor.ptm"}},
        Case{"CheckFindsAFileToConvert", {"--check", "old.ptm", "done.ptm"},
             "would convert  " + OldLine + "old.ptm\n"
             "unchanged  done.ptm\n"
             "1 would convert, 1 unchanged, 0 failed\n",
             "", 1, {}},
        Case{"CheckOnConvertedFiles", {"done.ptm", "--check", "tree/a.ptm"},
             "unchanged  done.ptm\n"
             "unchanged  tree/a.ptm\n"
             "0 would convert, 2 unchanged, 0 failed\n",
             "", 0, {}},
        Case{"FailuresMidBatchLetTheRestGoOn", {"old.ptm", "bad.ptm", "missing.ptm", "tree/Z.ptm"},
             "converted  " + OldLine + "old.ptm\n"
             "converted  " + OldLine + "tree/Z.ptm\n"
             "2 converted, 0 unchanged, 2 failed\n",
             "ptm-convert: Invalid UTF-8 text in file \"{dir}/bad.ptm\" at byte 7.\n"
             "ptm-convert: Cannot open file \"{dir}/missing.ptm\". No such file or directory\n",
             1, {"old.ptm", "tree/Z.ptm"}},
        Case{"CheckCountsAFailureToo", {"--check", "done.ptm", "bad.ptm"},
             "unchanged  done.ptm\n"
             "0 would convert, 1 unchanged, 1 failed\n",
             "ptm-convert: Invalid UTF-8 text in file \"{dir}/bad.ptm\" at byte 7.\n", 1, {}},
        Case{"RecursiveSortedByBytesNoFolderLinks", {"-r", "tree/"},
             "converted  " + OldLine + "tree/Z.ptm\n"
             "unchanged  tree/a.ptm\n"
             "converted  " + OldLine + "tree/dir.ptm/c.ptm\n"
             "converted  " + OldLine + "tree/sub/B.PTM\n"
             "3 converted, 1 unchanged, 0 failed\n",
             "", 0, {"tree/Z.ptm", "tree/dir.ptm/c.ptm", "tree/sub/B.PTM"}},
        Case{"RecursiveCheckQuiet", {"-rq", "--check", "tree"}, "", "", 1, {}},
        Case{"FolderWithoutRecursive", {"tree", "old.ptm"},
             "converted  " + OldLine + "old.ptm\n"
             "1 converted, 0 unchanged, 1 failed\n",
             "ptm-convert: Cannot convert folder \"{dir}/tree\" without --recursive.\n", 1, {"old.ptm"}},
        Case{"QuietPrintsOnlyFailures", {"--quiet", "old.ptm", "missing.ptm"}, "",
             "ptm-convert: Cannot open file \"{dir}/missing.ptm\". No such file or directory\n", 1,
             {"old.ptm"}},
        Case{"DoubleDashEndsOptions", {"--", "-q.ptm"},
             "converted  " + OldLine + "-q.ptm\n"
             "1 converted, 0 unchanged, 0 failed\n",
             "", 0, {"-q.ptm"}},
        Case{"NoPath", {"--check"}, "", "ptm-convert: no template file given\n" + TryHelp, 2, {}},
        Case{"UnknownOption", {"--force", "old.ptm"}, "", "ptm-convert: Unknown option 'force'.\n" + TryHelp, 2, {}},
        Case{"NameNotUtf8ReachesItsOwnFile", {"names/caf\xe9.ptm"},
             "converted  " + OldLine + "names/caf\xe9.ptm\n"
             "1 converted, 0 unchanged, 0 failed\n",
             "", 0, {"names/caf\xe9.ptm"}},
        Case{"NameNotUtf8NeverReachesADecoy", {"names/caf\xe8.ptm"},
             "0 converted, 0 unchanged, 1 failed\n",
             "ptm-convert: Cannot open file \"{dir}/names/caf\xe8.ptm\". No such file or directory\n", 1, {}},
        Case{"NamesNotUtf8InAWalk", {"-r", "names"},
             "converted  " + OldLine + "names/caf?.ptm\n"
             "converted  " + OldLine + "names/caf\xe9.ptm\n"
             "converted  " + OldLine + "names/caf\xef\xbf\xbd.ptm\n"
             "3 converted, 0 unchanged, 0 failed\n",
             "", 0, {"names/caf?.ptm", "names/caf\xe9.ptm", "names/caf\xef\xbf\xbd.ptm"}}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });
// clang-format on

TEST_F(PtmConvert, HelpAndVersion)
{
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: ptm-convert [options] path...\n"))
        << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("\nExit status:\n  0  ")) << help.out.toStdString();
    EXPECT_EQ(run({"--version"}).out, "ptm-convert " PTM_CONVERT_VERSION "\n");
}

TEST_F(PtmConvert, FailsWhenItsOutputCannotBeWritten)
{
    const Outcome full = run({"old.ptm"}, "/dev/full");
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.err.toStdString(),
              "ptm-convert: Cannot write to standard output. No space left on device\n");
}

TEST_F(PtmConvert, ProgressOnATerminalOnlyWhenTheRunTakesAWhile)
{
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(work + "/many")));
        writeFile(work + "/many/f" + QByteArray::number(i) + ".ptm", Done);
    }
    // Each draw rewrites the line; the last one erases it.
    const QByteArray slow = runOnTerminal({"-r", "many"}, std::chrono::milliseconds(1500));
    EXPECT_TRUE(QRegularExpression(uR"(^(\rptm-convert: \d+ of 1000 files\e\[K)+\r\e\[K$)"_s)
                    .match(QString::fromLatin1(slow))
                    .hasMatch())
        << slow.toStdString();
    EXPECT_EQ(runOnTerminal({"done.ptm"}, std::chrono::milliseconds(0)), "");
}

} // namespace
