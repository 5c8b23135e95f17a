// The conversion's entry: a file read, converted by the engine as it
// streams, and put in place of the old content, or only compared with it.
#include "template_conversion.h"

#include "conversion_engine.h"
#include "file_access.h"
#include "native_names.h"
#include "system_calls.h"

#include <new>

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

} // namespace

ConversionSummary ConvertTemplateFile(const QString &path, bool people)
{
    return ConvertTemplateFile(path, ConversionOptions{.people = people});
}

ConversionSummary ConvertTemplateFile(const QString &path, const ConversionOptions &options)
{
    // Made now: once memory has run out, even the message could not be.
    const FileError outOfMemory = FileError::memory(path);
    try {
        // A check changes nothing, not even to put back what a kill left.
        SourceFile source(path, !options.checkOnly);
        NewContent content(source, options.checkOnly);
        ConversionSummary summary = summaryOf(
            ConvertTemplateStream(source.fd(), source.size(), path, options.people, content));
        summary.changed = content.differs();
        summary.result = source.identity();
        if (options.checkOnly)
            return summary;
        // A file that may not be written fails even when nothing changes:
        // converting it is refused, not skipped.
        source.writable();
        if (!summary.changed)
            return summary;
        if (!options.keepOldContentAs.isEmpty())
            CopyFileContent(source.fd(), source.size(), options.keepOldContentAs);
        summary.result = content.replace();
        return summary;
    } catch (const std::bad_alloc &) {
        throw outOfMemory;
    }
}

void RestoreTemplateFile(const QString &path, const QString &oldContent,
                         const FileIdentity &expected)
{
    const FileError outOfMemory = FileError::memory(path);
    try {
        SourceFile source(path);
        if (source.identity() != expected)
            throw FileError::changed(path);
        const SourceFile old(oldContent);
        NewContent content(source, false);
        QByteArray piece;
        for (qint64 offset = 0; offset < old.size(); offset += piece.size()) {
            piece.resize(std::min<qint64>(old.size() - offset, 1 << 20));
            const ssize_t got
                = sys::pread(old.fd(), piece.data(), size_t(piece.size()), off_t(offset));
            if (got <= 0)
                throw FileError::open(oldContent, got == 0 ? EIO : errno);
            piece.truncate(got);
            content.write(piece);
        }
        source.writable();
        if (content.differs())
            content.replace();
    } catch (const std::bad_alloc &) {
        throw outOfMemory;
    }
}
