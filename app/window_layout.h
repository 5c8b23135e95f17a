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
enum class ListCommand : int { Remove = 201, Clear, Undo };

enum class ControlKind { PushButton, ListBox, CheckBox };

// In pixels at 96 dots per inch; each toolkit scales them for its screen.
struct ControlPlace {
    int x, y, width, height;
};

struct ControlSpec {
    ControlId id;
    std::u16string_view name; // the control's name, which tests find it by
    ControlKind kind;
    std::u16string_view caption; // with & before the letter Alt presses
    ControlPlace place;
};

inline constexpr ControlSpec WindowControls[] = {
    {SelBtnId, u"SelBtn", ControlKind::PushButton, u"&Select files", {339, 31, 75, 25}},
    {GoBtnId, u"GoBtn", ControlKind::PushButton, u"&Convert", {339, 62, 75, 25}},
    {FilesListId, u"FilesList", ControlKind::ListBox, u"Template files", {8, 31, 325, 129}},
    {ModeCheckId, u"ModeCheck", ControlKind::CheckBox, u"&People template", {8, 8, 325, 17}},
    {ClearBtnId, u"ClearBtn", ControlKind::PushButton, u"C&lear", {339, 135, 75, 25}},
};

inline constexpr int ClientWidth = 428, ClientHeight = 168;
inline constexpr int RowHeight = 13;
inline constexpr int RowIconSize = RowHeight - 2;
inline constexpr int FontPixelHeight = 11; // Tahoma 8 point at 96 dots per inch
