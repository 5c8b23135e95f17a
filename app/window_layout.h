#pragma once
// The window's controls and sizes, the same for every toolkit: both windows
// make their controls from this table, in its order, which is the tab order.
// No toolkit's header here: the Windows window's test driver includes it.

#include <string_view>

// The Windows window's control identifiers, which its test driver finds
// them by; above IDOK and IDCANCEL, which the dialog keys send.
enum ControlId : int {
    SelBtnId = 101,
    GoBtnId,
    FilesListId,
    ModeCheckId,
    ClearBtnId,
};

// The commands of the list's context menu; the numbers are the Windows
// window's menu identifiers.
enum class ListCommand : int { Remove = 201, Clear, Undo, RemoveFinished, ShowChanges };

enum class ControlKind { PushButton, ListBox, CheckBox };

// In pixels at 96 dots per inch; each toolkit scales them for its screen.
struct ControlPlace {
    int x, y, width, height;
};

struct ControlSpec {
    std::u16string_view name; // the control's name, which tests find it by
    std::u16string_view caption; // with & before the letter Alt presses
    ControlId id;
    ControlKind kind;
    ControlPlace place;
};

inline constexpr ControlSpec WindowControls[] = {
    {u"SelBtn", u"&Select files", SelBtnId, ControlKind::PushButton, {339, 31, 75, 25}},
    {u"GoBtn", u"&Convert", GoBtnId, ControlKind::PushButton, {339, 62, 75, 25}},
    {u"FilesList", u"Template files", FilesListId, ControlKind::ListBox, {8, 31, 325, 129}},
    {u"ModeCheck", u"&People template", ModeCheckId, ControlKind::CheckBox, {8, 8, 325, 17}},
    {u"ClearBtn", u"C&lear", ClearBtnId, ControlKind::PushButton, {339, 135, 75, 25}},
};

inline constexpr int ClientWidth = 428, ClientHeight = 168;
inline constexpr int RowHeight = 13;
inline constexpr int RowIconSize = RowHeight - 2;
inline constexpr int FontPixelHeight = 11; // Tahoma 8 point at 96 dots per inch
