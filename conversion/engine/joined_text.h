#pragma once
// The source's text with its line breaks joined, piece by piece, made ahead
// on a thread of its own when asked.

#include "decode/template_source.h"
#include "rewrite/closing_mark_oracle.h"
#include "rewrite/line_joiner.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>

// The rewriter's input, and its oracle for closing marks ahead, which the
// source answers from the file. With `ahead`, the pieces are
// made on a thread of their own, a few ahead of the one being rewritten, so
// that decoding and rewriting overlap.
class JoinedText : public ClosingMarkOracle
{
public:
    JoinedText(TemplateSource &from, bool ahead);
    ~JoinedText() override;
    JoinedText(const JoinedText &) = delete;
    JoinedText &operator=(const JoinedText &) = delete;

    // The next piece, valid until the next call; false after the last one,
    // which holds what the end of the text adds.
    bool next(std::u16string_view &piece);

    // Whether a closing mark lies in the bytes after those that the piece
    // being rewritten was decoded from.
    bool closingMarkAhead() override;
    // Valid after the last piece.
    std::int64_t lineBreaksChanged() const { return joiner.changed(); }
    // The file's bytes that the pieces so far were decoded from.
    std::int64_t bytesRead() const { return decodedEnd; }

private:
    struct Piece {
        std::u16string_view text;
        LineJoiner::Buffer storage; // where the text is, unless it is what the end adds
        std::int64_t decodedEnd = 0;
        bool last = false;
        std::exception_ptr failure;
    };

    bool make(std::u16string_view &piece, std::int64_t &decodedTo);
    void readAhead();

    TemplateSource &source;
    LineJoiner joiner;
    bool ended = false;
    std::int64_t decodedEnd = 0; // the source's, when the piece being rewritten was made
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
