// The streaming conversion: a source decodes pieces of the file, the joiner
// and the rewriter pass over each in turn, and the output hands on 1 MiB at a time.
#include "conversion_engine.h"

#include "text_source.h"
#include "template_text.h"
#include "text_stream.h"

#include <algorithm>

namespace {

constexpr qsizetype PieceBytes = qsizetype(128) * 1024;

} // namespace

EngineResult ConvertTemplateStreamInPieces(int fd, qint64 size, const QString &path, bool people,
                                           OutputSink &sink, qsizetype pieceBytes,
                                           const QByteArray &ansiCodePage)
{
    TemplateSource source(fd, size, path, pieceBytes, ansiCodePage);
    // A small file needs no more than about its own size.
    TextOutput out(sink, qsizetype(std::clamp(size + 64, qint64(64), qint64(OutputBufferUnits))));
    out.put(u"\uFEFF"); // FF FE once written little-endian
    TagRewriter rewriter(people, out, source);
    LineJoiner joiner;
    for (QStringView piece = source.next(); !piece.isNull(); piece = source.next())
        rewriter.feed(joiner.join(piece));
    rewriter.feed(joiner.finish());
    rewriter.finish();
    out.flush();
    return {source.encoding(), rewriter.named(), rewriter.removed(), joiner.changed(),
            out.bytesWritten()};
}

EngineResult ConvertTemplateStream(int fd, qint64 size, const QString &path, bool people,
                                   OutputSink &sink)
{
    return ConvertTemplateStreamInPieces(fd, size, path, people, sink, PieceBytes, AnsiCodePage());
}
