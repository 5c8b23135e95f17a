// The conversion's entry: a file read, converted by the engine as it
// streams, and put in place of the old content, or only compared with it.
#include "template_conversion.h"

#include "conversion_engine.h"
#include "file_access.h"
#include "native_names.h"
#include "system_calls.h"

#include <algorithm>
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

// The new content as it comes, compared with a file's bytes: how far they
// agree from the start, and its whole size.
class PrefixCompare : public OutputSink
{
public:
    PrefixCompare(int file, qint64 fileSize) : fd(file), available(fileSize) {}
    void write(QByteArrayView bytes) override
    {
        if (matching) {
            scratch.resize(qsizetype(std::min<qint64>(bytes.size(), available - size)));
            const ssize_t got = scratch.isEmpty()
                ? 0
                : sys::pread(fd, scratch.data(), size_t(scratch.size()), off_t(size));
            const char *end = scratch.cbegin() + std::max<ssize_t>(got, 0);
            const qsizetype same
                = std::mismatch(scratch.cbegin(), end, bytes.begin()).first - scratch.cbegin();
            matched = size + same;
            matching = same == bytes.size();
        }
        size += bytes.size();
    }
    qint64 matched = 0;
    qint64 size = 0;

private:
    int fd;
    qint64 available;
    bool matching = true;
    QByteArray scratch;
};

// Whether the bytes from `from` on are the old ones, and zeros where the old
// ones end: what an in-place write leaves behind the point it reached.
bool restIsOld(int file, qint64 fileSize, int copy, qint64 copySize, qint64 from)
{
    constexpr qsizetype Block = 1 << 20;
    QByteArray now(Block, Qt::Uninitialized), old(Block, Qt::Uninitialized);
    for (qint64 at = from; at < fileSize; at += Block) {
        const auto count = qsizetype(std::min<qint64>(Block, fileSize - at));
        const auto fromCopy = qsizetype(std::clamp<qint64>(copySize - at, 0, count));
        old.fill('\0');
        if (sys::pread(file, now.data(), size_t(count), off_t(at)) != count
            || (fromCopy > 0
                && sys::pread(copy, old.data(), size_t(fromCopy), off_t(at)) != fromCopy)
            || QByteArrayView(now).first(count) != QByteArrayView(old).first(count))
            return false;
    }
    return true;
}

// Whether the file is what an in-place write of the old bytes' conversion
// leaves when it stops part way: the new content's beginning, the old bytes
// from there on, then zeros up to the size reserved for the new content.
// The new content is made again from the old bytes, for either kind of
// record, since the interrupted conversion's kind is not known.
bool IsHalfWritten(const QString &path, int file, qint64 fileSize, int copy, qint64 copySize)
{
    for (const bool people : {false, true}) {
        PrefixCompare content(file, fileSize);
        try {
            ConvertTemplateStream(copy, copySize, path, people, content);
        } catch (const FileError &error) {
            if (error.kind() == FileError::Kind::InvalidText)
                return false; // never converted: no write of ours began
            throw;
        }
        if ((fileSize == copySize || fileSize == content.size)
            && restIsOld(file, fileSize, copy, copySize, content.matched))
            return true;
    }
    return false;
}

SourceFile::HalfWritten HalfWrittenTest(const QString &path)
{
    return [path](int file, qint64 fileSize, int copy, qint64 copySize) {
        return IsHalfWritten(path, file, fileSize, copy, copySize);
    };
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
        SourceFile source(path,
                          options.checkOnly ? SourceFile::HalfWritten() : HalfWrittenTest(path));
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
        SourceFile source(path, HalfWrittenTest(path));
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
