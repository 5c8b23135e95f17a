// The window program's command line, the same for both windows.
#include "native_names.h"
#include "window_arguments.h"

#include <gtest/gtest.h>

#include <random>

namespace fs = std::filesystem;

namespace {

// Checks how ReadWindowArguments sorts a command line into files to list, text to print or a
// problem to report. The fixture gives each test a temporary current folder, against which
// relative names are resolved. One test covers file names, with and without a toolkit's own
// options; the other covers help, version and unknown options.
struct Case {
    const char *name;
    std::vector<std::u16string> arguments;
    std::vector<std::u16string> listed; // below the current folder
};

// Runs in a folder of its own, so that relative names have a place.
class WindowArgumentsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        before = fs::current_path();
        folder
            = fs::temp_directory_path() / ("arguments-" + std::to_string(std::random_device()()));
        // The folder must exist first: current_path throws when it cannot enter it.
        fs::create_directories(folder);
        fs::current_path(folder);
    }
    void TearDown() override
    {
        // Leave the folder before deleting it: Windows refuses to remove a process's current
        // folder, and elsewhere later tests would start in one that is gone.
        fs::current_path(before);
        fs::remove_all(folder);
    }
    fs::path before, folder;
};

TEST_F(WindowArgumentsTest, FilesInOrderAndAbsolute)
{
    // Names in the first list take the next argument as their value, those in the second stand
    // alone: "-style fusion --reverse e.ptm" leaves just e.ptm as a file.
    const ToolkitOptions qtLike{{u"style", u"platform"}, {u"reverse"}};
    const Case cases[] = {
        {"none", {}, {}},
        {"relative, in order",
         {u"b.ptm", u"sub/a.ptm", u"b.ptm"},
         {u"b.ptm", u"sub/a.ptm", u"b.ptm"}},
#ifdef _WIN32
        {"dotted", {u"./a.ptm", u"sub/../b.ptm"}, {u"a.ptm", u"b.ptm"}},
#else
        // ".." stays: were sub a link to a folder, it would lead elsewhere.
        {"dotted", {u"./a.ptm", u"sub/../b.ptm"}, {u"a.ptm", u"sub/../b.ptm"}},
#endif
        {"a name with a dash, after --", {u"--", u"-d.ptm", u"--help"}, {u"-d.ptm", u"--help"}},
        {"the toolkit's own options", {u"-style", u"fusion", u"--reverse", u"e.ptm"}, {u"e.ptm"}},
        {"a name that is no text", {u"caf\xDCE9.ptm"}, {u"caf\xDCE9.ptm"}},
    };
    for (const Case &test : cases) {
        const WindowArguments read = ReadWindowArguments(test.arguments, qtLike);
        EXPECT_FALSE(read.print) << test.name;
        EXPECT_EQ(read.problem, u"") << test.name;
        std::vector<fs::path> expected;
        // Asks for the current path instead of using the folder member, as the system may report
        // it with links resolved.
        for (const std::u16string &name : test.listed)
            expected.push_back(fs::current_path() / PathFromText(name));
        EXPECT_EQ(read.files, expected) << test.name;
    }
    // Built on the current root so that the path is absolute on Windows too, where that needs a
    // drive.
    const fs::path elsewhere = fs::current_path().root_path() / "x" / "c.ptm";
    EXPECT_EQ(ReadWindowArguments({PathText(elsewhere)}).files, std::vector{elsewhere});
}

TEST_F(WindowArgumentsTest, HelpVersionAndWrongOptions)
{
    struct Answer {
        std::vector<std::u16string> arguments;
        std::u16string print, problem;
    };
    const Answer answers[] = {
        {{u"a.ptm", u"--help"}, u"Usage: template-converter [options] [FILE...]\n", {}},
        {{u"-?"}, u"Usage: template-converter [options] [FILE...]\n", {}},
        {{u"-v"}, u"template-converter ", {}},
        {{u"--frobnicate"}, {}, u"template-converter: Unknown option 'frobnicate'.\n"},
        {{u"---"}, {}, u"template-converter: Unknown option '---'.\n"},
        // Without the toolkit's options, its options are wrong ones.
        {{u"-style", u"fusion"}, {}, u"template-converter: Unknown option 'style'.\n"},
    };
    for (const Answer &answer : answers) {
        const WindowArguments read = ReadWindowArguments(answer.arguments);
        const std::u16string &first = answer.arguments.front();
        // The expected text is only a prefix, so the version number after "template-converter " is
        // left open. A missing print reads as empty text, where rfind gives npos and the check
        // fails.
        if (answer.print.empty())
            EXPECT_FALSE(read.print) << PathFromText(first);
        else
            EXPECT_EQ(read.print.value_or(u"").rfind(answer.print, 0), 0u) << PathFromText(first);
        EXPECT_EQ(read.problem, answer.problem) << PathFromText(first);
    }
}

} // namespace
