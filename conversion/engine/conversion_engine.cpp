// The streaming conversion: a source decodes pieces of the file, the joiner
// and the rewriter pass over each in turn, and the output hands on 1 MiB at a time.
#include "conversion_engine.h"

#include "text_source.h"
#include "template_text.h"
#include "text_stream.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

constexpr qsizetype PieceBytes = qsizetype(128) * 1024;
// From this size on, reading, decoding and joining run on a thread of their
// own; on small files the thread would cost more than it saves.
constexpr qint64 ReadAheadFrom = 4 << 20;

// The source's text with its line breaks joined, piece by piece: the
// rewriter's input, and its oracle for closing marks ahead. With `ahead`,
// the pieces are made on a thread of their own, a few ahead of the one
// being rewritten, so that decoding and rewriting overlap.
class JoinedText : public ClosingMarkOracle
{
public:
    JoinedText(TemplateSource &from, bool ahead) : source(from)
    {
        if (!ahead)
            return;
        try {
            thread = std::thread([this] { readAhead(); });
        } catch (const std::system_error &) {
            // No thread to be had: the pieces are made as they are asked for.
        }
    }
    ~JoinedText() override
    {
        if (!thread.joinable())
            return;
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
    }
    JoinedText(const JoinedText &) = delete;
    JoinedText &operator=(const JoinedText &) = delete;

    // The next piece, valid until the next call; false after the last one,
    // which holds what the end of the text adds.
    bool next(QStringView &piece)
    {
        if (!thread.joinable())
            return make(piece, decodedEnd);
        std::unique_lock lock(mutex);
        if (std::exchange(holding, false)) { // the last one is done with
            ++taken;
            changed.notify_all();
        }
        changed.wait(lock, [this] { return made > taken; });
        Piece &ready = ring[taken % ring.size()];
        if (ready.failure)
            std::rethrow_exception(ready.failure);
        if (ready.last)
            return false;
        holding = true;
        decodedEnd = ready.decodedEnd;
        piece = ready.text;
        return true;
    }

    Ahead closingMarkAhead() override { return source.closingMarkAfter(decodedEnd); }
    // Valid after the last piece.
    qint64 lineBreaksChanged() const { return joiner.changed(); }

private:
    struct Piece {
        QStringView text;
        LineJoiner::Buffer storage; // where the text is, unless it is what the end adds
        qint64 decodedEnd = 0;
        bool last = false;
        std::exception_ptr failure;
    };

    // One piece straight from the source, or what the end adds.
    bool make(QStringView &piece, qint64 &decodedTo)
    {
        const QStringView decoded = source.next();
        decodedTo = source.decodedEnd();
        if (!decoded.isNull()) {
            piece = joiner.join(decoded);
            return true;
        }
        if (std::exchange(ended, true))
            return false;
        piece = joiner.finish();
        return true;
    }

    void readAhead()
    {
        for (bool last = false; !last;) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return made - taken < ring.size() || stopping; });
            if (stopping)
                return;
            Piece &piece = ring[made % ring.size()];
            lock.unlock(); // the slot is the thread's until `made` counts it
            try {
                piece.last = !make(piece.text, piece.decodedEnd);
                if (!ended)
                    joiner.exchangeBuffer(piece.storage); // the slot keeps the text
            } catch (...) {
                piece.failure = std::current_exception();
            }
            last = piece.last || piece.failure;
            lock.lock();
            ++made;
            changed.notify_all();
        }
    }

    TemplateSource &source;
    LineJoiner joiner;
    bool ended = false;
    qint64 decodedEnd = 0; // the source's, when the piece being rewritten was made
    // With a thread: pieces are made into the ring and taken in turn.
    std::array<Piece, 4> ring;
    std::size_t made = 0;
    std::size_t taken = 0;
    bool holding = false; // the piece last taken is still in use
    bool stopping = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::thread thread; // last, so that it starts when all else is ready
};

} // namespace

EngineResult ConvertTemplateStreamInPieces(int fd, qint64 size, const QString &path, bool people,
                                           OutputSink &sink, qsizetype pieceBytes,
                                           const QByteArray &ansiCodePage, bool readAhead)
{
    TemplateSource source(fd, size, path, pieceBytes, ansiCodePage);
    // A small file needs no more than about its own size.
    TextOutput out(sink, qsizetype(std::clamp(size + 64, qint64(64), qint64(OutputBufferUnits))));
    out.put(u"\uFEFF"); // FF FE once written little-endian
    JoinedText text(source, readAhead);
    TagRewriter rewriter(people, out, text);
    for (QStringView piece; text.next(piece);)
        rewriter.feed(piece);
    rewriter.finish();
    out.flush();
    return {source.encoding(), rewriter.named(), rewriter.removed(), text.lineBreaksChanged(),
            out.bytesWritten()};
}

EngineResult ConvertTemplateStream(int fd, qint64 size, const QString &path, bool people,
                                   OutputSink &sink)
{
    return ConvertTemplateStreamInPieces(fd, size, path, people, sink, PieceBytes, AnsiCodePage(),
                                         size >= ReadAheadFrom);
}
