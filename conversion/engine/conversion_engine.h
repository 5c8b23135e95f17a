#pragma once
// The streaming conversion: a template's bytes in, its converted content out,
// in one pass over pieces of the file, in memory that does not grow with it.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Takes the new content as the engine makes it: UTF-16 little-endian bytes,
// the byte-order mark first. The bytes are valid only during the call.
class OutputSink
{
public:
    virtual ~OutputSink() = default;
    virtual void write(QByteArrayView bytes) = 0;
    // The same for a whole buffer, which a sink that keeps the bytes for
    // later may take instead of copying them, leaving in its place an empty
    // buffer that can grow to the same size without allocating.
    virtual void take(QByteArray &buffer) { write(buffer); }
};

// What one pass did.
struct EngineResult {
    // What the bytes were read as: "UTF-16LE", "UTF-16BE", "UTF-8", or the
    // ANSI code page's name, such as "windows-1252".
    QString encoding;
    qint64 tagsNamed = 0; // numbers replaced by a name or their own decimal form
    qint64 tagsRemoved = 0; // tags dropped because their field has no name
    qint64 lineBreaksChanged = 0; // breaks that were not CR LF, and a missing final one
    qint64 bytesWritten = 0; // the new content's size, mark included
};

// Converts the `size` bytes that the descriptor holds from offset 0 (read with
// sys::pread, so the descriptor's position is left alone) and writes the new
// content to the sink. Throws FileError::invalidText naming `path` for a UTF-8
// body that is not UTF-8, FileError::open for a read error, and whatever the
// sink throws.
EngineResult ConvertTemplateStream(int fd, qint64 size, const QString &path, bool people,
                                   OutputSink &sink);
