// The undo history on Windows, kept simpler than the POSIX one: a folder
// per step, named by the time it began so that names sort as steps do,
// holding the originals ("1", "2", ...), flushed, and a list of the files
// they belong to ("entries"), a line for each as it was converted with its
// original's size and hash, flushed, so that a step survives a crash of the
// program that made it and an original is put back only as it was kept.
#include "undo_history.h"

#include "history/entry_text.h"

#include "native_names.h"
#include "replace/content_hash.h"
#include "replace/windows/windows_file.h"
#include "state_folder.h"
#include "template_conversion.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;
using namespace history_text;

namespace {

struct Entry {
    std::string original; // its name in the step's folder
    std::int64_t oldSize = 0;
    std::uint64_t oldHash = 0;
    FileIdentity converted;
    fs::path file;
};

// Writes `text` at the end of the file (made where missing), or as all of
// a new one, and flushes it; false when it cannot.
bool writeFlushed(const fs::path &path, const std::string &text, bool append)
{
    WindowsFile file(SystemPath(path), GENERIC_WRITE, 0, append ? OPEN_ALWAYS : CREATE_ALWAYS);
    LARGE_INTEGER size{};
    return file.isOpen() && GetFileSizeEx(file.get(), &size)
        && WriteAt(file.get(), text, append ? size.QuadPart : 0) && sys::flushFile(file.get())
        && file.close();
}

// The size and hash of a kept original.
bool sizeAndHash(const fs::path &path, std::int64_t &size, std::uint64_t &hash)
{
    WindowsFile file(SystemPath(path), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ContentHash content;
    std::vector<char> piece(1 << 20);
    size = 0;
    for (std::int64_t got = 1; file.isOpen() && got > 0; size += got) {
        got = ReadAt(file.get(), piece.data(), std::int64_t(piece.size()), size);
        if (got < 0)
            return false;
        content.add(std::span<const char>(piece.data(), std::size_t(got)));
    }
    hash = content.value();
    return file.isOpen();
}

// A line of the entries file; the path in hex, so that any name fits in a line.
std::string entryLine(const Entry &entry)
{
    std::ostringstream line;
    const FileIdentity &id = entry.converted;
    line << entry.original << ' ' << entry.oldSize << ' ' << entry.oldHash << ' ' << id.device
         << ' ' << id.inode << ' ' << id.size << ' ' << id.modified << ' ' << id.changed << ' '
         << hex(NativeFileName(PathText(entry.file))) << '\n';
    return line.str();
}

// The entries of a step; a line that cannot be read (a crash while it was
// written) is left out.
std::vector<Entry> readEntries(const fs::path &step)
{
    std::vector<Entry> entries;
    std::ifstream in(step / EntriesName);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Entry entry;
        FileIdentity &id = entry.converted;
        std::string name;
        if (!(fields >> entry.original >> entry.oldSize >> entry.oldHash >> id.device >> id.inode
              >> id.size >> id.modified >> id.changed >> name))
            continue;
        const std::optional<std::string> bytes = unhex(name);
        if (!bytes)
            continue;
        entry.file = PathFromText(FileNameFromNative(*bytes));
        entries.push_back(std::move(entry));
    }
    return entries;
}

void writeEntries(const fs::path &step, const std::vector<Entry> &entries)
{
    const fs::path list = step / EntriesName;
    if (entries.empty()) {
        std::error_code ignored;
        fs::remove(list, ignored);
        return;
    }
    // Rewritten under a new name, then renamed over the list.
    std::string text;
    for (const Entry &entry : entries)
        text += entryLine(entry);
    const fs::path next = step / (std::string(EntriesName) + ".new");
    if (writeFlushed(next, text, false))
        sys::moveFile(SystemPath(next), SystemPath(list),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

std::vector<fs::path> foldersStartingWith(const fs::path &folder, std::string_view prefix)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && it->is_directory(error))
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// When the step was begun, from its name: microseconds since the epoch.
std::optional<std::chrono::system_clock::time_point> beganAt(const fs::path &step)
{
    std::string name = step.filename().string();
    for (const std::string_view prefix : {StepPrefix, UndonePrefix}) {
        if (name.starts_with(prefix))
            name.erase(0, prefix.size());
    }
    std::int64_t micros = 0;
    std::istringstream digits(name.substr(0, name.find('-')));
    if (!(digits >> micros))
        return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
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

} // namespace

fs::path UndoHistoryFolder()
{
    return StateFolderPath() / "history";
}

struct StepFiles {
    fs::path folder;
    int originals = 0;
};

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

void UndoStep::keep(const fs::path &, const OldContent &) {}

ConversionSummary UndoStep::Convert(const fs::path &file, ConversionOptions options)
{
    fs::path original;
    if (!options.checkOnly && files) {
        std::error_code error;
        if (files->originals == 0 && !fs::create_directory(files->folder, error))
            throw FileError::create(files->folder, error.value());
        original = files->folder / std::to_string(++files->originals);
        options.keepOldContentAs = original;
    }
    ConversionSummary summary = ConvertTemplateFile(file, options);
    if (summary.changed && !original.empty()) {
        Entry entry{original.filename().string(), 0, 0, summary.result, file};
        if (sizeAndHash(original, entry.oldSize, entry.oldHash)
            && writeFlushed(files->folder / EntriesName, entryLine(entry), true))
            ++recorded;
    }
    return summary;
}

void UndoStep::Finish()
{
    if (!files || files->originals == 0) {
        files.reset();
        return;
    }
    const fs::path &folder = files->folder;
    const int originals = files->originals;
    std::error_code error;
    if (recorded == 0) {
        fs::remove_all(folder, error);
    } else {
        std::vector<bool> listed(std::size_t(originals) + 1, false);
        for (const Entry &entry : readEntries(folder)) {
            const int number = std::atoi(entry.original.c_str());
            if (number > 0 && number <= originals)
                listed[std::size_t(number)] = true;
        }
        for (int number = 1; number <= originals; ++number) {
            if (!listed[std::size_t(number)])
                fs::remove(folder / std::to_string(number), error);
        }
    }
    files.reset();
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
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Zero-padded, so that names sort as times do; a random tail tells apart
    // two programs that begin a step in the same microsecond.
    std::string time = std::to_string(micros);
    time.insert(0, 20 - std::min<std::size_t>(time.size(), 20), '0');
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path path
            = folder / (StepPrefix + time + '-' + std::to_string(random() % 1000000));
        std::error_code error;
        if (!fs::exists(path, error) && !error) {
            step.files = std::make_unique<StepFiles>(StepFiles{path});
            return step;
        }
    }
    step.unavailable = u"Originals cannot be kept in " + PathText(folder) + u".";
    return step;
}

std::optional<UndoHistory::StepInfo> UndoHistory::Latest() const
{
    const std::vector<fs::path> steps = foldersStartingWith(folder, StepPrefix);
    if (steps.empty())
        return std::nullopt;
    StepInfo info;
    info.began = beganAt(steps.back()).value_or(std::chrono::system_clock::time_point{});
    for (const Entry &entry : readEntries(steps.back()))
        info.files.insert(info.files.begin(), entry.file);
    return info;
}

bool UndoHistory::CanUndo() const
{
    return !foldersStartingWith(folder, StepPrefix).empty();
}

UndoHistory::Outcome
UndoHistory::UndoLatest(const std::function<bool(std::size_t done, std::size_t total)> &progress)
{
    Outcome outcome;
    const std::vector<fs::path> steps = foldersStartingWith(folder, StepPrefix);
    if (steps.empty()) {
        outcome.nothingToUndo = true;
        return outcome;
    }
    const fs::path &step = steps.back();
    std::vector<Entry> entries = readEntries(step);
    std::vector<Entry> failed, kept;
    std::error_code ignored;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (progress && !progress(std::size_t(entry - entries.rbegin()), entries.size())) {
            outcome.notReached = std::size_t(entries.rend() - entry);
            failed.insert(failed.begin(), entries.begin(), entry.base());
            break;
        }
        const fs::path original = step / entry->original;
        try {
            std::int64_t size = 0;
            std::uint64_t hash = 0;
            if (!sizeAndHash(original, size, hash))
                throw FileError::open(original, int(GetLastError()));
            if (size != entry->oldSize || hash != entry->oldHash)
                throw FileError::open(original,
                                      u"It is not the original that was kept (its size "
                                      u"or content differs), so it is not put back.");
            RestoreTemplateFile(entry->file, original, entry->converted);
            outcome.restored.push_back(entry->file);
            fs::remove(original, ignored);
            continue;
        } catch (const FileError &error) {
            const bool removed = error.kind() == FileError::Kind::Open && error.error() == ENOENT
                && error.path() == MessagePath(entry->file); // not the original gone
            if (error.kind() == FileError::Kind::Changed || removed) {
                outcome.changed.push_back({entry->file, original});
                kept.insert(kept.begin(), std::move(*entry));
                continue;
            }
            outcome.failures.push_back({entry->file, error.message()});
        } catch (const std::exception &error) {
            outcome.failures.push_back({entry->file, FileNameFromNative(error.what())});
        }
        failed.insert(failed.begin(), std::move(*entry));
    }
    if (!failed.empty()) {
        writeEntries(step, failed); // still the latest step, for another try
        return outcome;
    }
    if (kept.empty()) {
        fs::remove_all(step, ignored);
        return outcome;
    }
    // Undone, but the originals of the files changed since stay until the
    // step expires. Should the rename fail, the step stays with those files
    // alone, which the next undo leaves as they are again.
    writeEntries(step, kept);
    const fs::path undone
        = folder / (UndonePrefix + step.filename().string().substr(sizeof StepPrefix - 1));
    std::error_code error;
    fs::rename(step, undone, error);
    if (!error) {
        for (Kept &file : outcome.changed)
            file.original = undone / file.original.filename();
    }
    return outcome;
}

void UndoHistory::RemoveExpired(std::chrono::system_clock::time_point now)
{
    for (const std::string_view prefix : {StepPrefix, UndonePrefix}) {
        for (const fs::path &step : foldersStartingWith(folder, prefix)) {
            const auto began = beganAt(step);
            std::error_code ignored;
            if (began && now - *began > UndoKeptFor)
                fs::remove_all(step, ignored);
        }
    }
}
