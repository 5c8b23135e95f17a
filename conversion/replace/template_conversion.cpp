// The conversion's entry: a file read, converted by the engine as it
// streams, and put in place of the old content, or only compared with it.
#include "template_conversion.h"

#include "engine/conversion_engine.h"
#include "replace/file_io.h"
#include "replace/new_content.h"
#include "replace/prefix_match.h"
#include "replace/put_back.h"
#include "replace/recovery.h"
#include "replace/replacement.h"
#include "replace/source_file.h"
#include "replace/undo_copy.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <vector>

namespace {

// Carries over the engine's own figures only; whether the file changed, its identity and the
// recovery's lists are left for the caller to set.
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

// A check changes nothing, not even to put back what a kill left.
ConversionSummary check(SourceFile &source, const ConversionOptions &options)
{
    Recovered said = RefuseInterruptedWrite(source);
    PrefixMatch content(source.fd(), source.size());
    std::optional<TagChanges> changes;
    // With `listChanges` at 0 no list is made, and the engine gets a null pointer instead.
    if (options.listChanges > 0)
        changes.emplace(options.listChanges);
    ConversionSummary summary = summaryOf(
        ConvertTemplateStream(source.fd(), source.size(), source.path(), options.people, content,
                              changes ? &*changes : nullptr, options.progress));
    if (changes) {
        summary.changes = changes->take();
        summary.moreChanges = changes->cut();
    }
    // Asked only after the engine's last write: content that has agreed so far may still differ
    // further on, or end early.
    summary.changed = !content.whole();
    summary.result = source.identity();
    summary.ignored = std::move(said.ignored);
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
        SourceFile source(path, options.walked);
        if (options.checkOnly)
            return check(source, options);
        // Comes before the size is read and the content streamed, so that both see the file as it
        // is after a put-back.
        Recovered said = PutBackInterruptedWrite(source);
        NewContent content(source);
        const EngineResult result = ConvertTemplateStream(
            source.fd(), source.size(), path, options.people, content, nullptr, options.progress);
        // What the replacement checks the file against, and what an undo keeps.
        if (result.hashOfRead)
            source.remember(*result.hashOfRead);
        ConversionSummary summary = summaryOf(result);
        // Settled only now that the whole content has been streamed into `content`.
        summary.changed = content.differs();
        summary.result = source.identity();
        summary.copiesLeft = std::move(said.copiesLeft);
        summary.ignored = std::move(said.ignored);
        // A file that may not be written fails even when nothing changes:
        // converting it is refused, not skipped.
        source.checkWritable();
        // An unchanged file ends here: no undo copy, no replacement, and the identity reported is
        // that of the file read.
        if (!summary.changed)
            return summary;
        // Taken while the old content is still in place: if the copy cannot be made, the exception
        // leaves before the replacement starts.
        if (!options.keepOldContentAs.empty())
            KeepOldContent(source.fd(), source.size(), options.keepOldContentAs);
        WrittenContent written = content.finish();
        Replaced replaced = ReplaceFile(source, written, options.people, {}, options.beforeReplace);
        // The identity set earlier was the old file's. Copies left by the recovery stay first in
        // the list and the replacement's follow: one and two make three.
        summary.result = replaced.result;
        summary.copiesLeft.insert(summary.copiesLeft.end(), replaced.copiesLeft.begin(),
                                  replaced.copiesLeft.end());
        return summary;
    } catch (const std::bad_alloc &) {
        throw outOfMemory;
    }
}

namespace {

// Streams `size` bytes of `fd` into the new content, hashing them on the way.
std::uint64_t copyInto(NewContent &content, int fd, std::int64_t size,
                       const std::filesystem::path &shown)
{
    ContentHash hash;
    // At least one byte and at most 1 MiB: a file of 300 bytes gets a buffer of 300, one of 5 MiB
    // is read in five pieces or more, and an empty one never enters the loop.
    std::vector<char> piece(std::size_t(std::clamp<std::int64_t>(size, 1, 1 << 20)));
    for (std::int64_t offset = 0; offset < size;) {
        const std::int64_t count = std::min(size - offset, std::int64_t(piece.size()));
        const std::int64_t got = ReadAt(fd, piece.data(), count, offset);
        // Zero means that the file ended before `size`. Reaching the end sets no errno, so EIO
        // stands in for it.
        if (got <= 0)
            throw FileError::open(shown, got == 0 ? EIO : errno);
        const std::span<const char> bytes(piece.data(), std::size_t(got));
        hash.add(bytes);
        content.write(bytes);
        // Moves on by what was read, not by what was asked for, so a short read is continued from
        // where it stopped.
        offset += got;
    }
    return hash.value();
}

} // namespace

// Puts the bytes of `oldContent` back at `path`, but only over the file that `expected`
// identifies, and writes nothing when they are there already.
void RestoreTemplateFile(const std::filesystem::path &path, const std::filesystem::path &oldContent,
                         const FileIdentity &expected)
{
    const FileError outOfMemory = FileError::memory(path);
    try {
        SourceFile source(path);
        PutBackInterruptedWrite(source);
        // A larger file skips this step and is still compared by its identity below.
        if (source.size() <= CheckedBytesLimit)
            source.remember();
        // Stops before any new content is made, so a file that is no longer the expected one is
        // not overwritten.
        if (source.identity() != expected)
            throw FileError::changed(path);
        const SourceFile old(oldContent);
        // Built on the file at `path`, while the bytes come from `old`: differs() then tells
        // whether there is anything to restore.
        NewContent content(source);
        copyInto(content, old.fd(), old.size(), oldContent);
        source.checkWritable();
        if (content.differs()) {
            WrittenContent written = content.finish();
            ReplaceFile(source, written, false, MessagePath(oldContent));
        }
    } catch (const std::bad_alloc &) {
        throw outOfMemory;
    }
}

// Returns AlreadyThere when HoldsOriginal says so. Done covers both a replacement and a kept copy
// whose bytes turn out equal to the file's, where nothing is written.
PutBack PutBackOriginal(const std::filesystem::path &path, const KeptOriginal &original,
                        const ConvertedFile &converted)
{
    const FileError outOfMemory = FileError::memory(path);
    const FileError notAsKept = NotAsKept(original.shown);
    try {
        SourceFile source(path);
        PutBackInterruptedWrite(source);
        if (source.size() <= CheckedBytesLimit)
            source.remember();
        // Handed over as a callable, so the file is hashed only if HoldsOriginal asks. A
        // remembered source answers with its own hash; for another, HashFile goes over its
        // content.
        const auto hash = [&] {
            std::uint64_t value = source.contentHash();
            if (!source.remembered() && !HashFile(source.fd(), source.size(), value))
                throw FileError::open(path, errno);
            return value;
        };
        if (HoldsOriginal(path, source.identity(), source.size(), hash, original, converted))
            return PutBack::AlreadyThere;
        struct stat kept {};
        if (sys::fstat(original.fd, &kept) != 0)
            throw FileError::open(original.shown, errno);
        // The cheap test first: a kept copy of the wrong length is refused before a byte of it is
        // copied.
        if (kept.st_size != original.size)
            throw notAsKept;
        NewContent content(source);
        // The hash is taken from the very bytes that went into `content`, so a kept copy with
        // other bytes is refused after the copying but before the replacement, with the template
        // still in place.
        if (copyInto(content, original.fd, original.size, original.shown) != original.hash)
            throw notAsKept;
        source.checkWritable();
        if (content.differs()) {
            WrittenContent written = content.finish();
            ReplaceFile(source, written, false, MessagePath(original.shown));
        }
        return PutBack::Done;
    } catch (const std::bad_alloc &) {
        throw outOfMemory;
    }
}

// True when the file is the converted one by identity, or else by equal size and hash. An
// exception on the way counts as no.
bool StillConverted(const std::filesystem::path &path, const ConvertedFile &converted)
{
    try {
        const SourceFile source(path);
        std::uint64_t hash = 0;
        // Cheapest test first: a matching identity needs no reading, and a file of 120 bytes
        // against a converted size of 118 is never hashed. Without a recorded identity, size and
        // hash decide alone.
        return (converted.identity && source.identity() == *converted.identity)
            || (source.size() == converted.size && HashFile(source.fd(), source.size(), hash)
                && hash == converted.hash);
    } catch (const std::exception &) {
        return false;
    }
}
