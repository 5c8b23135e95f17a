#pragma once
// Line breaks made CR LF as the text streams through.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

// CR, LF and CR LF each become CR LF, across piece boundaries, and text that
// does not end with a break gets one.
class LineJoiner
{
public:
    // Where the joined text goes.
    struct Buffer {
        std::unique_ptr<char16_t[]> units;
        std::ptrdiff_t capacity = 0;
    };

    // The joined piece, in the buffer, valid until the next call.
    std::u16string_view join(std::u16string_view piece);
    // What the end of the text adds: an LF for a final CR, a CR LF for a
    // last line without a break, else nothing.
    std::u16string_view finish();
    std::int64_t changed() const { return changedBreaks; }
    // Takes another buffer, so that the last joined piece may outlive the
    // next call without a copy.
    void exchangeBuffer(Buffer &other) { std::swap(buffer, other); }

private:
    Buffer buffer;
    bool afterCr = false; // a CR was written whose LF is not yet
    char16_t last = 0;
    bool empty = true;
    std::int64_t changedBreaks = 0;
};
