// The windows' shared logic, driven as a window would drive it, with a view
// that runs the posted tasks when the test pumps them.
#include "session.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>

namespace fs = std::filesystem;

namespace {

const std::string Template = "<b>{%value=2}</b>\r\n";

std::string Read(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "(unreadable)";
}

void Write(const fs::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The window's thread is the test's: posted tasks wait in a queue until
// Pump runs them. With `pauseAtFirst`, the batch's thread waits in its first
// Post until Resume, so that a test can act while a batch is surely running.
class FakeView : public SessionView
{
public:
    void RowsChanged() override { ++rowsChanged; }
    void RowChanged(std::size_t) override { ++rowChanged; }
    void StateChanged() override {}
    void SelectRow(std::size_t row) override { selected.push_back(row); }
    bool Ask(const std::u16string &question, const std::u16string &yes) override
    {
        questions.push_back(question);
        answers.push_back(yes);
        return answer;
    }
    void ShowMessage(Box kind, const std::u16string &message) override
    {
        boxes.push_back({kind, message});
    }
    void Close() override { ++closed; }
    bool Offer(const std::u16string &message, const std::u16string &action) override
    {
        boxes.push_back({Box::Warning, message});
        offered.push_back(action);
        return openFolder;
    }
    void ShowInFolder(const std::vector<fs::path> &files) override { shownInFolder = files; }
    void ShowChanges(const fs::path &file, const ChangeList &list) override
    {
        changes.push_back({file, list});
    }
    void Post(std::function<void()> task) override
    {
        std::unique_lock lock(mutex);
        tasks.push_back(std::move(task));
        changed.notify_all();
        if (std::exchange(pauseAtFirst, false)) {
            paused = true;
            changed.notify_all();
            changed.wait(lock, [this] { return !paused; });
        }
    }

    void WaitUntilPaused()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return paused; });
    }
    void Resume()
    {
        const std::lock_guard lock(mutex);
        paused = false;
        changed.notify_all();
    }
    // Runs posted tasks until the session is idle again.
    void Pump(const Session &session)
    {
        while (session.Busy()) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return !tasks.empty(); });
            std::function<void()> task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            task();
        }
    }

    // Runs what is queued, whatever the session's state.
    void RunPending()
    {
        std::deque<std::function<void()>> pending;
        {
            const std::lock_guard lock(mutex);
            pending.swap(tasks);
        }
        for (std::function<void()> &task : pending)
            task();
    }

    struct Shown {
        Box kind;
        std::u16string message;
    };
    std::vector<Shown> boxes;
    std::vector<std::u16string> offered;
    bool openFolder = false; // the answer to every offer
    std::vector<fs::path> shownInFolder;
    std::vector<std::pair<fs::path, ChangeList>> changes;
    std::vector<std::size_t> selected;
    std::vector<std::u16string> questions, answers;
    bool answer = true; // to every question
    int rowsChanged = 0, rowChanged = 0, closed = 0;
    bool pauseAtFirst = false;

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> tasks;
    bool paused = false;
};

fs::path NewFolder()
{
    std::random_device random;
    const fs::path folder = fs::temp_directory_path() / ("session-" + std::to_string(random()));
    fs::create_directories(folder / "files");
    return folder;
}

class SessionTest : public testing::Test
{
protected:
    void TearDown() override { fs::remove_all(root); }

    fs::path MakeFile(const std::string &name, const std::string &bytes = Template)
    {
        const fs::path path = root / "files" / name;
        Write(path, bytes);
        return path;
    }
    std::vector<RowState> States() const
    {
        std::vector<RowState> states;
        for (const Row &row : session.Rows())
            states.push_back(row.state);
        return states;
    }
    void Run(bool started)
    {
        ASSERT_TRUE(started);
        view.Pump(session);
    }

    const fs::path root = NewFolder();
    FakeView view;
    Session session{view, UndoHistory(root / "history")};
};

// A failure ends the batch at its file: the files before it stay converted,
// the rest are not reached, the failed row is selected and the box says
// why. "Remove finished rows" then leaves what a retry has to run.
TEST_F(SessionTest, FailureStopsTheBatchAtItsFile)
{
    const fs::path a = MakeFile("a.ptm"), c = MakeFile("c.ptm");
    ASSERT_TRUE(session.Add({a, root / "files" / "missing.ptm", c}));
    Run(session.Convert(false));

    EXPECT_EQ(States(), (std::vector{RowState::Converted, RowState::Failed, RowState::NotReached}));
    EXPECT_NE(Read(a), Template);
    EXPECT_EQ(Read(c), Template);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].kind, SessionView::Box::Failure);
    EXPECT_EQ(view.boxes[0].message.rfind(u"Cannot open file \"", 0), 0u);
    EXPECT_EQ(session.Rows()[1].outcome, view.boxes[0].message);
    EXPECT_EQ(session.Rows()[2].outcome, NotReachedAfterFailureText);
    EXPECT_EQ(view.selected, std::vector<std::size_t>{1});
    EXPECT_EQ(session.Caption(), u"Template converter");
    ASSERT_TRUE(session.LastTally());
    EXPECT_EQ(TallyText(*session.LastTally()), u"1 converted, 1 failed, 1 not reached");

    ASSERT_TRUE(session.RemoveFinished());
    ASSERT_EQ(session.Rows().size(), 2u);
    EXPECT_EQ(session.Rows()[1].path, c);
    EXPECT_FALSE(session.LastTally());
}

TEST(ConvertingCaption, SaysHowFarALargeFileHasCome)
{
    EXPECT_EQ(ConvertingCaption(12, 300, std::nullopt), u"Converting 12 of 300...");
    EXPECT_EQ(ConvertingCaption(1, 5, 40), u"Converting 1 of 5 (40%)...");
}

TEST(TallyText, CountsOfZeroAreLeftOut)
{
    const std::pair<Tally, std::u16string_view> cases[] = {
        {{1000, 0, 1, 999}, u"1000 converted, 1 failed, 999 not reached"},
        {{2, 3, 0, 0}, u"2 converted, 3 unchanged"},
        {{0, 0, 0, 4}, u"4 not reached"},
        {{}, u"0 converted"},
    };
    for (const auto &[tally, text] : cases)
        EXPECT_EQ(TallyText(tally), text);
}

// Stop ends the batch after the file under way; while it runs, the list's
// commands are refused.
TEST_F(SessionTest, StopEndsTheBatchAfterTheFileUnderWay)
{
    const fs::path a = MakeFile("a.ptm"), b = MakeFile("b.ptm"), c = MakeFile("c.ptm");
    session.Add({a, b, c});
    view.pauseAtFirst = true;
    ASSERT_TRUE(session.Convert(false));
    view.WaitUntilPaused(); // a is done, b not begun
    EXPECT_TRUE(session.Busy());
    EXPECT_FALSE(session.Add({a}));
    EXPECT_FALSE(session.Clear());
    EXPECT_FALSE(session.Remove({0}));
    EXPECT_FALSE(session.Convert(false));
    EXPECT_FALSE(session.Undo());
    EXPECT_EQ(session.goCaption(), u"&Stop");
    session.Stop();
    EXPECT_EQ(session.goCaption(), u"Stopping..."); // until the file under way ends
    view.Resume();
    view.Pump(session);

    EXPECT_EQ(States(),
              (std::vector{RowState::Converted, RowState::NotReached, RowState::NotReached}));
    EXPECT_EQ(session.Rows()[1].outcome, NotReachedText);
    EXPECT_EQ(Read(b), Template);
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_TRUE(view.selected.empty());
    EXPECT_EQ(session.goCaption(), u"&Convert");
    EXPECT_EQ(session.Rows().size(), 3u);
}

// The check runs off the window's thread, as a batch: the list's commands
// wait for it, and after Stop its list is not shown.
TEST_F(SessionTest, ShowChangesRunsAsABatch)
{
    const fs::path a = MakeFile("a.ptm");
    session.Add({a});
    view.pauseAtFirst = true;
    ASSERT_TRUE(session.ShowChanges(0, false));
    view.WaitUntilPaused();
    EXPECT_TRUE(session.Busy());
    EXPECT_FALSE(session.Add({a}));
    EXPECT_FALSE(session.ShowChanges(0, false));
    session.Stop();
    view.Resume();
    view.Pump(session);
    EXPECT_TRUE(view.changes.empty());
    EXPECT_TRUE(view.boxes.empty());
    Run(session.ShowChanges(0, false));
    EXPECT_EQ(view.changes.size(), 1u);
}

// Two Converts, then undo twice: each undo puts back its own batch, and a
// third says there is nothing to undo.
TEST_F(SessionTest, UndoStepsBackThroughTheBatches)
{
    const fs::path a = MakeFile("a.ptm"), b = MakeFile("b.ptm", "{%value=3}\n");
    session.Add({a});
    Run(session.Convert(false));
    session.Add({b});
    Run(session.Convert(true)); // a is unchanged now, b converted
    EXPECT_EQ(States(), (std::vector{RowState::AlreadyConverted, RowState::Converted}));
    EXPECT_EQ(session.Rows()[0].outcome, u"Already converted");

    // Asked first; Cancel leaves every file as it is.
    view.answer = false;
    EXPECT_TRUE(session.Undo());
    EXPECT_FALSE(session.Busy());
    ASSERT_EQ(view.questions.size(), 1u);
    // The program is named where the history records it (not yet on Windows).
    const std::u16string &question = view.questions[0];
    EXPECT_EQ(question.rfind(u"Undo the conversion of 1 file ", 0), 0u);
    EXPECT_NE(question.find(u" today at "), std::u16string::npos);
#ifndef _WIN32
    EXPECT_EQ(question.rfind(u"Undo the conversion of 1 file by template-converter today at ", 0),
              0u);
#endif
    EXPECT_NE(view.questions[0].find(u"put back as it was before it:\n" + b.u16string()),
              std::u16string::npos);
    EXPECT_EQ(view.answers[0], u"&Put back");
    EXPECT_NE(Read(b), "{%value=3}\n");

    view.answer = true;
    Run(session.Undo());
    EXPECT_EQ(Read(b), "{%value=3}\n");
    EXPECT_NE(Read(a), Template);
    EXPECT_EQ(States(), (std::vector{RowState::AlreadyConverted, RowState::PutBack}));
    EXPECT_EQ(TallyText(*session.LastTally()), u"1 put back");
    session.Clear(); // a not listed: its row comes back with the undo
    Run(session.Undo());
    EXPECT_EQ(Read(a), Template);
    EXPECT_EQ(States(), std::vector{RowState::PutBack});
    EXPECT_EQ(session.Rows()[0].path, a);
    EXPECT_TRUE(view.boxes.empty());

    EXPECT_FALSE(session.CanUndo());
    EXPECT_TRUE(session.Undo());
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].kind, SessionView::Box::Information);
    EXPECT_EQ(view.boxes[0].message, u"There is nothing to undo.");
}

// The question before an undo names the files, and reads right for one.
TEST(UndoQuestion, NamesTheFilesInTheOrderTheyWereConverted)
{
    const auto now = std::chrono::system_clock::now();
    const auto asked = [&](std::vector<fs::path> files) {
        const std::u16string text = UndoQuestion({now, "ptm-convert", std::move(files)}, now);
        const std::size_t time = text.find(u" today at "), end = text.find(u"?\n\n");
        return text.substr(0, time) + u"|" + text.substr(end + 3);
    };
    EXPECT_EQ(asked({"a.ptm"}),
              u"Undo the conversion of 1 file by ptm-convert|"
              u"This file is put back as it was before it:\na.ptm");
    EXPECT_EQ(asked({"b.ptm", "a.ptm"}),
              u"Undo the conversion of 2 files by ptm-convert|"
              u"These files are put back as they were before it:\na.ptm\nb.ptm");
    EXPECT_EQ(asked({"7", "6", "5", "4", "3", "2", "1"}),
              u"Undo the conversion of 7 files by ptm-convert|"
              u"These files are put back as they were before it:\n1\n2\n3\n4\n5\nand 2 more");
}

// A file edited after the conversion is left alone, and the box says where
// its original is kept, in the singular for one file.
TEST_F(SessionTest, UndoNamesTheOriginalOfAChangedFile)
{
    const fs::path a = MakeFile("a.ptm");
    session.Add({a});
    Run(session.Convert(false));
    Write(a, "edited");
    Run(session.Undo());
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].kind, SessionView::Box::Warning);
    const std::u16string &text = view.boxes[0].message;
    EXPECT_EQ(text.rfind(u"This file was changed or removed after the conversion and was left "
                         u"as it is; its original is kept for 30 days:\n",
                         0),
              0u);
    EXPECT_NE(text.find(u"kept in "), std::u16string::npos);
    const std::u16string kept = text.substr(text.find(u"kept in ") + 8);
    EXPECT_EQ(Read(fs::path(std::string(kept.begin(), kept.end()))), Template);
    EXPECT_EQ(Read(a), "edited");
    // The box offers the original's folder; OK leaves it.
    EXPECT_EQ(view.offered, std::vector<std::u16string>{u"&Open folder"});
    EXPECT_TRUE(view.shownInFolder.empty());
}

// A file whose kept original is gone cannot be put back: the box says so,
// in the singular for one file, and names it.
TEST_F(SessionTest, UndoNamesAFileThatCannotBePutBack)
{
    const fs::path a = MakeFile("a.ptm");
    session.Add({a});
    Run(session.Convert(false));
    for (const auto &step : fs::directory_iterator(root / "history")) {
        if (step.is_directory())
            fs::remove(step.path() / "1");
    }
    Run(session.Undo());
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].kind, SessionView::Box::Warning);
    const std::u16string &text = view.boxes[0].message;
    EXPECT_EQ(text.rfind(u"This file could not be put back:\n", 0), 0u);
    EXPECT_NE(text.find(u"a.ptm: "), std::u16string::npos);
}

// Chosen, the offer opens the folder of the kept originals, them selected.
TEST_F(SessionTest, UndoOpensTheFolderOfTheKeptOriginals)
{
    const fs::path a = MakeFile("a.ptm"), b = MakeFile("b.ptm");
    session.Add({a, b});
    Run(session.Convert(false));
    Write(a, "edited");
    Write(b, "edited too");
    view.openFolder = true;
    Run(session.Undo());
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].message.rfind(
                  u"These files were changed or removed after the conversion and were left as "
                  u"they are; their originals are kept for 30 days:\n",
                  0),
              0u);
    ASSERT_EQ(view.shownInFolder.size(), 2u);
    EXPECT_EQ(view.shownInFolder[0].parent_path(), view.shownInFolder[1].parent_path());
    for (const fs::path &original : view.shownInFolder)
        EXPECT_EQ(Read(original), Template);
}

// A window closed during a batch: the session waits for the file under way,
// and what the batch posts afterwards finds no session and does nothing.
TEST_F(SessionTest, SessionGoneDuringABatch)
{
    FakeView own;
    std::vector<fs::path> files;
    for (int i = 0; i < 20; ++i)
        files.push_back(MakeFile("f" + std::to_string(i) + ".ptm"));
    {
        Session gone(own, UndoHistory(root / "history"));
        gone.Add(files);
        own.pauseAtFirst = true;
        gone.Convert(false);
        own.WaitUntilPaused();
        own.Resume();
    }
    own.RunPending(); // rows and the end of a batch for a session that is gone
    EXPECT_TRUE(own.boxes.empty());
    Session next(own, UndoHistory(root / "history"));
    EXPECT_TRUE(next.CanUndo());
}

// The Convert button stops a running batch; its caption says which it does.
// Closing the window during a batch stops it too, and closes the window
// once the batch has ended.
TEST_F(SessionTest, ConvertOrStopAndClosing)
{
    const fs::path a = MakeFile("a.ptm"), b = MakeFile("b.ptm");
    session.Add({a, b});
    EXPECT_EQ(session.goCaption(), u"&Convert");
    EXPECT_TRUE(session.requestClose());
    view.pauseAtFirst = true;
    session.convertOrStop(false);
    view.WaitUntilPaused();
    EXPECT_EQ(session.goCaption(), u"&Stop");
    EXPECT_FALSE(session.requestClose());
    session.convertOrStop(false);
    view.Resume();
    view.Pump(session);
    EXPECT_EQ(States(), (std::vector{RowState::Converted, RowState::NotReached}));
    EXPECT_EQ(view.closed, 1);
    EXPECT_EQ(session.goCaption(), u"&Convert");
}

// The context menu's entries and whether each can be chosen.
TEST_F(SessionTest, ListMenu)
{
    const auto shown = [&](std::size_t selected) {
        std::vector<std::u16string> entries;
        for (const ListMenuItem &item : session.listMenu(selected))
            entries.push_back(item.caption + (item.enabled ? u"" : u" (off)"));
        return entries;
    };
    const std::u16string undo = u"&Undo last conversion\tCtrl+Z";
    const std::u16string finished = u"Remove &finished rows";
    const std::u16string changes = u"Show &changes";
    EXPECT_EQ(
        shown(0),
        (std::vector<std::u16string>{changes + u" (off)", u"&Remove (off)", finished + u" (off)",
                                     u"C&lear (off)", undo + u" (off)"}));
    session.Add({MakeFile("a.ptm"), MakeFile("b.ptm")});
    EXPECT_EQ(shown(0),
              (std::vector<std::u16string>{changes + u" (off)", u"&Remove (off)",
                                           finished + u" (off)", u"C&lear", undo + u" (off)"}));
    // The changes of one file at a time.
    EXPECT_EQ(shown(2),
              (std::vector<std::u16string>{changes + u" (off)", u"&Remove", finished + u" (off)",
                                           u"C&lear", undo + u" (off)"}));
    Run(session.Convert(false));
    // The undo names its step.
    const std::u16string named
        = UndoCaption(*UndoHistory(root / "history").Latest(), std::chrono::system_clock::now());
    EXPECT_EQ(named.rfind(u"&Undo conversion of 2 files (", 0), 0u);
    EXPECT_EQ(shown(1),
              (std::vector<std::u16string>{changes, u"&Remove", finished, u"C&lear", named}));
}

// Show changes checks the row's file, writing nothing, as movie or people
// template; a file that cannot be read says why in a box.
TEST_F(SessionTest, ShowChangesListsWhatConvertWouldChange)
{
    const fs::path a = MakeFile("a.ptm", "x\n{%value=1} {%value=12}");
    session.Add({a, root / "files" / "missing.ptm"});
    for (const bool people : {false, true})
        Run(session.ShowChanges(0, people));
    ASSERT_EQ(view.changes.size(), 2u);
    EXPECT_EQ(view.changes[0].first, a);
    const auto rows = [&](std::size_t shown) {
        std::vector<std::u16string> texts;
        for (const ChangeRow &row : view.changes[shown].second.rows)
            texts.push_back(row.line + u" " + row.before + u" " + row.after);
        return texts;
    };
    EXPECT_EQ(rows(0),
              (std::vector<std::u16string>{u"2 {%value=1} {%value=num}",
                                           u"2 {%value=12} {%value=orname}"}));
    EXPECT_EQ(
        rows(1),
        (std::vector<std::u16string>{u"2 {%value=1} {%value=name}", u"2 {%value=12} (removed)"}));
    EXPECT_EQ(view.changes[0].second.note,
              u"2 line breaks become CR LF. The encoding changes from windows-1252 to UTF-16 "
              u"little-endian.");
    EXPECT_EQ(Read(a), "x\n{%value=1} {%value=12}");
    EXPECT_TRUE(view.boxes.empty());

    Run(session.ShowChanges(1, false));
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].kind, SessionView::Box::Failure);
    EXPECT_EQ(view.boxes[0].message.rfind(u"Cannot open file \"", 0), 0u);
    EXPECT_FALSE(session.ShowChanges(2, false));
    EXPECT_EQ(view.changes.size(), 2u);
}

// Dropped folders add the templates below them; a folder that cannot be
// read is named in a failure box, and the rest are added all the same.
TEST_F(SessionTest, DroppedFoldersAndTheirFailures)
{
    fs::create_directories(root / "files" / "t" / "sub");
    fs::create_directories(root / "files" / "locked");
    const fs::path a = MakeFile("t/sub/a.ptm"), b = MakeFile("t/b.PTM");
    MakeFile("t/notes.txt");
    fs::permissions(root / "files" / "locked", fs::perms::none);
    std::error_code error;
    fs::directory_iterator(root / "files" / "locked", error);
    const bool denied = bool(error);
    ASSERT_TRUE(session.addDropped({root / "files" / "t", root / "files" / "locked"}));
    fs::permissions(root / "files" / "locked", fs::perms::owner_all);
    ASSERT_EQ(session.Rows().size(), 2u);
    EXPECT_EQ(session.Rows()[0].path, b);
    EXPECT_EQ(session.Rows()[1].path, a);
    if (!denied)
        GTEST_SKIP() << "this user reads any folder (root): no failure to show";
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].kind, SessionView::Box::Failure);
    EXPECT_EQ(view.boxes[0].message.rfind(u"Cannot open folder \"", 0), 0u);
}

// Stop during an undo ends it after the file under way; the rest stay in
// the step, and the next undo puts them back.
TEST_F(SessionTest, StopEndsAnUndoAfterTheFileUnderWay)
{
    std::vector<fs::path> files;
    for (int i = 0; i < 40; ++i)
        files.push_back(MakeFile("f" + std::to_string(i) + ".ptm"));
    session.Add(files);
    Run(session.Convert(false));
    ASSERT_TRUE(session.Undo());
    session.Stop();
    EXPECT_EQ(session.goCaption(), u"Stopping...");
    view.Pump(session);
    const Tally stopped = session.LastTally().value_or(Tally{});
    EXPECT_GT(stopped.notReached, 0u);
    EXPECT_EQ(stopped.putBack + stopped.notReached, files.size());
    EXPECT_NE(Read(files.front()), Template); // the last converted go back first

    Run(session.Undo());
    EXPECT_EQ(session.LastTally()->putBack, stopped.notReached);
    for (const fs::path &file : files)
        EXPECT_EQ(Read(file), Template);
}

// Where no original can be kept, Convert asks first; Cancel converts
// nothing, and "Convert without undo" converts with no step to undo.
TEST_F(SessionTest, NoUndoHistoryAsksFirst)
{
    Write(root / "not a folder", "");
    Session unkept(view, UndoHistory(root / "not a folder" / "history"));
    const fs::path a = MakeFile("a.ptm");
    unkept.Add({a});
    view.answer = false;
    EXPECT_TRUE(unkept.Convert(false));
    EXPECT_FALSE(unkept.Busy());
    ASSERT_EQ(view.questions.size(), 1u);
    const std::u16string &question = view.questions[0];
    EXPECT_EQ(question.rfind(u"Originals cannot be kept in ", 0), 0u);
    EXPECT_EQ(question.substr(question.size() - 23), u"\n\nConvert without undo?");
    EXPECT_EQ(view.answers[0], u"Convert &without undo");
    EXPECT_EQ(Read(a), Template);

    view.answer = true;
    ASSERT_TRUE(unkept.Convert(false));
    view.Pump(unkept);
    EXPECT_NE(Read(a), Template);
}

TEST(UndoTexts, NameTheStep)
{
    std::tm at{};
    at.tm_year = 2026 - 1900;
    at.tm_mon = 11;
    at.tm_mday = 17;
    at.tm_hour = 13;
    at.tm_min = 36;
    at.tm_isdst = -1;
    const auto began = std::chrono::system_clock::from_time_t(std::mktime(&at));
    UndoHistory::StepInfo step{began, "ptm-convert", {}};
    for (int i = 7; i >= 1; --i) // the last converted first
        step.files.push_back(fs::path("/t") / (std::to_string(i) + ".ptm"));
    const auto later = began + std::chrono::minutes(5), nextDay = began + std::chrono::hours(30);
    EXPECT_EQ(UndoCaption(step, later), u"&Undo conversion of 7 files (13:36)\tCtrl+Z");
    EXPECT_EQ(UndoCaption(step, nextDay),
              u"&Undo conversion of 7 files (2026-12-17 13:36)\tCtrl+Z");
    const std::u16string file = step.files.back().u16string(); // 1.ptm, converted first
    EXPECT_EQ(UndoQuestion(step, later).substr(0, 52),
              u"Undo the conversion of 7 files by ptm-convert today ");
    const std::u16string question = UndoQuestion(step, nextDay);
    EXPECT_NE(question.find(u" on 2026-12-17 13:36?\n\n"), std::u16string::npos);
    EXPECT_NE(question.find(u"\n" + file + u"\n"), std::u16string::npos);
    EXPECT_EQ(question.find(u"6.ptm"), std::u16string::npos);
    EXPECT_EQ(question.substr(question.size() - 11), u"\nand 2 more");
    step.files.resize(1);
    step.program.clear();
    EXPECT_EQ(UndoQuestion(step, later).substr(0, 36), u"Undo the conversion of 1 file today ");
}

TEST(RowAfterRemoval, TheRowThatTookThePlaceElseTheLast)
{
    struct Case {
        std::size_t current;
        std::vector<std::size_t> removed;
        std::size_t left;
        std::optional<std::size_t> next;
    };
    const Case cases[] = {
        {1, {1}, 3, 1}, // the one below moves up
        {2, {0, 2}, 2, 1}, // rows above it go too
        {3, {3}, 3, 2}, // the last: the new last
        {0, {0, 1, 2}, 0, std::nullopt}, // nothing left
        {5, {}, 2, 1}, // a current row past the end
    };
    for (const Case &test : cases)
        EXPECT_EQ(RowAfterRemoval(test.current, test.removed, test.left), test.next)
            << test.current;
}

TEST_F(SessionTest, RemoveAndClear)
{
    session.Add({"/a.ptm", "/b.ptm", "/c.ptm", "/d.ptm"});
    ASSERT_TRUE(session.Remove({3, 1, 1}));
    ASSERT_EQ(session.Rows().size(), 2u);
    EXPECT_EQ(session.Rows()[0].path, "/a.ptm");
    EXPECT_EQ(session.Rows()[1].path, "/c.ptm");
    ASSERT_TRUE(session.Clear());
    EXPECT_TRUE(session.Rows().empty());
}

} // namespace
