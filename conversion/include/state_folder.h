#pragma once
// Where this program keeps what must outlive one call.

#include <filesystem>

// The user's folder for this program's state, where copies of old bytes wait
// (an in-place write's, an undo's): $XDG_STATE_HOME, by default
// ~/.local/state, with template-converter/ added. Not made here; whoever
// makes it makes it private (0700).
std::filesystem::path StateFolderPath();
