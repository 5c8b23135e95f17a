/*
 * Keeps a file's old bytes in a second file while the first is overwritten in place, with small
 * text records that let an interrupted write be recognised and undone. The copy goes beside the
 * file or, where that folder will not do, into the state folder. It is flushed and hashed before a
 * record names it, so a record does not point to a half-made copy. The record beside the copy and
 * the journal in the state folder share one text format, whose writer and parser must change
 * together. Removal takes the copy first and its records after it.
 */
#include "replace/old_copy.h"

#include "file_error.h"
#include "native_names.h"
#include "replace/file_io.h"
#include "replace/state_folder_access.h"
#include "replace/temporary_files.h"
#include "state_folder.h"
#include "system/content_hash.h"
#include "system/system_calls.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

std::string hex(std::uint64_t number)
{
    // Room for the 16 digits of the largest value and the end mark; there is no padding, so 255
    // gives "ff" and 0 gives "0".
    char text[20];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(number));
    return text;
}

// Any bytes as hex digits: names and paths may hold line breaks.
std::string hexBytes(std::string_view bytes)
{
    std::string text;
    for (const char c : bytes) {
        char pair[3];
        // Without the cast a byte such as c3 could be widened as a negative number, print as
        // ffffffc3 and be cut to "ff".
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        text += pair;
    }
    return text;
}

// Undoes hexBytes: "2f61" gives "/a", and empty text gives an empty string, which callers must
// refuse themselves where a name is needed.
std::optional<std::string> fromHexBytes(std::string_view text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned int value = 0;
        const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        // The end is compared too, since "4g" would otherwise pass as 4.
        if (error != std::errc() || end != text.data() + i + 2)
            return std::nullopt;
        bytes += char(value);
    }
    return bytes;
}

template <typename Number> bool number(std::string_view text, Number &value, int base)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be the number: empty text, trailing characters and values too large for
    // the type all fail.
    return error == std::errc() && end == text.data() + text.size();
}

constexpr std::string_view Heading = "template-converter in-place write 2";

// The key's text, as FileKey::text writes it.
std::optional<FileKey> keyOf(std::string_view text)
{
    std::string_view parts[4];
    // Cuts at the first dash four times. Missing parts stay empty and fail as numbers below; a
    // fifth part is left in `text` and fails there.
    for (std::string_view &part : parts) {
        const std::size_t dash = text.find('-');
        part = text.substr(0, dash);
        text = dash == std::string_view::npos ? std::string_view() : text.substr(dash + 1);
    }
    FileKey key;
    std::uint64_t birth = 0;
    if (!text.empty() || !number(parts[0], key.fileSystem, 16) || !number(parts[1], key.inode, 16)
        || !number(parts[2], key.generation, 16) || !number(parts[3], birth, 16))
        return std::nullopt;
    // Read as unsigned and then cast, so that a negative time survives the trip: ffffffffffffffff
    // becomes -1.
    key.birth = std::int64_t(birth);
    return key;
}

} // namespace

std::string WriteRecord::text() const
{
    // A set `original` wins over `people`, which is then not written; parse gives false for it.
    const std::string kind = !original.empty() ? "original " + hexBytes(original.native())
        : people                               ? "people"
                                               : "movies";
    // Sizes are decimal and hashes hex, so an old size of 10 with hash 255 reads "old 10 ff". The
    // closing "end" shows that the text is whole.
    return std::string(Heading) + "\nfile " + file.text() + "\nrecords " + kind + "\nold "
        + std::to_string(oldSize) + ' ' + hex(oldHash) + "\nnew " + std::to_string(newSize) + ' '
        + hex(newHash) + "\ncopy " + hexBytes(copyFolder.native()) + ' ' + hexBytes(copyName)
        + "\nend\n";
}

std::optional<WriteRecord> WriteRecord::parse(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            return std::nullopt; // cut short
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() != 7 || lines[0] != Heading || lines[6] != "end")
        return std::nullopt;
    // Gives what follows the name and one space, "10 ff" for "old 10 ff". A line with another name
    // gives empty text, which the checks below refuse.
    const auto field = [&](std::size_t line, std::string_view name) -> std::string_view {
        const std::string_view all = lines[line];
        if (!all.starts_with(name) || all.size() <= name.size() || all[name.size()] != ' ')
            return {};
        return all.substr(name.size() + 1);
    };
    // Cuts at the first space only; a further space stays in `second`, where number refuses it.
    const auto pair = [](std::string_view both, std::string_view &first, std::string_view &second) {
        const std::size_t space = both.find(' ');
        if (space == std::string_view::npos)
            return false;
        first = both.substr(0, space);
        second = both.substr(space + 1);
        return true;
    };
    WriteRecord record;
    std::string_view oldSize, oldHash, newSize, newHash, folder, name;
    const std::optional<FileKey> file = keyOf(field(1, "file"));
    const std::string_view kind = field(2, "records");
    const bool undo = kind.starts_with("original ");
    // Nine is the length of "original " with its space. The other kinds get an empty string, so
    // that a missing value means bad hex digits alone.
    const std::optional<std::string> original
        = undo ? fromHexBytes(kind.substr(9)) : std::optional<std::string>("");
    if (!file || (kind != "people" && kind != "movies" && !undo) || !original
        || (undo && original->empty()) || !pair(field(3, "old"), oldSize, oldHash)
        || !pair(field(4, "new"), newSize, newHash) || !number(oldSize, record.oldSize, 10)
        || !number(oldHash, record.oldHash, 16) || !number(newSize, record.newSize, 10)
        || !number(newHash, record.newHash, 16))
        return std::nullopt;
    record.file = *file;
    const std::string_view copy = field(5, "copy");
    // The folder may be empty, as in the record that lies beside its copy: the text then begins
    // with the space. The name may not.
    const std::size_t space = copy.find(' ');
    folder = copy.substr(0, space);
    name = space == std::string_view::npos ? std::string_view() : copy.substr(space + 1);
    const std::optional<std::string> folderBytes = fromHexBytes(folder);
    const std::optional<std::string> nameBytes = fromHexBytes(name);
    if (space == std::string_view::npos || !folderBytes || !nameBytes || nameBytes->empty())
        return std::nullopt;
    record.people = kind == "people";
    record.original = *original;
    record.copyFolder = *folderBytes;
    record.copyName = *nameBytes;
    return record;
}

// Made from the file's key and not its path, so that another hard link to the same file leads to
// the same name.
std::string OldCopyName(const SourceFile &source, bool beside)
{
    return (beside ? std::string(TemporaryPrefix) : std::string()) + "old-" + source.key().text();
}

std::string RecordName(const SourceFile &source)
{
    return std::string(TemporaryPrefix) + "rec-" + source.key().text();
}

std::string JournalName(const SourceFile &source)
{
    return "journal-" + source.key().text();
}

std::filesystem::path ShownPath(int folder, const std::string &name)
{
    std::string path;
    if (sys::descriptorPath(folder, path) != 0 || path.empty())
        path = ".";
    return MessagePath(std::filesystem::path(path) / name);
}

bool WriteRecordFile(int folder, const std::string &name, const std::string &text)
{
    // The text is written and flushed under a temporary name or none, and only then given its real
    // one, so a reader does not find it half written.
    TemporaryFile temporary = TemporaryFile::create(folder);
    if (!temporary.isOpen() || !WriteAt(temporary.fd(), text, 0) || sys::fsync(temporary.fd()) != 0)
        return false;
    const bool linked
        = temporary.name().empty() ? temporary.linkAs(name) : temporary.renameTo(name);
    if (!linked)
        return false;
    // The name might not outlast a power cut, so it is withdrawn; the flush's errno is kept for
    // the caller, as unlinkat may change it.
    if (!SyncFolder(folder)) {
        const int error = errno;
        sys::unlinkat(folder, name.c_str(), 0);
        errno = error;
        return false;
    }
    return true;
}

namespace {

[[noreturn]] void noPlace(const SourceFile &source)
{
    throw FileError::create(source.path(),
                            u"Writing it in place needs a copy of its old bytes where a restart "
                            u"keeps it, beside it or in \""
                                + PathText(StateFolderPath()) + u"\", and neither can be written");
}

} // namespace

OldCopy OldCopy::make(const SourceFile &source, bool people, std::int64_t newSize,
                      std::uint64_t newHash, const std::filesystem::path &original)
{
    OldCopy old;
    old.stateFolder = OpenStateFolder(true);
    // From another name of the file, only the state folder's journal finds the copy.
    if (!old.stateFolder.isOpen() && source.info().st_nlink > 1)
        noPlace(source);
    // A copy in an append-only folder could not be removed afterwards, so there the state folder
    // is used at once.
    bool beside = !FolderIsAppendOnly(source.folderFd());
    if (beside && !old.makeIn(source, source.folderFd(), OldCopyName(source, true))) {
        const int error = errno;
        // Only a refusal to make files here leads on to the state folder; any other error, such as
        // a full disk, ends the attempt.
        if (error != EACCES && error != EPERM && error != EROFS)
            throw FileError::write(source.path(), error);
        beside = false;
    }
    if (!beside) {
        if (!old.stateFolder.isOpen())
            noPlace(source);
        if (!old.makeIn(source, old.stateFolder.get(), OldCopyName(source, false)))
            throw FileError::write(source.path(), errno);
    }
    // `copyFolder` stays empty for the record beside the copy, which is found in the same folder;
    // the journal, kept elsewhere, gets the path below.
    WriteRecord record{.file = source.key(),
                       .people = people,
                       .original = original,
                       .oldSize = source.size(),
                       .newSize = newSize,
                       .newHash = newHash,
                       .copyFolder = {},
                       .copyName = old.name};
    // The copy's own bytes, flushed: what a recovery would put back.
    if (!HashFile(old.copy.get(), source.size(), record.oldHash)) {
        const int error = errno;
        old.remove();
        throw FileError::write(source.path(), error);
    }
    // Must be called before anything else changes errno. It throws, so the code after a call to it
    // is not reached.
    const auto fail = [&] {
        const int error = errno;
        old.remove();
        throw FileError::write(source.path(), error);
    };
    if (beside) {
        old.record = RecordName(source);
        if (!WriteRecordFile(old.folder, old.record, record.text())) {
            // Cleared first, so that remove() in `fail` does not take away a record of that name
            // which is not ours.
            old.record.clear();
            // Another user holds the name (a sticky folder): the journal alone
            // finds the copy.
            if ((errno != EEXIST && errno != EPERM) || !old.stateFolder.isOpen())
                fail();
        }
    }
    if (old.stateFolder.isOpen()) {
        std::string folderPath;
        if (sys::descriptorPath(old.folder, folderPath) != 0)
            fail();
        record.copyFolder = folderPath;
        old.journalName = JournalName(source);
        // One left by a finished write whose copy stayed goes: this one is newer.
        sys::unlinkat(old.stateFolder.get(), old.journalName.c_str(), 0);
        if (!WriteRecordFile(old.stateFolder.get(), old.journalName, record.text()))
            fail();
        // Set only once the journal is in place, since remove() goes by it.
        old.journal = true;
    }
    return old;
}

bool OldCopy::makeIn(const SourceFile &source, int inFolder, const std::string &copyName)
{
    TemporaryFile temporary = TemporaryFile::create(inFolder);
    if (!temporary.isOpen())
        return false;
    // The bytes are flushed before the copy gets its name, so the name does not appear for content
    // that a power cut could lose.
    bool done = CopyRange(source.fd(), 0, temporary.fd(), 0, source.size())
        && sys::fsync(temporary.fd()) == 0;
    // The record names the copy: where another user holds the usual name (a
    // sticky folder), another will do.
    std::string given = copyName;
    for (int attempt = 0; done; ++attempt) {
        if (temporary.name().empty() ? temporary.linkAs(given) : temporary.renameTo(given))
            break;
        // The plain name is tried first, then up to ten with random letters added; the eleventh
        // failure, or any other errno, gives up.
        done = (errno == EEXIST || errno == EPERM) && attempt < 10;
        given = copyName + '-' + RandomLetters();
    }
    if (!done || !SyncFolder(inFolder)) {
        const int error = errno;
        // Only a copy that got its name has one to withdraw, here after a failed folder flush.
        if (done)
            sys::unlinkat(inFolder, given.c_str(), 0);
        errno = error;
        return false; // the temporary file goes with its name, if it has one
    }
    copy = temporary.takeFile();
    // Kept as a bare number, not duplicated: the folder's owner must hold it open until remove()
    // is done. The members are set only now, so a failed attempt leaves them as they were for the
    // next.
    folder = inFolder;
    name = given;
    shown = ShownPath(inFolder, given);
    return true;
}

// Tells only whether the copy is gone, one already missing included; failures to remove the
// records or flush the folders are not reported. After a stop halfway a record may name a copy
// that no longer exists.
bool OldCopy::remove()
{
    // A copy that stays has no record left: it is never put back.
    const bool removed = sys::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
    if (!record.empty())
        sys::unlinkat(folder, record.c_str(), 0);
    SyncFolder(folder);
    if (journal) {
        sys::unlinkat(stateFolder.get(), journalName.c_str(), 0);
        SyncFolder(stateFolder.get());
    }
    return removed;
}
