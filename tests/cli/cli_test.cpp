// ptm-convert as installed, run on temporary folders: output, exit code, files afterwards.
#include "program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The bytes of a converted file that holds the text: the mark FF FE, then
// the text's code units, little-endian.
std::string ConvertedBytes(std::u16string_view text)
{
    // The literal holds no zero byte, so building the string from a C string keeps both bytes of
    // the mark. An empty text gives just these two bytes.
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text) {
        // The low byte goes first: 'T' (0x0054) becomes 54 00 and U+00E9 becomes E9 00. Units go
        // through one by one, so a character outside the basic plane would come out as its two
        // surrogates in order. The zero bytes are kept because char values are appended here, not
        // C strings.
        bytes += char(unit & 0xFF);
        bytes += char(unit >> 8);
    }
    return bytes;
}

// An 8-bit template with a tag to name, one to remove, and line breaks to change.
const std::string Old = "T {%value=2}\nX {%value=18}\ncaf\xe9";
// Tag 2 gets the name title, tag 18 goes and leaves the space after the X, and the byte E9, read
// as windows-1252, becomes U+00E9. Old has two LF and no break at its end, while this text has
// three CR LF: two changed and one added. That is where the "3 line breaks" in the expected
// reports come from.
const std::string OldConverted = ConvertedBytes(u"T {%value=title}\r\nX \r\ncaf\u00e9\r\n");
// Already in the form a conversion leaves, so a run reports it as unchanged. In the tree its
// converted bytes equal its own bytes, and a test may list it as converted or not with the same
// result.
const std::string Done = ConvertedBytes(u"T {%value=title}\r\n");
// The literal is split because a hex escape takes in every hex digit after it, and the "ba" of
// "bad" would be swallowed. The mark takes bytes 0 to 2 and "bad " bytes 3 to 6, so the FF, which
// cannot occur in UTF-8, stands at byte 7, counted from zero. The expected messages name that
// byte; changing the text before it means changing them.
const std::string Bad = "\xEF\xBB\xBF"
                        "bad \xFF\n";
// Its converted bytes are fewer than its own: putting it back needs more room.
const std::u16string ShrinksText = [] {
    // One line is 15 code units: "X ", the 11 of the tag, and CR LF. Forty lines make 600 units,
    // or 1202 bytes with the mark. The line breaks are already CR LF and the text ends with one,
    // so a run has 40 tags to remove and no line break to change.
    std::u16string text;
    for (int line = 0; line < 40; ++line)
        text += u"X {%value=18}\r\n";
    return text;
}();
const std::string Shrinks = ConvertedBytes(ShrinksText);
const std::string ShrinksConverted = [] {
    // Without its tag a line is 4 units, so 40 lines take 320 bytes, 322 with the mark. The undo
    // test sets a file size limit of 1000, which lies between this and the 1202 bytes of the
    // original. A change to the line count or the text must keep the limit between the two sizes.
    std::u16string text;
    for (int line = 0; line < 40; ++line)
        text += u"X \r\n";
    return ConvertedBytes(text);
}();

// One file of the tree, its path relative to the work folder. Where a run cannot or need not
// change the file, both byte strings are the same, as for Done and Bad.
struct FixtureFile {
    std::string path;
    std::string bytes;
    std::string converted; // what a run that converts it leaves
};

// Every run starts from this tree. Names that are not UTF-8 stand beside
// decoys whose names a lossy decoding (to U+FFFD, or back to '?') confuses
// with them. The names in shown/ would act on a terminal or fake a line of
// the report if printed as they are. Links are in `Links`.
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
    {"shown/clear\x1b[2J.ptm", Old, OldConverted},
    {"shown/title\x1b]0;owned\x07.ptm", Old, OldConverted},
    {"shown/x\n0 converted, 0 unchanged, 0 failed\n.ptm", Old, OldConverted},
    {"shown/caf\xe9.ptm", Old, OldConverted},
    // Octal where a hex escape would take the letter after it in.
    {"shown/c1\302\2332J.ptm", Old, OldConverted},
    {"shown/del\x7f.ptm", Old, OldConverted},
    {"shown/it's plain \xc3\xa9\xf0\x9f\x98\x80.ptm", Old, OldConverted},
    {"shown/it's\x1b.ptm", Old, OldConverted},
    {"shown/\033first.ptm", Old, OldConverted},
    {"shown/bad\r.ptm", Bad, Bad},
    {"planted/ok.ptm", Old, OldConverted},
    {"outside/victim.ptm", Old, OldConverted},
    {"shrinks.ptm", Shrinks, ShrinksConverted},
};

// Symbolic links, and what they point to. planted/ is a tree whose owner
// planted links to reach out of it.
const std::vector<std::pair<std::string, std::string>> Links = {
    {"tree/link", "sub"},
    {"planted/evil.ptm", "../outside/victim.ptm"},
    {"planted/folder.ptm", "../tree/sub"},
    {"planted/dangling.ptm", "nowhere.ptm"},
};

// Returns the whole file as bytes. A file that cannot be opened gives a marker text instead of an
// exception, so a comparison with the expected bytes fails and shows why; an empty file gives an
// empty string and stays distinct from it. Links are followed, so reading a link shows its
// target's bytes.
std::string readFile(const fs::path &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return "(unreadable)";
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Replaces what the file held, or creates it. The parent folder must exist, since opening the
// stream makes none; the result is then false.
bool writeFile(const fs::path &path, const std::string &bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // The stream buffers what it is given, so a successful write alone proves little. Flushing
    // here brings an error such as a full disk into the result; left to the destructor, it would
    // be lost.
    return file.write(bytes.data(), std::streamsize(bytes.size())) && file.flush();
}

// Every name below `folder`, links to folders not followed.
std::vector<std::string> listTree(const fs::path &folder)
{
    std::vector<std::string> names;
    // The iterator's default options list a link to a folder as one name and do not descend into
    // it. Folders are listed along with files, so a stray folder shows up too. The relative path
    // is worked out from the text alone, without resolving links.
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder))
        names.push_back(entry.path().lexically_relative(folder).string());
    // The order in which a directory gives its entries is unspecified, so two listings of the same
    // tree can be compared only once they are sorted.
    std::sort(names.begin(), names.end());
    return names;
}

// Control characters shown as escapes, for the terminal's bytes in a report.
std::string Visible(std::string_view bytes)
{
    // Made for reading failure messages: a line feed shows as \n and then still breaks the line,
    // so long reports stay readable. For example CR, ESC, "[K" comes out as \r\e[K. Other bytes,
    // including other control characters and a backslash, pass through as they are.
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

// GoogleTest builds a new fixture object for each test, so the tree and the undo history start
// afresh each time and tests cannot see one another's conversions. Runs within one test do share
// both, which the undo tests rely on.
class PtmConvert : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so a body can
        // count on the folder and the tree being there.
        ASSERT_FALSE(root.path().empty());
        // Links in the temporary folder's own path are resolved here, because a process that asks
        // for its current directory gets the resolved path. Without this, the absolute paths in
        // the program's messages could differ from the text put in for {dir}.
        work = fs::canonical(root.path()) / "work";
        for (const FixtureFile &file : Tree) {
            const fs::path path = work / file.path;
            // Paths in the tree are nested and share folders; a folder that is already there is no
            // error. These calls also make planted/ and tree/, which the links below need, since
            // making a link creates no parent folder.
            fs::create_directories(path.parent_path());
            ASSERT_TRUE(writeFile(path, file.bytes)) << file.path;
        }
        // The target is stored as written and is resolved from the folder the link stands in, so
        // "../outside/victim.ptm" in planted/ leads to work/outside/victim.ptm. A target that does
        // not exist is accepted, which the dangling link needs.
        for (const auto &[link, target] : Links)
            fs::create_symlink(target, work / link);
        // Beside the work folder and not in it, so that the history a run writes does not show up
        // when the work folder is listed before and after. Just the path is set; no folder is made
        // for it here.
        state = root.path() / "state";
    }

    // The undo history goes to the test's own folder.
    Environment withState(Environment environment) const
    {
        // The environment comes in by value, so the addition does not reach the caller's object,
        // such as the shared ProgressAtOnce. Without this variable a run would use the state
        // folder of the person running the tests, and an undo there could touch real files.
        environment.emplace_back("XDG_STATE_HOME", state.string());
        return environment;
    }

    // Runs the program in the work folder with these arguments, as bytes.
    Outcome run(std::vector<std::string> arguments, Environment environment = {},
                ProgramRun::Terminal terminal = ProgramRun::Terminal::None,
                fs::path outputTo = {}) const
    {
        // The members are filled by position, so this order must match the one in which ProgramRun
        // declares them. Tests that need a size limit or an early end to the output build the
        // ProgramRun by name instead and must call withState themselves.
        return RunProgram({std::move(arguments), work, withState(std::move(environment)),
                           std::move(outputTo), terminal});
    }

    TemporaryFolder root;
    fs::path work;
    fs::path state;
};

// One row of the table: a command line and everything it must bring about. Both outputs are
// compared in full, so a changed word in a report shows up in each row that prints it.
struct Case {
    // Becomes part of the test's name, so it must be unique in the table and hold just ASCII
    // letters and digits, as GoogleTest demands.
    const char *name;
    std::vector<std::string> arguments;
    std::string out;
    std::string err; // "{dir}" stands for the work folder's absolute path
    // The rows use three values: 0 for a run without failures, 1 when a file failed, a check found
    // something to convert or there was nothing to undo, and 2 for a command line that is wrong.
    int exitCode;
    std::vector<std::string> converted; // every other file keeps its bytes
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Case. Without it a failing test would show the object as a dump of raw bytes.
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

// Checks the whole tree after the run, not just the files named on the command line, so a
// conversion that strays to a decoy or through a link fails the row even when the report looks
// right.
TEST_P(PtmConvertRuns, PrintsExitsAndLeavesTheFiles)
{
    const Case &c = GetParam();
    // Taken after SetUp and before the run. Comparing it with the listing afterwards catches a
    // temporary file left behind as well as a file lost or renamed, neither of which the check of
    // the bytes alone would tell apart.
    const std::vector<std::string> before = listTree(work);
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, withFolder(c.err, work.string()));
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    for (const FixtureFile &file : Tree) {
        const bool converted
            = std::find(c.converted.begin(), c.converted.end(), file.path) != c.converted.end();
        // For a file reached through a link the row lists the target: ALinkNamedIsFollowed names
        // planted/evil.ptm on the command line but expects outside/victim.ptm to change. The path
        // is printed on failure because the bytes alone do not tell which file is meant.
        EXPECT_EQ(readFile(work / file.path), converted ? file.converted : file.bytes) << file.path;
    }
    EXPECT_EQ(listTree(work), before) << "files came or went";
    // Reading a path follows links, and the listing holds names alone, so neither would notice a
    // link replaced by a plain file with the right bytes. A program that writes a new file and
    // renames it over the link would do just that.
    for (const auto &link : Links)
        EXPECT_TRUE(fs::is_symlink(work / link.first)) << link.first;
}

// The middle of the report line for a file that holds Old: tag 2 named, tag 18 removed, two line
// breaks changed and one added at the end. It ends in the two spaces that stand before the path,
// so a row appends the path directly.
const std::string OldLine = "1 named, 1 removed, 3 line breaks  windows-1252  ";
// Follows the message in the rows where the command line itself is wrong, those with exit code 2.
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
        Case{"DiffListsWhatWouldChange", {"--diff", "old.ptm", "done.ptm"},
             "would convert  " + OldLine + "old.ptm\n"
             "    line 1  {%value=2}  ->  {%value=title}\n"
             "    line 2  {%value=18}  ->  (removed)\n"
             "    3 line breaks become CR LF. The encoding changes from windows-1252 to UTF-16 little-endian.\n"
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
             "converted  " + OldLine + "'names/caf'$'\\xE9''.ptm'\n"
             "1 converted, 0 unchanged, 0 failed\n",
             "", 0, {"names/caf\xe9.ptm"}},
        Case{"NameNotUtf8NeverReachesADecoy", {"names/caf\xe8.ptm"},
             "0 converted, 0 unchanged, 1 failed\n",
             "ptm-convert: Cannot open file '{dir}/names/caf'$'\\xE8''.ptm'. No such file or directory\n", 1, {}},
        Case{"OptionNotUtf8NamedByItsBytes", {"--caf\xe9", "old.ptm"}, "",
             "ptm-convert: Unknown option 'caf'$'\\xE9'.\n" + TryHelp, 2, {}},
        Case{"NamesNotUtf8InAWalk", {"-r", "names"},
             "converted  " + OldLine + "names/caf?.ptm\n"
             "converted  " + OldLine + "'names/caf'$'\\xE9''.ptm'\n"
             "converted  " + OldLine + "names/caf\xef\xbf\xbd.ptm\n"
             "3 converted, 0 unchanged, 0 failed\n",
             "", 0, {"names/caf?.ptm", "names/caf\xe9.ptm", "names/caf\xef\xbf\xbd.ptm"}},
        // Quoted as a shell reads them back; a name with a quote or a space
        // but nothing a terminal acts on stays as it is.
        Case{"NamesThatWouldActOnATerminalAreQuoted",
             {"shown/clear\x1b[2J.ptm", "shown/title\x1b]0;owned\x07.ptm",
              "shown/x\n0 converted, 0 unchanged, 0 failed\n.ptm", "shown/caf\xe9.ptm",
              "shown/c1\302\2332J.ptm", "shown/del\x7f.ptm", "shown/it's plain \xc3\xa9\xf0\x9f\x98\x80.ptm",
              "shown/it's\x1b.ptm", "shown/\033first.ptm"},
             "converted  " + OldLine + "'shown/clear'$'\\x1B''[2J.ptm'\n"
             "converted  " + OldLine + "'shown/title'$'\\x1B'']0;owned'$'\\a''.ptm'\n"
             "converted  " + OldLine + "'shown/x'$'\\n''0 converted, 0 unchanged, 0 failed'$'\\n''.ptm'\n"
             "converted  " + OldLine + "'shown/caf'$'\\xE9''.ptm'\n"
             "converted  " + OldLine + "'shown/c1'$'\\xC2\\x9B''2J.ptm'\n"
             "converted  " + OldLine + "'shown/del'$'\\x7F''.ptm'\n"
             "converted  " + OldLine + "shown/it's plain \xc3\xa9\xf0\x9f\x98\x80.ptm\n"
             "converted  " + OldLine + "'shown/it'\\''s'$'\\x1B''.ptm'\n"
             "converted  " + OldLine + "'shown/'$'\\x1B''first.ptm'\n"
             "9 converted, 0 unchanged, 0 failed\n",
             "", 0,
             {"shown/clear\x1b[2J.ptm", "shown/title\x1b]0;owned\x07.ptm",
              "shown/x\n0 converted, 0 unchanged, 0 failed\n.ptm", "shown/caf\xe9.ptm",
              "shown/c1\302\2332J.ptm", "shown/del\x7f.ptm", "shown/it's plain \xc3\xa9\xf0\x9f\x98\x80.ptm",
              "shown/it's\x1b.ptm", "shown/\033first.ptm"}},
        Case{"NamesInAWalkAndInFailuresAreQuoted", {"-rq", "shown", "shown/gone\x1b[2J.ptm"}, "",
             "ptm-convert: Invalid UTF-8 text in file '{dir}/shown/bad'$'\\r''.ptm' at byte 7.\n"
             "ptm-convert: Cannot open file '{dir}/shown/gone'$'\\x1B''[2J.ptm'. No such file or directory\n",
             1,
             {"shown/clear\x1b[2J.ptm", "shown/title\x1b]0;owned\x07.ptm",
              "shown/x\n0 converted, 0 unchanged, 0 failed\n.ptm", "shown/caf\xe9.ptm",
              "shown/c1\302\2332J.ptm", "shown/del\x7f.ptm", "shown/it's plain \xc3\xa9\xf0\x9f\x98\x80.ptm",
              "shown/it's\x1b.ptm", "shown/\033first.ptm"}},
        Case{"OptionsThatWouldActOnATerminalAreQuoted", {"--\x1b]0;owned\x07", "old.ptm"}, "",
             "ptm-convert: Unknown option $'\\x1B'']0;owned'$'\\a'.\n" + TryHelp, 2, {}},
        Case{"OptionsInAListAreQuoted", {"--x\ny", "-q\x1b", "--force"}, "",
             "ptm-convert: Unknown options: 'x'$'\\n''y', $'\\x1B', force.\n" + TryHelp, 2, {}},
        // A walk stays in its tree: every link in it is left, a link to a
        // file, to a folder or to nothing alike.
        Case{"RecursiveSkipsLinksPlantedInTheTree", {"-r", "planted"},
             "skipped  planted/dangling.ptm  (a symbolic link)\n"
             "skipped  planted/evil.ptm  (a symbolic link)\n"
             "skipped  planted/folder.ptm  (a symbolic link)\n"
             "converted  " + OldLine + "planted/ok.ptm\n"
             "1 converted, 0 unchanged, 0 failed\n",
             "", 0, {"planted/ok.ptm"}},
        Case{"APathNamedTwiceIsConvertedOnce", {"old.ptm", "./old.ptm"},
             "converted  " + OldLine + "old.ptm\n"
             "skipped  ./old.ptm  (the same file as old.ptm)\n"
             "1 converted, 0 unchanged, 0 failed\n",
             "", 0, {"old.ptm"}},
        Case{"AFolderWalkedTwiceIsWalkedOnce", {"-r", "tree/sub", "tree"},
             "converted  " + OldLine + "tree/sub/B.PTM\n"
             "converted  " + OldLine + "tree/Z.ptm\n"
             "unchanged  tree/a.ptm\n"
             "converted  " + OldLine + "tree/dir.ptm/c.ptm\n"
             "skipped  tree/sub  (the same folder as tree/sub)\n"
             "3 converted, 1 unchanged, 0 failed\n",
             "", 0, {"tree/Z.ptm", "tree/dir.ptm/c.ptm", "tree/sub/B.PTM"}},
        Case{"RecursiveQuietSaysNothingOfLinks", {"-rq", "planted"}, "", "", 0, {"planted/ok.ptm"}},
        Case{"ALinkNamedIsFollowed", {"planted/evil.ptm", "-r"},
             "converted  " + OldLine + "planted/evil.ptm\n"
             "1 converted, 0 unchanged, 0 failed\n",
             "", 0, {"outside/victim.ptm"}},
        Case{"NothingToUndo", {"--undo"}, "", "ptm-convert: nothing to undo\n", 1, {}},
        Case{"UndoTakesNoPaths", {"--undo", "old.ptm"}, "",
             "ptm-convert: Option '--undo' takes no paths and no other options.\n" + TryHelp, 2, {}},
        Case{"UndoTakesNoOtherOptions", {"-q", "--undo"}, "",
             "ptm-convert: Option '--undo' takes no paths and no other options.\n" + TryHelp, 2, {}},
        Case{"UndoWithNoUndo", {"--undo", "--no-undo"}, "",
             "ptm-convert: Option '--undo' takes no paths and no other options.\n" + TryHelp, 2, {}},
        Case{"UndoTakesNoValue", {"--undo=all"}, "",
             "ptm-convert: Unexpected value after '--undo'.\n" + TryHelp, 2, {}}),
    [](const testing::TestParamInfo<Case> &param) { return std::string(param.param.name); });
// clang-format on

TEST_F(PtmConvert, HelpAndVersion)
{
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // Searching backwards from position 0 can match at position 0 alone, so this asks whether the
    // text starts with the usage line. The checks below look for a few landmarks, which leaves the
    // wording of the rest of the help free to change.
    EXPECT_EQ(help.out.rfind("Usage: ptm-convert [options] path...\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("\nExit status:\n  0  "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\n  --undo  "), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
    // Help wins over everything but wrong usage.
    for (const std::vector<std::string> &same : {std::vector<std::string>{"-h"},
                                                 {"--h"},
                                                 {"--version", "-qh", "old.ptm"},
                                                 {"--undo", "--help"}}) {
        // Covers the short name, the short name after two dashes, a letter joined to another next
        // to --version, and --undo. The last shows that the rule against other options beside
        // --undo gives way to --help.
        const Outcome other = run(same);
        EXPECT_EQ(other.out, help.out) << same.front();
        EXPECT_EQ(other.exitCode, 0) << same.front();
    }
    const Outcome version = run({"--version", "old.ptm"});
    // The macro must be a string literal, because the compiler joins it to the literals on either
    // side.
    EXPECT_EQ(version.out, "ptm-convert " PTM_CONVERT_VERSION "\n");
    EXPECT_EQ(version.exitCode, 0);
    // A path was given along with --version; the file must come through untouched.
    EXPECT_EQ(readFile(work / "old.ptm"), Old);
}

// Output that cannot be written ends the batch after the file under way;
// the report goes on on standard error, after why.
TEST_F(PtmConvert, FailsWhenItsOutputCannotBeWritten)
{
    if (FullDevice().empty())
        GTEST_SKIP() << "no device that is always full";
    // Standard error is still collected while standard output goes to the device. That is why the
    // report can be checked at all: it has to turn up on the other stream.
    const Outcome full
        = run({"old.ptm", "tree/Z.ptm"}, {}, ProgramRun::Terminal::None, FullDevice());
    EXPECT_EQ(full.exitCode, 1);
    // The reason comes first, then the line that could not be written, then the counts. One file
    // was converted before the failure was noticed, and tree/Z.ptm is the one not reached, so the
    // two files add up.
    EXPECT_EQ(full.err,
              "ptm-convert: Cannot write to standard output. No space left on device\n"
              "converted  "
                  + OldLine
                  + "old.ptm\n"
                    "1 converted, 0 unchanged, 0 failed, 1 not reached\n");
    EXPECT_EQ(readFile(work / "old.ptm"), OldConverted);
    EXPECT_EQ(readFile(work / "tree/Z.ptm"), Old);
}

// A reader that goes away, as `ptm-convert -r dir | head -1` does: the
// program is not killed, but stops and says so, and the counts it gives
// match the disk (the lines the pipe took before it closed are the reader's).
TEST_F(PtmConvert, StopsWhenItsReaderGoesAway)
{
    // With numbers from 100 to 159 the names all have three digits, so their byte order is their
    // numeric order and 100.ptm comes first in the walk. There must be enough files that some are
    // still waiting when the pipe closes, or the check for fewer converted than present fails.
    constexpr int Files = 60;
    fs::create_directory(work / "many");
    for (int i = 0; i < Files; ++i)
        ASSERT_TRUE(writeFile(work / "many" / (std::to_string(100 + i) + ".ptm"), Old));
    // Built by member name because run() has no parameter for closing the output early; hence the
    // explicit withState. Members left out keep their defaults.
    const Outcome outcome = RunProgram({.arguments = {"-r", "many"},
                                        .folder = work,
                                        .environment = withState({}),
                                        .closeOutputAfterLines = 1});
    // A process killed by SIGPIPE would not exit with 1, so this also shows that the program
    // handled the failed write itself.
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.out, "converted  " + OldLine + "many/100.ptm\n");
    const std::string says = "ptm-convert: Cannot write to standard output. Broken pipe\n";
    ASSERT_EQ(outcome.err.rfind(says, 0), 0u) << outcome.err;
    // The match holds iterators into outcome.err, which therefore has to outlive it. Group 1 is
    // the number converted and group 2 the number not reached; without a match the result is
    // empty, which the assertion below turns into a failure before the groups are read.
    const std::smatch counts = [&] {
        std::smatch match;
        static const std::regex last(
            "(\\d+) converted, 0 unchanged, 0 failed, (\\d+) not reached\n$");
        std::regex_search(outcome.err, match, last);
        return match;
    }();
    ASSERT_FALSE(counts.empty()) << outcome.err;
    const int converted = std::stoi(counts[1]);
    // Which file was under way when the pipe closed varies between runs, so the sum is checked and
    // not a fixed number: 5 converted must go with 55 not reached.
    EXPECT_EQ(converted + std::stoi(counts[2]), Files);
    EXPECT_LT(converted, Files);
    int onDisk = 0;
    // The comparison counts as 1 or 0, so the sum is the number of files that really hold
    // converted bytes. It must equal the count the program gave, though its reader saw just one
    // line.
    for (int i = 0; i < Files; ++i)
        onDisk += readFile(work / "many" / (std::to_string(100 + i) + ".ptm")) == OldConverted;
    EXPECT_EQ(onDisk, converted);
}

// A file or a folder met twice is converted and reported once.
TEST_F(PtmConvert, HardLinksAndBindMountsAreConvertedOnce)
{
    fs::create_directories(work / "linked/deeper");
    ASSERT_TRUE(writeFile(work / "linked/a.ptm", Old));
    // The existing file comes first and the new name second. Both names then lead to the same file
    // on disk, and neither is a link that a walk could recognise by its type.
    fs::create_hard_link(work / "linked/a.ptm", work / "linked/deeper/twin.ptm");
    // Mounts the folder inside itself, so a walk that did not notice would enter linked again
    // through loop. Where the mount is refused, the rest of the test still runs and expects no
    // line for it.
    const bool mounted = BindMount(work / "linked", work / "linked/deeper/loop");
    const Outcome outcome = run({"-r", "linked", "linked/a.ptm"});
    // Undone straight after the run and before the checks, so the mount is gone however they turn
    // out.
    if (mounted)
        Unmount(work / "linked/deeper/loop");
    // The walk goes in byte order: a.ptm, then deeper/loop, then deeper/twin.ptm. The path named
    // after the walk comes last. Each skipped line names the path under which the file or folder
    // was first met.
    EXPECT_EQ(outcome.out,
              "converted  " + OldLine + "linked/a.ptm\n"
                  + (mounted ? "skipped  linked/deeper/loop  (the same folder as linked)\n" : "")
                  + "skipped  linked/deeper/twin.ptm  (the same file as linked/a.ptm)\n"
                    "skipped  linked/a.ptm  (the same file as linked/a.ptm)\n"
                    "1 converted, 0 unchanged, 0 failed\n");
    EXPECT_EQ(outcome.exitCode, 0);
    // The twin shares its bytes with a.ptm, so it holds the converted text if the program wrote
    // into the existing file. Had a new file been renamed over a.ptm, the twin would still hold
    // Old.
    EXPECT_EQ(readFile(work / "linked/deeper/twin.ptm"), OldConverted);
    // Placed last so that the hard link checks count even without the mount; a failure among them
    // is still reported as a failure.
    if (!mounted)
        GTEST_SKIP() << "checked without a bind mount: only root can make one";
}

// A failure that is not the file's: a code page the system cannot decode.
TEST_F(PtmConvert, AFailureOfTheSystemFailsOnlyItsFile)
{
    // The helper gives an environment in which conversion fails; an empty one means it has no way
    // to do that on this system, and the test has nothing to try.
    const Environment noConverters = WithoutCodePageConverters();
    if (noConverters.empty())
        GTEST_SKIP() << "no way to take the converters away here";
    // The 8-bit files need a converter; the UTF-16 one does not.
    const Outcome outcome = run({"old.ptm", "done.ptm", "tree/Z.ptm"}, noConverters);
    EXPECT_EQ(outcome.out,
              "unchanged  done.ptm\n"
              "0 converted, 1 unchanged, 2 failed\n");
    EXPECT_EQ(outcome.exitCode, 1);
    // One line per failed file, its text the library's own after the
    // file's name, which the text does not hold.
    const std::string oldFile = "ptm-convert: " + (work / "old.ptm").string() + ": ";
    const std::string otherFile = "ptm-convert: " + (work / "tree/Z.ptm").string() + ": ";
    // A view into outcome.err, so the pieces cut below are not copies and are valid while outcome
    // lives.
    const std::string_view err = outcome.err;
    ASSERT_EQ(err.rfind(oldFile, 0), 0u) << err;
    const std::size_t firstEnd = err.find('\n');
    ASSERT_NE(firstEnd, err.npos) << err;
    // Runs from just after the file's name up to and including the line break. With a prefix of 20
    // characters and the break at position 50, that is 31 characters.
    const std::string_view message = err.substr(oldFile.size(), firstEnd + 1 - oldFile.size());
    // The line break alone would make a size of 1, so this asks for some text before it without
    // fixing the wording, which belongs to the library.
    EXPECT_GT(message.size(), 1u) << err;
    // Everything after the first line must be the second file's name and the same message. This
    // also rules out a third line.
    EXPECT_EQ(err.substr(firstEnd + 1), otherFile + std::string(message)) << err;
    EXPECT_EQ(readFile(work / "old.ptm"), Old);
    EXPECT_EQ(readFile(work / "tree/Z.ptm"), Old);
}

// Where no original can be kept, each file that would change fails and is
// left as it is, unless --no-undo says to convert without.
TEST_F(PtmConvert, OriginalsThatCannotBeKeptFailEachFileUnlessNoUndo)
{
    // A plain file where a folder is needed makes creating anything below it fail with ENOTDIR.
    // This holds for root as well, which missing permissions would not stop.
    ASSERT_TRUE(writeFile(root.path() / "not a folder", ""));
    const fs::path unkept = root.path() / "not a folder" / "state";
    // Goes around run() because withState would point the history at the folder that works.
    const auto runWith = [&](std::vector<std::string> arguments) {
        return RunProgram(
            {std::move(arguments), work, {{"XDG_STATE_HOME", unkept.string()}}, {}, {}});
    };
    const Outcome refused = runWith({"old.ptm", "done.ptm"});
    EXPECT_EQ(refused.out, "0 converted, 0 unchanged, 2 failed\n");
    EXPECT_EQ(refused.exitCode, 1);
    // What follows a file's path in its message. The reason comes from strerror, so the test does
    // not fix the system's wording of it.
    const std::string why = ": Originals cannot be kept in " + unkept.string()
        + "/template-converter/history: " + std::strerror(ENOTDIR)
        + ". Not converted; --no-undo converts without keeping it.\n";
    EXPECT_EQ(refused.err,
              "ptm-convert: " + (work / "old.ptm").string() + why
                  + "ptm-convert: " + (work / "done.ptm").string() + why);
    EXPECT_EQ(readFile(work / "old.ptm"), Old);

    const Outcome converted = runWith({"--no-undo", "old.ptm", "done.ptm"});
    EXPECT_EQ(converted.out,
              "converted  " + OldLine
                  + "old.ptm\nunchanged  done.ptm\n"
                    "1 converted, 1 unchanged, 0 failed\n");
    EXPECT_EQ(converted.exitCode, 0);
    EXPECT_EQ(readFile(work / "old.ptm"), OldConverted);
}

// A write that fails names its file, whose name the library's message
// ("Stream write error") leaves out; the batch goes on.
TEST_F(PtmConvert, EveryFailureNamesItsFile)
{
    // A limit that the 8-bit files' converted bytes pass: writing them fails.
    const std::vector<std::string> bigFiles = {"big.ptm", "shown/big\n.ptm"};
    // The 600 letters fit under the limit of 1000 bytes, but as UTF-16 they take 1200, plus the
    // mark and a final line break. done.ptm needs no writing, so the limit does not touch it, and
    // it stands between the two to show that the batch goes on.
    for (const std::string &name : bigFiles)
        ASSERT_TRUE(writeFile(work / name, std::string(600, 'x')));
    const Outcome outcome = RunProgram({.arguments = {"big.ptm", "done.ptm", "shown/big\n.ptm"},
                                        .folder = work,
                                        .environment = withState({}),
                                        .fileSizeLimit = 1000});
    EXPECT_EQ(outcome.out, "unchanged  done.ptm\n0 converted, 1 unchanged, 2 failed\n");
    // The second name holds a line break and so appears quoted, as in other messages; otherwise
    // one failure would take up two lines.
    EXPECT_EQ(outcome.err,
              withFolder("ptm-convert: {dir}/big.ptm: Stream write error\n"
                         "ptm-convert: '{dir}/shown/big'$'\\n''.ptm': Stream write error\n",
                         work.string()));
    EXPECT_EQ(outcome.exitCode, 1);
    // A write that fails part of the way must not leave a shortened or half-converted file behind.
    for (const std::string &name : bigFiles)
        EXPECT_EQ(readFile(work / name), std::string(600, 'x')) << name;
}

// Each line is written whole as its file is done, so that a run ended by a
// signal leaves a report that matches the disk: every file converted is
// listed, and the last line is whole. Many files, so that the signal comes
// well before the end.
TEST_F(PtmConvert, AReportCutBySigtermMatchesTheDisk)
{
    constexpr int Files = 1000;
    // Pads the number to four digits, so 7 gives many/f0007.ptm. The number must stay below 10000,
    // or the subtraction would wrap around. The result is spelled just as the report prints it,
    // since the paths cut from the report are looked up by it.
    const auto name = [](int i) {
        const std::string digits = std::to_string(i);
        return "many/f" + std::string(4 - digits.size(), '0') + digits + ".ptm";
    };
    fs::create_directory(work / "many");
    for (int i = 0; i < Files; ++i)
        ASSERT_TRUE(writeFile(work / name(i), Old));
    // The signal is tied to the number of lines read and not to a time, so the run is known to be
    // under way when it arrives, on slow and fast machines alike.
    const Outcome outcome = RunProgram({.arguments = {"-r", "many"},
                                        .folder = work,
                                        .environment = withState({}),
                                        .terminateAfterLines = 100});
    // The value a shell gives for a process ended by a signal: 128 plus the signal's number, 143
    // where SIGTERM is 15.
    EXPECT_EQ(outcome.exitCode, 128 + SIGTERM);
    // Fatal, because taking the last character of an empty string below would be undefined.
    ASSERT_FALSE(outcome.out.empty());
    EXPECT_EQ(outcome.out.back(), '\n') << "the last line was cut";
    std::set<std::string> listed;
    // Cuts the output at its line breaks; the condition sets end before the body uses it. Text
    // after the last break would be dropped here, but the check above has already shown that there
    // is none.
    for (std::size_t at = 0, end; (end = outcome.out.find('\n', at)) != std::string::npos;
         at = end + 1) {
        const std::string line = outcome.out.substr(at, end - at);
        const std::string prefix = "converted  " + OldLine;
        // A line of counts at the end would fail here too, so this also shows that the run did not
        // reach its normal end.
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        listed.insert(line.substr(prefix.size()));
    }
    EXPECT_GE(listed.size(), 100u);
    EXPECT_LT(listed.size(), std::size_t(Files));
    for (int i = 0; i < Files; ++i) {
        const std::string bytes = readFile(work / name(i));
        const bool converted = bytes == OldConverted;
        // A third kind of content would mean that the signal caught the program in the middle of a
        // write.
        EXPECT_TRUE(converted || bytes == Old) << name(i) << " is neither old nor converted";
        // Works in both directions: a converted file missing from the report fails, and so does a
        // listed file that still holds its old bytes.
        EXPECT_EQ(converted, listed.count(name(i)) == 1) << name(i);
    }
}

// The progress line would show only after a second; the tests make that no
// time at all rather than wait.
const Environment ProgressAtOnce = {{"PTM_CONVERT_PROGRESS_DELAY_MS", "0"}};
// The carriage return moves to the start of the line, and ESC [K clears from there to its end, so
// the next text starts on an empty line.
const std::string Erase = "\r\033[K";

// Each drawing starts with a carriage return and has no line break, so it overwrites the one
// before it in place. The ESC [K at the end clears what a longer earlier text would leave showing.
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
        // Skipping here returns before the tree is made and keeps the test body from running.
        if (!TerminalsAvailable())
            GTEST_SKIP() << "no terminal to be had here";
        // This SetUp replaces the one of the base class, so that one has to be called by hand;
        // otherwise work would be empty and no file would exist.
        PtmConvert::SetUp();
    }
};

// Standard output is not the terminal here, so the terminal receives just the progress and the
// failure, and the report can be checked on its own.
TEST_F(OnATerminal, ProgressMakesWayForFailures)
{
    const Outcome outcome
        = run({"old.ptm", "bad.ptm", "done.ptm"}, ProgressAtOnce, ProgramRun::Terminal::ErrorOnly);
    const std::string failure = withFolder(
        "ptm-convert: Invalid UTF-8 text in file \"{dir}/bad.ptm\" at byte 7.\n", work.string());
    // Redrawn at most every tenth of a second, unless a message took its place.
    const std::string before = progressLine(0, 3);
    // The progress is erased, the failure takes the line, and the progress is drawn again at once
    // with 2 of 3, without waiting for its interval. The final erase leaves nothing of it behind.
    const std::string after = Erase + failure + progressLine(2, 3) + Erase;
    // Whether "1 of 3" is drawn depends on how long old.ptm took, so both sequences are right. A
    // slow machine may show it and a fast one not.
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
    // With both streams on one terminal, err holds everything in the order it appeared. Report
    // lines make the progress give way just as failures do: erase, line, redraw. "1 of 2" is
    // expected without an alternative because a line took its place. After the last file it is not
    // drawn again, so the counts follow directly.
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
    // Three separate reasons for silence: a delay of an hour that the run does not reach, a single
    // file that is done within the normal delay, and -q even with no delay. The runs share one
    // tree, so old.ptm is already converted by the third; that does not matter, since just the
    // terminal's text is compared.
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
        EXPECT_EQ(Visible(outcome.err), Visible(withFolder(quiet.err, work.string())))
            << quiet.name;
    }
}

// Runs in turn on one work folder and one history: conversions, then undo.
struct UndoRun {
    // The table fills these members by name, which C++ allows only in the order of declaration. So
    // edits stand near the end of a row although they are made before its run.
    std::vector<std::string> arguments;
    // {dir} stands for the work folder, {kept} for the path of a kept
    // original, {any} for any text within a line.
    std::string out = {};
    std::string err = {};
    int exitCode = 0;
    // What these files hold after the run.
    std::vector<std::pair<std::string, std::string>> files = {};
    // What each {kept} holds, in turn; it must hold it to the end.
    std::vector<std::string> kept = {};
    // Files written (or, without bytes, removed) before the run.
    std::vector<std::pair<std::string, std::optional<std::string>>> edits = {};
    // The limit in bytes on a file the run may write; 0 sets none.
    unsigned long long fileSizeLimit = 0;
    bool elsewhere = false; // run from another folder
};

// The runs share one work folder and one history, so a row depends on the rows before it and
// cannot be moved on its own.
struct UndoCase {
    const char *name;
    std::vector<UndoRun> runs;
};

void PrintTo(const UndoCase &c, std::ostream *os)
{
    *os << c.name;
}

// Whether `text` is `pattern` with its stand-ins filled; the paths that
// stand for {kept} are added to `kept`.
bool Matches(const std::string &text, const std::string &pattern, const std::string &folder,
             std::vector<std::string> &kept)
{
    // Puts a backslash before each character with a meaning in a regular expression, so "old.ptm"
    // becomes "old\.ptm" and the dot matches a dot alone. In the replacement, $& stands for the
    // character found.
    const auto literal = [](std::string_view part) {
        static const std::regex special(R"([\\^$.|?*+()\[\]{}])");
        return std::regex_replace(std::string(part), special, R"(\$&)");
    };
    static const std::regex standIn(R"(\{(dir|kept|any)\})");
    std::string expression;
    std::size_t at = 0;
    for (std::sregex_iterator it(pattern.begin(), pattern.end(), standIn), end; it != end; ++it) {
        const auto found = std::size_t(it->position());
        expression += literal(std::string_view(pattern).substr(at, found - at));
        const std::string name = (*it)[1];
        expression += name == "dir" ? literal(folder) : name == "kept" ? "([^\n]+)" : "[^\n]*";
        at = found + std::size_t(it->length());
    }
    expression += literal(std::string_view(pattern).substr(at));
    std::smatch match;
    // The whole text must fit, so the empty pattern of a run that names no output accepts empty
    // output alone. A mismatch returns before kept is touched.
    if (!std::regex_match(text, match, std::regex(expression)))
        return false;
    // Entry 0 is the whole match; the groups start at 1.
    for (std::size_t i = 1; i < match.size(); ++i)
        kept.push_back(match[i]);
    return true;
}

class PtmConvertUndo : public PtmConvert, public testing::WithParamInterface<UndoCase>
{};

TEST_P(PtmConvertUndo, RunsInTurn)
{
    // Grows over the runs, so that an original kept by one run is looked at again after each later
    // one.
    std::vector<std::pair<std::string, std::string>> kept; // path, bytes
    const std::vector<UndoRun> &runs = GetParam().runs;
    for (std::size_t step = 0; step < runs.size(); ++step) {
        const UndoRun &r = runs[step];
        SCOPED_TRACE("run " + std::to_string(step + 1));
        // Changes made between two runs, as by someone editing or deleting a converted file.
        // Removing returns false for a file that is not there, so a wrong path in the table ends
        // the test instead of passing unnoticed.
        for (const auto &[path, bytes] : r.edits) {
            if (bytes)
                ASSERT_TRUE(writeFile(work / path, *bytes)) << path;
            else
                ASSERT_TRUE(fs::remove(work / path)) << path;
        }
        // An undo from the folder above must still find its files, which shows that the history
        // does not depend on the current folder.
        const Outcome outcome = RunProgram({.arguments = r.arguments,
                                            .folder = r.elsewhere ? root.path() : work,
                                            .environment = withState({}),
                                            .fileSizeLimit = r.fileSizeLimit});
        std::vector<std::string> keptNow;
        EXPECT_TRUE(Matches(outcome.out, r.out, work.string(), keptNow)) << outcome.out;
        EXPECT_TRUE(Matches(outcome.err, r.err, work.string(), keptNow)) << outcome.err;
        EXPECT_EQ(outcome.exitCode, r.exitCode);
        for (const auto &[path, bytes] : r.files)
            EXPECT_EQ(readFile(work / path), bytes) << path;
        // Fatal, because the loop below reads both lists by the same index. A pattern that did not
        // match adds no paths, so a row that expects a kept original also stops here.
        ASSERT_EQ(keptNow.size(), r.kept.size());
        for (std::size_t i = 0; i < keptNow.size(); ++i) {
            // Kept in the user's state folder, which is private to them.
            EXPECT_EQ(keptNow[i].rfind(state.string() + '/', 0), 0u) << keptNow[i];
            kept.emplace_back(keptNow[i], r.kept[i]);
        }
        // Repeated after each run: a later undo, even one that finds nothing to do, must not
        // remove or change an original that a report has told the user about.
        for (const auto &[path, bytes] : kept)
            EXPECT_EQ(readFile(path), bytes) << path << " lost what it kept";
    }
}

const std::string Converted1 = "1 converted, 0 unchanged, 0 failed\n";
const std::string NothingToUndo = "ptm-convert: nothing to undo\n";
// Built from TryHelp, which has to be defined earlier in the file: objects at namespace scope are
// initialised in the order of their definitions.
const std::string UndoAlone
    = "ptm-convert: Option '--undo' takes no paths and no other options.\n" + TryHelp;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, PtmConvertUndo,
    testing::Values(
        UndoCase{"TwoRunsThenUndoTwice", {
            {.arguments = {"old.ptm"}, .out = "converted  " + OldLine + "old.ptm\n" + Converted1},
            {.arguments = {"tree/Z.ptm", "done.ptm"},
             .out = "converted  " + OldLine + "tree/Z.ptm\nunchanged  done.ptm\n"
                    "1 converted, 1 unchanged, 0 failed\n"},
            {.arguments = {"--undo"},
             .out = "put back  {dir}/tree/Z.ptm\n1 put back, 0 left alone, 0 failed\n",
             .files = {{"tree/Z.ptm", Old}, {"old.ptm", OldConverted}, {"done.ptm", Done}}},
            {.arguments = {"--undo"},
             .out = "put back  {dir}/old.ptm\n1 put back, 0 left alone, 0 failed\n",
             .files = {{"old.ptm", Old}}},
            {.arguments = {"--undo"}, .err = NothingToUndo, .exitCode = 1}}},
        // The files of a step come back last converted first.
        UndoCase{"AFailedRunKeepsWhatItChanged", {
            {.arguments = {"old.ptm", "bad.ptm", "tree/Z.ptm"},
             .out = "converted  " + OldLine + "old.ptm\nconverted  " + OldLine + "tree/Z.ptm\n"
                    "2 converted, 0 unchanged, 1 failed\n",
             .err = "ptm-convert: Invalid UTF-8 text in file \"{dir}/bad.ptm\" at byte 7.\n",
             .exitCode = 1},
            {.arguments = {"--undo"},
             .out = "put back  {dir}/tree/Z.ptm\nput back  {dir}/old.ptm\n"
                    "2 put back, 0 left alone, 0 failed\n",
             .files = {{"old.ptm", Old}, {"tree/Z.ptm", Old}, {"bad.ptm", Bad}}}}},
        UndoCase{"AChangedFileKeepsItsOriginal", {
            {.arguments = {"old.ptm", "tree/Z.ptm"},
             .out = "converted  " + OldLine + "old.ptm\nconverted  " + OldLine + "tree/Z.ptm\n"
                    "2 converted, 0 unchanged, 0 failed\n"},
            {.arguments = {"--undo"},
             .out = "put back  {dir}/tree/Z.ptm\n"
                    "left alone  {dir}/old.ptm  (changed since; its original is kept in {kept})\n"
                    "1 put back, 1 left alone, 0 failed\n",
             .exitCode = 1,
             .files = {{"old.ptm", "edited"}, {"tree/Z.ptm", Old}},
             .kept = {Old},
             .edits = {{"old.ptm", "edited"}}},
            {.arguments = {"--undo"}, .err = NothingToUndo, .exitCode = 1,
             .files = {{"old.ptm", "edited"}}}}},
        UndoCase{"ARemovedFileKeepsItsOriginal", {
            {.arguments = {"old.ptm"}, .out = "converted  " + OldLine + "old.ptm\n" + Converted1},
            {.arguments = {"--undo"},
             .out = "left alone  {dir}/old.ptm  (removed since; its original is kept in {kept})\n"
                    "0 put back, 1 left alone, 0 failed\n",
             .exitCode = 1,
             .kept = {Old},
             .edits = {{"old.ptm", std::nullopt}}}}},
        UndoCase{"ChecksAndRunsThatChangeNothingAreNoSteps", {
            {.arguments = {"old.ptm"}, .out = "converted  " + OldLine + "old.ptm\n" + Converted1},
            {.arguments = {"--check", "tree/Z.ptm"},
             .out = "would convert  " + OldLine + "tree/Z.ptm\n1 would convert, 0 unchanged, 0 failed\n",
             .exitCode = 1},
            {.arguments = {"old.ptm", "done.ptm"}, .out = "unchanged  old.ptm\nunchanged  done.ptm\n"
                                                         "0 converted, 2 unchanged, 0 failed\n"},
            {.arguments = {"--undo"},
             .out = "put back  {dir}/old.ptm\n1 put back, 0 left alone, 0 failed\n",
             .files = {{"old.ptm", Old}, {"tree/Z.ptm", Old}}},
            {.arguments = {"--undo"}, .err = NothingToUndo, .exitCode = 1}}},
        UndoCase{"UndoStandsAlone", {
            {.arguments = {"old.ptm"}, .out = "converted  " + OldLine + "old.ptm\n" + Converted1},
            {.arguments = {"--undo", "old.ptm"}, .err = UndoAlone, .exitCode = 2,
             .files = {{"old.ptm", OldConverted}}},
            {.arguments = {"--undo", "-r"}, .err = UndoAlone, .exitCode = 2,
             .files = {{"old.ptm", OldConverted}}},
            {.arguments = {"--undo"},
             .out = "put back  {dir}/old.ptm\n1 put back, 0 left alone, 0 failed\n",
             .files = {{"old.ptm", Old}}}}},
        // The history names files wherever the undo runs from.
        UndoCase{"UndoFromAnotherFolder", {
            {.arguments = {"./tree/../old.ptm"},
             .out = "converted  " + OldLine + "./tree/../old.ptm\n" + Converted1},
            {.arguments = {"--undo"},
             .out = "put back  {dir}/tree/../old.ptm\n1 put back, 0 left alone, 0 failed\n",
             .files = {{"old.ptm", Old}},
             .elsewhere = true}}},
        // Putting its original back needs more room than the file has: it
        // fails, and stays in the history for another try.
        UndoCase{"AFileThatCannotBePutBackStaysForAnotherTry", {
            {.arguments = {"shrinks.ptm"},
             .out = "converted  0 named, 40 removed, 0 line breaks  UTF-16LE  shrinks.ptm\n" + Converted1},
            {.arguments = {"--undo"},
             .out = "0 put back, 0 left alone, 1 failed\n",
             .err = "ptm-convert: {any}Stream write error{any}\n",
             .exitCode = 1,
             .files = {{"shrinks.ptm", ShrinksConverted}},
             .fileSizeLimit = 1000},
            {.arguments = {"--undo"},
             .out = "put back  {dir}/shrinks.ptm\n1 put back, 0 left alone, 0 failed\n",
             .files = {{"shrinks.ptm", Shrinks}}}}}),
    [](const testing::TestParamInfo<UndoCase> &param) { return std::string(param.param.name); });
// clang-format on

} // namespace
