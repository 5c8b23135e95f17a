#pragma once
// The window's class, its controls' identifiers and what a list row carries,
// shared with the program that drives the window in the tests.

#include <cstdint>

inline constexpr wchar_t WindowClassName[] = L"TtplMain";

enum ControlId : int {
    // Above IDOK and IDCANCEL, which the dialog keys send.
    SelBtnId = 101,
    GoBtnId,
    FilesListId,
    ModeCheckId,
    ClearBtnId,
};

enum CommandId : int {
    RemoveCommand = 201,
    ClearCommand,
    UndoCommand,
};

// A list row's item data: the row's RowState as a number, or this for the
// tally line after a batch, which is no file.
inline constexpr std::intptr_t TallyRowData = -1;

// Layout at 96 dots per inch.
inline constexpr int ClientWidth = 428, ClientHeight = 168;
inline constexpr int RowHeight = 13;
