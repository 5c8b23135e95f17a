#pragma once
// A 64-bit hash of a file's bytes, for the records that tell an in-place
// write's state after a kill or a power cut, and for the originals an undo
// keeps: XXH64, seed 0.

#include <array>
#include <cstdint>
#include <span>

class ContentHash
{
public:
    void add(std::span<const char> bytes);
    std::uint64_t value() const;

private:
    std::array<std::uint64_t, 4> lanes{};
    bool started = false;
    std::array<unsigned char, 32> pending{};
    std::size_t pendingSize = 0;
    std::uint64_t total = 0;
};
