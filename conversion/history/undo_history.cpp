// The undo history on disk: a folder per step, named by the time it began so
// that names sort as steps do, holding the originals ("1", "2", ...) and a
// list of lines ("entries") that only ever grows: the program that made the
// step, then a line per file written and flushed with its original before
// the file is replaced, the identity the conversion left, and "undone" once
// an undo put it back. Everything goes through descriptors of a folder that
// is the user's own and private, and through the seam, like the conversion.
#include "undo_history.h"

#include "history/entry_text.h"
#include "history/history_disk.h"
#include "history/step_record.h"

#include "native_names.h"
#include "replace/file_io.h"
#include "replace/put_back.h"
#include "replace/state_folder_access.h"
#include "state_folder.h"
#include "system/content_hash.h"
#include "system/system_calls.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;
using namespace history_text;

namespace {

constexpr char LockName[] = "lock";
// In a step while it is recorded: one that still holds it when no program
// does was left by a recorder that died, and is tidied.
constexpr char RecordingName[] = "recording";

std::u16string cannotKeep(const fs::path &folder, std::u16string_view why)
{
    return u"Originals cannot be kept in " + PathText(folder) + u": " + std::u16string(why);
}

// Whether a folder or file of the history is this user's own and, for a
// folder, private: what another user made or opened is never read.
bool ownedAndPrivate(const struct stat &info)
{
    return info.st_uid == sys::geteuid() && (info.st_mode & 077) == 0;
}

// A subfolder of an open folder, never through a link, only when it is the
// user's own and private; not open, with errno set, otherwise.
Descriptor openFolder(int parent, const std::string &name)
{
    Descriptor folder(
        sys::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!folder.isOpen())
        return folder;
    if (sys::fstat(folder.get(), &info) != 0)
        return Descriptor();
    if (!ownedAndPrivate(info)) {
        errno = EACCES;
        return Descriptor();
    }
    return folder;
}

// A file of a step: a regular file of the user's, never a link.
Descriptor openOwnFile(int folder, const std::string &name, struct stat &info)
{
    Descriptor file(
        sys::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen())
        return file;
    if (sys::fstat(file.get(), &info) != 0)
        return Descriptor();
    if (!S_ISREG(info.st_mode) || info.st_uid != sys::geteuid()) {
        errno = EACCES;
        return Descriptor();
    }
    return file;
}

std::optional<std::string> readEntries(int step)
{
    struct stat info {};
    const Descriptor file = openOwnFile(step, EntriesName, info);
    if (!file.isOpen())
        return std::nullopt;
    std::string text(std::size_t(info.st_size), '\0');
    const std::int64_t got = ReadAt(file.get(), text.data(), info.st_size, 0);
    if (got < 0)
        return std::nullopt;
    text.resize(std::size_t(got));
    return text;
}

// One line, whole, at the end of the step's list; flushed where asked.
bool appendLine(int step, const std::string &line, bool flush)
{
    const Descriptor file(sys::openat(
        step, EntriesName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.isOpen())
        return false;
    const ssize_t written = sys::pwrite(file.get(), line.data(), line.size(), 0);
    if (written != ssize_t(line.size())) {
        if (written >= 0)
            errno = ENOSPC;
        return false;
    }
    return !flush || sys::fsync(file.get()) == 0;
}

std::vector<std::string> foldersStartingWith(int history, std::string_view prefix)
{
    std::vector<sys::FolderEntry> entries;
    std::vector<std::string> found;
    if (sys::listFolder(history, entries) != 0)
        return found;
    for (const sys::FolderEntry &entry : entries) {
        if (entry.name.starts_with(prefix))
            found.push_back(entry.name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A step's folder and all in it: its plain files, never what a link points to.
void removeStep(int history, const std::string &name)
{
    {
        const Descriptor step(
            sys::openat(history, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        std::vector<sys::FolderEntry> entries;
        if (!step.isOpen() || sys::listFolder(step.get(), entries) != 0)
            return;
        // The list first: a kill part way leaves no line naming a removed original.
        sys::unlinkat(step.get(), EntriesName, 0);
        for (const sys::FolderEntry &entry : entries)
            sys::unlinkat(step.get(), entry.name.c_str(), 0);
    }
    sys::unlinkat(history, name.c_str(), AT_REMOVEDIR);
}

// The history, opened as the state folder is: through descriptors, no link
// on the way, the user's own and private; made with `make`.
struct OpenedHistory {
    Descriptor folder;
    std::u16string refused; // why a history that is there is not used
};

OpenedHistory openHistory(const fs::path &path, bool make)
{
    OpenedHistory opened;
    const fs::path parentPath = path.parent_path();
    Descriptor parent = path == UndoHistoryFolder()
        ? OpenStateFolder(make)
        : Descriptor(sys::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.isOpen()) {
        if (make || errno != ENOENT)
            opened.refused = cannotKeep(path, ErrorText(errno));
        return opened;
    }
    const std::string name = path.filename().string();
    if (make && sys::mkdirat(parent.get(), name.c_str(), 0700) == 0)
        SyncFolder(parent.get());
    opened.folder = openFolder(parent.get(), name);
    if (!opened.folder.isOpen()) {
        if (errno == EACCES || errno == ENOTDIR || errno == ELOOP)
            opened.refused = u"The undo history " + PathText(path)
                + u" is not a private folder of this user's, so it is not used.";
        else if (make || errno != ENOENT)
            opened.refused = cannotKeep(path, ErrorText(errno));
        return opened;
    }
    if (make && sys::faccessat(opened.folder.get(), ".", W_OK, AT_EACCESS) != 0) {
        opened.refused = cannotKeep(path, ErrorText(errno));
        opened.folder = Descriptor();
    }
    return opened;
}

// The history's own lock, held while steps are made, undone or removed.
Descriptor lockHistory(int history)
{
    Descriptor lock(
        sys::openat(history, LockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.isOpen() && sys::flock(lock.get(), LOCK_EX) != 0)
        return Descriptor();
    return lock;
}

// Whether a step's recorder still holds it; when not, the caller holds it now.
bool stillRecorded(int step)
{
    return sys::flock(step, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// A step whose recorder died between keeping an original and replacing the
// file, or before the original's line: the original left behind no line
// names, or a file that still is its kept original, would hold a second
// name of the template until the step expires (and make its conversions
// write in place). Those go; false when nothing is left to undo.
bool tidyDeadStep(int step)
{
    StepRecord record = parseEntries(readEntries(step).value_or(""));
    std::vector<sys::FolderEntry> names;
    if (sys::listFolder(step, names) != 0)
        return true;
    std::set<std::string> named{EntriesName, RecordingName};
    for (const Entry &entry : record.entries)
        named.insert(std::to_string(entry.original));
    for (const sys::FolderEntry &entry : names) {
        if (!named.contains(entry.name))
            sys::unlinkat(step, entry.name.c_str(), 0);
    }
    bool pending = false;
    for (const Entry &entry : record.entries) {
        if (entry.undone)
            continue;
        const std::string name = std::to_string(entry.original);
        struct stat kept {};
        struct stat file {};
        if (sys::fstatat(step, name.c_str(), &kept, AT_SYMLINK_NOFOLLOW) == 0
            && sys::fstatat(AT_FDCWD, entry.file.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0
            && kept.st_dev == file.st_dev && kept.st_ino == file.st_ino
            && appendLine(step, undoneLine(entry.original), false)) {
            sys::unlinkat(step, name.c_str(), 0);
            continue;
        }
        pending = true;
    }
    sys::unlinkat(step, RecordingName, 0);
    return pending;
}

} // namespace

fs::path UndoHistoryFolder()
{
    return StateFolderPath() / "history";
}

bool history_disk::AppendStepLine(StepFiles &step, const std::string &line, bool flush)
{
    return appendLine(step.step.get(), line, flush);
}

void history_disk::DropOriginal(StepFiles &step, std::uint64_t number)
{
    sys::unlinkat(step.step.get(), std::to_string(number).c_str(), 0);
}

void history_disk::DiscardStep(StepFiles &step)
{
    if (step.step.isOpen())
        removeStep(step.history.get(), step.name);
}

void history_disk::EndRecording(StepFiles &step)
{
    if (step.step.isOpen())
        sys::unlinkat(step.step.get(), RecordingName, 0);
}

namespace {

// What a failed read of the old file means: it ended early when another
// program rewrote it meanwhile, a change of the file's; else `failed`.
[[noreturn]] void readFailed(int from, std::int64_t size, const fs::path &file,
                             const FileError &failed)
{
    struct stat now {};
    if (sys::fstat(from, &now) == 0 && now.st_size < size)
        throw FileError::changed(file);
    throw failed;
}

// The original as a new file of the step, copied from `from` and flushed;
// its hash. Throws FileError, naming `file` when that changed meanwhile.
std::uint64_t copyOriginal(int from, std::int64_t size, int step, const std::string &name,
                           const fs::path &file, const fs::path &shown)
{
    const Descriptor copy(
        sys::openat(step, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy.isOpen())
        throw FileError::create(shown, errno);
    std::uint64_t hash = 0;
    if (!CopyRange(from, 0, copy.get(), 0, size)) {
        const FileError failed = FileError::create(shown, errno);
        sys::unlinkat(step, name.c_str(), 0);
        readFailed(from, size, file, failed);
    }
    if (sys::fsync(copy.get()) != 0 || !HashFile(copy.get(), size, hash)) {
        const int error = errno;
        sys::unlinkat(step, name.c_str(), 0);
        throw FileError::create(shown, error);
    }
    return hash;
}

// The old file itself as the original, by a second name in the step: no
// byte copied. Only for a file of the user's own (what a step holds must
// be), and only when the name made is `old.fd`'s file; false, with nothing
// left behind, where it cannot be (another file system, another owner).
bool linkOriginal(const OldContent &old, int step, const std::string &name)
{
    struct stat file {};
    struct stat linked {};
    if (old.folder < 0 || sys::fstat(old.fd, &file) != 0 || file.st_uid != sys::geteuid()
        || sys::linkat(old.folder, old.name.c_str(), step, name.c_str(), 0) != 0)
        return false;
    if (sys::fstatat(step, name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0
        && linked.st_dev == file.st_dev && linked.st_ino == file.st_ino
        && sys::fdatasync(old.fd) == 0) // the old bytes may never have been flushed
        return true;
    sys::unlinkat(step, name.c_str(), 0);
    return false;
}

} // namespace

// The original and its line, flushed with the step's folder, before the
// file is replaced; what cannot be kept stops the conversion of the file.
void UndoStep::keep(const fs::path &file, const OldContent &old)
{
    StepFiles &step = *files;
    const fs::path stepPath = history / step.name;
    if (!step.step.isOpen()) {
        const Descriptor lock = lockHistory(step.history.get());
        if (!lock.isOpen() || sys::mkdirat(step.history.get(), step.name.c_str(), 0700) != 0)
            throw FileError::create(stepPath, errno);
        step.step = openFolder(step.history.get(), step.name);
        if (!step.step.isOpen() || sys::flock(step.step.get(), LOCK_EX) != 0
            || !Descriptor(sys::openat(step.step.get(), RecordingName,
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600))
                    .isOpen()
            || !appendLine(step.step.get(), programLine(program), true)
            || !SyncFolder(step.step.get()) || !SyncFolder(step.history.get())) {
            const int error = errno;
            removeStep(step.history.get(), step.name);
            step.step = Descriptor();
            throw FileError::create(stepPath, error);
        }
    }
    const std::string name = std::to_string(++step.originals);
    const fs::path shown = stepPath / name;
    std::uint64_t hash = 0;
    step.linked = linkOriginal(old, step.step.get(), name);
    if (step.linked && old.hash)
        hash = *old.hash;
    else if (step.linked && !HashFile(old.fd, old.size, hash)) {
        const FileError failed = FileError::open(file, errno);
        sys::unlinkat(step.step.get(), name.c_str(), 0);
        readFailed(old.fd, old.size, file, failed);
    }
    if (!step.linked)
        hash = copyOriginal(old.fd, old.size, step.step.get(), name, file, shown);
    step.hash = hash;
    // The original's name durable before the line that names it.
    if (!SyncFolder(step.step.get())
        || !appendLine(step.step.get(),
                       fileLine(step.originals, old.size, hash, old.newSize, old.newHash, file),
                       true)) {
        const int error = errno;
        sys::unlinkat(step.step.get(), name.c_str(), 0);
        throw FileError::create(stepPath / EntriesName, error);
    }
}

// The file is to be written in place after all: an original kept by a link
// would see the new bytes, so a copy takes the link's place, under the name
// the line gives it.
void UndoStep::copyInstead(const fs::path &file, const OldContent &old)
{
    StepFiles &step = *files;
    if (!step.linked)
        return;
    const std::string name = std::to_string(step.originals);
    const std::string copy = name + ".copy";
    const fs::path shown = history / step.name / name;
    if (copyOriginal(old.fd, old.size, step.step.get(), copy, file, shown) != step.hash) {
        sys::unlinkat(step.step.get(), copy.c_str(), 0);
        throw FileError::changed(file);
    }
    if (sys::renameat(step.step.get(), copy.c_str(), step.step.get(), name.c_str()) != 0
        || !SyncFolder(step.step.get())) {
        const int error = errno;
        sys::unlinkat(step.step.get(), copy.c_str(), 0);
        throw FileError::create(shown, error);
    }
    step.linked = false;
}

UndoHistory::UndoHistory(fs::path historyFolder) : folder(std::move(historyFolder)) {}

UndoStep UndoHistory::BeginStep(std::string program)
{
    UndoStep step;
    step.history = folder;
    step.program = std::move(program);
    OpenedHistory opened = openHistory(folder, true);
    if (!opened.folder.isOpen()) {
        step.unavailable = std::move(opened.refused);
        return step;
    }
    step.files = std::make_unique<StepFiles>();
    step.files->history = std::move(opened.folder);
    step.files->name = newStepName();
    return step;
}

namespace history_disk {

History OpenHistory(const fs::path &path)
{
    OpenedHistory opened = openHistory(path, false);
    History history;
    history.path = path;
    history.there = opened.folder.isOpen();
    history.folder = std::move(opened.folder);
    history.refused = std::move(opened.refused);
    return history;
}

Held LockHistory(const History &history)
{
    return lockHistory(history.folder.get());
}

std::vector<std::string> StepFolders(const History &history, std::string_view prefix)
{
    return foldersStartingWith(history.folder.get(), prefix);
}

bool OpenStep(const History &history, const std::string &name, Step &step)
{
    step.name = name;
    step.held = openFolder(history.folder.get(), name);
    return step.held.isOpen();
}

std::optional<std::string> StepLines(const History &, const Step &step)
{
    return readEntries(step.held.get());
}

bool StillRecorded(const History &, Step &step)
{
    return stillRecorded(step.held.get());
}

bool AppendLine(const History &, const Step &step, const std::string &line, bool flush)
{
    return appendLine(step.held.get(), line, flush);
}

Held OpenOriginal(const History &history, const Step &step, std::uint64_t number)
{
    const std::string name = std::to_string(number);
    struct stat info {};
    Descriptor kept = openOwnFile(step.held.get(), name, info);
    if (!kept.isOpen())
        throw FileError::open(history.path / step.name / name, errno);
    return kept;
}

int DescriptorOf(Held &file)
{
    return file.get();
}

void RemoveOriginal(const History &, const Step &step, std::uint64_t number)
{
    sys::unlinkat(step.held.get(), std::to_string(number).c_str(), 0);
}

bool RenameStep(const History &history, Step &step, const std::string &to)
{
    const int folder = history.folder.get();
    if (sys::renameat(folder, step.name.c_str(), folder, to.c_str()) != 0)
        return false;
    SyncFolder(folder);
    return true;
}

void RemoveStep(const History &history, const std::string &name)
{
    removeStep(history.folder.get(), name);
}

bool Missing(int error)
{
    return error == ENOENT;
}

bool LeftUnfinished(const History &history, const std::string &name)
{
    struct stat marker {};
    return sys::fstatat(history.folder.get(), (name + '/' + RecordingName).c_str(), &marker,
                        AT_SYMLINK_NOFOLLOW)
        == 0;
}

bool TidyStep(const History &, Step &step)
{
    return tidyDeadStep(step.held.get());
}

} // namespace history_disk
