// A step being recorded, the same on both systems: each file's original is
// kept (UndoStep::keep, each system's) just before the file is replaced,
// and the outcome said in the step's lines.
#include "undo_history.h"

#include "history/history_disk.h"
#include "history/step_record.h"

#include <utility>

namespace fs = std::filesystem;
using namespace history_disk;
using namespace history_text;

UndoStep::UndoStep() = default;

UndoStep::~UndoStep()
{
    Finish();
}

UndoStep::UndoStep(UndoStep &&other) noexcept = default;

UndoStep &UndoStep::operator=(UndoStep &&other) noexcept
{
    if (this != &other) {
        Finish();
        history = std::move(other.history);
        program = std::move(other.program);
        unavailable = std::move(other.unavailable);
        files = std::move(other.files);
        recorded = std::exchange(other.recorded, 0);
    }
    return *this;
}

ConversionSummary UndoStep::Convert(const fs::path &file, ConversionOptions options)
{
    if (options.checkOnly || !files)
        return ConvertTemplateFile(file, options);
    bool kept = false;
    options.beforeReplace = [&](const OldContent &old) {
        if (kept)
            return copyInstead(file, old);
        keep(file, old);
        kept = true;
    };
    ConversionSummary summary;
    try {
        summary = ConvertTemplateFile(file, options);
    } catch (const FileError &error) {
        // Not replaced after all: nothing for an undo to do with it. A
        // failure to write may come after the replacement, so that line
        // stays, and an undo tells from the bytes.
        if (kept && error.kind() != FileError::Kind::Write) {
            if (AppendStepLine(*files, undoneLine(files->originals), false))
                DropOriginal(*files, files->originals);
        } else if (kept) {
            ++recorded;
        }
        throw;
    }
    if (kept) {
        ++recorded;
        // Unflushed: where it is lost, the converted content's hash tells.
        AppendStepLine(*files, resultLine(files->originals, summary.result), false);
    }
    return summary;
}

void UndoStep::Finish()
{
    if (files && recorded == 0)
        DiscardStep(*files);
    else if (files)
        EndRecording(*files);
    files.reset();
}
