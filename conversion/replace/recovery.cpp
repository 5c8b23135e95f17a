#include "replace/recovery.h"

#include "engine/conversion_engine.h"
#include "file_error.h"
#include "native_names.h"
#include "replace/content_hash.h"
#include "replace/file_io.h"
#include "replace/old_copy.h"
#include "replace/state_folder_access.h"
#include "system/system_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t RecordLimit = 1 << 16;

FileError unusable(const SourceFile &source, const std::string &name)
{
    return FileError::open(source.path(),
                           u"An interrupted conversion left a copy of its old bytes that "
                           u"cannot be used: \""
                               + FileNameFromNative(name) + u"\"");
}

// A copy or record that this user made and nobody else could have written;
// anything else in its place is refused, not trusted. Not open, errno
// ENOENT, where there is none.
Descriptor openOwn(const SourceFile &source, int folder, const std::string &name)
{
    if (folder < 0) {
        errno = ENOENT;
        return Descriptor();
    }
    Descriptor fd(
        sys::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isOpen() && errno == ENOENT)
        return fd;
    struct stat info {};
    if (!fd.isOpen() || sys::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)
        || info.st_uid != sys::geteuid() || info.st_nlink != 1 || (info.st_mode & 077) != 0)
        throw unusable(source, name);
    return fd;
}

struct Found {
    int folder;
    std::string name;
    WriteRecord record;
};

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

bool couldBeTorn(SourceFile &source, const WriteRecord &facts, int copy)
{
    if (source.size() != facts.oldSize && source.size() != facts.newSize)
        return false;
    Mixture mixture(source.fd(), source.size(), copy, facts.oldSize);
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

bool hashIs(const SourceFile &source, std::int64_t size, std::uint64_t expected)
{
    std::uint64_t hash = 0;
    if (source.size() != size)
        return false;
    if (!HashFile(source.fd(), size, hash))
        throw FileError::open(source.path(), errno);
    return hash == expected;
}

std::vector<std::filesystem::path> recover(SourceFile &source, bool check)
{
    std::vector<std::filesystem::path> left;
    const Descriptor state = OpenStateFolder(false);
    const int stateFd = state.isOpen() ? state.get() : -1;
    std::vector<Found> records;
    const auto look = [&](int folder, const std::string &name) {
        const Descriptor fd = openOwn(source, folder, name);
        if (!fd.isOpen())
            return;
        std::string text(RecordLimit, '\0');
        const std::int64_t got = ReadAt(fd.get(), text.data(), RecordLimit, 0);
        text.resize(std::size_t(std::max<std::int64_t>(got, 0)));
        const std::optional<WriteRecord> record = WriteRecord::parse(text);
        if (!record)
            throw unusable(source, name);
        // Another file's, whose inode this one has now: not ours to judge.
        if (record->device != source.info().st_dev || record->inode != source.info().st_ino
            || record->birth != source.birth())
            return;
        records.push_back({folder, name, *record});
    };
    look(source.folderFd(), RecordName(source));
    look(stateFd, JournalName(source));

    // A copy with no record was made by a write killed before its record,
    // and so before its first byte: of no use.
    if (records.empty()) {
        for (const auto &[folder, name] : {std::pair{source.folderFd(), OldCopyName(source, true)},
                                           std::pair{stateFd, OldCopyName(source, false)}}) {
            const Descriptor copy = openOwn(source, folder, name);
            if (!copy.isOpen() || check)
                continue;
            if (sys::unlinkat(folder, name.c_str(), 0) != 0)
                left.push_back(ShownPath(folder, name));
            else
                SyncFolder(folder);
        }
        return left;
    }

    // The journal names the copy's folder; the record beside a copy, its own.
    const WriteRecord &facts = records.back().record;
    Descriptor named;
    int copyFolder = records.back().folder;
    if (!facts.copyFolder.empty()) {
        named = Descriptor(sys::open(facts.copyFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        copyFolder = named.isOpen() ? named.get() : -1;
    }
    const std::filesystem::path copyPath = facts.copyFolder.empty()
        ? ShownPath(copyFolder, facts.copyName)
        : MessagePath(facts.copyFolder / facts.copyName);
    const Descriptor copy = openOwn(source, copyFolder, facts.copyName);

    const bool settled = hashIs(source, facts.newSize, facts.newHash)
        || hashIs(source, facts.oldSize, facts.oldHash);
    if (!settled) {
        if (!copy.isOpen())
            throw FileError::open(
                source.path(),
                u"An interrupted conversion left it half written, and the copy "
                u"of its old bytes, \""
                    + PathText(copyPath) + u"\", cannot be reached (its record: \""
                    + PathText(ShownPath(records.back().folder, records.back().name)) + u"\")");
        struct stat info {};
        std::uint64_t oldHash = 0;
        if (sys::fstat(copy.get(), &info) != 0 || info.st_size != facts.oldSize
            || !HashFile(copy.get(), facts.oldSize, oldHash) || oldHash != facts.oldHash)
            throw unusable(source, facts.copyName);
        if (!couldBeTorn(source, facts, copy.get()))
            throw FileError::open(
                source.path(),
                u"It was changed after a conversion was interrupted; the old bytes that "
                u"conversion kept are in \""
                    + PathText(copyPath) + u"\"");
        if (check)
            throw FileError::open(source.path(),
                                  u"An interrupted conversion left it half written; converting it "
                                  u"puts its old bytes back first");
        const int out = source.openForWriting();
        if (!CopyRange(copy.get(), 0, out, 0, facts.oldSize)
            || sys::ftruncate(out, off_t(facts.oldSize)) != 0 || sys::fsync(out) != 0)
            throw FileError::write(source.path(), errno);
        source.refresh();
    }
    if (check)
        return left;
    // Finished, untouched or put back: the copy goes, then its records. A
    // copy that stays is never put back: without a record it is of no use.
    if (copy.isOpen() && sys::unlinkat(copyFolder, facts.copyName.c_str(), 0) != 0)
        left.push_back(copyPath);
    // Met through another name: the record beside the copy is the other folder's.
    if (copyFolder >= 0 && copyFolder != source.folderFd() && copyFolder != stateFd
        && openOwn(source, copyFolder, RecordName(source)).isOpen())
        records.push_back({copyFolder, RecordName(source), facts});
    for (const Found &found : records)
        sys::unlinkat(found.folder, found.name.c_str(), 0);
    for (const Found &found : records)
        SyncFolder(found.folder);
    return left;
}

} // namespace

std::vector<std::filesystem::path> PutBackInterruptedWrite(SourceFile &source)
{
    return recover(source, false);
}

void RefuseInterruptedWrite(SourceFile &source)
{
    recover(source, true);
}
