#pragma once
// A step being recorded, as each system's history holds it, and what the
// UndoStep code both share (undo_step.cpp) asks of it; each system's history
// file has the rest.

#ifdef _WIN32
#include "replace/windows/windows_file.h"
#else
#include "replace/descriptor.h"
#endif

#include <cstdint>
#include <filesystem>
#include <string>

struct StepFiles {
#ifdef _WIN32
    std::filesystem::path folder;
    WindowsFile lock; // the step's lock file, locked for as long as it is recorded
#else
    Descriptor history;
    Descriptor step; // locked (flock) for as long as it is recorded
#endif
    std::string name;
    std::uint64_t originals = 0;
};

namespace history_text {

// One line, whole, at the end of the step's list; flushed where asked.
bool AppendStepLine(StepFiles &step, const std::string &line, bool flush);
// An original that no line needs: its file's conversion gave up.
void RemoveOriginal(StepFiles &step, std::uint64_t number);
// The step's folder and all in it, where it was made; its recording ends.
void DiscardStep(StepFiles &step);

} // namespace history_text
