// ptm-convert as installed, run on temporary folders: output, exit code, files afterwards.
#include "program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The bytes of a converted file that holds the text: the mark FF FE, then
// the text's code units, little-endian.
std::string ConvertedBytes(std::u16string_view text)
{
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text) {
        bytes += char(unit & 0xFF);
        bytes += char(unit >> 8);
    }
    return bytes;
}

// An 8-bit template with a tag to name, one to remove, and line breaks to change.
const std::string Old = "T {%value=2}\nX {%value=18}\ncaf\xe9";
const std::string OldConverted = ConvertedBytes(u"T {%value=title}\r\nX \r\ncaf\u00e9\r\n");
const std::string Done = ConvertedBytes(u"T {%value=title}\r\n");
const std::string Bad = "\xEF\xBB\xBF"
                        "bad \xFF\n";

struct FixtureFile {
    std::string path;
    std::string bytes;
    std::string converted; // what a run that converts it leaves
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
    {"-", Old, OldConverted},
    {"tree/Z.ptm", Old, OldConverted},
    {"tree/a.ptm", Done, Done},
    {"tree/notes.txt", Old, OldConverted},
    {"tree/sub/B.PTM", Old, OldConverted},
    {"tree/dir.ptm/c.ptm", Old, OldConverted},
    {"names/caf\xe9.ptm", Old, OldConverted},
    {"names/caf\xef\xbf\xbd.ptm", Old, OldConverted},
    {"names/caf?.ptm", Old, OldConverted},
};

std::string readFile(const fs::path &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return "(unreadable)";
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool writeFile(const fs::path &path, const std::string &bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    return file.write(bytes.data(), std::streamsize(bytes.size())) && file.flush();
}

// Every name below `folder`, links to folders not followed.
std::vector<std::string> listTree(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder))
        names.push_back(entry.path().lexically_relative(folder).native());
    std::sort(names.begin(), names.end());
    return names;
}

// Control characters shown as escapes, for the terminal's bytes in a report.
std::string Visible(std::string_view bytes)
{
    std::string out;
    for (const char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n\n";
        else if (c == '\033')
            out += "\\e";
        else
            out += c;
    }
    return out;
}

class PtmConvert : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(root.path().empty());
        work = fs::canonical(root.path()) / "work";
        for (const FixtureFile &file : Tree) {
            const fs::path path = work / file.path;
            fs::create_directories(path.parent_path());
            ASSERT_TRUE(writeFile(path, file.bytes)) << file.path;
        }
        fs::create_directory_symlink("sub", work / "tree/link");
    }

    // Runs the program in the work folder with these arguments, as bytes.
    Outcome run(std::vector<std::string> arguments, Environment environment = {},
                ProgramRun::Terminal terminal = ProgramRun::Terminal::None,
                fs::path outputTo = {}) const
    {
        return RunProgram(
            {std::move(arguments), work, std::move(environment), std::move(outputTo), terminal});
    }

    TemporaryFolder root;
    fs::path work;
};

struct Case {
    const char *name;
    std::vector<std::string> arguments;
    std::string out;
    std::string err; // "{dir}" stands for the work folder's absolute path
    int exitCode;
    std::vector<std::string> converted; // every other file keeps its bytes
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

std::string withFolder(std::string text, const std::string &folder)
{
    for (std::size_t at; (at = text.find("{dir}")) != text.npos;)
        text.replace(at, 5, folder);
    return text;
}

class PtmConvertRuns : public PtmConvert, public testing::WithParamInterface<Case>
{};

TEST_P(PtmConvertRuns, PrintsExitsAndLeavesTheFiles)
{
    const Case &c = GetParam();
    const std::vector<std::string> before = listTree(work);
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, withFolder(c.err, work.native()));
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    for (const FixtureFile &file : Tree) {
        const bool converted
            = std::find(c.converted.begin(), c.converted.end(), file.path) != c.converted.end();
        EXPECT_EQ(readFile(work / file.path), converted ? file.converted : file.bytes) << file.path;
    }
    EXPECT_EQ(listTree(work), before) << "files came or went";
    EXPECT_TRUE(fs::is_symlink(work / "tree/link"));
}

const std::string OldLine = "1 named, 1 removed, 3 line breaks  windows-1252  ";
const std::string TryHelp = "Try 'ptm-convert --help' for more information.\n";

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
        Case{"OptionsAfterAPath", {"old.ptm", "-q"}, "", "", 0, {"old.ptm"}},
        Case{"ShortNameAfterTwoDashes", {"--q", "old.ptm"}, "", "", 0, {"old.ptm"}},
        Case{"DoubleDashEndsOptions", {"--", "-q.ptm"},
             "converted  " + OldLine + "-q.ptm\n"
             "1 converted, 0 unchanged, 0 failed\n",
             "", 0, {"-q.ptm"}},
        Case{"DashAloneIsAPath", {"-"},
             "converted  " + OldLine + "-\n"
             "1 converted, 0 unchanged, 0 failed\n",
             "", 0, {"-"}},
        Case{"NoPath", {"--check"}, "", "ptm-convert: no template file given\n" + TryHelp, 2, {}},
        Case{"UnknownOption", {"--force", "old.ptm"}, "", "ptm-convert: Unknown option 'force'.\n" + TryHelp, 2, {}},
        // Every one named, letters of a joined group too; no path is needed to tell.
        Case{"UnknownOptions", {"--force", "-qx", "--yes=no"}, "",
             "ptm-convert: Unknown options: force, x, yes.\n" + TryHelp, 2, {}},
        Case{"LongNamesAreNeverShortened", {"--chec", "old.ptm"}, "",
             "ptm-convert: Unknown option 'chec'.\n" + TryHelp, 2, {}},
        Case{"NoOptionTakesAValue", {"--check=no", "old.ptm"}, "",
             "ptm-convert: Unexpected value after '--check'.\n" + TryHelp, 2, {}},
        Case{"NoJoinedOptionTakesAValue", {"-rq=1", "tree"}, "",
             "ptm-convert: Unexpected value after '-rq'.\n" + TryHelp, 2, {}},
        Case{"UsageErrorsBeforeHelp", {"--help", "-x"}, "",
             "ptm-convert: Unknown option 'x'.\n" + TryHelp, 2, {}},
        Case{"NameNotUtf8ReachesItsOwnFile", {"names/caf\xe9.ptm"},
             "converted  " + OldLine + "names/caf\xe9.ptm\n"
             "1 converted, 0 unchanged, 0 failed\n",
             "", 0, {"names/caf\xe9.ptm"}},
        Case{"NameNotUtf8NeverReachesADecoy", {"names/caf\xe8.ptm"},
             "0 converted, 0 unchanged, 1 failed\n",
             "ptm-convert: Cannot open file \"{dir}/names/caf\xe8.ptm\". No such file or directory\n", 1, {}},
        Case{"OptionNotUtf8NamedByItsBytes", {"--caf\xe9", "old.ptm"}, "",
             "ptm-convert: Unknown option 'caf\xe9'.\n" + TryHelp, 2, {}},
        Case{"NamesNotUtf8InAWalk", {"-r", "names"},
             "converted  " + OldLine + "names/caf?.ptm\n"
             "converted  " + OldLine + "names/caf\xe9.ptm\n"
             "converted  " + OldLine + "names/caf\xef\xbf\xbd.ptm\n"
             "3 converted, 0 unchanged, 0 failed\n",
             "", 0, {"names/caf?.ptm", "names/caf\xe9.ptm", "names/caf\xef\xbf\xbd.ptm"}}),
    [](const testing::TestParamInfo<Case> &param) { return std::string(param.param.name); });
// clang-format on

TEST_F(PtmConvert, HelpAndVersion)
{
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: ptm-convert [options] path...\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("\nExit status:\n  0  "), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
    // Help wins over everything but wrong usage.
    for (const std::vector<std::string> &same :
         {std::vector<std::string>{"-h"}, {"--h"}, {"--version", "-qh", "old.ptm"}}) {
        const Outcome other = run(same);
        EXPECT_EQ(other.out, help.out) << same.front();
        EXPECT_EQ(other.exitCode, 0) << same.front();
    }
    const Outcome version = run({"--version", "old.ptm"});
    EXPECT_EQ(version.out, "ptm-convert " PTM_CONVERT_VERSION "\n");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(readFile(work / "old.ptm"), Old);
}

TEST_F(PtmConvert, FailsWhenItsOutputCannotBeWritten)
{
    if (FullDevice().empty())
        GTEST_SKIP() << "no device that is always full";
    const Outcome full = run({"old.ptm"}, {}, ProgramRun::Terminal::None, FullDevice());
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.err, "ptm-convert: Cannot write to standard output. No space left on device\n");
}

// A failure that is not the file's: a code page the system cannot decode.
TEST_F(PtmConvert, AFailureOfTheSystemFailsOnlyItsFile)
{
    const Environment noConverters = WithoutCodePageConverters();
    if (noConverters.empty())
        GTEST_SKIP() << "no way to take the converters away here";
    // The 8-bit files need a converter; the UTF-16 one does not.
    const Outcome outcome = run({"old.ptm", "done.ptm", "tree/Z.ptm"}, noConverters);
    EXPECT_EQ(outcome.out,
              "unchanged  done.ptm\n"
              "0 converted, 1 unchanged, 2 failed\n");
    EXPECT_EQ(outcome.exitCode, 1);
    // One line per failed file, its text the library's own.
    const std::string_view err = outcome.err;
    const std::size_t firstEnd = err.find('\n');
    ASSERT_NE(firstEnd, err.npos) << err;
    const std::string_view first = err.substr(0, firstEnd + 1);
    EXPECT_EQ(first.rfind("ptm-convert: ", 0), 0u) << err;
    EXPECT_GT(first.size(), std::string_view("ptm-convert: \n").size()) << err;
    EXPECT_EQ(err.substr(firstEnd + 1), first) << err;
    EXPECT_EQ(readFile(work / "old.ptm"), Old);
    EXPECT_EQ(readFile(work / "tree/Z.ptm"), Old);
}

// The progress line would show only after a second; the tests make that no
// time at all rather than wait.
const Environment ProgressAtOnce = {{"PTM_CONVERT_PROGRESS_DELAY_MS", "0"}};
const std::string Erase = "\r\033[K";

std::string progressLine(int done, int total)
{
    return "\rptm-convert: " + std::to_string(done) + " of " + std::to_string(total)
        + " files\033[K";
}

class OnATerminal : public PtmConvert
{
protected:
    void SetUp() override
    {
        if (!TerminalsAvailable())
            GTEST_SKIP() << "no terminal to be had here";
        PtmConvert::SetUp();
    }
};

TEST_F(OnATerminal, ProgressMakesWayForFailures)
{
    const Outcome outcome
        = run({"old.ptm", "bad.ptm", "done.ptm"}, ProgressAtOnce, ProgramRun::Terminal::ErrorOnly);
    const std::string failure = withFolder(
        "ptm-convert: Invalid UTF-8 text in file \"{dir}/bad.ptm\" at byte 7.\n", work.native());
    // Redrawn at most every tenth of a second, unless a message took its place.
    const std::string before = progressLine(0, 3);
    const std::string after = Erase + failure + progressLine(2, 3) + Erase;
    EXPECT_TRUE(outcome.err == before + after || outcome.err == before + progressLine(1, 3) + after)
        << Visible(outcome.err);
    EXPECT_EQ(outcome.out,
              "converted  " + OldLine
                  + "old.ptm\n"
                    "unchanged  done.ptm\n"
                    "1 converted, 1 unchanged, 1 failed\n");
    EXPECT_EQ(outcome.exitCode, 1);
}

TEST_F(OnATerminal, ProgressMakesWayForOutputThere)
{
    const Outcome outcome
        = run({"old.ptm", "done.ptm"}, ProgressAtOnce, ProgramRun::Terminal::Both);
    EXPECT_EQ(Visible(outcome.err),
              Visible(progressLine(0, 2) + Erase + "converted  " + OldLine + "old.ptm\n"
                      + progressLine(1, 2) + Erase + "unchanged  done.ptm\n"
                      + "1 converted, 1 unchanged, 0 failed\n"));
}

TEST_F(OnATerminal, NoProgressForAQuickRunOrWhenQuiet)
{
    struct Quiet {
        const char *name;
        std::vector<std::string> arguments;
        Environment environment;
        std::string err; // all the terminal receives
    };
    const std::vector<Quiet> runs = {
        {"shorter than the delay",
         {"old.ptm", "bad.ptm", "done.ptm"},
         {{"PTM_CONVERT_PROGRESS_DELAY_MS", "3600000"}},
         "ptm-convert: Invalid UTF-8 text in file \"{dir}/bad.ptm\" at byte 7.\n"},
        {"one file, the delay as shipped", {"done.ptm"}, {}, ""},
        {"quiet", {"-q", "old.ptm", "done.ptm"}, ProgressAtOnce, ""},
    };
    for (const Quiet &quiet : runs) {
        const Outcome outcome
            = run(quiet.arguments, quiet.environment, ProgramRun::Terminal::ErrorOnly);
        EXPECT_EQ(Visible(outcome.err), Visible(withFolder(quiet.err, work.native())))
            << quiet.name;
    }
}

} // namespace
