#pragma once
// How far a stream of new content agrees with a file's bytes from the start.

#include "rewrite/text_output.h"

#include <cstdint>
#include <span>
#include <vector>

class PrefixMatch : public OutputSink
{
public:
    PrefixMatch(int fd, std::int64_t size) : file(fd), fileSize(size) {}

    // Compares the next bytes of the stream with the file's at this place,
    // as long as all before them agreed.
    void write(std::span<const char> bytes) override;

    // Whether every byte so far equals the file's.
    bool matching() const { return agrees; }
    // Whether the stream so far is the file's whole content.
    bool whole() const { return agrees && streamed == fileSize; }
    // The bytes from the start on that equal the file's.
    std::int64_t matched() const { return same; }
    // The stream's size so far.
    std::int64_t size() const { return streamed; }

private:
    int file;
    std::int64_t fileSize;
    bool agrees = true;
    std::int64_t same = 0;
    std::int64_t streamed = 0;
    std::vector<char> scratch;
};
