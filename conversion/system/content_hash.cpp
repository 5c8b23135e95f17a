// XXH64 written out here: the library may use the standard library alone,
// and the records must read the same in every build.
#include "system/content_hash.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Hashes bytes that come in pieces of any size, and gives the same result however they were cut.
// add() folds each full 32-byte stripe into the four lanes and keeps the 0 to 31 bytes left over
// in pending. value() joins the lanes, mixes in the total length and then those left-over bytes.
// It changes no state, so a hash can be read midway and more bytes added after.
constexpr std::uint64_t P1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t P2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t P3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t P4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t P5 = 0x27D4EB2F165667C5ULL;

std::uint64_t read64(const unsigned char *at)
{
    // Built from the last byte down, so the first byte ends lowest whatever the machine's byte
    // order: 01 02 and six zeros read as 0x0201.
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}

std::uint32_t read32(const unsigned char *at)
{
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16
        | std::uint32_t(at[3]) << 24;
}

std::uint64_t round(std::uint64_t lane, std::uint64_t input)
{
    return std::rotl(lane + input * P2, 31) * P1;
}

std::uint64_t merge(std::uint64_t hash, std::uint64_t lane)
{
    return (hash ^ round(0, lane)) * P1 + P4;
}

} // namespace

void ContentHash::add(std::span<const char> bytes)
{
    if (!started) {
        lanes = {P1 + P2, P2, 0, 0 - P1};
        started = true;
    }
    total += bytes.size();
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    std::size_t size = bytes.size();
    const auto stripe = [this](const unsigned char *at) {
        for (std::size_t i = 0; i < 4; ++i)
            lanes[i] = round(lanes[i], read64(at + 8 * i));
    };
    if (pendingSize > 0) {
        const std::size_t taken = std::min(size, pending.size() - pendingSize);
        std::memcpy(pending.data() + pendingSize, data, taken);
        pendingSize += taken;
        data += taken;
        size -= taken;
        // Still no full stripe: 10 bytes pending and 5 new make 15, and the copy at the end, which
        // starts pending afresh, must not run.
        if (pendingSize < pending.size())
            return;
        stripe(pending.data());
        pendingSize = 0;
    }
    for (; size >= 32; data += 32, size -= 32)
        stripe(data);
    std::memcpy(pending.data(), data, size);
    pendingSize = size;
}

std::uint64_t ContentHash::value() const
{
    std::uint64_t hash = 0;
    // Below 32 bytes no stripe was folded in, so the lanes hold nothing of the input and are left
    // out.
    if (total >= 32) {
        hash = std::rotl(lanes[0], 1) + std::rotl(lanes[1], 7) + std::rotl(lanes[2], 12)
            + std::rotl(lanes[3], 18);
        for (const std::uint64_t lane : lanes)
            hash = merge(hash, lane);
    } else {
        hash = P5;
    }
    hash += total;
    const unsigned char *at = pending.data();
    std::size_t rest = pendingSize;
    for (; rest >= 8; at += 8, rest -= 8)
        hash = std::rotl(hash ^ round(0, read64(at)), 27) * P1 + P4;
    if (rest >= 4) {
        hash = std::rotl(hash ^ (std::uint64_t(read32(at)) * P1), 23) * P2 + P3;
        at += 4;
        rest -= 4;
    }
    for (; rest > 0; ++at, --rest)
        hash = std::rotl(hash ^ (std::uint64_t(*at) * P5), 11) * P1;
    hash ^= hash >> 33;
    hash *= P2;
    hash ^= hash >> 29;
    hash *= P3;
    hash ^= hash >> 32;
    return hash;
}
