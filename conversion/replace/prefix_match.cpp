/*
 * Reads the file at the stream's own offset to compare each piece, until the first difference;
 * from then on only the stream's size grows.
 */
#include "replace/prefix_match.h"

#include "replace/file_io.h"

#include <algorithm>

void PrefixMatch::write(std::span<const char> bytes)
{
    const auto count = std::int64_t(bytes.size());
    if (agrees) {
        const std::int64_t available = std::min(count, fileSize - streamed);
        scratch.resize(size_t(std::max<std::int64_t>(available, 0)));
        const std::int64_t got = scratch.empty()
            ? 0
            : std::max<std::int64_t>(ReadAt(file, scratch.data(), available, streamed), 0);
        const auto end = scratch.begin() + got;
        const std::int64_t equal
            = std::mismatch(scratch.begin(), end, bytes.begin()).first - scratch.begin();
        same = streamed + equal;
        // A short or failed read counts as a difference, as does the file's end: with 2 bytes left
        // and 5 arriving, equal is at most 2.
        agrees = equal == count;
    }
    streamed += count;
}
