// The undo history: steps in order, files changed since kept, expiry, and
// names that are not text.
#include "native_names.h"
#include "undo_history.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace {

const std::string Template = "<b>{%value=2}</b>\r\n";
const std::string Other = "{%value=3} and {%value=18}\n";

std::string Read(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "(unreadable)";
}

void Write(const fs::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

fs::path NewFolder()
{
    std::random_device random;
    const fs::path folder
        = fs::temp_directory_path() / ("undo-history-" + std::to_string(random()));
    fs::create_directories(folder / "files");
    return folder;
}

class WithHistory : public testing::Test
{
protected:
    void TearDown() override { fs::remove_all(root); }

    fs::path MakeFile(const std::string &name, const std::string &bytes = Template)
    {
        const fs::path path = root / "files" / name;
        Write(path, bytes);
        return path;
    }

    // One batch, as the window's Convert and ptm-convert run it.
    void Convert(const std::vector<fs::path> &files, bool people = false)
    {
        UndoStep step = history.BeginStep();
        for (const fs::path &file : files)
            step.Convert(file, {.people = people});
    }

    std::size_t StepsOnDisk() const
    {
        return std::size_t(std::distance(fs::directory_iterator(root / "history"), {}));
    }

    const fs::path root = NewFolder();
    UndoHistory history{root / "history"};
};

// Two batches, then undo twice: each undo puts back its own batch, the
// latest first; a third finds nothing.
TEST_F(WithHistory, StepsAreUndoneLatestFirst)
{
    const fs::path a = MakeFile("a.ptm"), b = MakeFile("b.ptm", Other);
    Convert({a});
    const std::string afterFirst = Read(a);
    Convert({a, b}, true); // a is converted already: unchanged
    EXPECT_NE(Read(b), Other);

    UndoHistory::Outcome second = history.UndoLatest();
    EXPECT_EQ(second.restored, std::vector<fs::path>{b});
    EXPECT_EQ(Read(b), Other);
    EXPECT_EQ(Read(a), afterFirst); // unchanged by the second batch: nothing to put back

    UndoHistory::Outcome first = history.UndoLatest();
    EXPECT_EQ(first.restored, std::vector<fs::path>{a});
    EXPECT_EQ(Read(a), Template);

    EXPECT_FALSE(history.CanUndo());
    EXPECT_TRUE(history.UndoLatest().nothingToUndo);
    EXPECT_EQ(StepsOnDisk(), 0u);
}

// A batch that changed nothing adds no step and leaves no folder.
TEST_F(WithHistory, NothingChangedAddsNoStep)
{
    const fs::path a = MakeFile("a.ptm");
    Convert({a});
    ASSERT_TRUE(history.UndoLatest().restored.size() == 1);
    Convert({}); // an empty list
    const fs::path converted = MakeFile("c.ptm", "\xFF\xFE");
    Convert({converted}); // already in the converted form
    EXPECT_FALSE(history.CanUndo());
    EXPECT_EQ(StepsOnDisk(), 0u);
}

// A file edited after the conversion is left as it is, its original kept
// where the outcome says; the step counts as undone.
TEST_F(WithHistory, ChangedFileKeepsItsOriginal)
{
    const fs::path a = MakeFile("a.ptm"), b = MakeFile("b.ptm", Other);
    Convert({a});
    Convert({a, b}); // a unchanged now, b converted
    Write(b, "edited by hand");

    const UndoHistory::Outcome outcome = history.UndoLatest();
    EXPECT_TRUE(outcome.restored.empty());
    ASSERT_EQ(outcome.changed.size(), 1u);
    EXPECT_EQ(outcome.changed[0].file, b);
    EXPECT_EQ(Read(b), "edited by hand");
    EXPECT_EQ(Read(outcome.changed[0].original), Other);

    // The next undo goes on to the batch before.
    EXPECT_EQ(history.UndoLatest().restored, std::vector<fs::path>{a});
    EXPECT_EQ(Read(outcome.changed[0].original), Other);
}

// A file that cannot be put back now (here: its original is out of reach)
// stays in its step, which stays the latest, so that the undo can be tried
// again.
TEST_F(WithHistory, FailureStaysForAnotherTry)
{
    const fs::path a = MakeFile("a.ptm");
    Convert({a});
    const fs::path step = fs::directory_iterator(root / "history")->path();
    fs::rename(step / "1", root / "away");
    const UndoHistory::Outcome refused = history.UndoLatest();
    ASSERT_EQ(refused.failures.size(), 1u);
    EXPECT_TRUE(refused.changed.empty());
    EXPECT_TRUE(history.CanUndo());

    fs::rename(root / "away", step / "1");
    EXPECT_EQ(history.UndoLatest().restored, std::vector<fs::path>{a});
    EXPECT_EQ(Read(a), Template);
}

TEST_F(WithHistory, StepsExpireAfterThirtyDays)
{
    Convert({MakeFile("a.ptm")});
    history.RemoveExpired(std::chrono::system_clock::now() + UndoKeptFor - std::chrono::hours(1));
    EXPECT_TRUE(history.CanUndo());
    history.RemoveExpired(std::chrono::system_clock::now() + UndoKeptFor + std::chrono::hours(1));
    EXPECT_FALSE(history.CanUndo());
    EXPECT_EQ(StepsOnDisk(), 0u);
}

// Steps outlive the program: another history over the same folder undoes them.
TEST_F(WithHistory, AnotherProgramUndoesTheStep)
{
    const fs::path a = MakeFile("a.ptm");
    Convert({a});
    UndoHistory later(root / "history");
    EXPECT_TRUE(later.CanUndo());
    EXPECT_EQ(later.UndoLatest().restored, std::vector<fs::path>{a});
    EXPECT_EQ(Read(a), Template);
}

#ifndef _WIN32
// A name that is not UTF-8 reaches its own file, never a decoy whose name
// reads the same.
TEST_F(WithHistory, NamesThatAreNotTextRoundTrip)
{
    const fs::path odd = root / "files" / std::string("caf\xE9.ptm");
    const fs::path decoy = root / "files" / std::string("caf\xEF\xBF\xBD.ptm");
    Write(odd, Template);
    Write(decoy, Other);
    Convert({odd});
    Write(decoy, Other);
    EXPECT_EQ(history.UndoLatest().restored, std::vector<fs::path>{odd});
    EXPECT_EQ(Read(odd), Template);
    EXPECT_EQ(Read(decoy), Other);
}
#endif

} // namespace
