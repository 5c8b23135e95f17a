#include "replace/recovery.h"

#include "engine/conversion_engine.h"
#include "file_error.h"
#include "native_names.h"
#include "replace/file_io.h"
#include "replace/old_copy.h"
#include "replace/state_folder_access.h"
#include "system/content_hash.h"
#include "system/system_calls.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t RecordLimit = 1 << 16;

FileError Unusable(const SourceFile &source, const std::string &name)
{
    return FileError::open(source.path(),
                           u"An interrupted conversion left a copy of its old bytes that "
                           u"cannot be used: \""
                               + FileNameFromNative(name) + u"\"");
}

struct Found {
    int folder;
    std::string name;
    WriteRecord record;
    uid_t maker;
};

// What an interrupted in-place write of the file left: its records (beside
// the file and in the state folder's journal) and the copy they name.
struct Leftovers {
    Descriptor state;
    std::vector<Found> records; // the last one decides
    Descriptor namedFolder; // the copy's folder, where the journal names it
    int copyFolder = -1;
    std::filesystem::path copyPath;
    Descriptor copy;
    Recovered said;

    const WriteRecord &facts() const { return records.back().record; }
};

// A record or copy that someone this file may trust made: this user, root,
// or the file's owner, who could write the file anyway; private, with one
// name. What anyone else put there is noted and left alone: it never
// decides what this file becomes, and never keeps its owner from
// converting it. Not open, errno ENOENT, where there is none or it is
// left alone.
Descriptor OpenTrusted(const SourceFile &source, int folder, const std::string &name,
                       Leftovers &found, std::optional<uid_t> maker = {})
{
    errno = ENOENT;
    if (folder < 0)
        return Descriptor();
    Descriptor fd(
        sys::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    const bool stated = fd.isOpen()
        ? sys::fstat(fd.get(), &info) == 0
        : sys::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!stated && errno == ENOENT)
        return Descriptor();
    const uid_t owner = info.st_uid;
    if (stated
        && (!S_ISREG(info.st_mode) || info.st_nlink != 1 || (info.st_mode & 077) != 0
            || (maker ? owner != *maker
                      : owner != sys::geteuid() && owner != 0 && owner != source.info().st_uid))) {
        found.said.ignored.push_back(ShownPath(folder, name));
        errno = ENOENT;
        return Descriptor();
    }
    if (!fd.isOpen() || !stated)
        throw Unusable(source, name); // one of them made it, and this user cannot read it
    return fd;
}

void Look(const SourceFile &source, int folder, const std::string &name, Leftovers &found)
{
    const Descriptor fd = OpenTrusted(source, folder, name, found);
    struct stat info {};
    if (!fd.isOpen() || sys::fstat(fd.get(), &info) != 0)
        return;
    std::string text(RecordLimit, '\0');
    const std::int64_t got = ReadAt(fd.get(), text.data(), RecordLimit, 0);
    text.resize(std::size_t(std::max<std::int64_t>(got, 0)));
    const std::optional<WriteRecord> record = WriteRecord::parse(text);
    if (!record)
        throw Unusable(source, name);
    if (record->file == source.key())
        found.records.push_back({folder, name, *record, info.st_uid});
}

// The records found from this name, and the copy they name, opened.
Leftovers Find(const SourceFile &source)
{
    Leftovers found;
    found.state = OpenStateFolder(false);
    const int state = found.state.isOpen() ? found.state.get() : -1;
    Look(source, source.folderFd(), RecordName(source), found);
    Look(source, state, JournalName(source), found);
    if (found.records.empty())
        return found;
    // The journal names the copy's folder; the record beside a copy, its own.
    const Found &last = found.records.back();
    found.copyFolder = last.folder;
    if (!last.record.copyFolder.empty()) {
        found.namedFolder = Descriptor(
            sys::open(last.record.copyFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        found.copyFolder = found.namedFolder.isOpen() ? found.namedFolder.get() : -1;
    }
    found.copyPath = last.record.copyFolder.empty()
        ? ShownPath(found.copyFolder, last.record.copyName)
        : MessagePath(last.record.copyFolder / last.record.copyName);
    found.copy = OpenTrusted(source, found.copyFolder, last.record.copyName, found, last.maker);
    return found;
}

// Whether the file could be what the recorded write left: every byte the
// old or the new one at its place (zeros past the old end, where space was
// reserved), at the old size or the new one; the new content made again
// from the copy, as the record says.
class Mixture : public OutputSink
{
public:
    Mixture(int torn, std::int64_t tornSize, int oldBytes, std::int64_t oldBytesSize)
        : file(torn), fileSize(tornSize), copy(oldBytes), oldSize(oldBytesSize)
    {}

    void write(std::span<const char> bytes) override
    {
        made.add(bytes);
        const std::int64_t count
            = std::clamp<std::int64_t>(fileSize - at, 0, std::int64_t(bytes.size()));
        if (possible && count > 0)
            possible = each(at, count, [&](std::int64_t i, char is, char was) {
                return is == was || is == bytes[std::size_t(i - at)];
            });
        at += std::int64_t(bytes.size());
    }

    // After the stream: past the new end, the old bytes only.
    bool possibleAfterAll()
    {
        if (possible && fileSize > at)
            possible = each(at, fileSize - at,
                            [](std::int64_t, char is, char was) { return is == was; });
        return possible;
    }
    std::uint64_t newHash() const { return made.value(); }

private:
    template <typename Test> bool each(std::int64_t from, std::int64_t count, Test test)
    {
        now.resize(std::size_t(count));
        old.assign(std::size_t(count), '\0');
        const std::int64_t fromCopy = std::clamp<std::int64_t>(oldSize - from, 0, count);
        if (ReadAt(file, now.data(), count, from) != count
            || (fromCopy > 0 && ReadAt(copy, old.data(), fromCopy, from) != fromCopy))
            return false;
        for (std::int64_t i = 0; i < count; ++i)
            if (!test(from + i, now[std::size_t(i)], old[std::size_t(i)]))
                return false;
        return true;
    }

    int file;
    std::int64_t fileSize;
    int copy;
    std::int64_t oldSize;
    std::int64_t at = 0;
    bool possible = true;
    ContentHash made;
    std::vector<char> now, old; // the file's bytes and the old ones, a piece at a time
};

bool CouldBeTorn(SourceFile &source, const WriteRecord &facts, int copy)
{
    if (source.size() != facts.oldSize && source.size() != facts.newSize)
        return false;
    Mixture mixture(source.fd(), source.size(), copy, facts.oldSize);
    if (!facts.original.empty()) {
        // An undo's: the new content is a kept original's bytes, which must
        // hash as recorded.
        const Descriptor original(
            sys::open(facts.original.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info {};
        if (!original.isOpen() || sys::fstat(original.get(), &info) != 0 || !S_ISREG(info.st_mode)
            || info.st_size != facts.newSize)
            return false;
        std::vector<char> piece(std::size_t(std::clamp<std::int64_t>(facts.newSize, 1, 1 << 20)));
        for (std::int64_t at = 0; at < facts.newSize;) {
            const std::int64_t got
                = ReadAt(original.get(), piece.data(),
                         std::min(facts.newSize - at, std::int64_t(piece.size())), at);
            if (got <= 0)
                return false;
            mixture.write(std::span<const char>(piece.data(), std::size_t(got)));
            at += got;
        }
        return mixture.newHash() == facts.newHash && mixture.possibleAfterAll();
    }
    try {
        ConvertTemplateStream(copy, facts.oldSize, source.path(), facts.people, mixture);
    } catch (const FileError &error) {
        // Old bytes that no conversion would take were never written over.
        if (error.kind() == FileError::Kind::InvalidText
            || error.kind() == FileError::Kind::NotText)
            return false;
        throw;
    }
    return mixture.newHash() == facts.newHash && mixture.possibleAfterAll();
}

bool HashIs(const SourceFile &source, std::int64_t size, std::uint64_t expected)
{
    std::uint64_t hash = 0;
    if (source.size() != size)
        return false;
    if (!HashFile(source.fd(), size, hash))
        throw FileError::open(source.path(), errno);
    return hash == expected;
}

enum class State {
    None, // no record of this file
    Settled, // the write finished, or never began
    Torn, // the old bytes are to go back
};

// What the file is, by its records. Throws FileError::open for a file
// changed since, a copy that cannot be used, or a torn file whose copy
// cannot be reached.
State Classify(SourceFile &source, const Leftovers &found)
{
    if (found.records.empty())
        return State::None;
    const WriteRecord &facts = found.facts();
    if (HashIs(source, facts.newSize, facts.newHash)
        || HashIs(source, facts.oldSize, facts.oldHash))
        return State::Settled;
    // Without a generation or a birth time the inode may be another file's
    // by now: bytes that no write of the recorded one could have left say so.
    const bool weak = source.key().weak();
    if (found.copy.isOpen()) {
        struct stat info {};
        std::uint64_t oldHash = 0;
        if (sys::fstat(found.copy.get(), &info) != 0 || info.st_size != facts.oldSize
            || !HashFile(found.copy.get(), facts.oldSize, oldHash) || oldHash != facts.oldHash)
            throw Unusable(source, facts.copyName);
        if (CouldBeTorn(source, facts, found.copy.get()))
            return State::Torn;
        if (weak)
            return State::None;
        throw FileError::open(source.path(),
                              u"It was changed after a conversion was interrupted; the old bytes "
                              u"that conversion kept are in \""
                                  + PathText(found.copyPath) + u"\"");
    }
    if (weak && source.size() != facts.oldSize && source.size() != facts.newSize)
        return State::None;
    const Found &record = found.records.back();
    throw FileError::open(source.path(),
                          u"An interrupted conversion left it half written, and the copy of its "
                          u"old bytes, \""
                              + PathText(found.copyPath) + u"\", cannot be reached (its record: \""
                              + PathText(ShownPath(record.folder, record.name)) + u"\")");
}

void PutBack(SourceFile &source, const Leftovers &found)
{
    const int out = source.openForWriting();
    if (!CopyRange(found.copy.get(), 0, out, 0, found.facts().oldSize)
        || sys::ftruncate(out, off_t(found.facts().oldSize)) != 0 || sys::fsync(out) != 0)
        throw FileError::write(source.path(), errno);
    source.refresh();
}

// Finished, untouched or put back: the copy goes, then its records. A copy
// that stays is never put back: without a record it is of no use. A copy
// with no record was made by a write killed before its record, and so
// before its first byte: of no use either.
void Clear(const SourceFile &source, Leftovers &found)
{
    const int state = found.state.isOpen() ? found.state.get() : -1;
    const auto remove
        = [&](int folder, const std::string &name, const std::filesystem::path &shown) {
              if (sys::unlinkat(folder, name.c_str(), 0) != 0)
                  found.said.copiesLeft.push_back(shown);
              else
                  SyncFolder(folder);
          };
    if (found.records.empty()) {
        for (const auto &[folder, name] : {std::pair{source.folderFd(), OldCopyName(source, true)},
                                           std::pair{state, OldCopyName(source, false)}}) {
            if (OpenTrusted(source, folder, name, found).isOpen())
                remove(folder, name, ShownPath(folder, name));
        }
        return;
    }
    if (found.copy.isOpen())
        remove(found.copyFolder, found.facts().copyName, found.copyPath);
    // Met through another name: the record beside the copy is the other folder's.
    const std::string beside = RecordName(source);
    if (found.copyFolder >= 0 && found.copyFolder != source.folderFd() && found.copyFolder != state
        && OpenTrusted(source, found.copyFolder, beside, found).isOpen())
        found.records.push_back({found.copyFolder, beside, found.facts(), 0});
    for (const Found &record : found.records)
        sys::unlinkat(record.folder, record.name.c_str(), 0);
    for (const Found &record : found.records)
        SyncFolder(record.folder);
}

} // namespace

Recovered PutBackInterruptedWrite(SourceFile &source)
{
    Leftovers found = Find(source);
    const State state = Classify(source, found);
    if (state == State::Torn)
        PutBack(source, found);
    if (state != State::None || found.records.empty())
        Clear(source, found);
    return std::move(found.said);
}

Recovered RefuseInterruptedWrite(SourceFile &source)
{
    Leftovers found = Find(source);
    if (Classify(source, found) == State::Torn)
        throw FileError::open(source.path(),
                              u"An interrupted conversion left it half written; converting it "
                              u"puts its old bytes back first");
    return std::move(found.said);
}
