#pragma once
// A step's list of lines as both systems' histories write and read it: the
// program that made the step, then per file a "file" line written with its
// original before the file is replaced, a "result" line with the identity
// the conversion left, and "undone" once an undo put it back (or the
// conversion gave up before the replacement).

#include "file_identity.h"
#include "replace/put_back.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace history_text {

// A file of the step, as its lines tell it.
struct Entry {
    std::uint64_t original = 0; // its name in the step's folder
    std::int64_t oldSize = 0;
    std::uint64_t oldHash = 0;
    ConvertedFile converted;
    std::filesystem::path file;
    bool undone = false;
};

struct StepRecord {
    std::string program;
    std::vector<Entry> entries; // in the order converted
};

// Lines cut short (a crash while one was written) or not understood are
// left out.
StepRecord parseEntries(std::string_view text);

std::string programLine(std::string_view program);
// `newSize` -1: the new content's size and hash are not known.
std::string fileLine(std::uint64_t original, std::int64_t oldSize, std::uint64_t oldHash,
                     std::int64_t newSize, std::uint64_t newHash,
                     const std::filesystem::path &file);
std::string resultLine(std::uint64_t original, const FileIdentity &result);
std::string undoneLine(std::uint64_t original);

std::string hash16(std::uint64_t value);

// A new step's folder name: the time it began, zero-padded so that names
// sort as times do, and a random tail that tells apart two programs that
// begin a step in the same microsecond.
std::string newStepName();
// When the step was begun, from its folder's name.
std::optional<std::chrono::system_clock::time_point> beganAt(std::string_view name);

} // namespace history_text
