#pragma once
// The window's class and what a list row carries, shared with the program
// that drives the window in the tests; the controls' identifiers are the
// shared layout's, the menu's too.

#include "window_layout.h"

#include <cstdint>

inline constexpr wchar_t WindowClassName[] = L"TtplMain";

// A list row's item data: the row's RowState as a number, or this for the
// tally line after a batch, which is no file.
inline constexpr std::intptr_t TallyRowData = -1;
