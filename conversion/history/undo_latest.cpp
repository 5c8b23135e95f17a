// An undo's walk over the history, the same on both systems: the latest
// step with files to put back, each put back the last converted first and
// said undone in the step's lines before its original goes, so that an
// undo stopped, failed or killed resumes exactly; the history's lock held
// throughout, so that two undos never take the same step.
#include "undo_history.h"

#include "history/entry_text.h"
#include "history/history_disk.h"
#include "history/step_record.h"

#include "native_names.h"
#include "replace/put_back.h"

#include <cerrno>
#include <utility>

namespace fs = std::filesystem;
using namespace history_disk;
using namespace history_text;

namespace {

// The latest step with files to put back; steps that have none (all undone,
// or a recording that died before its first file) are skipped.
struct LatestStep {
    Step step;
    StepRecord record;
    std::vector<std::size_t> pending; // into record.entries, the last converted first
};

std::optional<LatestStep> latestStep(const History &history, std::u16string &refused)
{
    std::vector<std::string> steps = StepFolders(history, StepPrefix);
    for (auto name = steps.rbegin(); name != steps.rend(); ++name) {
        LatestStep latest;
        if (!OpenStep(history, *name, latest.step)) {
            refused = u"The undo step " + PathText(history.path / *name)
                + u" is not a private folder of this user's, so it is not used.";
            return std::nullopt;
        }
        latest.record = parseEntries(StepLines(history, latest.step).value_or(""));
        for (std::size_t i = latest.record.entries.size(); i-- > 0;) {
            if (!latest.record.entries[i].undone)
                latest.pending.push_back(i);
        }
        if (!latest.pending.empty() || StillRecorded(history, latest.step))
            return latest;
    }
    return std::nullopt;
}

// Puts one file back and says it undone; false where it failed, so that the
// step stays the latest for another try. A file changed since is noted and
// left, its original kept.
bool undoEntry(const History &history, Step &step, const fs::path &stepPath, Entry &entry,
               UndoHistory::Outcome &outcome)
{
    const fs::path shown = stepPath / std::to_string(entry.original);
    try {
        {
            Held kept = OpenOriginal(history, step, entry.original);
            PutBackOriginal(entry.file, {DescriptorOf(kept), entry.oldSize, entry.oldHash, shown},
                            entry.converted);
        }
        // Said before the original goes: a killed undo resumes after it.
        if (!AppendLine(history, step, undoneLine(entry.original), true))
            throw FileError::write(stepPath / EntriesName, errno);
        RemoveOriginal(history, step, entry.original);
        outcome.restored.push_back(entry.file);
        return true;
    } catch (const FileError &error) {
        const bool removed = error.kind() == FileError::Kind::Open && Missing(error.error())
            && error.path() == MessagePath(entry.file); // not the original gone
        // A replacement whose own check failed leaves the converted
        // file, which stays in the step for another try.
        if ((error.kind() == FileError::Kind::Changed
             && !StillConverted(entry.file, entry.converted))
            || removed) {
            outcome.changed.push_back({entry.file, shown});
            return true;
        }
        outcome.failures.push_back({entry.file, error.message()});
    } catch (const std::exception &error) {
        outcome.failures.push_back({entry.file, FileNameFromNative(error.what())});
    }
    return false;
}

// Undone. The originals of files changed since stay until the step
// expires; a step with none goes.
void closeStep(const History &history, Step &step, const fs::path &folder,
               UndoHistory::Outcome &outcome)
{
    const std::string undone = UndonePrefix + step.name.substr(sizeof StepPrefix - 1);
    if (!RenameStep(history, step, undone))
        return;
    if (outcome.changed.empty()) {
        RemoveStep(history, undone);
        return;
    }
    for (UndoHistory::Kept &file : outcome.changed)
        file.original = folder / undone / file.original.filename();
}

} // namespace

bool UndoHistory::CanUndo() const
{
    return Latest().has_value() || !OpenHistory(folder).refused.empty();
}

std::optional<UndoHistory::StepInfo> UndoHistory::Latest() const
{
    const History history = OpenHistory(folder);
    std::u16string refused;
    if (!history.there)
        return std::nullopt;
    const std::optional<LatestStep> latest = latestStep(history, refused);
    if (!latest)
        return std::nullopt;
    StepInfo info;
    info.began = beganAt(latest->step.name).value_or(std::chrono::system_clock::time_point{});
    info.program = latest->record.program == "-" ? "" : latest->record.program;
    for (const std::size_t i : latest->pending)
        info.files.push_back(latest->record.entries[i].file);
    return info;
}

UndoHistory::Outcome
UndoHistory::UndoLatest(const std::function<bool(std::size_t done, std::size_t total)> &progress)
{
    Outcome outcome;
    const History history = OpenHistory(folder);
    if (!history.there) {
        if (history.refused.empty())
            outcome.nothingToUndo = true;
        else
            outcome.failures.push_back({{}, history.refused});
        return outcome;
    }
    const Held lock = LockHistory(history);
    if (!lock.isOpen()) {
        outcome.failures.push_back(
            {{}, u"Originals cannot be kept in " + PathText(folder) + u": " + ErrorText(errno)});
        return outcome;
    }
    std::u16string refused;
    std::optional<LatestStep> latest = latestStep(history, refused);
    if (!refused.empty()) {
        outcome.failures.push_back({{}, refused});
        return outcome;
    }
    if (!latest) {
        outcome.nothingToUndo = true;
        return outcome;
    }
    Step &step = latest->step;
    const fs::path stepPath = folder / step.name;
    if (latest->pending.empty() || StillRecorded(history, step)) {
        outcome.failures.push_back(
            {{},
             u"The latest step (" + PathText(stepPath)
                 + u") is still being recorded by a conversion; undo it once that is done."});
        return outcome;
    }
    std::vector<Entry> &entries = latest->record.entries;
    bool finished = true;
    for (std::size_t done = 0; done < latest->pending.size(); ++done) {
        Entry &entry = entries[latest->pending[done]];
        if (progress && !progress(done, latest->pending.size())) {
            outcome.notReached = latest->pending.size() - done;
            finished = false;
            break;
        }
        if (!undoEntry(history, step, stepPath, entry, outcome))
            finished = false;
    }
    if (!finished)
        return outcome; // still the latest step, for another try
    closeStep(history, step, folder, outcome);
    return outcome;
}

void UndoHistory::RemoveExpired(std::chrono::system_clock::time_point now)
{
    const History history = OpenHistory(folder);
    if (!history.there)
        return;
    const Held lock = LockHistory(history);
    if (!lock.isOpen())
        return;
    for (const std::string_view prefix : {StepPrefix, UndonePrefix}) {
        for (const std::string &name : StepFolders(history, prefix)) {
            const auto began = beganAt(name);
            const bool expired = began && now - *began > UndoKeptFor;
            Step step;
            if ((!expired && !LeftUnfinished(history, name)) || !OpenStep(history, name, step)
                || StillRecorded(history, step) || (!expired && TidyStep(history, step)))
                continue;
            step.held = Held(); // no one holds what goes
            RemoveStep(history, name);
        }
    }
}
