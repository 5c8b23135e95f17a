#pragma once
// Undo as a history that outlives the program: every batch that changed
// files is one step, with each changed file's original bytes and the state
// the conversion left it in. The window and ptm-convert share it.

#include "file_identity.h"
#include "template_conversion.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// How long the originals of a step are kept.
inline constexpr std::chrono::days UndoKeptFor{30};

// $XDG_STATE_HOME/template-converter/history (~/.local/state/... by default).
std::filesystem::path UndoHistoryFolder();

// One batch being recorded. Nothing is written until its first changed file;
// a step that recorded no file leaves nothing behind.
class UndoStep
{
public:
    UndoStep() = default; // records nothing: the history could not be written
    explicit UndoStep(std::filesystem::path folder);
    ~UndoStep();
    UndoStep(UndoStep &&other) noexcept;
    UndoStep &operator=(UndoStep &&other) noexcept;
    UndoStep(const UndoStep &) = delete;
    UndoStep &operator=(const UndoStep &) = delete;

    // Where the next file's original bytes are to be kept (a new file), or
    // an empty path when the history cannot be written: the conversion then
    // goes on without an undo.
    std::filesystem::path NewOriginalPath();
    // The conversion changed `file`, kept its original at `original` (the
    // path NewOriginalPath gave) and left the file as `converted` says.
    void Record(const std::filesystem::path &file, const std::filesystem::path &original,
                const FileIdentity &converted);
    // Converts one file as ConvertTemplateFile does, keeping its original in
    // this step when it changes. Throws what ConvertTemplateFile throws.
    ConversionSummary Convert(const std::filesystem::path &file, ConversionOptions options);
    std::size_t size() const { return recorded; }
    // Removes what was made for the originals of files that then were not
    // changed (a failure after the copy, say); an empty step goes entirely.
    void Finish();

private:
    std::filesystem::path folder;
    int originals = 0;
    std::size_t recorded = 0;
};

class UndoHistory
{
public:
    explicit UndoHistory(std::filesystem::path folder = UndoHistoryFolder());

    // A new step, the latest from now on.
    UndoStep BeginStep();
    // Whether some step is not undone yet.
    bool CanUndo() const;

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
        // step, which stays the latest, for another try.
        struct Failed {
            std::filesystem::path file;
            std::u16string message;
        };
        std::vector<Failed> failures;
    };
    // Puts back every file of the latest step not undone yet, the last
    // converted first. `progress`, where given, hears of each file before it
    // is put back: how many are done, of how many.
    Outcome UndoLatest(const std::function<void(std::size_t done, std::size_t total)> &progress
                       = {});

    // Removes the steps recorded more than UndoKeptFor before `now`.
    void RemoveExpired(std::chrono::system_clock::time_point now
                       = std::chrono::system_clock::now());

private:
    std::filesystem::path folder;
};
