#pragma once
// A 64-bit hash of a file's bytes, for the records that tell an in-place
// write's state after a kill or a power cut: XXH64, seed 0.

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

// The hash of `size` bytes of `fd` from its start; false with errno set when
// they cannot be read, EIO where the file ends early.
bool HashFile(int fd, std::int64_t size, std::uint64_t &hash);
