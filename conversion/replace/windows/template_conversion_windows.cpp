// The conversion's entry on Windows: the file opened so that others may read
// it but not write it, locked against a second conversion, converted by the
// engine as it streams, compared with the old bytes, and, when it differs,
// written to a hidden temporary file beside it that then takes its place
// with its attributes and access control. The old content or the whole new
// content is at the path at every moment.
#include "template_conversion.h"

#include "engine/conversion_engine.h"
#include "file_error.h"
#include "replace/put_back.h"
#include "replace/windows/windows_file.h"
#include "rewrite/text_output.h"
#include "state_folder.h"
#include "system/content_hash.h"

#include <io.h>

#include <algorithm>
#include <new>
#include <optional>
#include <random>
#include <vector>

namespace {

constexpr std::wstring_view TemporaryPrefix = L".tplconv-";

// Attributes a user sets that the new file takes over; read-only refuses
// the conversion instead, and the rest belong to the file system.
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM
    | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The template, open for the whole conversion.
class Source
{
public:
    Source(const std::filesystem::path &path, bool lock, const WalkedPath &walked = {})
        : given(path)
    {
        // Others may read it meanwhile, and remove or rename it (as this
        // conversion's own replacement must), but not write it. A file a walk
        // found is reached as it found it, never through a link.
        const std::wstring at
            = walked ? walked.top->systemPath() + L"\\" + walked.below.native() : SystemPath(path);
        // Opening a device (CON, COM1, \\.\...) may already act on it.
        if (at.starts_with(LR"(\\.\)"))
            throw FileError::open(path, u"It names a device, not a file");
        file = WindowsFile(at, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN
                               | (walked ? FILE_FLAG_OPEN_REPARSE_POINT : 0));
        if (!file.isOpen())
            throw FileError::open(path, int(GetLastError()));
        // The replacement goes where the path leads, not over a link to it.
        // Wine names no path past MAX_PATH this way: the path as given then.
        if (!sys::finalPath(file.get(), real))
            real = at;
        FILE_BASIC_INFO basic{};
        BY_HANDLE_FILE_INFORMATION info{};
        if (!IdentityOf(file.get(), identity) || !sys::basicInformation(file.get(), basic)
            || !sys::fileInformation(file.get(), info))
            throw FileError::open(path, int(GetLastError()));
        if (file.descriptor() < 0)
            throw FileError::open(path, ERROR_TOO_MANY_OPEN_FILES);
        if (lock && !sys::lockFile(file.get()))
            throw FileError::open(path, int(GetLastError()));
        if (walked && (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            throw FileError::open(path,
                                  u"It is a symbolic link now, and links met in a folder "
                                  u"are not followed");
        attributes = basic.FileAttributes;
        created = basic.CreationTime;
        links = info.nNumberOfLinks;
    }

    const std::filesystem::path &path() const { return given; }
    const std::wstring &realPath() const { return real; }
    HANDLE handle() const { return file.get(); }
    int fd() { return file.descriptor(); }
    std::int64_t size() const { return identity.size; }
    const FileIdentity &readIdentity() const { return identity; }

    // A file that may not be written is refused even when nothing changes,
    // though its folder would let a new file take its place. A share's
    // access list names the server's accounts, which this process's token
    // lacks: checked here, every file there would be refused.
    void checkWritable() const
    {
        if (attributes & FILE_ATTRIBUTE_READONLY)
            throw FileError::create(given, ERROR_ACCESS_DENIED);
        if (!real.starts_with(LR"(\\?\UNC\)") && !sys::mayWriteData(file.get()))
            throw FileError::create(given, int(GetLastError()));
    }

    // Checked before anything is written: a replacement would part the
    // names of a file with several, leaving the others with the old bytes.
    void checkSingleName() const
    {
        if (links > 1)
            throw FileError::create(
                given,
                u"The file has other names (hard links), which would keep the old "
                u"content; it was left as it is.");
    }

    DWORD keptAttributes() const { return attributes & KeptAttributes; }
    LARGE_INTEGER creationTime() const { return created; }
    // Lets go of the file (and its lock), so that it can be replaced.
    void close() { file.close(); }

private:
    std::filesystem::path given;
    WindowsFile file;
    std::wstring real;
    FileIdentity identity;
    DWORD attributes = 0;
    LARGE_INTEGER created{};
    DWORD links = 1;
};

// Six random letters or digits.
std::wstring randomName()
{
    static constexpr wchar_t Letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, std::size(Letters) - 2);
    std::wstring name(TemporaryPrefix);
    for (int k = 0; k < 6; ++k)
        name += Letters[pick(random)];
    return name;
}

bool isTemporaryName(std::wstring_view name)
{
    const auto letterOrDigit = [](wchar_t c) {
        return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
    };
    return name.size() == TemporaryPrefix.size() + 6 && name.starts_with(TemporaryPrefix)
        && std::all_of(name.begin() + std::ptrdiff_t(TemporaryPrefix.size()), name.end(),
                       letterOrDigit);
}

// Removes what killed conversions left in the folder, at once: a live
// conversion holds its temporary file without sharing from the instant it
// is made until it has taken the template's name (it is renamed through
// that handle), so a name that can be removed is held by no live one. A
// conversion from another system on a shared folder may not hold its file
// this way; at worst it then fails, its template untouched.
void removeStaleTemporaries(const std::wstring &folder)
{
    std::vector<WIN32_FIND_DATAW> found;
    if (!sys::findFiles(folder + std::wstring(TemporaryPrefix) + L"*", found))
        return;
    for (const WIN32_FIND_DATAW &entry : found) {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            && isTemporaryName(entry.cFileName))
            sys::deleteFile(folder + entry.cFileName);
    }
}

// The new file beside the old one, removed unless it took the old one's place.
class TemporaryFile
{
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    ~TemporaryFile()
    {
        file.close();
        if (!path.empty())
            sys::deleteFile(path);
    }

    // False, GetLastError() saying why, when the folder takes no new file.
    bool create(const std::wstring &folder)
    {
        for (int tries = 0; tries < 100; ++tries) {
            std::wstring name = folder + randomName();
            // Shared with no one: nothing else writes it, and no sweep removes
            // it. Hidden, so that a kill leaves nothing to see until the sweep.
            file = WindowsFile(name, GENERIC_READ | GENERIC_WRITE | WRITE_DAC | DELETE, 0,
                               CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY);
            if (file.isOpen()) {
                path = std::move(name);
                return true;
            }
            if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
                return false;
        }
        return false;
    }

    HANDLE handle() const { return file.get(); }

    // Takes the name `target`, replacing the file there, still held: never
    // a moment when the sweep could take it for a killed conversion's.
    bool placeAt(const std::wstring &target)
    {
        if (!sys::renameFile(file.get(), target))
            return false;
        path.clear();
        file.close(); // its content is flushed; the rename stands either way
        return true;
    }

private:
    WindowsFile file;
    std::wstring path;
};

// The new content as the engine makes it: compared with the old bytes
// while they agree, written to a temporary file from the first difference;
// hashed, for an undo to tell it later.
class NewContent : public OutputSink
{
public:
    explicit NewContent(Source &from) : source(from) {}

    void write(std::span<const char> bytes) override
    {
        hash.add(bytes);
        if (matching && agrees(bytes)) {
            streamed += std::int64_t(bytes.size());
            return;
        }
        if (matching) {
            matching = false;
            start();
        }
        if (!WriteAt(temporary.handle(), bytes, streamed))
            throw FileError::write(source.path(), int(GetLastError()));
        streamed += std::int64_t(bytes.size());
    }

    // After the last write.
    bool differs() const { return !matching || streamed != source.size(); }
    std::int64_t size() const { return streamed; }
    std::uint64_t contentHash() const { return hash.value(); }

    // After the last write, when it differs: the whole new content on the
    // disk, with the old file's attributes (no longer hidden, unless it
    // was), access control and creation time.
    TemporaryFile &finish()
    {
        if (matching) {
            matching = false;
            start(); // the old bytes cut short
        }
        const HANDLE file = temporary.handle();
        FILE_BASIC_INFO basic{};
        basic.CreationTime = source.creationTime(); // zero times are left as they are
        basic.FileAttributes
            = source.keptAttributes() ? source.keptAttributes() : FILE_ATTRIBUTE_NORMAL;
        if (!sys::setBasicInformation(file, basic) || !copyAccessControl(file))
            throw FileError::create(source.path(), int(GetLastError()));
        if (!sys::flushFile(file))
            throw FileError::write(source.path(), int(GetLastError()));
        return temporary;
    }

private:
    bool agrees(std::span<const char> bytes)
    {
        if (streamed + std::int64_t(bytes.size()) > source.size())
            return false;
        scratch.resize(bytes.size());
        const std::int64_t got
            = ReadAt(source.handle(), scratch.data(), std::int64_t(bytes.size()), streamed);
        return got == std::int64_t(bytes.size())
            && std::equal(scratch.begin(), scratch.end(), bytes.begin());
    }

    // The temporary file, with the equal beginning copied first.
    void start()
    {
        const std::wstring folder = FolderOf(source.realPath());
        removeStaleTemporaries(folder);
        if (!temporary.create(folder))
            throw FileError::create(source.path(), int(GetLastError()));
        if (!CopyStart(source.handle(), temporary.handle(), streamed))
            throw FileError::write(source.path(), int(GetLastError()));
    }

    // A file system without access control (FAT) has none to copy.
    bool copyAccessControl(HANDLE file)
    {
        if (sys::copyAccessControl(source.handle(), file))
            return true;
        const DWORD error = GetLastError();
        SetLastError(error);
        return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
    }

    Source &source;
    bool matching = true;
    std::int64_t streamed = 0;
    std::vector<char> scratch;
    TemporaryFile temporary;
    ContentHash hash;
};

// The identity of what is at the path now; false when nothing is.
bool identityAt(const std::wstring &path, FileIdentity &identity)
{
    const WindowsFile now(path, FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    return now.isOpen() && IdentityOf(now.get(), identity);
}

// The temporary file takes the old one's place, provided that the path
// still holds the file that was read. Returns the identity of the new one.
FileIdentity replace(Source &source, TemporaryFile &temporary)
{
    const std::wstring target = source.realPath();
    const FileIdentity read = source.readIdentity();
    // Closed first: Windows replaces no file that is open, not even by this
    // process. Nobody could write it while it was held; after, another
    // program may have put a file of its own at the path.
    source.close();
    FileIdentity now;
    if (!identityAt(target, now) || now != read)
        throw FileError::changed(source.path());
    if (!temporary.placeAt(target))
        throw FileError::create(source.path(), int(GetLastError()));
    FileIdentity result;
    if (!identityAt(target, result))
        result = FileIdentity{};
    return result;
}

// A copy of the old bytes for an undo, at `copy` (a new file).
void keepOldContent(Source &source, const std::filesystem::path &copy)
{
    WindowsFile to(SystemPath(copy), GENERIC_WRITE, 0, CREATE_NEW);
    if (!to.isOpen() || !CopyStart(source.handle(), to.get(), source.size())
        || !sys::flushFile(to.get()) || !to.close())
        throw FileError::create(copy, int(GetLastError()));
}

// The `size` bytes of `from` as the new content; false when the file ends
// before them.
bool copyInto(NewContent &content, HANDLE from, std::int64_t size,
              const std::filesystem::path &shown)
{
    std::vector<char> piece(std::size_t(std::clamp<std::int64_t>(size, 1, 1 << 20)));
    for (std::int64_t offset = 0; offset < size;) {
        const std::int64_t count = std::min(size - offset, std::int64_t(piece.size()));
        const std::int64_t got = ReadAt(from, piece.data(), count, offset);
        if (got < 0)
            throw FileError::open(shown, int(GetLastError()));
        if (got == 0)
            return false;
        content.write(std::span<const char>(piece.data(), std::size_t(got)));
        offset += got;
    }
    return true;
}

ConversionSummary summaryOf(const EngineResult &result)
{
    ConversionSummary summary;
    summary.encoding = result.encoding;
    summary.tagsNamed = result.tagsNamed;
    summary.tagsRemoved = result.tagsRemoved;
    summary.lineBreaksChanged = result.lineBreaksChanged;
    summary.bytesWritten = result.bytesWritten;
    return summary;
}

} // namespace

ConversionSummary ConvertTemplateFile(const std::filesystem::path &path, bool people)
{
    return ConvertTemplateFile(path, ConversionOptions{.people = people});
}

ConversionSummary ConvertTemplateFile(const std::filesystem::path &path,
                                      const ConversionOptions &options)
{
    // Made now: once memory has run out, even the message could not be.
    const FileError outOfMemory = FileError::memory(path);
    try {
        // A check writes nothing, so it locks nothing either.
        Source source(path, !options.checkOnly, options.walked);
        NewContent content(source);
        std::optional<TagChanges> changes;
        if (options.checkOnly && options.listChanges > 0)
            changes.emplace(options.listChanges);
        ConversionSummary summary = summaryOf(
            ConvertTemplateStream(source.fd(), source.size(), path, options.people, content,
                                  changes ? &*changes : nullptr, options.progress));
        if (changes) {
            summary.changes = changes->take();
            summary.moreChanges = changes->cut();
        }
        summary.changed = content.differs();
        summary.result = source.readIdentity();
        if (options.checkOnly)
            return summary;
        source.checkWritable();
        if (!summary.changed)
            return summary;
        source.checkSingleName();
        if (!options.keepOldContentAs.empty())
            keepOldContent(source, options.keepOldContentAs);
        TemporaryFile &written = content.finish();
        if (options.beforeReplace)
            options.beforeReplace(
                {source.fd(), source.size(), content.size(), content.contentHash()});
        summary.result = replace(source, written);
        return summary;
    } catch (const std::bad_alloc &) {
        throw outOfMemory;
    }
}

void RestoreTemplateFile(const std::filesystem::path &path, const std::filesystem::path &oldContent,
                         const FileIdentity &expected)
{
    const FileError outOfMemory = FileError::memory(path);
    try {
        Source source(path, true);
        if (source.readIdentity() != expected)
            throw FileError::changed(path);
        Source old(oldContent, false);
        NewContent content(source);
        if (!copyInto(content, old.handle(), old.size(), oldContent))
            throw FileError::open(oldContent, ERROR_HANDLE_EOF);
        source.checkWritable();
        if (content.differs()) {
            source.checkSingleName();
            replace(source, content.finish());
        }
    } catch (const std::bad_alloc &) {
        throw outOfMemory;
    }
}

PutBack PutBackOriginal(const std::filesystem::path &path, const KeptOriginal &original,
                        const ConvertedFile &converted)
{
    const FileError outOfMemory = FileError::memory(path);
    const FileError notAsKept = NotAsKept(original.shown);
    try {
        Source source(path, true);
        const auto hash = [&] {
            std::uint64_t value = 0;
            if (!HashFile(source.handle(), source.size(), value))
                throw FileError::open(path, int(GetLastError()));
            return value;
        };
        if (HoldsOriginal(path, source.readIdentity(), source.size(), hash, original, converted))
            return PutBack::AlreadyThere;
        const auto kept = reinterpret_cast<HANDLE>(_get_osfhandle(original.fd));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!sys::fileInformation(kept, info))
            throw FileError::open(original.shown, int(GetLastError()));
        NewContent content(source);
        if ((std::int64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow) != original.size
            || !copyInto(content, kept, original.size, original.shown)
            || content.contentHash() != original.hash)
            throw notAsKept;
        source.checkWritable();
        if (content.differs()) {
            source.checkSingleName();
            replace(source, content.finish());
        }
        return PutBack::Done;
    } catch (const std::bad_alloc &) {
        throw outOfMemory;
    }
}

bool StillConverted(const std::filesystem::path &path, const ConvertedFile &converted)
{
    try {
        Source source(path, false);
        std::uint64_t hash = 0;
        return (converted.identity && source.readIdentity() == *converted.identity)
            || (source.size() == converted.size && HashFile(source.handle(), source.size(), hash)
                && hash == converted.hash);
    } catch (const std::exception &) {
        return false;
    }
}
