// The output buffer: filled in place, handed to the sink whole.
#include "rewrite/text_output.h"

#include <algorithm>
#include <bit>

// Text gathers in a buffer of `capacity` code units, which goes to the sink only when full with
// more text waiting, or on flush(); the last part therefore needs a final flush().
TextOutput::TextOutput(OutputSink &to, std::ptrdiff_t units) : sink(to), capacity(units)
{
    makeRoom();
}

void TextOutput::makeRoom()
{
    bytes.resize(std::size_t(capacity) * 2);
    buffer = reinterpret_cast<char16_t *>(bytes.data());
}

void TextOutput::putInParts(std::u16string_view text)
{
    const char16_t *from = text.data();
    auto count = std::ptrdiff_t(text.size());
    while (count > 0) {
        if (used == capacity)
            flush();
        // With a capacity of 4 and 3 used, six units go in as parts of 1, 4 and 1.
        const std::ptrdiff_t part = std::min(count, capacity - used);
        std::memcpy(buffer + used, from, std::size_t(part) * 2);
        used += part;
        from += part;
        count -= part;
    }
}

void TextOutput::flush()
{
    if (used == 0)
        return;
    if constexpr (std::endian::native == std::endian::big) {
        for (std::ptrdiff_t i = 0; i < used; ++i)
            buffer[i] = char16_t(buffer[i] << 8 | buffer[i] >> 8);
    }
    bytes.resize(std::size_t(used) * 2);
    written += std::int64_t(bytes.size());
    used = 0;
    sink.take(bytes);
    // The sink may have kept the storage, and the resize above shortened it, so size and `buffer`
    // are set anew.
    makeRoom();
}
