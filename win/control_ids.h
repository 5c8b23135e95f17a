#pragma once
// The window's class and what a list row carries, shared with the program
// that drives the window in the tests; the controls' identifiers are the
// shared layout's, the menu's too.

#include "window_layout.h"

#include <windows.h>

#include <cstdint>

inline constexpr wchar_t WindowClassName[] = L"TtplMain";

// WM_COPYDATA's tag for the files a later start hands to the running
// window: their paths, each ended by a NUL.
inline constexpr ULONG_PTR HandedFilesTag = 0x54504C46; // "TPLF"

// The "Show changes" window's controls: its table (a list view) and the
// note under it.
inline constexpr int ChangesTableId = 301, ChangesNoteId = 302;

// A list row's item data: the row's RowState as a number, or this for the
// tally line after a batch, which is no file.
inline constexpr std::intptr_t TallyRowData = -1;
