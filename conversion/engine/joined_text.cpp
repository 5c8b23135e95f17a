// Joined text, made on the caller's thread or a few pieces ahead on its own.
#include "engine/joined_text.h"

#include "system/library_thread.h"

#include <system_error>
#include <utility>

JoinedText::JoinedText(TemplateSource &from, bool ahead) : source(from)
{
    if (!ahead)
        return;
    try {
        thread = LibraryThread([this] { readAhead(); });
    } catch (const std::system_error &) {
        // No thread to be had: the pieces are made as they are asked for.
    }
}

JoinedText::~JoinedText()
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

bool JoinedText::next(std::u16string_view &piece)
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

bool JoinedText::closingMarkAhead()
{
    return source.closingMarkFrom(decodedEnd);
}

// One piece straight from the source, or what the end adds.
bool JoinedText::make(std::u16string_view &piece, std::int64_t &decodedTo)
{
    std::u16string_view decoded;
    const bool more = source.next(decoded);
    decodedTo = source.decodedEnd();
    if (more) {
        piece = joiner.join(decoded);
        return true;
    }
    if (std::exchange(ended, true))
        return false;
    piece = joiner.finish();
    return true;
}

void JoinedText::readAhead()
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
