// The undo history: steps in order, files changed since kept, expiry, and
// names that are not text.
#include "history/entry_text.h"
#include "native_names.h"
#include "undo_history.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "../conversion/scratch.h"
#include "../test_support.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string Template = "<b>{%value=2}</b>\r\n";
const std::string Other = "{%value=3} and {%value=18}\n";

#ifdef _WIN32
constexpr int DiskFull = 112; // ERROR_DISK_FULL
#else
constexpr int DiskFull = ENOSPC;
#endif

std::string Read(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "(unreadable)";
}

void Write(const fs::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A path as the step's lines name it.
std::string HexName(const fs::path &path)
{
    return history_text::hex(NativeFileName(PathText(path)));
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

    std::vector<fs::path> StepsOnDisk() const
    {
        std::vector<fs::path> steps;
        for (const auto &entry : fs::directory_iterator(root / "history")) {
            if (entry.is_directory())
                steps.push_back(entry.path());
        }
        return steps;
    }

    const fs::path root = NewFolder();
#ifndef _WIN32
    const StateHomeSet stateHome{root / "state"};
#endif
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
    EXPECT_TRUE(StepsOnDisk().empty());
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
    EXPECT_TRUE(StepsOnDisk().empty());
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
    const fs::path step = StepsOnDisk().at(0);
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
    EXPECT_TRUE(StepsOnDisk().empty());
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

// Converted twice (as people by mistake, then as movies): each undo finds
// the file as its step left it, though the later undo rewrote it.
TEST_F(WithHistory, UndoWalksBackTwice)
{
    const fs::path a = MakeFile("a.ptm", "{%value=2} {%value=40}\n");
    Convert({a}, true);
    const std::string asPeople = Read(a);
    Convert({a}, false);
    ASSERT_NE(Read(a), asPeople);
    EXPECT_EQ(history.UndoLatest().restored, std::vector<fs::path>{a});
    EXPECT_EQ(Read(a), asPeople);
    const UndoHistory::Outcome first = history.UndoLatest();
    EXPECT_EQ(first.restored, std::vector<fs::path>{a});
    EXPECT_TRUE(first.changed.empty());
    EXPECT_EQ(Read(a), "{%value=2} {%value=40}\n");
}

// Two undos at once, from two programs: each takes a step of its own, the
// latest and then the one before, never the same one twice.
TEST_F(WithHistory, TwoUndosAtOnceTakeAStepEach)
{
    const fs::path a = MakeFile("a.ptm"), b = MakeFile("b.ptm", Other);
    Convert({a});
    Convert({b});
    UndoHistory other(root / "history");
    UndoHistory::Outcome second;
    std::thread undo;
    const UndoHistory::Outcome first = history.UndoLatest([&](std::size_t, std::size_t) {
        // The other begins while this one is under way.
        undo = std::thread([&] { second = other.UndoLatest(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return true;
    });
    undo.join();
    EXPECT_EQ(first.restored, std::vector<fs::path>{b});
    EXPECT_EQ(second.restored, std::vector<fs::path>{a});
    EXPECT_TRUE(first.failures.empty() && second.failures.empty());
    EXPECT_EQ(Read(a) + Read(b), Template + Other);
    EXPECT_FALSE(history.CanUndo());
}

// A replacement that fails after the original and its line were kept:
// the file is left as it was, and its line says so, so no undo touches it.
TEST_F(WithHistory, FailedReplacementLeavesNothingToUndo)
{
#ifdef _WIN32
    const std::string_view replacing = "SetFileInformationByHandle"; // the rename, the last
#else
    const std::string_view replacing = "renameat2";
#endif
    int calls = 0;
    {
        const FailingCalls counting([&](std::string_view call) {
            calls += call == replacing;
            return 0;
        });
        Convert({MakeFile("twin.ptm")});
    }
    ASSERT_EQ(history.UndoLatest().restored.size(), 1u);
    const fs::path a = MakeFile("a.ptm");
    int seen = 0;
    {
        UndoStep step = history.BeginStep();
        const FailingCalls failing([&](std::string_view call) {
            return call == replacing && ++seen == calls ? DiskFull : 0;
        });
        EXPECT_THROW(step.Convert(a, {}), FileError);
        EXPECT_EQ(step.size(), 0u);
    }
    EXPECT_EQ(Read(a), Template);
    EXPECT_FALSE(history.CanUndo());
    EXPECT_TRUE(history.UndoLatest().nothingToUndo);
}

// A kept original that is not what was kept (cut short) is refused with a
// message naming it; the converted file stays as it is.
TEST_F(WithHistory, DamagedOriginalIsRefused)
{
    const fs::path a = MakeFile("a.ptm");
    Convert({a});
    const std::string converted = Read(a);
    const fs::path original = StepsOnDisk().at(0) / "1";
    fs::resize_file(original, 5);
    const UndoHistory::Outcome outcome = history.UndoLatest();
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_NE(outcome.failures[0].message.find(PathText(original)), std::u16string::npos);
    EXPECT_EQ(Read(a), converted);
    EXPECT_TRUE(history.CanUndo());
}

// Stopped after the first file, the undo leaves the rest in the step; the
// next one puts back exactly those.
TEST_F(WithHistory, StoppedUndoResumes)
{
    const fs::path a = MakeFile("a.ptm"), b = MakeFile("b.ptm"), c = MakeFile("c.ptm", Other);
    Convert({a, b, c});
    const std::optional<UndoHistory::StepInfo> latest = history.Latest();
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->files, (std::vector<fs::path>{c, b, a}));
    const UndoHistory::Outcome stopped
        = history.UndoLatest([](std::size_t done, std::size_t) { return done < 1; });
    EXPECT_EQ(stopped.restored, std::vector<fs::path>{c});
    EXPECT_EQ(stopped.notReached, 2u);
    EXPECT_EQ(history.Latest()->files, (std::vector<fs::path>{b, a}));
    const UndoHistory::Outcome rest = history.UndoLatest();
    EXPECT_EQ(rest.restored, (std::vector<fs::path>{b, a}));
    EXPECT_TRUE(rest.failures.empty());
    EXPECT_EQ(Read(a) + Read(c), Template + Other);
    EXPECT_FALSE(history.CanUndo());
}

// No history can be made: said by the step, naming the folder; the files
// are still converted when the caller goes on.
TEST_F(WithHistory, UnavailableHistoryIsSaid)
{
    Write(root / "file", "not a folder");
    UndoHistory nowhere(root / "file" / "history");
    UndoStep step = nowhere.BeginStep("test");
    EXPECT_NE(step.Unavailable().find(PathText(root / "file" / "history")), std::u16string::npos);
    const fs::path a = MakeFile("a.ptm");
    EXPECT_TRUE(step.Convert(a, {}).changed);
    EXPECT_TRUE(history.BeginStep("test").Unavailable().empty());
}

// A step still being recorded is never undone; once its recorder finished,
// or died, it is.
TEST_F(WithHistory, StepBeingRecordedIsNotUndone)
{
    const fs::path a = MakeFile("a.ptm"), b = MakeFile("b.ptm");
    {
        UndoStep step = history.BeginStep("ptm-convert");
        step.Convert(a, {});
        const UndoHistory::Outcome refused = history.UndoLatest();
        ASSERT_EQ(refused.failures.size(), 1u);
        EXPECT_NE(refused.failures[0].message.find(u"still being recorded"), std::u16string::npos);
        EXPECT_NE(Read(a), Template);
        EXPECT_EQ(history.Latest()->program, "ptm-convert");
    }
    EXPECT_EQ(history.UndoLatest().restored, std::vector<fs::path>{a});

#ifndef _WIN32
    const pid_t child = ::fork();
    if (child == 0) {
        UndoStep step = history.BeginStep();
        try {
            step.Convert(b, {});
        } catch (...) {}
        ::_exit(0); // no Finish: the recorder is gone
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(history.UndoLatest().restored, std::vector<fs::path>{b});
    EXPECT_EQ(Read(b), Template);
#endif
}

// Killed at each write, flush and rename of a conversion that records its
// step, then of its undo: after the next undo, which completes what a kill left
// like recovery does, the file holds its original and nothing failed. A kill
// after the original and its line were flushed but before the replacement
// leaves the file as it was, which counts as put back, never as changed.
TEST_F(WithHistory, KilledAtEachCallTheNextUndoPutsBackTheOriginal)
{
    const fs::path a = MakeFile("a.ptm");
    // Converts `a` with a step, or undoes, in a process of its own killed
    // before its n-th write, flush, rename, link or unlink; false once it
    // ran whole.
    const auto killedAt = [&a, this](int n, bool undo) {
#ifdef _WIN32
        std::wstring self(MAX_PATH, L'\0');
        self.resize(GetModuleFileNameW(nullptr, self.data(), DWORD(self.size())));
        std::wstring line = L"\"" + (fs::path(self).parent_path() / "history_child.exe").wstring()
            + L"\" \"" + (root / "history").wstring() + L"\" "
            + (undo ? L"undo " : L"convert \"" + a.wstring() + L"\" ") + std::to_wstring(n);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &child)) {
            ADD_FAILURE() << "no child: " << GetLastError();
            return false;
        }
        WaitForSingleObject(child.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(child.hProcess, &code);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
        EXPECT_TRUE(code == 0 || code == 9) << code;
        return code == 9;
#else
        static int killAt = 0;
        const pid_t child = ::fork();
        if (child == 0) {
            killAt = n;
            sys::SetDiskHook([](const char *, int, bool done) {
                if (!done && --killAt == 0)
                    ::_exit(9);
            });
            try {
                if (undo)
                    history.UndoLatest();
                else
                    history.BeginStep().Convert(a, {});
            } catch (...) {}
            ::_exit(0);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        // Temporary files the kill left go, as the sweep of a later
        // conversion takes them: the children draw the parent's random
        // names, which real processes never share. A copy of old bytes
        // that a record names stays for recovery.
        for (const auto &entry : fs::directory_iterator(a.parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".tplconv-") && !name.starts_with(".tplconv-old-"))
                fs::remove(entry.path());
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 9;
#endif
    };
    int kills = 0;
    for (int n = 1; killedAt(n, false); ++n, ++kills) {
        SCOPED_TRACE("conversion killed at call " + std::to_string(n));
        // Killed between keeping the original by a link and replacing the
        // file: the template's second name goes before the next run.
        history.RemoveExpired();
        EXPECT_EQ(fs::hard_link_count(a), 1u);
        const UndoHistory::Outcome outcome = history.UndoLatest();
        EXPECT_TRUE(outcome.failures.empty() && outcome.changed.empty());
        ASSERT_EQ(Read(a), Template);
    }
    for (int n = 1;; ++n, ++kills) {
        SCOPED_TRACE("undo killed at call " + std::to_string(n));
        Convert({a});
        const bool killed = killedAt(n, true);
        const UndoHistory::Outcome outcome = history.UndoLatest();
        EXPECT_TRUE(outcome.failures.empty() && outcome.changed.empty());
        ASSERT_EQ(Read(a), Template);
        if (!killed)
            break;
    }
    EXPECT_GT(kills, 20);
}

// Any one call of the history or the conversion failing, at any of its
// uses: the file is converted with its original kept, or not converted at
// all; either way an undo afterwards leaves the original. Likewise for
// each call of an undo.
TEST_F(WithHistory, EveryFailedCallLeavesAnUndoableFile)
{
#ifdef _WIN32
    const auto conversionCalls = {"CreateDirectoryW",
                                  "CreateFileW",
                                  "LockFileEx",
                                  "ReadFile",
                                  "WriteFile",
                                  "FlushFileBuffers",
                                  "FindFirstFileExW",
                                  "DeleteFileW",
                                  "GetFileInformationByHandle",
                                  "RemoveDirectoryW",
                                  "SetFileInformationByHandle",
                                  "AccessCheck"};
    const auto undoCalls = {"CreateFileW",
                            "LockFileEx",
                            "FindFirstFileExW",
                            "ReadFile",
                            "WriteFile",
                            "FlushFileBuffers",
                            "SetFileInformationByHandle",
                            "MoveFileExW",
                            "DeleteFileW",
                            "RemoveDirectoryW",
                            "AccessCheck"};
#else
    const auto conversionCalls = {"mkdirat", "openat", "flock",  "linkat",    "copy_file_range",
                                  "fsync",   "pread",  "pwrite", "renameat2", "fstat"};
    const auto undoCalls = {"openat", "flock",     "listFolder", "pread",    "pwrite",
                            "fsync",  "renameat2", "renameat",   "unlinkat", "fstat"};
#endif
    std::vector<std::pair<const char *, int>> failures;
    for (const char *name : conversionCalls)
        failures.emplace_back(name, DiskFull);
#ifndef _WIN32
    // Refused as across file systems, a link gives way to a copy, and an
    // exchange to a write in place (which a link kept by then must not see).
    failures.insert(failures.end(), {{"linkat", EXDEV}, {"renameat2", EXDEV}});
#endif
    int rows = 0;
    for (const auto &[name, failure] : failures) {
        for (int at = 1;; ++at) {
            SCOPED_TRACE(std::string(name) + " #" + std::to_string(at) + " error "
                         + std::to_string(failure));
            const fs::path a = MakeFile("a.ptm");
            int seen = 0;
            bool converted = false;
            {
                UndoStep step = history.BeginStep();
                const FailingCalls failing(
                    [&, name = name, failure = failure](std::string_view call) {
                        return call == name && ++seen == at ? failure : 0;
                    });
                try {
                    converted = step.Convert(a, {}).changed;
                } catch (const FileError &) {}
            }
            if (converted)
                EXPECT_EQ(history.UndoLatest().restored, std::vector<fs::path>{a});
            else
                EXPECT_TRUE(history.UndoLatest().failures.empty());
            EXPECT_EQ(Read(a), Template);
            ++rows;
            if (seen < at)
                break;
        }
    }
    // The same for the undo: a failed one leaves the file converted or put
    // back, and the next one finishes the step.
    for (const char *name : undoCalls) {
        for (int at = 1;; ++at) {
            SCOPED_TRACE(std::string("undo: ") + name + " #" + std::to_string(at));
            Convert({MakeFile("a.ptm")});
            int seen = 0;
            {
                const FailingCalls failing([&](std::string_view call) {
                    return call == name && ++seen == at ? DiskFull : 0;
                });
                history.UndoLatest();
            }
            const UndoHistory::Outcome next = history.UndoLatest();
            EXPECT_TRUE(next.failures.empty() && next.changed.empty());
            EXPECT_EQ(Read(root / "files" / "a.ptm"), Template);
            EXPECT_FALSE(history.CanUndo());
            ++rows;
            if (seen < at)
                break;
        }
    }
    EXPECT_GT(rows, 40);
}

#ifndef _WIN32
// The file that the replacement takes out of the path is the original
// kept: no byte is copied. A file with other names is written in place, so
// its original is a copy.
TEST_F(WithHistory, OriginalIsTheOldFileItselfUnlessWrittenInPlace)
{
    const fs::path a = MakeFile("a.ptm"), b = MakeFile("b.ptm", Other);
    fs::create_hard_link(b, root / "b-too.ptm");
    const auto inode = [](const fs::path &path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        return info.st_ino;
    };
    const auto before = inode(a);
    Convert({a, b});
    const std::vector<fs::path> steps = StepsOnDisk();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(inode(steps[0] / "1"), before);
    EXPECT_EQ(Read(steps[0] / "1"), Template);
    EXPECT_NE(inode(steps[0] / "2"), inode(b));
    EXPECT_EQ(Read(steps[0] / "2"), Other);
    EXPECT_EQ(history.UndoLatest().restored.size(), 2u);
    EXPECT_EQ(Read(a), Template);
    EXPECT_EQ(Read(root / "b-too.ptm"), Other);
}

// The file rewritten by another program while its original is kept (by a
// link, or by a copy where a link is refused, as across file systems): a
// change, named as the file's, not a failure of the history.
TEST_F(WithHistory, FileRewrittenWhileKeptIsChanged)
{
    using namespace std::string_view_literals;
    int links = 0; // the history's link is a conversion's last one
    {
        const FailingCalls counting([&](std::string_view call) {
            links += call == "linkat";
            return 0;
        });
        UndoStep step = history.BeginStep();
        step.Convert(MakeFile("twin.ptm"), {});
    }
    for (const std::string_view keptBy : {"linkat"sv, "copy_file_range"sv}) {
        SCOPED_TRACE(keptBy);
        const fs::path a = MakeFile("a.ptm");
        int linked = 0;
        const auto refuseLink = [&](std::string_view call) {
            return keptBy == "copy_file_range" && call == "linkat" && ++linked % links == 0 ? EXDEV
                                                                                            : 0;
        };
        int calls = 0;
        {
            const FailingCalls counting([&](std::string_view call) {
                calls += call == keptBy;
                return refuseLink(call);
            });
            UndoStep step = history.BeginStep();
            step.Convert(MakeFile("twin.ptm"), {});
        }
        int seen = 0;
        linked = 0;
        UndoStep step = history.BeginStep();
        const FailingCalls shrinking([&](std::string_view call) {
            if (call == keptBy && ++seen == calls)
                fs::resize_file(a, 3);
            return refuseLink(call);
        });
        try {
            step.Convert(a, {});
            ADD_FAILURE() << "converted";
        } catch (const FileError &error) {
            EXPECT_EQ(error.kind(), FileError::Kind::Changed);
            EXPECT_EQ(error.path(), MessagePath(a));
        }
    }
}

// A history that is not the user's own and private, or is reached through
// a link, is never read nor written: a step planted in it that names
// another file by an absolute path changes nothing.
TEST_F(WithHistory, HistoryNotPrivateIsRefused)
{
    const fs::path victim = MakeFile("victim.ptm", Other);
    const auto plant = [&](const fs::path &folder) {
        fs::create_directories(folder / "step-99999999999999999999-1");
        Write(folder / "step-99999999999999999999-1" / "1", "planted");
        Write(folder / "step-99999999999999999999-1" / "entries",
              "file 1 7 0 - 0 " + HexName(victim) + "\n");
    };
    struct Row {
        const char *name;
        std::function<void(const fs::path &)> spoil;
    };
    const std::vector<Row> rows{
        {"open to all", [](const fs::path &f) { fs::permissions(f, fs::perms::all); }},
        {"a link",
         [&](const fs::path &f) {
             fs::rename(f, root / "elsewhere");
             fs::create_directory_symlink(root / "elsewhere", f);
         }},
        {"another user's",
         [](const fs::path &f) {
             if (::geteuid() == 0)
                 ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
             else
                 fs::permissions(f, fs::perms::all); // only root can give it away
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path folder = root / (std::string("h-") + std::to_string(&row - rows.data()));
        fs::create_directory(folder);
        fs::create_directory(folder / "history", folder);
        fs::permissions(folder / "history", fs::perms::owner_all);
        plant(folder / "history");
        row.spoil(folder / "history");
        UndoHistory planted(folder / "history");
        EXPECT_NE(planted.BeginStep().Unavailable().find(PathText(folder / "history")),
                  std::u16string::npos);
        const UndoHistory::Outcome outcome = planted.UndoLatest();
        ASSERT_EQ(outcome.failures.size(), 1u);
        EXPECT_NE(outcome.failures[0].message.find(PathText(folder / "history")),
                  std::u16string::npos);
        EXPECT_FALSE(planted.Latest());
        EXPECT_EQ(Read(victim), Other);
    }
}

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

// Entries name originals by plain numbers only: a line naming another file
// as its "original" is not read.
TEST_F(WithHistory, EntryNamingAnotherFileIsIgnored)
{
    const fs::path victim = MakeFile("victim.ptm", Other);
    const fs::path secret = MakeFile("secret", "secret");
    history.BeginStep(); // makes the history
    const fs::path step = root / "history" / "step-99999999999999999999-1";
    fs::create_directory(step);
    fs::permissions(step, fs::perms::owner_all);
    std::string lines;
    for (const std::string &original : {secret.string(), std::string("../x"), std::string("01")})
        lines += "file " + original + " 6 0 - 0 " + HexName(victim) + "\n";
    Write(step / "entries", lines);
    EXPECT_FALSE(history.Latest());
    EXPECT_TRUE(history.UndoLatest().nothingToUndo);
    EXPECT_EQ(Read(victim), Other);
    EXPECT_EQ(Read(secret), "secret");
}

} // namespace
