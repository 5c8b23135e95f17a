#pragma once
// What the window does, whatever toolkit draws it: the list of files and
// their results, the batch that converts them on a thread of its own, and
// undo through the history. A window is a view of this: it shows the rows
// and the caption, and runs the commands; the Qt window and the Windows
// window are two such views.

#include "change_list.h"
#include "template_conversion.h"
#include "undo_history.h"
#include "window_layout.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

enum class RowState {
    Listed, // no result yet
    Converted,
    AlreadyConverted,
    Failed,
    NotReached, // a failure or Stop ended the batch before it
    PutBack, // undone
};
inline constexpr RowState AllRowStates[]
    = {RowState::Listed, RowState::Converted,  RowState::AlreadyConverted,
       RowState::Failed, RowState::NotReached, RowState::PutBack};

struct Row {
    std::filesystem::path path;
    RowState state = RowState::Listed;
    // What happened, for the row's tooltip; empty while it has no result.
    std::u16string outcome;
};

// What a batch or an undo did, shown after it.
struct Tally {
    std::size_t converted = 0, unchanged = 0, failed = 0, notReached = 0;
    std::size_t putBack = 0, leftAlone = 0;
};

// The window's side. Session calls these on the window's thread only.
class SessionView
{
public:
    virtual ~SessionView() = default;
    // The rows were replaced, added or removed.
    virtual void RowsChanged() = 0;
    // One row's state or outcome changed.
    virtual void RowChanged(std::size_t row) = 0;
    // A batch or undo began or ended, or the caption changed.
    virtual void StateChanged() = 0;
    // A box over the window: the failure that ended a batch, what an undo
    // left alone, or that there was nothing to undo.
    enum class Box { Failure, Warning, Information };
    virtual void ShowMessage(Box kind, const std::u16string &message) = 0;
    // A warning box over the window with a button `action` beside OK (the
    // default, Return and Esc): true when `action` was chosen.
    virtual bool Offer(const std::u16string &message, const std::u16string &action) = 0;
    // Opens the folder of the first of `files` in the file manager with
    // them selected.
    virtual void ShowInFolder(const std::vector<std::filesystem::path> &files) = 0;
    // A question over the window: true when `yes` (the default, Return)
    // is chosen, false for Cancel (Esc).
    virtual bool Ask(const std::u16string &question, const std::u16string &yes) = 0;
    // Selects this row alone, makes it current and scrolls it into view:
    // the failed row, before the box that tells why.
    virtual void SelectRow(std::size_t row) = 0;
    // Runs `task` on the window's thread soon; called from the batch's thread.
    virtual void Post(std::function<void()> task) = 0;
    // Closes the window, which asked to close while a batch ran.
    virtual void Close() = 0;
    // A small read-only window over this one with what converting `file`
    // would change.
    virtual void ShowChanges(const std::filesystem::path &file, const ChangeList &changes) = 0;
};

struct ListMenuItem {
    ListCommand command;
    std::u16string caption; // with & before its letter, and its key after a tab
    bool enabled = false;
    bool separatorBefore = false;
};

class Session
{
public:
    explicit Session(SessionView &view, UndoHistory history = UndoHistory());
    ~Session(); // waits for a batch under way, after asking it to stop
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    const std::vector<Row> &Rows() const { return rows; }
    // "Template converter", or while a batch or undo runs a while,
    // "Converting 12 of 300..." (a large file: "Converting 1 of 5 (40%)...")
    // or "Undoing 12 of 300...".
    std::u16string Caption() const;
    // What the last batch did, until the list changes or another command runs.
    const std::optional<Tally> &LastTally() const { return tally; }
    // A batch or an undo is running: the list and the commands other than
    // Stop are refused.
    bool Busy() const { return worker.joinable(); }
    // Whether Undo has something to do, as the history was when last read.
    bool CanUndo() const { return !Busy() && canUndo; }
    // Reads the history again, which another program may have changed: before
    // the menu that offers Undo is shown.
    void RefreshUndo();

    // The list's commands; refused (false) while busy.
    bool Add(const std::vector<std::filesystem::path> &paths);
    bool Remove(std::vector<std::size_t> selected);
    // Removes the converted and unchanged rows, so that a retry runs only
    // what is left.
    bool RemoveFinished();
    bool Clear();
    // Adds the templates that dropped files and folders hold; what cannot
    // be read is shown in a failure box after the rest is added.
    bool addDropped(const std::vector<std::filesystem::path> &dropped);

    // Converts every listed file in order on a thread of its own. A failure
    // ends the batch at that file: its message in a box, the rest not reached.
    // Where originals cannot be kept, asks first whether to convert without.
    bool Convert(bool people);
    // Ends the batch or undo after the file under way; the rest are not reached.
    void Stop();
    // Stop was asked and the file under way is not done yet.
    bool Stopping() const { return Busy() && shared && shared->stop; }
    // Shows what converting the row's file would change (a check, which
    // writes nothing, on a thread of its own), or the failure that the
    // check ran into; not after Stop.
    bool ShowChanges(std::size_t row, bool people);
    // Asks, then puts back the files of the latest step in the history;
    // they show as rows, added where not listed, and the tally counts them.
    bool Undo();

    // The Convert button: Convert while idle, Stop while a batch runs,
    // "Stopping..." once it was pressed, until the file under way is done.
    void convertOrStop(bool people);
    std::u16string goCaption() const;
    // The list's context menu, as it stands now, with `selected` rows selected.
    std::vector<ListMenuItem> listMenu(std::size_t selected) const;
    // Whether the window may close now; if not, the batch is stopped and
    // the window is closed (SessionView::Close) once it has ended.
    bool requestClose();

private:
    // What the batch's thread and the window's share; it outlives the
    // session for the tasks still on their way.
    struct Shared {
        Session *session; // null once the session is gone
        std::atomic<bool> stop{false};
    };
    template <class Task>
    friend void PostTo(SessionView &window, const std::shared_ptr<Shared> &state, Task task);
    void Begin(std::function<void(const std::shared_ptr<Shared> &)> work);
    void Join();
    void SetCaption(std::u16string text);
    void BatchEnded(const Tally &tally, std::size_t failedRow, const std::u16string &failure);
    void UndoEnded(const UndoHistory::Outcome &outcome);
    void ChangesListed(const std::filesystem::path &file, const std::optional<ChangeList> &changes,
                       const std::u16string &failure);

    SessionView &view;
    UndoHistory history;
    std::optional<UndoHistory::StepInfo> latest; // as RefreshUndo read it
    bool canUndo = false;
    std::vector<Row> rows;
    std::u16string caption;
    std::optional<Tally> tally;
    std::shared_ptr<Shared> shared;
    std::thread worker;
    bool closeWhenDone = false;
};

// The row to make current after Remove, so that Delete pressed again goes on
// down the list: the one that took the current row's place, else the last.
std::optional<std::size_t>
RowAfterRemoval(std::size_t current, const std::vector<std::size_t> &removed, std::size_t rowsLeft);

// The message of the failure being handled, as a window's box shows it;
// call inside a catch block.
std::u16string CurrentFailureMessage();

// The window's name for itself in the steps it records.
inline constexpr char WindowProgram[] = "template-converter";

// What the undo of `step` is called in the menu, and the question before it,
// with times as `now` sees them ("13:36" today, else with the date).
std::u16string UndoCaption(const UndoHistory::StepInfo &step,
                           std::chrono::system_clock::time_point now);
std::u16string UndoQuestion(const UndoHistory::StepInfo &step,
                            std::chrono::system_clock::time_point now);

// The texts a row shows, the same in every window.
std::u16string ConvertedText(const ConversionSummary &summary, bool people);
// "Converting 1 of 5...", with how far that file has come when it is
// large: "Converting 1 of 5 (40%)...".
std::u16string ConvertingCaption(std::size_t file, std::size_t files,
                                 std::optional<std::int64_t> percent);
// "1000 converted, 1 failed, 999 not reached": counts of zero left out.
std::u16string TallyText(const Tally &tally);
inline constexpr std::u16string_view ProgramTitle = u"Template converter";
inline constexpr std::u16string_view NothingToUndoText = u"There is nothing to undo.";
inline constexpr std::u16string_view NotReachedText = u"Not reached: Convert was stopped";
inline constexpr std::u16string_view NotReachedAfterFailureText
    = u"Not reached: Convert stopped at the failed file";
inline constexpr std::u16string_view EmptyListHint = u"Drop templates here, or press Select files";
// The button of the box that names originals kept of files changed since.
inline constexpr std::u16string_view OpenFolderText = u"&Open folder";
inline constexpr std::u16string_view PutBackText = u"Put back as it was before its conversion";
