#pragma once
// The copy of a file's old bytes that a caller keeps for an undo.

#include <cstdint>
#include <filesystem>

// Copies the first `size` bytes of `from` into a new private file at `copy`.
// Throws FileError::create.
void KeepOldContent(int from, std::int64_t size, const std::filesystem::path &copy);
