// The streaming conversion: a source decodes pieces of the file, the joiner
// and the rewriter pass over each in turn, and the output hands on 1 MiB at a time.
#include "engine/conversion_engine.h"

#include "decode/code_pages.h"
#include "decode/template_source.h"
#include "engine/joined_text.h"
#include "rewrite/tag_rewriter.h"

#include <algorithm>

namespace {

constexpr std::ptrdiff_t PieceBytes = std::ptrdiff_t(128) * 1024;

} // namespace

EngineResult ConvertTemplateStreamInPieces(int fd, std::int64_t size,
                                           const std::filesystem::path &path, bool people,
                                           OutputSink &sink, std::ptrdiff_t pieceBytes,
                                           const std::string &ansiCodePage, bool readAhead,
                                           TagChanges *changes, const ReadProgress &progress)
{
    TemplateSource source(fd, size, path, pieceBytes, ansiCodePage);
    // A small file needs no more than about its own size.
    TextOutput out(
        sink,
        std::ptrdiff_t(std::clamp(size + 64, std::int64_t(64), std::int64_t(OutputBufferUnits))));
    out.put(u"\uFEFF"); // FF FE once written little-endian
    JoinedText text(source, readAhead);
    TagRewriter rewriter(people, out, text, changes);
    std::int64_t told = 0;
    for (std::u16string_view piece; text.next(piece);) {
        rewriter.feed(piece);
        if (progress && text.bytesRead() - told >= ProgressBytes) {
            told = text.bytesRead();
            progress(told, size);
        }
    }
    rewriter.finish();
    out.flush();
    return {source.encoding(),        rewriter.named(),   rewriter.removed(),
            text.lineBreaksChanged(), out.bytesWritten(), source.hashOfAll()};
}

EngineResult ConvertTemplateStream(int fd, std::int64_t size, const std::filesystem::path &path,
                                   bool people, OutputSink &sink, TagChanges *changes,
                                   const ReadProgress &progress)
{
    return ConvertTemplateStreamInPieces(fd, size, path, people, sink, PieceBytes, AnsiCodePage(),
                                         size >= LargeFileBytes, changes, progress);
}
