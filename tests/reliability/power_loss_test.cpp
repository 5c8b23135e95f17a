// Power cut at every flush, rename, link, unlink and write of a conversion,
// on the rename path and in place: the seam's model of the disk tells what a
// cut would leave (a file's bytes as of its last flush, a folder's names as
// of the folder's last flush; or, the kernel having written back early,
// every byte written so far), the folders are made to hold just that, and
// then recovery must leave each name the old or the new content, and the
// next conversion the new one with nothing beside it.

#include "native_names.h"
#include "power_loss.h"
#include "replace/recovery.h"
#include "replace/source_file.h"
#include "template_conversion.h"
#include "test_support.h"
#include "undo_history.h"

#include "../conversion/scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string Line = "<td>caf\xE9 {%value=2}</td>\n<td>{%value=18}</td>\r\n";

std::string oldBytes()
{
    std::string bytes;
    while (bytes.size() < 12000)
        bytes += Line;
    return bytes;
}

struct Cut {
    std::string call;
    bool written;
    sys::PowerLossDisk::Image image;
};

struct Figures {
    int points = 0;
    int images = 0;
    int oldBefore = 0, newBefore = 0, tornBefore = 0;
    int oldAfter = 0, newAfter = 0;
};

// What the next conversion or undo does first after the cut; false, with
// the failure added, when it cannot.
bool recoveredAfterCut(const std::filesystem::path &file)
{
    try {
        SourceFile source(file);
        PutBackInterruptedWrite(source);
        return true;
    } catch (const FileError &error) {
        ADD_FAILURE() << "recovery failed: " << NativeFileName(error.message());
        return false;
    }
}

// Makes the folder hold exactly what the image says; a file whose inode
// still has a name keeps that inode, so that records of it still match.
void restoreImage(const std::filesystem::path &folder,
                  const std::map<std::string, sys::PowerLossDisk::File> &files)
{
    std::map<std::uint64_t, int> live; // inode -> descriptor
    std::vector<std::string> liveNames;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        liveNames.push_back(entry.path().filename());
        if (!live.count(info.st_ino))
            live[info.st_ino] = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    }
    // Every file gets a spare name first and takes its own name after: a
    // rename in between could take the last name of an inode that another
    // file of the image still needs (two names swapped by an exchange).
    std::vector<std::pair<std::filesystem::path, std::string>> spares;
    for (const auto &[name, file] : files) {
        const auto found = live.find(file.inode);
        struct stat present {};
        if (found != live.end() && ::lstat((folder / name).c_str(), &present) == 0
            && present.st_ino == file.inode)
            continue; // rename would do nothing between two names of one file
        const std::filesystem::path spare
            = folder / (".power-loss-spare-" + std::to_string(spares.size()));
        if (found != live.end()) {
            const std::string self = "/proc/self/fd/" + std::to_string(found->second);
            ASSERT_EQ(::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, spare.c_str(), AT_SYMLINK_FOLLOW),
                      0);
        } else {
            const int fd = ::open(spare.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, file.bytes.data(), file.bytes.size()),
                      ssize_t(file.bytes.size()));
            ::close(fd);
        }
        spares.emplace_back(spare, name);
    }
    for (const auto &[spare, name] : spares)
        ASSERT_EQ(::rename(spare.c_str(), (folder / name).c_str()), 0);
    for (const std::string &name : liveNames)
        if (!files.count(name))
            ::unlink((folder / name).c_str());
    for (const auto &[name, file] : files) {
        const auto found = live.find(file.inode);
        if (found == live.end())
            continue;
        ASSERT_EQ(::ftruncate(found->second, 0), 0);
        ASSERT_EQ(::pwrite(found->second, file.bytes.data(), file.bytes.size(), 0),
                  ssize_t(file.bytes.size()));
    }
    for (const auto &[inode, fd] : live)
        ::close(fd);
    // A restart takes longer than the minute after which a temporary file
    // that nobody holds counts as a killed conversion's.
    for (const auto &[name, file] : files) {
        const struct timespec past[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ::utimensat(AT_FDCWD, (folder / name).c_str(), past, 0);
    }
}

class PowerLoss : public testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(state);
        std::filesystem::permissions(state, std::filesystem::perms::owner_all);
    }

    std::string classify(const std::string &bytes, int &old, int &whole, int &torn) const
    {
        if (bytes == before)
            return ++old, "old";
        if (bytes == after)
            return ++whole, "new";
        return ++torn, "torn";
    }

    ScratchFolder dir;
    std::filesystem::path work = dir / "work";
    std::filesystem::path state = dir / "state/template-converter";
    const StateHomeSet stateHome{dir / "state"};
    std::string before = oldBytes();
    std::string after;
};

TEST_P(PowerLoss, EveryCutLeavesOldOrNewAfterRecovery)
{
    const bool inPlace = GetParam();
    const auto file = work / "t.ptm";
    const auto twin = work / "twin.ptm";
    ASSERT_TRUE(WriteFileBytes(file, before));
    if (inPlace) {
        ASSERT_EQ(::link(file.c_str(), twin.c_str()), 0);
    }

    std::vector<Cut> cuts;
    {
        // Writes in pieces, so that a cut can fall inside one.
        const ShortCalls pieces([](std::string_view call, size_t size) {
            return call == "pread" ? size : std::min<size_t>(size, 4096);
        });
        sys::PowerLossDisk *model = nullptr;
        sys::PowerLossDisk disk({work, state}, [&](const char *call) {
            cuts.push_back({call, false, model->cutNow(false)});
            cuts.push_back({call, true, model->cutNow(true)});
        });
        model = &disk;
        ConvertTemplateFile(file, false);
        cuts.push_back({"end", false, disk.cutNow(false)});
    }
    after = ReadFileBytes(file).value_or("");
    ASSERT_NE(after, before);

    Figures figures;
    figures.points = int(cuts.size() - 1) / 2;
    for (const Cut &cut : cuts) {
        SCOPED_TRACE(cut.call + (cut.written ? " (written back)" : " (flushed only)") + " #"
                     + std::to_string(figures.images));
        ++figures.images;
        restoreImage(work, cut.image.at(work));
        restoreImage(state, cut.image.at(state));
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(std::filesystem::exists(file)) << "the template lost its name";
        const std::string found = ReadFileBytes(file).value_or("");
        classify(found, figures.oldBefore, figures.newBefore, figures.tornBefore);
        if (inPlace) {
            EXPECT_EQ(ReadFileBytes(twin), found) << "the names differ";
        }
        if (!recoveredAfterCut(file))
            continue;
        int torn = 0;
        const std::string recovered
            = classify(ReadFileBytes(file).value_or(""), figures.oldAfter, figures.newAfter, torn);
        EXPECT_EQ(torn, 0) << "torn after recovery, " << found.size() << " bytes";
        try {
            ConvertTemplateFile(file, false);
        } catch (const FileError &error) {
            ADD_FAILURE() << "the next conversion failed: " << NativeFileName(error.message());
        }
        EXPECT_TRUE(ReadFileBytes(file) == after) << "not converted after recovery";
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(work))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected = inPlace
            ? std::vector<std::string>{"t.ptm", "twin.ptm"}
            : std::vector<std::string>{"t.ptm"};
        EXPECT_EQ(names, expected);
        EXPECT_TRUE(std::filesystem::is_empty(state)) << "left in the state folder";
    }
    std::cout << (inPlace ? "In place" : "Rename") << ": " << figures.points << " cut points, "
              << figures.images
              << " disk images (flushed only, and written back); before recovery old "
              << figures.oldBefore << ", new " << figures.newBefore << ", torn "
              << figures.tornBefore << "; after recovery old " << figures.oldAfter << ", new "
              << figures.newAfter << ", torn 0\n";
    RecordProperty("cut_points", figures.points);
    RecordProperty("torn_before_recovery", figures.tornBefore);
}

// The one step folder in the history, once there is one.
std::filesystem::path stepIn(const std::filesystem::path &history)
{
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(history, error)) {
        if (entry.path().filename().string().starts_with("step-"))
            return entry.path();
    }
    return {};
}

// The history's folders as the cut left them. The model keeps no names of
// folders: a step folder whose own names were never flushed counts as
// lost, and an undone step as not renamed yet (its lines say the same).
void restoreHistory(const std::filesystem::path &history, const std::filesystem::path &step,
                    const sys::PowerLossDisk::Image &image)
{
    for (const auto &entry : std::filesystem::directory_iterator(history)) {
        if (entry.path().filename().string().starts_with("undone-"))
            std::filesystem::remove_all(entry.path());
    }
    restoreImage(history, image.at(history));
    if (step.empty())
        return;
    const auto found = image.find(step);
    if (found == image.end() || found->second.empty()) {
        std::filesystem::remove_all(step);
        return;
    }
    std::filesystem::create_directory(step);
    std::filesystem::permissions(step, std::filesystem::perms::owner_all);
    restoreImage(step, found->second);
}

// Power cut at every point of a conversion that records its step, then at
// every point of its undo: after recovery the template is its old or its
// new content, and the history, where it offers the step, puts back exactly
// the original bytes.
TEST_P(PowerLoss, HistoryPutsBackExactlyTheOriginal)
{
    const bool inPlace = GetParam();
    const auto file = work / "t.ptm";
    ASSERT_TRUE(WriteFileBytes(file, before));
    if (inPlace) {
        ASSERT_EQ(::link(file.c_str(), (work / "twin.ptm").c_str()), 0);
    }
    const std::filesystem::path history = state / "history";
    const auto run = [&](const std::function<void()> &action) {
        std::vector<Cut> cuts;
        const ShortCalls pieces([](std::string_view call, size_t size) {
            return call == "pread" ? size : std::min<size_t>(size, 4096);
        });
        sys::PowerLossDisk *model = nullptr;
        std::filesystem::path step = stepIn(history);
        std::vector<std::filesystem::path> folders{work, state, history};
        if (!step.empty())
            folders.push_back(step);
        sys::PowerLossDisk disk(folders, [&](const char *call) {
            if (step.empty() && !(step = stepIn(history)).empty())
                model->watch(step);
            cuts.push_back({call, false, model->cutNow(false)});
            cuts.push_back({call, true, model->cutNow(true)});
        });
        model = &disk;
        action();
        return std::make_pair(cuts, step);
    };
    // Each cut: recovered, then undone; the template must end as its original.
    const auto check = [&](const std::vector<Cut> &cuts, const std::filesystem::path &step,
                           const std::string &stage) {
        int old = 0, whole = 0, torn = 0;
        for (const Cut &cut : cuts) {
            SCOPED_TRACE(stage + " cut at " + cut.call + (cut.written ? " (written back)" : ""));
            restoreImage(work, cut.image.at(work));
            restoreImage(state, cut.image.at(state));
            restoreHistory(history, step, cut.image);
            if (HasFatalFailure())
                return;
            if (!recoveredAfterCut(file))
                continue;
            classify(ReadFileBytes(file).value_or(""), old, whole, torn);
            EXPECT_EQ(torn, 0);
            const UndoHistory::Outcome outcome = UndoHistory().UndoLatest();
            for (const auto &failure : outcome.failures)
                ADD_FAILURE() << NativeFileName(failure.message);
            EXPECT_TRUE(outcome.changed.empty());
            EXPECT_TRUE(ReadFileBytes(file) == before) << "not the original after the undo";
        }
        std::cout << stage << (inPlace ? " in place" : " by rename") << ": " << cuts.size() / 2
                  << " cut points; recovered to old " << old << ", new " << whole << "\n";
    };

    UndoStep made = UndoHistory().BeginStep("test"); // the history folder, made before
    const auto [converting, convertedStep] = run([&] {
        UndoStep step = std::move(made);
        step.Convert(file, {});
    });
    after = ReadFileBytes(file).value_or("");
    ASSERT_NE(after, before);
    ASSERT_FALSE(convertedStep.empty());
    check(converting, convertedStep, "Converting");

    // Converted again, now without cuts, and its undo cut at every point.
    std::filesystem::remove_all(history);
    ASSERT_TRUE(WriteFileBytes(file, before));
    {
        UndoStep step = UndoHistory().BeginStep("test");
        step.Convert(file, {});
    }
    const auto [undoing, undoneStep] = run([] { UndoHistory().UndoLatest(); });
    check(undoing, undoneStep, "Undoing");
}

INSTANTIATE_TEST_SUITE_P(Paths, PowerLoss, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &row) {
                             return row.param ? "InPlace" : "Rename";
                         });

} // namespace
