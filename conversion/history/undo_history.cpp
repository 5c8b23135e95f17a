// The undo history on disk: a folder per step, named by the time it began so
// that names sort as steps do, holding the originals ("1", "2", ...) and a
// list of lines ("entries") that only ever grows: the program that made the
// step, then a line per file written and flushed with its original before
// the file is replaced, the identity the conversion left, and "undone" once
// an undo put it back. Everything goes through descriptors of a folder that
// is the user's own and private, and through the seam, like the conversion.
#include "undo_history.h"

#include "history/entry_text.h"
#include "history/step_files.h"
#include "history/step_record.h"

#include "native_names.h"
#include "replace/content_hash.h"
#include "replace/file_io.h"
#include "replace/put_back.h"
#include "replace/state_folder_access.h"
#include "state_folder.h"
#include "system/system_calls.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;
using namespace history_text;

namespace {

constexpr char LockName[] = "lock";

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

} // namespace

fs::path UndoHistoryFolder()
{
    return StateFolderPath() / "history";
}

bool history_text::AppendStepLine(StepFiles &step, const std::string &line, bool flush)
{
    return appendLine(step.step.get(), line, flush);
}

void history_text::RemoveOriginal(StepFiles &step, std::uint64_t number)
{
    sys::unlinkat(step.step.get(), std::to_string(number).c_str(), 0);
}

void history_text::DiscardStep(StepFiles &step)
{
    if (step.step.isOpen())
        removeStep(step.history.get(), step.name);
}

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
            || !appendLine(step.step.get(),
                           "program " + hex(program.empty() ? "-" : program) + '\n', true)
            || !SyncFolder(step.step.get()) || !SyncFolder(step.history.get())) {
            const int error = errno;
            removeStep(step.history.get(), step.name);
            step.step = Descriptor();
            throw FileError::create(stepPath, error);
        }
    }
    const std::string name = std::to_string(++step.originals);
    const fs::path shown = stepPath / name;
    const Descriptor copy(sys::openat(step.step.get(), name.c_str(),
                                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy.isOpen())
        throw FileError::create(shown, errno);
    std::uint64_t hash = 0;
    const auto fail = [&](const FileError &error) {
        sys::unlinkat(step.step.get(), name.c_str(), 0);
        throw error;
    };
    if (!CopyRange(old.fd, 0, copy.get(), 0, old.size)) {
        const int error = errno;
        struct stat now {};
        // The file ended early: rewritten while it was read.
        if (sys::fstat(old.fd, &now) == 0 && now.st_size < old.size)
            fail(FileError::changed(file));
        fail(FileError::create(shown, error));
    }
    // The original's name durable before the line that names it.
    if (sys::fsync(copy.get()) != 0 || !HashFile(copy.get(), old.size, hash)
        || !SyncFolder(step.step.get()))
        fail(FileError::create(shown, errno));
    std::ostringstream line;
    line << "file " << name << ' ' << old.size << ' ' << hash16(hash) << ' '
         << (old.newSize < 0 ? std::string("-") : std::to_string(old.newSize)) << ' '
         << hash16(old.newHash) << ' ' << hex(NativeFileName(PathText(file))) << '\n';
    if (!appendLine(step.step.get(), line.str(), true))
        fail(FileError::create(stepPath / EntriesName, errno));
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

namespace {

// The latest step with files to put back; steps that have none (all undone,
// or a recording that died before its first file) are skipped.
struct LatestStep {
    std::string name;
    Descriptor folder;
    StepRecord record;
    std::vector<std::size_t> pending; // into record.entries, the last converted first
};

std::optional<LatestStep> latestStep(int history, std::u16string &refused, const fs::path &path)
{
    std::vector<std::string> steps = foldersStartingWith(history, StepPrefix);
    for (auto name = steps.rbegin(); name != steps.rend(); ++name) {
        LatestStep latest{*name, openFolder(history, *name), {}, {}};
        if (!latest.folder.isOpen()) {
            refused = u"The undo step " + PathText(path / *name)
                + u" is not a private folder of this user's, so it is not used.";
            return std::nullopt;
        }
        const std::optional<std::string> text = readEntries(latest.folder.get());
        latest.record = parseEntries(text.value_or(""));
        for (std::size_t i = latest.record.entries.size(); i-- > 0;) {
            if (!latest.record.entries[i].undone)
                latest.pending.push_back(i);
        }
        if (!latest.pending.empty() || stillRecorded(latest.folder.get()))
            return latest;
    }
    return std::nullopt;
}

} // namespace

bool UndoHistory::CanUndo() const
{
    return Latest().has_value() || !openHistory(folder, false).refused.empty();
}

std::optional<UndoHistory::StepInfo> UndoHistory::Latest() const
{
    const OpenedHistory opened = openHistory(folder, false);
    std::u16string refused;
    if (!opened.folder.isOpen())
        return std::nullopt;
    const std::optional<LatestStep> latest = latestStep(opened.folder.get(), refused, folder);
    if (!latest)
        return std::nullopt;
    StepInfo info;
    info.began = beganAt(latest->name).value_or(std::chrono::system_clock::time_point{});
    info.program = latest->record.program == "-" ? "" : latest->record.program;
    for (const std::size_t i : latest->pending)
        info.files.push_back(latest->record.entries[i].file);
    return info;
}

UndoHistory::Outcome
UndoHistory::UndoLatest(const std::function<bool(std::size_t done, std::size_t total)> &progress)
{
    Outcome outcome;
    const OpenedHistory opened = openHistory(folder, false);
    if (!opened.folder.isOpen()) {
        if (opened.refused.empty())
            outcome.nothingToUndo = true;
        else
            outcome.failures.push_back({{}, opened.refused});
        return outcome;
    }
    const int history = opened.folder.get();
    const Descriptor lock = lockHistory(history);
    if (!lock.isOpen()) {
        outcome.failures.push_back({{}, cannotKeep(folder, ErrorText(errno))});
        return outcome;
    }
    std::u16string refused;
    std::optional<LatestStep> latest = latestStep(history, refused, folder);
    if (!refused.empty()) {
        outcome.failures.push_back({{}, refused});
        return outcome;
    }
    if (!latest) {
        outcome.nothingToUndo = true;
        return outcome;
    }
    const fs::path stepPath = folder / latest->name;
    const int step = latest->folder.get();
    if (latest->pending.empty() || stillRecorded(step)) {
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
        const std::string name = std::to_string(entry.original);
        const fs::path shown = stepPath / name;
        try {
            struct stat info {};
            const Descriptor kept = openOwnFile(step, name, info);
            if (!kept.isOpen())
                throw FileError::open(shown, errno);
            PutBackOriginal(entry.file, {kept.get(), entry.oldSize, entry.oldHash, shown},
                            entry.converted);
            // Said before the original goes: a killed undo resumes after it.
            if (!appendLine(step, undoneLine(entry.original), true))
                throw FileError::write(stepPath / EntriesName, errno);
            sys::unlinkat(step, name.c_str(), 0);
            outcome.restored.push_back(entry.file);
        } catch (const FileError &error) {
            const bool removed = error.kind() == FileError::Kind::Open && error.error() == ENOENT
                && error.path() == MessagePath(entry.file); // not the original gone
            // A replacement whose own check failed leaves the converted
            // file, which stays in the step for another try.
            if ((error.kind() == FileError::Kind::Changed
                 && !StillConverted(entry.file, entry.converted))
                || removed) {
                outcome.changed.push_back({entry.file, shown});
                continue;
            }
            outcome.failures.push_back({entry.file, error.message()});
            finished = false;
        } catch (const std::exception &error) {
            outcome.failures.push_back({entry.file, FileNameFromNative(error.what())});
            finished = false;
        }
    }
    if (!finished)
        return outcome; // still the latest step, for another try
    // Undone. The originals of files changed since stay until the step
    // expires; a step with none goes.
    const std::string undone = UndonePrefix + latest->name.substr(sizeof StepPrefix - 1);
    if (sys::renameat(history, latest->name.c_str(), history, undone.c_str()) != 0)
        return outcome;
    SyncFolder(history);
    if (outcome.changed.empty()) {
        removeStep(history, undone);
        return outcome;
    }
    for (Kept &file : outcome.changed)
        file.original = folder / undone / file.original.filename();
    return outcome;
}

void UndoHistory::RemoveExpired(std::chrono::system_clock::time_point now)
{
    const OpenedHistory opened = openHistory(folder, false);
    if (!opened.folder.isOpen())
        return;
    const int history = opened.folder.get();
    const Descriptor lock = lockHistory(history);
    if (!lock.isOpen())
        return;
    for (const std::string_view prefix : {StepPrefix, UndonePrefix}) {
        for (const std::string &name : foldersStartingWith(history, prefix)) {
            const auto began = beganAt(name);
            if (!began || now - *began <= UndoKeptFor)
                continue;
            const Descriptor step = openFolder(history, name);
            if (step.isOpen() && !stillRecorded(step.get()))
                removeStep(history, name);
        }
    }
}
