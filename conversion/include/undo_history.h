#pragma once
// Undo as a history that outlives the program: every batch that changed
// files is one step, with each changed file's original bytes and the state
// the conversion left it in. The window and ptm-convert share it.

#include "file_identity.h"
#include "template_conversion.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// How long the originals of a step are kept.
inline constexpr std::chrono::days UndoKeptFor{30};

// $XDG_STATE_HOME/template-converter/history (~/.local/state/... by default).
std::filesystem::path UndoHistoryFolder();

struct StepFiles; // the step's folder and lock, once its first file is kept

// One batch being recorded. Nothing is written until its first changed file;
// a step that recorded no file leaves nothing behind.
class UndoStep
{
public:
    UndoStep(); // records nothing: the history could not be written
    ~UndoStep();
    UndoStep(UndoStep &&other) noexcept;
    UndoStep &operator=(UndoStep &&other) noexcept;
    UndoStep(const UndoStep &) = delete;
    UndoStep &operator=(const UndoStep &) = delete;

    // Empty when originals can be kept; else why not, naming the folder (no
    // home, read-only, not the user's own or not private, full). Convert
    // then converts without keeping anything: whether to is the caller's
    // choice.
    const std::u16string &Unavailable() const { return unavailable; }
    // Converts one file as ConvertTemplateFile does, keeping its original
    // in this step, flushed, before the file is replaced: a file whose
    // original cannot be kept is not converted (FileError naming the kept
    // original's folder). Throws what ConvertTemplateFile throws.
    ConversionSummary Convert(const std::filesystem::path &file, ConversionOptions options);
    std::size_t size() const { return recorded; }
    // The recording ends: the step may be undone from now on. Also on
    // destruction, or when the program dies.
    void Finish();

private:
    friend class UndoHistory;
    void keep(const std::filesystem::path &file, const OldContent &old);
    void copyInstead(const std::filesystem::path &file, const OldContent &old);

    std::filesystem::path history;
    std::string program;
    std::u16string unavailable;
    std::unique_ptr<StepFiles> files;
    std::size_t recorded = 0;
};

class UndoHistory
{
public:
    explicit UndoHistory(std::filesystem::path folder = UndoHistoryFolder());

    // A new step, the latest from now on; `program` (ptm-convert, or the
    // window's name) is recorded in it. See UndoStep::Unavailable.
    UndoStep BeginStep(std::string program = {});
    // Whether some step is not undone yet.
    bool CanUndo() const;

    // The step that UndoLatest would undo, for an undo that asks first.
    struct StepInfo {
        std::chrono::system_clock::time_point began;
        std::string program;
        std::vector<std::filesystem::path> files; // not undone yet, the last converted first
    };
    std::optional<StepInfo> Latest() const;

    struct Kept {
        std::filesystem::path file;
        std::filesystem::path original; // where its original bytes still wait
    };
    struct Outcome {
        bool nothingToUndo = false;
        std::vector<std::filesystem::path> restored;
        // Changed or removed after the conversion: left as they are, their
        // originals kept until the step expires.
        std::vector<Kept> changed;
        // Files that could not be put back, with why; they stay in the
        // step, which stays the latest, for another try. An empty file: the
        // step or the history as a whole (not private, still being recorded).
        struct Failed {
            std::filesystem::path file;
            std::u16string message;
        };
        std::vector<Failed> failures;
        // Left in the step when the progress callback asked to stop.
        std::size_t notReached = 0;
    };
    // Puts back every file of the latest step not undone yet, the last
    // converted first. `progress`, where given, hears of each file before it
    // is put back: how many are done, of how many; false stops the undo
    // before that file, the rest staying in the step.
    Outcome UndoLatest(const std::function<bool(std::size_t done, std::size_t total)> &progress
                       = {});

    // Removes the steps recorded more than UndoKeptFor before `now`, and
    // tidies those whose recording program died: what they kept for a file
    // that was not replaced after all goes, and a step left with nothing to
    // undo goes too.
    void RemoveExpired(std::chrono::system_clock::time_point now
                       = std::chrono::system_clock::now());

private:
    std::filesystem::path folder;
};
