// ptm-convert.exe on Windows: the same options, lines and exit codes as on
// Linux, its output UTF-8 bytes with bare LF line ends, names outside the
// ANSI code page reaching their files and shown whole. (cli_test.cpp's
// fixture holds a name that is not UTF-8 and symbolic links, which a
// Windows folder cannot hold: it runs on Linux.)
#include "program_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

const std::string OldBytes = "a {%value=2}\n{%VALUE=18} b\n";
const std::string NewBytes = std::string("\xFF\xFE", 2)
    + std::string("a\0 \0{\0%\0v\0a\0l\0u\0e\0=\0t\0i\0t\0l\0e\0}\0\r\0\n\0 \0b\0\r\0\n\0", 44);
// 中文 Ж, in no ANSI code page whole.
const std::string WideName = "\xE4\xB8\xAD\xE6\x96\x87 \xD0\x96.ptm";
const fs::path WidePath = L"\u4E2D\u6587 \u0416.ptm";

std::string readFile(const fs::path &path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

class PtmConvertWindows : public testing::Test
{
protected:
    TemporaryFolder root;
    fs::path work = root.path();

    Outcome run(std::vector<std::string> arguments)
    {
        return RunProgram(
            {std::move(arguments), work, {{"XDG_STATE_HOME", (root.path() / "state").string()}}});
    }
};

TEST_F(PtmConvertWindows, ConvertsReportsAndExitsAsOnLinux)
{
    writeFile(work / "t.ptm", OldBytes);
    const Outcome first = run({"t.ptm"});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out,
              "converted  1 named, 1 removed, 2 line breaks  windows-1252  t.ptm\n"
              "1 converted, 0 unchanged, 0 failed\n");
    EXPECT_EQ(readFile(work / "t.ptm"), NewBytes);
    const Outcome again = run({"--check", "t.ptm"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "unchanged  t.ptm\n0 would convert, 1 unchanged, 0 failed\n");
}

TEST_F(PtmConvertWindows, NameOutsideTheAnsiCodePageIsShownAsUtf8)
{
    writeFile(work / WidePath, OldBytes);
    const Outcome outcome = run({WideName});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("windows-1252  " + WideName + "\n"), std::string::npos)
        << outcome.out;
    EXPECT_EQ(readFile(work / WidePath), NewBytes);
}

TEST_F(PtmConvertWindows, FailureNamesTheFileInTheSystemsWords)
{
    const Outcome outcome = run({"missing.ptm"});
    EXPECT_EQ(outcome.exitCode, 1);
    const std::string start
        = "ptm-convert: Cannot open file \"" + (work / "missing.ptm").string() + "\". ";
    EXPECT_EQ(outcome.err.substr(0, start.size()), start) << outcome.err;
    EXPECT_EQ(outcome.err.find('\r'), std::string::npos);
}

TEST_F(PtmConvertWindows, UsageErrorsAndHelp)
{
    EXPECT_EQ(run({}).exitCode, 2);
    EXPECT_EQ(run({"--no-such-option"}).exitCode, 2);
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.substr(0, 20), "Usage: ptm-convert [");
    EXPECT_EQ(run({"--version"}).out, "ptm-convert " PTM_CONVERT_VERSION "\n");
}

// cmd and PowerShell leave wildcards to the program; "/?" asks for help; a
// \\?\ path reaches its file and is shown as given.
TEST_F(PtmConvertWindows, WildcardsHelpSwitchAndPrefixedPaths)
{
    for (const char *name : {"b.ptm", "a.ptm"})
        writeFile(work / name, OldBytes);
    writeFile(work / "c.txt", NewBytes);
    const Outcome expanded = run({"*.ptm"});
    EXPECT_EQ(expanded.exitCode, 0) << expanded.err;
    EXPECT_EQ(expanded.out,
              "converted  1 named, 1 removed, 2 line breaks  windows-1252  a.ptm\n"
              "converted  1 named, 1 removed, 2 line breaks  windows-1252  b.ptm\n"
              "2 converted, 0 unchanged, 0 failed\n");
    EXPECT_EQ(readFile(work / "c.txt"), NewBytes);
    const Outcome none = run({"*.xyz"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("*.xyz\""), std::string::npos) << none.err;
    EXPECT_EQ(run({"/?"}).out.substr(0, 20), "Usage: ptm-convert [");
    const std::string prefixed = "\\\\?\\" + fs::absolute(work / "c.txt").string();
    const Outcome check = run({"--check", prefixed});
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_NE(check.out.find(prefixed), std::string::npos) << check.out;
}

// A walk reaches templates whose folders' path is longer than MAX_PATH,
// and names them in full.
TEST_F(PtmConvertWindows, RecursiveReachesATreeDeeperThanMaxPath)
{
    // Made through the \\?\ form, which no length limits.
    fs::path deep = L"\\\\?\\" + fs::absolute(work).wstring() + L"\\deep";
    std::string shown = "deep";
    for (int level = 0; level < 3; ++level) {
        deep /= std::string(120, 'd');
        shown += "\\" + std::string(120, 'd');
    }
    fs::create_directories(deep);
    writeFile(deep / "z.ptm", OldBytes);
    writeFile(work / "deep" / "a.ptm", OldBytes);
    const Outcome outcome = run({"-r", "deep"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.out,
              "converted  1 named, 1 removed, 2 line breaks  windows-1252  deep\\a.ptm\n"
              "converted  1 named, 1 removed, 2 line breaks  windows-1252  "
                  + shown
                  + "\\z.ptm\n"
                    "2 converted, 0 unchanged, 0 failed\n");
    EXPECT_EQ(readFile(deep / "z.ptm"), NewBytes);
}

TEST_F(PtmConvertWindows, UndoPutsTheOldBytesBack)
{
    writeFile(work / "t.ptm", OldBytes);
    ASSERT_EQ(run({"t.ptm"}).exitCode, 0);
    const Outcome undo = run({"--undo"});
    EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
    EXPECT_EQ(readFile(work / "t.ptm"), OldBytes);
    EXPECT_EQ(run({"--undo"}).exitCode, 1);
}

} // namespace
