// The undo history on Windows, as on POSIX: a folder per step, named by the
// time it began so that names sort as steps do, holding the originals ("1",
// "2", ...) and a list of lines ("entries", see step_record.h) that only
// ever grows, each file's line written and flushed with its original before
// the file is replaced. The history's "lock" file is held while steps are
// made, undone or removed, and a step's own "lock" while it is recorded.
// Everything goes through the Windows seam.
#include "undo_history.h"

#include "history/entry_text.h"
#include "history/history_disk.h"
#include "history/step_record.h"

#include "native_names.h"
#include "replace/put_back.h"
#include "replace/windows/windows_file.h"
#include "state_folder.h"
#include "system/content_hash.h"

#include <io.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;
using namespace history_text;

namespace {

constexpr char LockName[] = "lock";
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::optional<std::string> readEntries(const fs::path &step)
{
    WindowsFile file(SystemPath(step / EntriesName), GENERIC_READ, ShareAll, OPEN_EXISTING);
    if (!file.isOpen())
        return std::nullopt;
    std::string text;
    std::vector<char> piece(1 << 16);
    for (std::int64_t got = 1; got > 0;) {
        got = ReadAt(file.get(), piece.data(), std::int64_t(piece.size()),
                     std::int64_t(text.size()));
        if (got < 0)
            return std::nullopt;
        text.append(piece.data(), std::size_t(got));
    }
    return text;
}

// One line, whole, at the end of the step's list; flushed where asked.
bool appendLine(const fs::path &step, const std::string &line, bool flush)
{
    WindowsFile file(SystemPath(step / EntriesName), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_ALWAYS);
    BY_HANDLE_FILE_INFORMATION info{};
    return file.isOpen() && sys::fileInformation(file.get(), info)
        && WriteAt(file.get(), line, std::int64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow)
        && (!flush || sys::flushFile(file.get())) && file.close();
}

std::vector<std::string> foldersStartingWith(const fs::path &history, std::string_view prefix)
{
    std::vector<WIN32_FIND_DATAW> entries;
    std::vector<std::string> found;
    if (!sys::findFiles(SystemPath(history) + L"\\" + fs::path(prefix).wstring() + L"*", entries))
        return found;
    for (const WIN32_FIND_DATAW &entry : entries) {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            found.push_back(fs::path(entry.cFileName).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A step's folder and all in it; what holds a file open keeps the folder.
void removeStep(const fs::path &history, const std::string &name)
{
    const std::wstring step = SystemPath(history / name);
    std::vector<WIN32_FIND_DATAW> entries;
    if (!sys::findFiles(step + L"\\*", entries))
        return;
    // The list first: a kill part way leaves no line naming a removed original.
    sys::deleteFile(step + L"\\" + fs::path(EntriesName).wstring());
    for (const WIN32_FIND_DATAW &entry : entries) {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            sys::deleteFile(step + L"\\" + entry.cFileName);
    }
    sys::removeFolder(step);
}

// The state folder and the history in it, private to the user: originals of
// templates wait there.
bool makeHistoryFolder(const fs::path &folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return false;
    for (const fs::path &made : {folder.parent_path(), folder})
        fs::permissions(made, fs::perms::owner_all, error);
    return fs::is_directory(folder, error);
}

// A lock file, open to all, so that every program's history can take it.
WindowsFile openLock(const fs::path &folder, DWORD disposition)
{
    return WindowsFile(SystemPath(folder / LockName), GENERIC_READ | GENERIC_WRITE, ShareAll,
                       disposition);
}

// The history's own lock, held while steps are made, undone or removed.
WindowsFile lockHistory(const fs::path &history)
{
    WindowsFile lock = openLock(history, OPEN_ALWAYS);
    if (lock.isOpen() && !sys::lockFile(lock.get(), true))
        return WindowsFile();
    return lock;
}

// Whether a step's recorder still holds it; when not, `held` holds it now.
// A step without a lock lost its recorder before it had one.
bool stillRecorded(const fs::path &step, WindowsFile &held)
{
    held = openLock(step, OPEN_EXISTING);
    return held.isOpen() && !sys::lockFile(held.get()) && GetLastError() == ERROR_LOCK_VIOLATION;
}

} // namespace

fs::path UndoHistoryFolder()
{
    return StateFolderPath() / "history";
}

bool history_disk::AppendStepLine(StepFiles &step, const std::string &line, bool flush)
{
    return appendLine(step.folder, line, flush);
}

void history_disk::DropOriginal(StepFiles &step, std::uint64_t number)
{
    sys::deleteFile(SystemPath(step.folder / std::to_string(number)));
}

void history_disk::DiscardStep(StepFiles &step)
{
    if (step.lock.isOpen()) {
        step.lock.close(); // an open file keeps its folder
        removeStep(step.folder.parent_path(), step.name);
    }
}

void history_disk::EndRecording(StepFiles &) {}

// Originals are copies here: a file written in place after all changes
// nothing of them.
void UndoStep::copyInstead(const fs::path &, const OldContent &) {}

// The original and its line, flushed, before the file is replaced; what
// cannot be kept stops the conversion of the file.
void UndoStep::keep(const fs::path &file, const OldContent &old)
{
    StepFiles &step = *files;
    const fs::path &stepPath = step.folder;
    if (!step.lock.isOpen()) {
        const WindowsFile lock = lockHistory(history);
        if (!lock.isOpen() || !sys::createFolder(SystemPath(stepPath)))
            throw FileError::create(stepPath, int(GetLastError()));
        step.lock = openLock(stepPath, CREATE_NEW);
        if (!step.lock.isOpen() || !sys::lockFile(step.lock.get(), true)
            || !appendLine(stepPath, programLine(program), true)) {
            const int error = int(GetLastError());
            step.lock = WindowsFile();
            removeStep(history, step.name);
            throw FileError::create(stepPath, error);
        }
    }
    const std::uint64_t number = ++step.originals;
    const fs::path shown = stepPath / std::to_string(number);
    WindowsFile copy(SystemPath(shown), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    if (!copy.isOpen())
        throw FileError::create(shown, int(GetLastError()));
    const auto fail = [&](const FileError &error) {
        copy.close();
        sys::deleteFile(SystemPath(shown));
        throw error;
    };
    // The template is locked against writes: it cannot change while copied.
    const auto from = reinterpret_cast<HANDLE>(_get_osfhandle(old.fd));
    if (!CopyStart(from, copy.get(), old.size) || !sys::flushFile(copy.get()))
        fail(FileError::create(shown, int(GetLastError())));
    std::uint64_t hash = 0;
    if (!HashFile(copy.get(), old.size, hash))
        fail(FileError::create(shown, int(GetLastError())));
    if (!appendLine(stepPath, fileLine(number, old.size, hash, old.newSize, old.newHash, file),
                    true))
        fail(FileError::create(stepPath / EntriesName, int(GetLastError())));
}

UndoHistory::UndoHistory(fs::path historyFolder) : folder(std::move(historyFolder)) {}

UndoStep UndoHistory::BeginStep(std::string program)
{
    UndoStep step;
    step.history = folder;
    step.program = std::move(program);
    if (!makeHistoryFolder(folder)) {
        step.unavailable = u"Originals cannot be kept in " + PathText(folder) + u".";
        return step;
    }
    step.files = std::make_unique<StepFiles>();
    step.files->name = newStepName();
    step.files->folder = folder / step.files->name;
    return step;
}

namespace history_disk {

History OpenHistory(const fs::path &path)
{
    History history;
    history.path = path;
    std::error_code error;
    history.there = fs::is_directory(path, error);
    return history;
}

Held LockHistory(const History &history)
{
    return lockHistory(history.path);
}

std::vector<std::string> StepFolders(const History &history, std::string_view prefix)
{
    return foldersStartingWith(history.path, prefix);
}

bool OpenStep(const History &, const std::string &name, Step &step)
{
    step.name = name;
    return true;
}

std::optional<std::string> StepLines(const History &history, const Step &step)
{
    return readEntries(history.path / step.name);
}

bool StillRecorded(const History &history, Step &step)
{
    return stillRecorded(history.path / step.name, step.held);
}

bool AppendLine(const History &history, const Step &step, const std::string &line, bool flush)
{
    return appendLine(history.path / step.name, line, flush);
}

Held OpenOriginal(const History &history, const Step &step, std::uint64_t number)
{
    const fs::path shown = history.path / step.name / std::to_string(number);
    WindowsFile kept(SystemPath(shown), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (!kept.isOpen())
        throw FileError::open(shown, int(GetLastError()));
    if (kept.descriptor() < 0)
        throw FileError::open(shown, ERROR_TOO_MANY_OPEN_FILES);
    return kept;
}

int DescriptorOf(Held &file)
{
    return file.descriptor();
}

void RemoveOriginal(const History &history, const Step &step, std::uint64_t number)
{
    sys::deleteFile(SystemPath(history.path / step.name / std::to_string(number)));
}

bool RenameStep(const History &history, Step &step, const std::string &to)
{
    step.held = WindowsFile(); // an open file inside keeps a folder from a rename
    return sys::moveFile(SystemPath(history.path / step.name), SystemPath(history.path / to),
                         MOVEFILE_WRITE_THROUGH);
}

void RemoveStep(const History &history, const std::string &name)
{
    removeStep(history.path, name);
}

bool Missing(int error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// No original here is a second name of a template, so what a dead
// recorder left waits for its expiry.
bool LeftUnfinished(const History &, const std::string &)
{
    return false;
}

bool TidyStep(const History &, Step &)
{
    return true;
}

} // namespace history_disk
