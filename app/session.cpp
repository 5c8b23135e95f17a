// The window's logic: the batch and the undo run on a thread of their own
// and hand their results to the window's thread through SessionView::Post,
// so that the rows change only there.
#include "session.h"

#include "native_names.h"
#include "template_files.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <new>
#include <string>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// A batch shorter than this ends before a repaint would be noticed.
constexpr auto ProgressAfter = std::chrono::milliseconds(500);
// At most about 20 captions a second, however often the work reports progress.
constexpr auto ProgressEvery = std::chrono::milliseconds(50);

// The two overloads take counts and percentages without a cast. A plain int argument would be
// ambiguous between them.
std::u16string Number(std::size_t n)
{
    const std::string digits = std::to_string(n);
    return {digits.begin(), digits.end()};
}

std::u16string Number(std::int64_t n)
{
    const std::string digits = std::to_string(n);
    return {digits.begin(), digits.end()};
}

// Tells the window of progress now and then, from the batch's thread.
class ProgressClock
{
public:
    // Whether a caption is due for the file at `done`.
    bool Due()
    {
        // With the start at 0 ms, a call at 480 ms is refused, one at 510 passes, one at 540 is
        // refused (30 ms after the last) and one at 565 passes. A true answer starts the next 50
        // ms interval, so the caller should ask only when it is ready to post a caption.
        const Clock::time_point now = Clock::now();
        if (now - start < ProgressAfter || now - shown < ProgressEvery)
            return false;
        shown = now;
        return true;
    }

private:
    Clock::time_point start = Clock::now();
    Clock::time_point shown{};
};

// Done with in the last batch: what "Remove finished rows" takes away.
bool Finished(const Row &row)
{
    // Listed, failed, not reached and put back rows do not count, so they stay in the list for
    // another run.
    return row.state == RowState::Converted || row.state == RowState::AlreadyConverted;
}

std::tm LocalTime(std::chrono::system_clock::time_point when)
{
    const std::time_t time = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
#ifdef _WIN32
    // The two platforms take the arguments in opposite order. Both fill the caller's struct,
    // unlike localtime, whose result is a buffer shared by the whole program.
    localtime_s(&local, &time);
#else
    localtime_r(&time, &local);
#endif
    return local;
}

// "13:36" when `when` is on the day of `now`, else "2026-12-17 13:36":
// digits only, as the locale the toolkit sets would name months otherwise.
std::u16string TimeText(std::chrono::system_clock::time_point when,
                        std::chrono::system_clock::time_point now, bool *today = nullptr)
{
    const std::tm at = LocalTime(when), day = LocalTime(now);
    // The day of the year alone would take the same date of another year for today, so the year is
    // compared too.
    const bool same = at.tm_year == day.tm_year && at.tm_yday == day.tm_yday;
    if (today != nullptr)
        *today = same;
    char text[32] = {};
    // The longer form takes 16 characters and a terminating null, well within the 32.
    std::strftime(text, sizeof text, same ? "%H:%M" : "%Y-%m-%d %H:%M", &at);
    return {text, text + std::char_traits<char>::length(text)};
}

std::u16string FilesText(std::size_t count)
{
    return Number(count) + (count == 1 ? u" file" : u" files");
}

std::u16string Joined(const std::vector<std::u16string> &lines)
{
    std::u16string text;
    // The separator goes in front of a line once there is text, so the result neither starts nor
    // ends with a line break.
    for (const std::u16string &line : lines)
        text += (text.empty() ? u"" : u"\n") + line;
    return text;
}

} // namespace

std::u16string ConvertedText(const ConversionSummary &summary, bool people)
{
    // An unchanged file gets the short text alone; the counts and the kind of template would say
    // nothing about it.
    if (!summary.changed)
        return u"Already converted";
    return u"Converted as a " + std::u16string(people ? u"people" : u"movie") + u" template: "
        + Number(summary.tagsNamed) + (summary.tagsNamed == 1 ? u" tag" : u" tags") + u" named, "
        + Number(summary.tagsRemoved) + u" removed, read as "
        + std::u16string(summary.encoding.begin(), summary.encoding.end());
}

std::u16string CurrentFailureMessage()
{
    try {
        // Throws the exception being handled once more, so that its type can be sorted out here
        // for all callers. With none being handled this ends the program. The first handler that
        // fits wins, so the specific types stand before std::exception, which would otherwise take
        // std::bad_alloc as well.
        throw;
    } catch (const FileError &error) {
        return error.message();
    } catch (const std::bad_alloc &) {
        return u"Not enough memory for the command.";
    } catch (const std::exception &error) {
        return FileNameFromNative(error.what());
    } catch (...) {
        return u"The command ended with an unknown failure.";
    }
}

std::u16string UndoCaption(const UndoHistory::StepInfo &step,
                           std::chrono::system_clock::time_point now)
{
    return u"&Undo conversion of " + FilesText(step.files.size()) + u" ("
        + TimeText(step.began, now) + u")\tCtrl+Z";
}

std::u16string UndoQuestion(const UndoHistory::StepInfo &step,
                            std::chrono::system_clock::time_point now)
{
    constexpr std::size_t Named = 5;
    bool today = false;
    // Fetched before the sentence is put together, because the call also sets `today`, which
    // chooses between "today at" and "on" below.
    const std::u16string time = TimeText(step.began, now, &today);
    std::u16string text = u"Undo the conversion of " + FilesText(step.files.size());
    if (!step.program.empty())
        text += u" by " + FileNameFromNative(step.program);
    text += (today ? u" today at " : u" on ") + time + u"?\n\n"
        + (step.files.size() == 1 ? u"This file is put back as it was before it:"
                                  : u"These files are put back as they were before it:");
    // In the order they were converted.
    for (auto file = step.files.rbegin();
         file != step.files.rend() && file - step.files.rbegin() < std::ptrdiff_t(Named); ++file)
        text += u"\n" + PathText(*file);
    // With 8 files, five are named and the last line reads "and 3 more"; with exactly five there
    // is no such line.
    if (step.files.size() > Named)
        text += u"\nand " + Number(step.files.size() - Named) + u" more";
    return text;
}

std::u16string ConvertingCaption(std::size_t file, std::size_t files,
                                 std::optional<std::int64_t> percent)
{
    // `file` counts from 1; the batch passes its index plus one. Without a percentage the bracket
    // is left out.
    return u"Converting " + Number(file) + u" of " + Number(files)
        + (percent ? u" (" + Number(*percent) + u"%)" : u"") + u"...";
}

std::u16string TallyText(const Tally &tally)
{
    std::u16string text;
    // The order of the pairs is the order in the text: 3 converted, 1 failed and 2 not reached
    // give "3 converted, 1 failed, 2 not reached".
    for (const auto &[count, what] :
         {std::pair{tally.converted, u" converted"}, std::pair{tally.unchanged, u" unchanged"},
          std::pair{tally.putBack, u" put back"}, std::pair{tally.leftAlone, u" left alone"},
          std::pair{tally.failed, u" failed"}, std::pair{tally.notReached, u" not reached"}}) {
        if (count > 0)
            text += (text.empty() ? u"" : u", ") + Number(count) + what;
    }
    // A batch over an empty list leaves every count at zero and would otherwise show no text.
    return text.empty() ? u"0 converted" : text;
}

Session::Session(SessionView &window, UndoHistory undoHistory)
    : view(window), history(std::move(undoHistory)), caption(ProgramTitle)
{
    // No worker exists yet, so the session is not busy and the history is really read.
    RefreshUndo();
}

Session::~Session()
{
    // Tasks already posted may run after this session is gone; they hold the shared state
    // themselves and find a null pointer in it. The pointer needs no lock, as the tasks and this
    // destructor both run on the window's thread.
    if (shared) {
        shared->stop = true;
        shared->session = nullptr;
    }
    // The work holds references to the view and, for an undo, to `history`, so it has to end
    // before the members go. Destroying a thread that is still joinable would also end the
    // program.
    if (worker.joinable())
        worker.join();
}

std::u16string Session::Caption() const
{
    return caption;
}

void Session::RefreshUndo()
{
    // An undo works on this same history object from its own thread, so it is not read here
    // meanwhile. The handlers that end a run therefore call Join before this.
    if (Busy())
        return;
    latest = history.Latest();
    // A history that is refused has no latest step, but Undo tells why.
    canUndo = latest || history.CanUndo();
}

bool Session::Add(const std::vector<std::filesystem::path> &paths)
{
    if (Busy())
        return false;
    // A path that is already listed gets a further row; duplicates are not filtered here.
    for (const std::filesystem::path &path : paths)
        rows.push_back({path, RowState::Listed, {}});
    tally.reset();
    // The caption is normally the title already while idle, in which case this does nothing and
    // RowsChanged is what tells the view.
    SetCaption(std::u16string(ProgramTitle));
    view.RowsChanged();
    return true;
}

bool Session::Remove(std::vector<std::size_t> selected)
{
    if (Busy())
        return false;
    // Sorted and without repeats, the indexes can be erased from the highest down, which leaves
    // the lower ones valid. From rows A B C D, a selection of 2, 0, 2 becomes 0, 2; C goes first,
    // then A, leaving B D. A repeated index would take a neighbour with it.
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    for (auto row = selected.rbegin(); row != selected.rend(); ++row) {
        // An index past the end is ignored.
        if (*row < rows.size())
            rows.erase(rows.begin() + std::ptrdiff_t(*row));
    }
    tally.reset();
    SetCaption(std::u16string(ProgramTitle));
    view.RowsChanged();
    return true;
}

bool Session::RemoveFinished()
{
    std::vector<std::size_t> finished;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (Finished(rows[i]))
            finished.push_back(i);
    }
    // The busy check is left to Remove. With nothing finished the rows stay, but the tally is
    // still cleared.
    return Remove(std::move(finished));
}

bool Session::addDropped(const std::vector<std::filesystem::path> &dropped)
{
    if (Busy())
        return false;
    std::u16string failures;
    try {
        DroppedTemplates found = FindDroppedTemplates(dropped);
        Add(found.files);
        failures = std::move(found.failures);
    } catch (...) {
        // If the search itself throws, no row is added and this message stands in for the list of
        // failures.
        failures = CurrentFailureMessage();
    }
    if (!failures.empty())
        view.ShowMessage(SessionView::Box::Failure, failures);
    return true;
}

// With 7 rows, current row 4 and rows 1 and 4 removed, one removed row lies above, so the result
// is 3: the row that was number 5. If the last row was current and is removed, the result is
// capped at the new last one.
std::optional<std::size_t>
RowAfterRemoval(std::size_t current, const std::vector<std::size_t> &removed, std::size_t rowsLeft)
{
    if (rowsLeft == 0)
        return std::nullopt;
    const auto above = std::size_t(std::count_if(
        removed.begin(), removed.end(), [current](std::size_t row) { return row < current; }));
    // The inner min keeps the unsigned subtraction from wrapping when `removed` holds repeats.
    return std::min(current - std::min(above, current), rowsLeft - 1);
}

bool Session::Clear()
{
    if (Busy())
        return false;
    rows.clear();
    tally.reset();
    SetCaption(std::u16string(ProgramTitle));
    view.RowsChanged();
    return true;
}

void Session::SetCaption(std::u16string text)
{
    // An unchanged text is not reported, which spares the view a needless update.
    if (text == caption)
        return;
    caption = std::move(text);
    view.StateChanged();
}

// The work runs on a thread of its own; what it posts reaches this session
// only while it lives.
void Session::Begin(std::function<void(const std::shared_ptr<Shared> &)> work)
{
    // Call only while idle: assigning to a thread that is still joinable ends the program. Each
    // run gets a fresh state, so a Stop from an earlier run cannot reach it, and the session
    // pointer is set before the thread starts.
    shared = std::make_shared<Shared>();
    shared->session = this;
    worker = std::thread([state = shared, work = std::move(work)] { work(state); });
    view.StateChanged();
}

void Session::Join()
{
    // Called by the handlers that a run posts as its last task, so the wait is for the thread's
    // return only. Busy is false from here on.
    if (worker.joinable())
        worker.join();
    shared.reset();
}

// Posts a task for the session, if it still lives when the task runs.
template <class Task>
void PostTo(SessionView &window, const std::shared_ptr<Session::Shared> &state, Task task)
{
    // The session is looked up when the task runs, not when it is posted. The task holds the state
    // by shared pointer, so the lookup is valid even after the session has gone.
    window.Post([state, task = std::move(task)]() mutable {
        if (Session *session = state->session)
            task(*session);
    });
}

bool Session::Convert(bool people)
{
    if (Busy())
        return false;
    history.RemoveExpired();
    // Held by shared pointer because the work is stored in a std::function, which needs a copyable
    // callable.
    auto step = std::make_shared<UndoStep>(history.BeginStep(WindowProgram));
    // Cancel returns true as well, since false means refused while busy. The rows and the tally
    // are not touched yet at this point.
    if (!step->Unavailable().empty()
        && !view.Ask(step->Unavailable() + u"\n\nConvert without undo?", u"Convert &without undo"))
        return true;
    tally.reset();
    std::vector<std::filesystem::path> paths;
    // The thread gets its own copy of the paths and does not touch the rows, which belong to the
    // window's thread. Results of an earlier run are wiped in the same pass.
    for (Row &row : rows) {
        paths.push_back(row.path);
        row = {row.path, RowState::Listed, {}};
    }
    view.RowsChanged();
    SessionView &window = view;
    Begin([&window, step, paths = std::move(paths), people](const std::shared_ptr<Shared> &state) {
        // Hands one row's result to the window's thread. The index still fits when the task runs,
        // because the commands that change the list are refused while busy.
        const auto done = [&](std::size_t row, RowState result, std::u16string outcome) {
            PostTo(window, state, [row, result, outcome = std::move(outcome)](Session &session) {
                session.rows.at(row) = {session.rows.at(row).path, result, outcome};
                session.view.RowChanged(row);
            });
        };
        Tally counts;
        std::u16string failure;
        std::size_t failedRow = 0;
        ProgressClock clock;
        // Declared outside the loop because the progress caption reads it by reference and the
        // loop over the rows not reached starts from it.
        std::size_t next = 0;
        const auto showProgress = [&](std::optional<std::int64_t> percent) {
            PostTo(window, state,
                   [text = ConvertingCaption(next + 1, paths.size(), percent)](Session &session) {
                       session.SetCaption(text);
                   });
        };
        // A large file tells how far it has come.
        ConversionOptions options{.people = people};
        // Reports on the file under way; 300 of 1200 bytes read gives 25%. A size of zero is
        // raised to 1 to avoid dividing by it. Nothing is returned, so Stop takes effect between
        // files.
        options.progress = [&](std::int64_t read, std::int64_t size) {
            if (clock.Due())
                showProgress(read * 100 / std::max<std::int64_t>(size, 1));
        };
        // Stop is looked at before each file, so the file under way is finished first.
        for (; next < paths.size() && !state->stop; ++next) {
            if (clock.Due())
                showProgress(std::nullopt);
            try {
                const ConversionSummary summary = step->Convert(paths[next], options);
                ++(summary.changed ? counts.converted : counts.unchanged);
                done(next, summary.changed ? RowState::Converted : RowState::AlreadyConverted,
                     ConvertedText(summary, people));
            } catch (...) {
                failure = CurrentFailureMessage();
                ++counts.failed;
                failedRow = next;
                // Moves past the failed row, so that the loop below starts after it. If the third
                // of five files fails, failedRow is 2, `next` becomes 3, rows 3 and 4 are not
                // reached, and the tally is 2 done, 1 failed, 2 not reached.
                done(next++, RowState::Failed, failure);
                break;
            }
        }
        // Does nothing after a full run. An empty `failure` means that Stop ended the batch, and
        // that chooses the text.
        for (std::size_t row = next; row < paths.size(); ++row) {
            ++counts.notReached;
            done(row, RowState::NotReached,
                 std::u16string(failure.empty() ? NotReachedText : NotReachedAfterFailureText));
        }
        // Comes before the final post, because BatchEnded reads the history again and should find
        // this step finished.
        step->Finish();
        PostTo(window, state, [counts, failedRow, failure](Session &session) {
            session.BatchEnded(counts, failedRow, failure);
        });
    });
    return true;
}

void Session::BatchEnded(const Tally &done, std::size_t failedRow, const std::u16string &failure)
{
    // Has to come first: RefreshUndo does nothing while the session is busy.
    Join();
    RefreshUndo();
    // Set directly rather than through SetCaption, so that one StateChanged covers the caption,
    // the tally and the end of the run.
    caption = ProgramTitle;
    tally = done;
    view.StateChanged();
    if (!failure.empty()) {
        view.SelectRow(failedRow);
        view.ShowMessage(SessionView::Box::Failure, failure);
    }
    // Last, so that nothing of the session is used after the view was told to close.
    if (closeWhenDone)
        view.Close();
}

void Session::Stop()
{
    // There is no shared state while idle. The exchange tells whether Stop was asked before, so
    // pressing it again does not notify the view twice.
    if (!shared || shared->stop.exchange(true))
        return;
    view.StateChanged(); // the button says "Stopping..."
}

void Session::convertOrStop(bool people)
{
    if (Busy())
        Stop();
    else
        Convert(people);
}

std::u16string Session::goCaption() const
{
    // Stopping is tested first because the session is still busy then.
    return Stopping() ? u"Stopping..." : Busy() ? u"&Stop" : u"&Convert";
}

std::vector<ListMenuItem> Session::listMenu(std::size_t selected) const
{
    // The entries follow the same conditions as the commands. The plain undo caption serves a
    // history that can be undone but has no latest step to describe.
    const bool idle = !Busy();
    return {
        {ListCommand::ShowChanges, u"Show &changes", idle && selected == 1},
        {ListCommand::Remove, u"&Remove", idle && selected > 0, true},
        {ListCommand::RemoveFinished, u"Remove &finished rows",
         idle && std::any_of(rows.begin(), rows.end(), Finished)},
        {ListCommand::Clear, u"C&lear", idle && !rows.empty()},
        {ListCommand::Undo,
         latest ? UndoCaption(*latest, std::chrono::system_clock::now())
                : u"&Undo last conversion\tCtrl+Z",
         CanUndo(), true},
    };
}

// On a thread of its own, as a batch: a large file takes a while.
bool Session::ShowChanges(std::size_t row, bool people)
{
    if (Busy() || row >= rows.size())
        return false;
    SessionView &window = view;
    Begin([&window, file = rows[row].path, people](const std::shared_ptr<Shared> &state) {
        ProgressClock clock;
        ConversionOptions options = ChangeCheck(people);
        options.progress = [&](std::int64_t read, std::int64_t size) {
            if (clock.Due()) {
                PostTo(window, state,
                       [text = u"Looking for changes ("
                            + Number(read * 100 / std::max<std::int64_t>(size, 1))
                            + u"%)..."](Session &session) { session.SetCaption(text); });
            }
        };
        // Stays empty when the check throws; ChangesListed tells success from failure by that.
        std::optional<ChangeList> changes;
        std::u16string failure;
        try {
            changes = ListChanges(ConvertTemplateFile(file, options));
        } catch (...) {
            failure = CurrentFailureMessage();
        }
        PostTo(window, state, [file, changes = std::move(changes), failure](Session &session) {
            session.ChangesListed(file, changes, failure);
        });
    });
    return true;
}

void Session::ChangesListed(const std::filesystem::path &file,
                            const std::optional<ChangeList> &changes, const std::u16string &failure)
{
    // Read before Join, which drops the shared state and ends Busy; after it Stopping would be
    // false. Stop does not cut the check short, so its result arrives here and is dropped.
    const bool stopped = Stopping();
    Join();
    caption = ProgramTitle;
    view.StateChanged();
    if (changes && !stopped)
        view.ShowChanges(file, *changes);
    else if (!stopped)
        view.ShowMessage(SessionView::Box::Failure, failure);
    if (closeWhenDone)
        view.Close();
}

bool Session::requestClose()
{
    if (!Busy())
        return true;
    // Remembered until the handler that ends the run sees it and closes the view.
    closeWhenDone = true;
    Stop();
    return false;
}

bool Session::Undo()
{
    if (Busy())
        return false;
    RefreshUndo();
    if (!canUndo) {
        view.ShowMessage(SessionView::Box::Information, std::u16string(NothingToUndoText));
        return true;
    }
    // Without a latest step there is nothing to describe, so no question is asked and UndoLatest
    // runs to report why the history is refused.
    if (latest && !view.Ask(UndoQuestion(*latest, std::chrono::system_clock::now()), u"&Put back"))
        return true;
    SessionView &window = view;
    // The reference stays valid because the destructor waits for the thread before the members go.
    UndoHistory &undo = history;
    Begin([&window, &undo](const std::shared_ptr<Shared> &state) {
        ProgressClock clock;
        // `done` counts the files finished, so the one under way is one more: 0 of 12 shows
        // "Undoing 1 of 12". The return value turns false once Stop was asked, whether or not a
        // caption was due.
        const auto progress = [&](std::size_t done, std::size_t total) {
            if (clock.Due()) {
                PostTo(window, state,
                       [text = u"Undoing " + Number(done + 1) + u" of " + Number(total)
                            + u"..."](Session &session) { session.SetCaption(text); });
            }
            return !state->stop;
        };
        UndoHistory::Outcome outcome;
        try {
            outcome = undo.UndoLatest(progress);
        } catch (...) {
            // A failure of the undo as a whole is recorded with an empty path: it is shown in the
            // box, but the tally, which counts files, leaves it out.
            outcome.failures.push_back({{}, CurrentFailureMessage()});
        }
        PostTo(window, state,
               [outcome = std::move(outcome)](Session &session) { session.UndoEnded(outcome); });
    });
    return true;
}

void Session::UndoEnded(const UndoHistory::Outcome &outcome)
{
    Join();
    RefreshUndo();
    caption = ProgramTitle;
    // Each file put back shows as put back, in a row of its own where it
    // was not listed, in the order they were converted.
    std::map<std::filesystem::path::string_type, bool> listed;
    // The value tells whether a row already shows the file. A file listed twice has both of its
    // rows marked below.
    for (const std::filesystem::path &file : outcome.restored)
        listed.emplace(file.native(), false);
    for (Row &row : rows) {
        if (const auto found = listed.find(row.path.native()); found != listed.end()) {
            row = {row.path, RowState::PutBack, std::u16string(PutBackText)};
            found->second = true;
        }
    }
    for (auto file = outcome.restored.rbegin(); file != outcome.restored.rend(); ++file) {
        // The exchange marks the file as shown while asking, so a path that was restored twice
        // gets one new row.
        if (!std::exchange(listed[file->native()], true))
            rows.push_back({*file, RowState::PutBack, std::u16string(PutBackText)});
    }
    const Tally done{.failed
                     = std::size_t(std::count_if(outcome.failures.begin(), outcome.failures.end(),
                                                 [](const UndoHistory::Outcome::Failed &failed) {
                                                     return !failed.file.empty();
                                                 })),
                     .notReached = outcome.notReached,
                     .putBack = outcome.restored.size(),
                     .leftAlone = outcome.changed.size()};
    // With every count at zero there is nothing to tally, as when only the undo as a whole failed.
    if (done.failed + done.notReached + done.putBack + done.leftAlone > 0)
        tally = done;
    else
        tally.reset();
    view.RowsChanged();
    view.StateChanged();
    if (outcome.nothingToUndo)
        view.ShowMessage(SessionView::Box::Information, std::u16string(NothingToUndoText));
    // Files left alone and files that failed each make one paragraph, and both go into a single
    // box.
    std::vector<std::u16string> notes;
    if (!outcome.changed.empty()) {
        std::vector<std::u16string> lines{
            outcome.changed.size() == 1
                ? u"This file was changed or removed after the conversion and was left as it "
                  u"is; its original is kept for 30 days:"
                : u"These files were changed or removed after the conversion and were left as "
                  u"they are; their originals are kept for 30 days:"};
        for (const UndoHistory::Kept &kept : outcome.changed)
            lines.push_back(PathText(kept.file) + u"\n    kept in " + PathText(kept.original));
        notes.push_back(Joined(lines));
    }
    if (!outcome.failures.empty()) {
        std::vector<std::u16string> lines{outcome.failures.size() == 1
                                              ? u"This file could not be put back:"
                                              : u"These files could not be put back:"};
        for (const UndoHistory::Outcome::Failed &failed : outcome.failures) {
            // "Stream write error" names no file: the line does.
            const std::u16string file = PathText(failed.file);
            // An empty name counts as found, so a failure without a file shows its message alone.
            lines.push_back(failed.message.find(file) == std::u16string::npos
                                ? file + u": " + failed.message
                                : failed.message);
        }
        notes.push_back(Joined(lines));
    }
    if (!outcome.changed.empty()) {
        // The folder can be opened only when originals were kept for changed files; failures alone
        // get the plain warning below.
        if (view.Offer(Joined(notes), std::u16string(OpenFolderText))) {
            std::vector<std::filesystem::path> originals;
            for (const UndoHistory::Kept &kept : outcome.changed)
                originals.push_back(kept.original);
            view.ShowInFolder(originals);
        }
    } else if (!notes.empty()) {
        view.ShowMessage(SessionView::Box::Warning, Joined(notes));
    }
    if (closeWhenDone)
        view.Close();
}
