#pragma once
// The history's folder and its steps as each system reaches them, for what
// both systems' histories share (undo_step.cpp, undo_latest.cpp): on POSIX
// through descriptors of folders that must be the user's own and private
// (undo_history.cpp), on Windows through paths and handles
// (undo_history_windows.cpp). A failed call leaves its error in errno.

#ifdef _WIN32
#include "replace/windows/windows_file.h"
#else
#include "replace/descriptor.h"
#endif

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A step being recorded, held from its first file on.
struct StepFiles {
#ifdef _WIN32
    std::filesystem::path folder;
    WindowsFile lock; // the step's lock file, locked for as long as it is recorded
#else
    Descriptor history;
    Descriptor step; // locked (flock) for as long as it is recorded
    // The last original kept: by a link to the file itself, and its hash.
    bool linked = false;
    std::uint64_t hash = 0;
#endif
    std::string name;
    std::uint64_t originals = 0;
};

namespace history_disk {

#ifdef _WIN32
using Held = WindowsFile;
#else
using Held = Descriptor;
#endif

// One line, whole, at the end of the step's list; flushed where asked.
bool AppendStepLine(StepFiles &step, const std::string &line, bool flush);
// An original that no line needs: its file's conversion gave up.
void DropOriginal(StepFiles &step, std::uint64_t number);
// The step's folder and all in it, where it was made; its recording ends.
void DiscardStep(StepFiles &step);
// Its recording ends with what it recorded.
void EndRecording(StepFiles &step);

// The history as it is, never made here.
struct History {
    std::filesystem::path path;
#ifndef _WIN32
    Descriptor folder;
#endif
    bool there = false;
    std::u16string refused; // why a history that is there is not used
};
History OpenHistory(const std::filesystem::path &path);
// Held while steps are made, undone or removed; not open when it cannot be.
Held LockHistory(const History &history);
// The names of the steps' folders that start so, sorted.
std::vector<std::string> StepFolders(const History &history, std::string_view prefix);

struct Step {
    std::string name;
    // POSIX: its folder; Windows: its lock file. Locked by StillRecorded
    // once its recorder is gone.
    Held held;
};
// False, with errno set, for a step that is not to be used.
bool OpenStep(const History &history, const std::string &name, Step &step);
std::optional<std::string> StepLines(const History &history, const Step &step);
// Whether the step's recorder still holds it; when not, `step` holds it now.
bool StillRecorded(const History &history, Step &step);
bool AppendLine(const History &history, const Step &step, const std::string &line, bool flush);
// A kept original, open to read; throws FileError::open naming it.
Held OpenOriginal(const History &history, const Step &step, std::uint64_t number);
// A descriptor of the open file that sys::pread reads, or -1.
int DescriptorOf(Held &file);
void RemoveOriginal(const History &history, const Step &step, std::uint64_t number);
// Lets go of the step and renames its folder, durably; false when it cannot.
bool RenameStep(const History &history, Step &step, const std::string &to);
// A step's folder and all in it; no one may hold it.
void RemoveStep(const History &history, const std::string &name);
// Whether an error says that no file is there.
bool Missing(int error);
// Whether the step was left by a recorder that died (POSIX only knows).
bool LeftUnfinished(const History &history, const std::string &name);
// Tidies such a step, held by the caller; false when nothing is left to undo.
bool TidyStep(const History &history, Step &step);

} // namespace history_disk
