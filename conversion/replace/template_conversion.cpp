// The conversion's entry: a file read, converted by the engine as it
// streams, and put in place of the old content, or only compared with it.
#include "template_conversion.h"

#include "engine/conversion_engine.h"
#include "replace/file_io.h"
#include "replace/new_content.h"
#include "replace/prefix_match.h"
#include "replace/recovery.h"
#include "replace/replacement.h"
#include "replace/source_file.h"
#include "replace/undo_copy.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

namespace {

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
ConversionSummary check(SourceFile &source, bool people)
{
    Recovered said = RefuseInterruptedWrite(source);
    PrefixMatch content(source.fd(), source.size());
    ConversionSummary summary = summaryOf(
        ConvertTemplateStream(source.fd(), source.size(), source.path(), people, content));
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
            return check(source, options.people);
        Recovered said = PutBackInterruptedWrite(source);
        // What the replacement checks the file against, taken before the read.
        if (source.size() <= CheckedBytesLimit)
            source.remember();
        NewContent content(source);
        ConversionSummary summary = summaryOf(
            ConvertTemplateStream(source.fd(), source.size(), path, options.people, content));
        summary.changed = content.differs();
        summary.result = source.identity();
        summary.copiesLeft = std::move(said.copiesLeft);
        summary.ignored = std::move(said.ignored);
        // A file that may not be written fails even when nothing changes:
        // converting it is refused, not skipped.
        source.checkWritable();
        if (!summary.changed)
            return summary;
        if (!options.keepOldContentAs.empty())
            KeepOldContent(source.fd(), source.size(), options.keepOldContentAs);
        WrittenContent written = content.finish();
        Replaced replaced = ReplaceFile(source, written, options.people);
        summary.result = replaced.result;
        summary.copiesLeft.insert(summary.copiesLeft.end(), replaced.copiesLeft.begin(),
                                  replaced.copiesLeft.end());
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
        SourceFile source(path);
        PutBackInterruptedWrite(source);
        if (source.size() <= CheckedBytesLimit)
            source.remember();
        if (source.identity() != expected)
            throw FileError::changed(path);
        const SourceFile old(oldContent);
        NewContent content(source);
        std::vector<char> piece(std::size_t(std::min<std::int64_t>(old.size(), 1 << 20)));
        for (std::int64_t offset = 0; offset < old.size();) {
            const std::int64_t count = std::min(old.size() - offset, std::int64_t(piece.size()));
            const std::int64_t got = ReadAt(old.fd(), piece.data(), count, offset);
            if (got <= 0)
                throw FileError::open(oldContent, got == 0 ? EIO : errno);
            content.write(std::span<const char>(piece.data(), std::size_t(got)));
            offset += got;
        }
        source.checkWritable();
        if (content.differs()) {
            WrittenContent written = content.finish();
            ReplaceFile(source, written, false);
        }
    } catch (const std::bad_alloc &) {
        throw outOfMemory;
    }
}
