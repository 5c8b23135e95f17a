// The main window on Windows: its layout, its commands, and the session's
// results shown, in the same places and words as the Qt window.
#include "tplMainU.h"

#include "control_ids.h"
#include "native_names.h"
#include "row_icons.h"
#include "template_files.h"

#include <cderr.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>
#include <windowsx.h>

// GDI+ for the row icons: GDI draws no smooth lines.
// GDI+ needs objidl.h first.
// clang-format off
#include <objidl.h>
#include <gdiplus.h>
// clang-format on

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// A task of SessionView::Post, its pointer in lParam.
constexpr UINT PostedTask = WM_APP + 1;

// There is no sizing border and no minimise or maximise box, so the size comes from the program
// alone. Frame() feeds this style and WindowExStyle to AdjustWindowRectExForDpi; a style set
// elsewhere but not here would make the client area come out wrong.
constexpr DWORD WindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD WindowExStyle = WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;

// wchar_t is 16 bits on Windows, so the UTF-16 units copy over one for one and surrogate pairs
// stay whole.
std::wstring Wide(std::u16string_view text)
{
    return {text.begin(), text.end()};
}

// Reads a row's text in two steps: LB_GETTEXTLEN leaves out the terminator, but LB_GETTEXT writes
// it, hence the extra unit. A five-letter row gets a buffer of six and is cut back to five. An
// index that is not in the list gives an empty string.
std::wstring ListText(HWND list, int index)
{
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, WPARAM(index), 0);
    if (length == LB_ERR)
        return {};
    std::wstring text(std::size_t(length) + 1, L'\0');
    const LRESULT copied = SendMessageW(list, LB_GETTEXT, WPARAM(index), LPARAM(text.data()));
    text.resize(copied == LB_ERR ? 0 : std::size_t(copied));
    return text;
}

// A message box is placed by the system in the middle of the screen; this
// hook moves it over its owner as it is activated, kept on the owner's
// monitor. One box at a time per thread, as boxes are modal.
thread_local HWND boxOwner = nullptr;
// Set by CentredOver and cleared by CentreBox at the first activation, so a hook still here after
// the modal call means that no window was activated.
thread_local HHOOK boxHook = nullptr;

LRESULT CALLBACK CentreBox(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE && boxOwner != nullptr) {
        const HWND box = reinterpret_cast<HWND>(wParam);
        RECT boxRect{}, ownerRect{};
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        // If one of these calls fails, the box stays where the system put it, and the hook is
        // still taken off below.
        if (GetWindowRect(box, &boxRect) && GetWindowRect(boxOwner, &ownerRect)
            && GetMonitorInfoW(MonitorFromWindow(boxOwner, MONITOR_DEFAULTTONEAREST), &monitor)) {
            const int width = boxRect.right - boxRect.left, height = boxRect.bottom - boxRect.top;
            const RECT &work = monitor.rcWork;
            // Centres by the midpoints: an owner from 100 to 500 and a box 200 wide give (100 +
            // 500 - 200) / 2 = 200, which leaves 100 on both sides. In the clamp below, the max is
            // applied last, so a box larger than the work area keeps its top-left corner, and with
            // it the title, on the monitor.
            const int x = (ownerRect.left + ownerRect.right - width) / 2;
            const int y = (ownerRect.top + ownerRect.bottom - height) / 2;
            SetWindowPos(box, nullptr,
                         std::max(int(work.left), std::min(x, int(work.right) - width)),
                         std::max(int(work.top), std::min(y, int(work.bottom) - height)), 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        // Removed at the first activation, so that windows activated later, such as one opened
        // from the dialog, are not moved as well. CallNextHookEx ignores its first argument, so
        // the cleared handle does no harm there.
        UnhookWindowsHookEx(boxHook);
        boxHook = nullptr;
        boxOwner = nullptr;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Runs `modal`, whose window comes up centred over `owner`.
template <class Modal> auto CentredOver(HWND owner, Modal modal)
{
    // Without a living owner no hook is set, and the window comes up where the system places it.
    // The hook covers this thread alone, which is why no module handle is needed.
    if (owner != nullptr && IsWindow(owner)) {
        boxOwner = owner;
        boxHook = SetWindowsHookExW(WH_CBT, CentreBox, nullptr, GetCurrentThreadId());
    }
    // The result is kept while the hook is cleaned up, so `modal` has to return a value: a button
    // id or a dialog result here.
    const auto result = modal();
    if (boxHook != nullptr) // the box never came up
        UnhookWindowsHookEx(std::exchange(boxHook, nullptr));
    boxOwner = nullptr;
    return result;
}

void ShowBox(HWND owner, SessionView::Box kind, const std::u16string &message)
{
    const UINT icon = UINT(kind == SessionView::Box::Failure       ? MB_ICONERROR
                               : kind == SessionView::Box::Warning ? MB_ICONWARNING
                                                                   : MB_ICONINFORMATION);
    CentredOver(owner, [&] {
        return MessageBoxW(owner, Wide(message).c_str(), Wide(ProgramTitle).c_str(), MB_OK | icon);
    });
}

// What the "Show changes" window shows, and how.
struct ChangesShown {
    // References and borrowed handles, no copies: the struct lives on the stack of
    // TtplMain::ShowChanges and reaches the dialog through lParam. That holds because the dialog
    // is modal, so the caller's frame outlasts it.
    const fs::path &file;
    const ChangeList &changes;
    HFONT font;
    UINT dpi;
};

// The "Show changes" window's controls, made and laid out for its DPI as it
// opens: the path, the table, the note and Close.
void FillChangesWindow(HWND dialog, const ChangesShown &shown)
{
    // Sizes are written for 96 DPI: at 144 DPI a margin of 8 becomes 12.
    const auto scaled
        = [&](int pixels) { return MulDiv(pixels, int(shown.dpi), USER_DEFAULT_SCREEN_DPI); };
    const int width = scaled(520), height = scaled(320), margin = scaled(8);
    // The width and height are meant for the client area. The frame is added from the styles the
    // dialog really has, so a change to the template's style needs no change here.
    RECT frame{0, 0, width, height};
    AdjustWindowRectExForDpi(&frame, DWORD(GetWindowLongW(dialog, GWL_STYLE)), FALSE,
                             DWORD(GetWindowLongW(dialog, GWL_EXSTYLE)), shown.dpi);
    SetWindowPos(dialog, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    SetWindowTextW(dialog, (L"Changes: " + shown.file.filename().wstring()).c_str());
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
    const auto make = [&](const wchar_t *type, const std::wstring &text, DWORD style, DWORD exStyle,
                          int id, RECT place) {
        // `place` holds left, top, right and bottom, while CreateWindowExW wants width and height.
        // For a child window the menu argument carries the control's id.
        const HWND control = CreateWindowExW(
            exStyle, type, text.c_str(), WS_CHILD | WS_VISIBLE | style, place.left, place.top,
            place.right - place.left, place.bottom - place.top, dialog,
            reinterpret_cast<HMENU>(INT_PTR(id)), instance, nullptr);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(shown.font), FALSE);
        return control;
    };
    // The lower parts are placed from the bottom edge up, and the table takes what is left. At 96
    // DPI the button starts at 320 - 8 - 25 = 287 and the note at 287 - 34 = 253, so the table
    // runs from 28 to 245.
    const int buttonTop = height - margin - scaled(25), noteTop = buttonTop - scaled(34);
    make(WC_STATICW, shown.file.wstring(), SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, 0, -1,
         {margin, margin, width - margin, margin + scaled(16)});
    const HWND table
        = make(WC_LISTVIEWW, L"",
               WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER,
               WS_EX_CLIENTEDGE, ChangesTableId,
               {margin, margin + scaled(20), width - margin, noteTop - margin});
    ListView_SetExtendedListViewStyle(table, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    // The last column takes the rest of the width: at 96 DPI 520 - 16 - 278 = 226. The three then
    // cover 480 of the table's 504, which leaves 24 for the border and a vertical scroll bar, so
    // that no horizontal one is needed.
    const int columnWidths[]
        = {scaled(44), scaled(210), width - 2 * margin - scaled(44 + 210 + 24)};
    const wchar_t *captions[] = {L"Line", L"Before", L"After"};
    for (int column = 0; column < 3; ++column) {
        LVCOLUMNW heading{};
        heading.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        heading.fmt = column == 0 ? LVCFMT_RIGHT : LVCFMT_LEFT;
        heading.cx = columnWidths[column];
        // The field is not const because the same struct also serves to read headings back;
        // inserting a column does not write through it.
        heading.pszText = const_cast<wchar_t *>(captions[column]);
        ListView_InsertColumn(table, column, &heading);
    }
    int row = 0;
    for (const ChangeRow &change : shown.changes.rows) {
        // The list view copies the text as it is set, so these strings may go at the end of the
        // round. They are local and not const because the struct and the macro take writable
        // pointers.
        std::wstring texts[] = {Wide(change.line), Wide(change.before), Wide(change.after)};
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = row;
        item.pszText = texts[0].data();
        ListView_InsertItem(table, &item);
        ListView_SetItemText(table, row, 1, texts[1].data());
        ListView_SetItemText(table, row, 2, texts[2].data());
        ++row;
    }
    make(WC_STATICW, Wide(shown.changes.note), SS_LEFT | SS_NOPREFIX, 0, ChangesNoteId,
         {margin, noteTop, width - margin, buttonTop - scaled(4)});
    const HWND close
        = make(WC_BUTTONW, L"Close", WS_TABSTOP | BS_DEFPUSHBUTTON, 0, IDCANCEL,
               {width - margin - scaled(75), buttonTop, width - margin, buttonTop + scaled(25)});
    // With no rows there is nothing to move through in the table, so Close gets the focus. Setting
    // it here is what obliges ChangesProc to return FALSE from WM_INITDIALOG; with TRUE the dialog
    // manager would set a focus of its own.
    SetFocus(row > 0 ? table : close);
}

INT_PTR CALLBACK ChangesProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        FillChangesWindow(dialog, *reinterpret_cast<const ChangesShown *>(lParam));
        return FALSE; // the focus is set
    case WM_COMMAND:
        // Close, Esc and the title bar's close button arrive as IDCANCEL. No control here has the
        // id IDOK, but the dialog manager can send it for Enter.
        if (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDOK) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// The shapes both windows draw, on their grid scaled to `size`.
void DrawRowIcon(HDC dc, RowState state, int x, int y, int size)
{
    using namespace Gdiplus;
    // GDI+ has to be running before the first row is drawn. The Graphics object ends with this
    // function, so DrawRow can go on using GDI on the same device context afterwards.
    const RowIconShape &shape = ShapeOf(state);
    // A state whose shape has no strokes gets no picture; DrawRow still leaves the room for it.
    if (shape.strokes.empty())
        return;
    GraphicsPath path;
    for (const std::vector<IconPoint> &stroke : shape.strokes) {
        std::vector<PointF> points;
        for (const IconPoint point : stroke)
            points.emplace_back(point.x, point.y);
        // Starts a stroke of its own: without this, AddLines would join the end of the last stroke
        // to the start of this one with a line.
        path.StartFigure();
        path.AddLines(points.data(), INT(points.size()));
    }
    Graphics graphics(dc);
    graphics.SetSmoothingMode(SmoothingModeAntiAlias);
    graphics.SetPixelOffsetMode(PixelOffsetModeHalf);
    // GDI+ puts a later transform in front of the earlier one, so points are scaled first and then
    // moved. A grid point g lands at x + g * size / RowIconGrid, with x still in pixels. With the
    // two calls swapped, x and y would be scaled too. The pen's width grows with the same scale.
    graphics.TranslateTransform(REAL(x), REAL(y));
    graphics.ScaleTransform(REAL(size) / RowIconGrid, REAL(size) / RowIconGrid);
    Pen pen(Color(shape.red, shape.green, shape.blue), RowIconPenWidth);
    pen.SetLineCap(LineCapRound, LineCapRound, DashCapRound);
    pen.SetLineJoin(LineJoinRound);
    graphics.DrawPath(&pen, &path);
}

// A negative height asks for the height of the characters, not of the line cell. The caller owns
// the font: ApplyDpi deletes the one it replaces, and the destructor deletes the last pair.
HFONT WindowFont(UINT dpi, bool italic)
{
    return CreateFontW(-MulDiv(FontPixelHeight, int(dpi), USER_DEFAULT_SCREEN_DPI), 0, 0, 0,
                       FW_NORMAL, italic, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
}

} // namespace

// The session gets this object as its view before a Win32 window exists; Create makes the window
// later.
TtplMain::TtplMain() : session(*this) {}

TtplMain::~TtplMain()
{
    // The window goes first, while this object's members are intact: its messages still reach
    // Dispatch and its controls still use the fonts deleted below. After a normal close the handle
    // is no longer null but the window is gone, which is what IsWindow checks.
    if (window != nullptr && IsWindow(window))
        DestroyWindow(window);
    if (keys != nullptr)
        DestroyAcceleratorTable(keys);
    for (HFONT made : {font, italic})
        if (made != nullptr)
            DeleteObject(made);
    for (HICON made : {smallIcon, bigIcon})
        if (made != nullptr)
            DestroyIcon(made);
}

// CreateWindowExW sends WM_NCCREATE and WM_CREATE before it returns, so by the time this gives
// true the controls exist and are laid out. False means that the class could not be registered or
// the window could not be made.
bool TtplMain::Create(HINSTANCE instance)
{
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = WindowProc;
    type.hInstance = instance;
    type.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A class brush may be a system colour's number plus one; the one is added so that colour 0
    // does not look like "no brush".
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    type.lpszClassName = WindowClassName;
    if (RegisterClassExW(&type) == 0)
        return false;
    // Both keys become WM_COMMAND with the ids that OnCommand already handles, so Ctrl+Z takes the
    // same path as the menu's Undo.
    ACCEL table[]
        = {{FVIRTKEY | FCONTROL, 'Z', WORD(ListCommand::Undo)}, {FVIRTKEY, VK_ESCAPE, IDCANCEL}};
    keys = CreateAcceleratorTableW(table, int(std::size(table)));
    // At the screen's top-left corner; sized in WM_CREATE for the monitor's DPI.
    return CreateWindowExW(WindowExStyle, WindowClassName, Wide(session.Caption()).c_str(),
                           WindowStyle, 0, 0, ClientWidth, ClientHeight, nullptr, nullptr, instance,
                           this)
        != nullptr;
}

void TtplMain::Show(int how)
{
    ShowWindow(window, how);
    UpdateWindow(window);
}

void TtplMain::AddPaths(const std::vector<fs::path> &paths)
{
    session.Add(paths);
}

// Accelerators come before the dialog keys: IsDialogMessageW would otherwise take Esc for itself.
// That second call brings Tab and the arrow keys to a window that is no dialog. True means that
// the message is used up, and the message loop must not dispatch it again.
bool TtplMain::TranslateKeys(MSG &message)
{
    return TranslateAcceleratorW(window, keys, &message) != 0
        || IsDialogMessageW(window, &message) != 0;
}

// Turns a length of the 96 DPI layout into pixels, rounded to the nearest: at 120 DPI, 10 gives
// 12.5 and so 13.
int TtplMain::Scaled(int pixels) const
{
    return MulDiv(pixels, int(dpi), USER_DEFAULT_SCREEN_DPI);
}

LRESULT CALLBACK TtplMain::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto *self
            = static_cast<TtplMain *>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams);
        // Stored here and not from CreateWindowExW's result, because WM_CREATE already works with
        // `window` and comes before that call returns.
        self->window = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto *self = reinterpret_cast<TtplMain *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Windows sends some messages, such as WM_GETMINMAXINFO, before WM_NCCREATE; there is no
    // object to take them yet.
    if (self == nullptr)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    return self->Dispatch(message, wParam, lParam);
}

LRESULT TtplMain::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        return OnCommand(LOWORD(wParam), HIWORD(wParam));
    case WM_NOTIFY:
        return OnNotify(*reinterpret_cast<NMHDR *>(lParam));
    case WM_CONTEXTMENU:
        // A right click on another control also bubbles up to this window; it gets the default
        // handling and no menu.
        if (reinterpret_cast<HWND>(wParam) != FilesList)
            break;
        ShowContextMenu(lParam);
        return 0;
    case WM_MEASUREITEM:
    case WM_DRAWITEM:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        return OnDraw(message, wParam, lParam);
    default:
        return OnWindow(message, wParam, lParam);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The window's own life: made, moved to another DPI, activated, sent a
// task, closed.
LRESULT TtplMain::OnWindow(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        // The order matters: ApplyDpi finds the controls by id to place them, and StateChanged
        // writes captions into them.
        CreateControls();
        ApplyDpi(GetDpiForWindow(window));
        StateChanged();
        return 0;
    case WM_DPICHANGED: {
        // The suggested position is used but not the suggested size: the size comes from Frame(),
        // which reads the `dpi` that ApplyDpi has just set. Controls and window are thus scaled
        // from the same numbers.
        const RECT *suggested = reinterpret_cast<const RECT *>(lParam);
        ApplyDpi(HIWORD(wParam));
        const RECT frame = Frame();
        SetWindowPos(window, nullptr, suggested->left, suggested->top, frame.right - frame.left,
                     frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_ACTIVATE:
        // Focus comes back where it was, as in a dialog.
        if (LOWORD(wParam) == WA_INACTIVE) {
            // The message comes before the focus has left, so GetFocus still gives the control
            // that had it. IsChild keeps the window itself and foreign windows from being
            // remembered.
            const HWND focus = GetFocus();
            if (focus != nullptr && IsChild(window, focus))
                lastFocus = focus;
        } else {
            SetFocus(lastFocus != nullptr && IsWindowEnabled(lastFocus) ? lastFocus : SelBtn);
        }
        return 0;
    case PostedTask: {
        // Takes back the pointer that Post released into the message, so the task is freed once it
        // has run. A failure inside the task ends as a box in Run.
        const std::unique_ptr<std::function<void()>> task(
            reinterpret_cast<std::function<void()> *>(lParam));
        Run(*task);
        return 0;
    }
    case WM_CLOSE:
        // Closing during a batch stops it; the session closes the window
        // when the file under way is done.
        if (session.requestClose())
            DestroyWindow(window);
        return 0;
    // Ends the message loop: the window is the program's main one, and its end is the program's.
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_COPYDATA:
        return TakeHandedFiles(*reinterpret_cast<const COPYDATASTRUCT *>(lParam));
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Files that a later start hands over: added, and the window comes to the
// front. A busy window refuses them, and that start opens its own.
LRESULT TtplMain::TakeHandedFiles(const COPYDATASTRUCT &data)
{
    // The text has to be whole UTF-16 units, so an odd number of bytes is refused along with a
    // foreign tag.
    if (data.dwData != HandedFilesTag || data.cbData % sizeof(wchar_t) != 0)
        return FALSE;
    // This view points into memory that belongs to the message and is valid during its handling
    // only; the paths below copy what they need. Names are divided by NUL, and the last one may
    // end with or without it: "a", NUL, "b" gives a and b, and a NUL after b adds no empty third
    // name.
    const std::wstring_view text(static_cast<const wchar_t *>(data.lpData),
                                 data.cbData / sizeof(wchar_t));
    std::vector<fs::path> files;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(L'\0', at), text.size());
        files.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (!session.Add(files))
        return FALSE;
    // Restored first, since bringing a minimised window to the foreground leaves it minimised.
    if (IsIconic(window))
        ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    return TRUE;
}

// Buttons, accelerators and the context menu meet here. Commands that can throw go through Run, so
// that no exception leaves the window procedure.
LRESULT TtplMain::OnCommand(int id, int code)
{
    switch (id) {
    case SelBtnId:
    case GoBtnId:
    case ClearBtnId:
        if (code == BN_CLICKED)
            Run([this, id] {
                id == SelBtnId ? SelBtnClick() : id == GoBtnId ? GoBtnClick() : ClearBtnClick();
            });
        return 0;
    case FilesListId:
        // The tally line is no file: never selected.
        if (code == LBN_SELCHANGE && tallyShown) {
            // The tally is the last line. An extended selection, by dragging or with Shift, can
            // reach it, so it is taken out again after the change. LB_SETSEL wants the flag in
            // wParam and the row in lParam, the other way round from its neighbours.
            const int last = ListCount() - 1;
            if (SendMessageW(FilesList, LB_GETSEL, WPARAM(last), 0) > 0)
                SendMessageW(FilesList, LB_SETSEL, FALSE, LPARAM(last));
        }
        return 0;
    case int(ListCommand::ShowChanges):
        Run([this] { ShowChangesOfSelected(); });
        return 0;
    case int(ListCommand::Remove):
        Run([this] { RemoveSelected(); });
        return 0;
    case int(ListCommand::RemoveFinished):
        Run([this] { session.RemoveFinished(); });
        return 0;
    case int(ListCommand::Clear):
        Run([this] { ClearBtnClick(); });
        return 0;
    case int(ListCommand::Undo):
        Run([this] { UndoLastConversion(); });
        return 0;
    case IDCANCEL: // Esc
        session.Stop();
        return 0;
    default:
        return DefWindowProcW(window, WM_COMMAND, WPARAM(id), 0);
    }
}

// The tooltip asks for its text when it is about to show. The row is the one HandleList last saw
// under the pointer. The text is kept in a member because the tooltip reads the pointer after this
// returns.
LRESULT TtplMain::OnNotify(NMHDR &header)
{
    if (header.hwndFrom == Tip && header.code == TTN_GETDISPINFOW) {
        auto &info = reinterpret_cast<NMTTDISPINFOW &>(header);
        tipText = Wide(TipText(tipRow));
        info.lpszText = tipText.data();
        return 0;
    }
    return DefWindowProcW(window, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
}

// The list's rows are drawn here; the check box's and buttons' backgrounds
// are the window's.
LRESULT TtplMain::OnDraw(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_MEASUREITEM: {
        auto *item = reinterpret_cast<MEASUREITEMSTRUCT *>(lParam);
        // Tested by id and not by handle: the list sends this message while it is being created,
        // when FilesList is not set yet. ApplyDpi later sets the row height again for the real
        // DPI.
        if (item->CtlID != FilesListId)
            break;
        item->itemHeight = UINT(Scaled(RowHeight));
        return TRUE;
    }
    case WM_DRAWITEM: {
        const auto *item = reinterpret_cast<const DRAWITEMSTRUCT *>(lParam);
        if (item->CtlID != FilesListId)
            break;
        DrawRow(*item);
        return TRUE;
    }
    default:
        // The rest of what Dispatch sends here, the two WM_CTLCOLOR messages, has its device
        // context in wParam. The brush returned belongs to the system, so it needs no deleting.
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void TtplMain::CreateControls()
{
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
    const auto make
        = [&](const wchar_t *type, const wchar_t *text, DWORD style, DWORD exStyle, int id) {
              // Made with no size: ApplyDpi gives the controls their places right afterwards in
              // WM_CREATE.
              return CreateWindowExW(exStyle, type, text,
                                     WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 0, 0, 0, 0, window,
                                     reinterpret_cast<HMENU>(INT_PTR(id)), instance, nullptr);
          };
    // Made in tab order, from the table both windows share.
    std::map<ControlId, HWND> made;
    for (const ControlSpec &spec : WindowControls) {
        const std::wstring caption = Wide(spec.caption);
        switch (spec.kind) {
        case ControlKind::PushButton:
            made[spec.id] = make(WC_BUTTONW, caption.c_str(), BS_PUSHBUTTON, 0, spec.id);
            break;
        case ControlKind::CheckBox:
            made[spec.id] = make(WC_BUTTONW, caption.c_str(), BS_AUTOCHECKBOX, 0, spec.id);
            break;
        case ControlKind::ListBox:
            // There is no LBS_SORT, so line i of the list is row i of session.Rows(); the
            // selection, the tooltip and the drawing rely on that. LBS_HASSTRINGS makes an
            // owner-drawn list keep its text, which ListText reads back, and LBS_NOINTEGRALHEIGHT
            // keeps the height that the layout gives.
            made[spec.id] = make(WC_LISTBOXW, caption.c_str(),
                                 WS_VSCROLL | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_EXTENDEDSEL
                                     | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                                 WS_EX_CLIENTEDGE, spec.id);
            break;
        }
    }
    SelBtn = made[SelBtnId];
    GoBtn = made[GoBtnId];
    FilesList = made[FilesListId];
    ModeCheck = made[ModeCheckId];
    ClearBtn = made[ClearBtnId];
    // The number 1 together with ListProc names this subclass, and WM_NCDESTROY removes it by the
    // same pair. The object's address comes back to ListProc as its last argument.
    SetWindowSubclass(FilesList, ListProc, 1, reinterpret_cast<DWORD_PTR>(this));
    // The list takes the drops, not the window, so WM_DROPFILES arrives in HandleList.
    DragAcceptFiles(FilesList, TRUE);

    Tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                          WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr, instance, nullptr);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // The whole list is one tool, named by its window handle, and the tooltip watches the list's
    // mouse messages by itself. The text callback makes it ask `window` for the text, which ends
    // in OnNotify.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window;
    tool.uId = reinterpret_cast<UINT_PTR>(FilesList);
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(Tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    // A long path stays whole, on its own line above the outcome.
    SendMessageW(Tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 30000);
}

// Fonts, places, row height and the window's size for the monitor's DPI.
void TtplMain::ApplyDpi(UINT newDpi)
{
    // GetDpiForWindow gives 0 when it fails; a DPI of 0 would scale the whole layout to nothing.
    dpi = newDpi != 0 ? newDpi : USER_DEFAULT_SCREEN_DPI;
    // The old fonts are held until the controls have been given the new one and are deleted after
    // the loop, since a control goes on drawing with the handle it was last sent.
    const HFONT oldFont = std::exchange(font, WindowFont(dpi, false));
    const HFONT oldItalic = std::exchange(italic, WindowFont(dpi, true));
    for (const ControlSpec &spec : WindowControls) {
        const HWND control = GetDlgItem(window, spec.id);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        SetWindowPos(control, nullptr, Scaled(spec.place.x), Scaled(spec.place.y),
                     Scaled(spec.place.width), Scaled(spec.place.height),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // In a list with fixed row heights this one call, with index 0, sets the height of all rows.
    SendMessageW(FilesList, LB_SETITEMHEIGHT, 0, Scaled(RowHeight));
    // A maximum width also makes the tooltip respect line breaks; without it the path and the
    // outcome from TipText would run together on one line.
    SendMessageW(Tip, TTM_SETMAXTIPWIDTH, 0, Scaled(640));
    for (HFONT old : {oldFont, oldItalic})
        if (old != nullptr)
            DeleteObject(old);

    for (auto [which, metric, icon] : {std::tuple{ICON_SMALL, SM_CXSMICON, &smallIcon},
                                       std::tuple{ICON_BIG, SM_CXICON, &bigIcon}}) {
        // Loaded at the exact size for this DPI, so that Windows need not stretch it. The icon is
        // not shared, so it is ours to destroy; the old one goes only after WM_SETICON has
        // replaced it, and if loading fails the old one stays in use.
        const int size = GetSystemMetricsForDpi(metric, dpi);
        const auto made = static_cast<HICON>(
            LoadImageW(reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE)),
                       MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
        if (made == nullptr)
            continue;
        SendMessageW(window, WM_SETICON, WPARAM(which), reinterpret_cast<LPARAM>(made));
        if (*icon != nullptr)
            DestroyIcon(*icon);
        *icon = made;
    }

    const RECT frame = Frame();
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(window, nullptr, TRUE);
}

// The window's outer size for its client area at this DPI.
RECT TtplMain::Frame() const
{
    RECT frame{0, 0, Scaled(ClientWidth), Scaled(ClientHeight)};
    AdjustWindowRectExForDpi(&frame, WindowStyle, FALSE, WindowExStyle, dpi);
    return frame;
}

// The window system calls a plain function; the object comes along as the reference data given to
// SetWindowSubclass.
LRESULT CALLBACK TtplMain::ListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                    DWORD_PTR self)
{
    return reinterpret_cast<TtplMain *>(self)->HandleList(hwnd, message, wParam, lParam);
}

// Rows under the pointer, keys and drops on the list.
LRESULT TtplMain::HandleList(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_KEYDOWN:
        // Using up the key press does not hold back the WM_CHAR that TranslateMessage has already
        // made from Backspace, which is why that message has a case of its own below.
        if (wParam == VK_DELETE || wParam == VK_BACK) {
            Run([this] { RemoveSelected(); });
            return 0;
        }
        break;
    case WM_CHAR:
        if (wParam == L'\b') // Backspace removes; it finds no row by its name
            return 0;
        break;
    case WM_MOUSEMOVE: {
        // A new row under the pointer: the tooltip goes, to come back with its text.
        const LRESULT hit = SendMessageW(hwnd, LB_ITEMFROMPOINT, 0, lParam);
        // The low word names the nearest row even when the pointer is outside, which the high word
        // tells. With -1, as with the tally line's index, TipText gives an empty text and so no
        // tooltip appears.
        const int row = HIWORD(hit) != 0 ? -1 : int(LOWORD(hit));
        if (row != tipRow) {
            tipRow = row;
            SendMessageW(Tip, TTM_POP, 0, 0);
        }
        break;
    }
    case WM_RBUTTONDOWN: {
        // The menu acts on the row clicked when it was not among the selected.
        const LRESULT hit = SendMessageW(hwnd, LB_ITEMFROMPOINT, 0, lParam);
        const int row = int(LOWORD(hit));
        // The comparison with the session's rows leaves out the tally line and an empty list. A
        // click on a row that is already selected changes nothing, so the menu can act on several
        // rows at once.
        if (HIWORD(hit) == 0 && row < int(session.Rows().size())
            && SendMessageW(hwnd, LB_GETSEL, WPARAM(row), 0) <= 0) {
            SendMessageW(hwnd, LB_SETSEL, FALSE, -1);
            SendMessageW(hwnd, LB_SETSEL, TRUE, row);
            SendMessageW(hwnd, LB_SETCARETINDEX, WPARAM(row), FALSE);
        }
        // The press is not handed to the list box. The menu comes later, from the WM_CONTEXTMENU
        // that releasing the button produces.
        SetFocus(hwnd);
        return 0;
    }
    case WM_PAINT:
        if (ListCount() == 0) {
            // The list paints first: that clears the background and validates the area, and the
            // hint is then drawn on top. Drawn before, it would be wiped out.
            const LRESULT painted = DefSubclassProc(hwnd, message, wParam, lParam);
            DrawHint();
            return painted;
        }
        break;
    case WM_DROPFILES:
        DropFiles(reinterpret_cast<HDROP>(wParam));
        return 0;
    case WM_NCDESTROY:
        // This is the last message a window gets, so the subclass has to come off here;
        // DefSubclassProc below still passes the message on.
        RemoveWindowSubclass(hwnd, ListProc, 1);
        break;
    default:
        break;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

// The one place where a command's exception turns into a box. CurrentFailureMessage is called
// inside the handler, while the exception is still the current one.
void TtplMain::Run(const std::function<void()> &command)
{
    std::u16string message;
    try {
        command();
        return;
    } catch (...) {
        message = CurrentFailureMessage();
    }
    // Shown after the exception is gone, so that the box's message loop runs
    // without it.
    ShowBox(window, Box::Failure, message);
}

void TtplMain::SelBtnClick()
{
    // Room for a few thousand names; the dialog says so when more are chosen.
    std::vector<wchar_t> names(32768, L'\0');
    // Kept in a variable because the dialog holds a pointer into it until it closes.
    const std::wstring folder = lastFolder.wstring();
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = window;
    // The filter is pairs of strings closed by an empty one; the terminator that the compiler adds
    // to the literal supplies that last NUL.
    dialog.lpstrFilter = L"Template files\0*.ptm\0";
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = names.data(); // empty: no name filled in
    dialog.nMaxFile = DWORD(names.size());
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrTitle = L"Select templates";
    dialog.lpstrDefExt = L"ptm";
    dialog.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST
        | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOTESTFILECREATE | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&dialog)) {
        // The dialog returns false both for Cancel and for a failure; an error code of 0 means
        // that the user cancelled. The exceptions thrown here are shown by Run.
        const DWORD error = CommDlgExtendedError();
        if (error == FNERR_BUFFERTOOSMALL)
            throw std::runtime_error("Too many files were selected at once. Select fewer, or drop "
                                     "their folder onto the list.");
        if (error != 0)
            throw std::runtime_error("The file dialog could not be shown (error "
                                     + std::to_string(error) + ").");
        return; // cancelled
    }
    // One name: the whole path. Several: the folder, then each name.
    std::vector<fs::path> chosen;
    const wchar_t *part = names.data();
    const fs::path first(part);
    // Moves past the first string and its NUL. For one file the buffer holds "C:\t\a.ptm" and then
    // an empty string, so the path is taken as it is. For two it holds "C:\t", "a.ptm", "b.ptm"
    // and an empty string, and the loop gives C:\t\a.ptm and C:\t\b.ptm.
    part += first.native().size() + 1;
    if (*part == L'\0')
        chosen.push_back(first);
    for (; *part != L'\0'; part += std::wcslen(part) + 1)
        chosen.push_back(first / part);
    if (!chosen.empty())
        lastFolder = chosen.front().parent_path();
    AddPaths(chosen);
}

// Starts the batch, or while one runs, stops it after the file under way.
// The batch's failure comes back as a box when it ends (ShowMessage).
void TtplMain::GoBtnClick()
{
    session.convertOrStop(Checked());
}

void TtplMain::ClearBtnClick()
{
    session.Clear();
}

// The selected rows that are files: never the tally line.
std::vector<std::size_t> TtplMain::SelectedRows() const
{
    const std::size_t files = session.Rows().size();
    const LRESULT count = SendMessageW(FilesList, LB_GETSELCOUNT, 0, 0);
    // LB_GETSELCOUNT gives a negative number on an error, which counts as nothing selected.
    std::vector<int> selected(std::size_t(std::max<LRESULT>(count, 0)), 0);
    if (!selected.empty())
        SendMessageW(FilesList, LB_GETSELITEMS, WPARAM(count),
                     reinterpret_cast<LPARAM>(selected.data()));
    std::vector<std::size_t> rows;
    for (const int row : selected)
        if (row >= 0 && std::size_t(row) < files)
            rows.push_back(std::size_t(row));
    return rows;
}

void TtplMain::ShowChangesOfSelected()
{
    const std::vector<std::size_t> rows = SelectedRows();
    // Changes are shown for one file at a time; with none or several selected, nothing happens.
    if (rows.size() == 1)
        session.ShowChanges(rows.front(), Checked());
}

// A dialog made in memory: no resource file, its controls made as it opens.
void TtplMain::ShowChanges(const fs::path &file, const ChangeList &changes)
{
    // DialogBoxIndirectParamW reads the template as raw memory: it has to start on a four-byte
    // boundary, with the three words right behind the header. Zeros there mean no menu, the
    // standard class and no title. The size is zero too, and FillChangesWindow sets the real one.
    struct alignas(4) {
        DLGTEMPLATE header;
        WORD menu, type, title; // none, the dialog class, empty
    } form{};
    form.header.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    const ChangesShown shown{file, changes, font, dpi};
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
    CentredOver(window, [&] {
        return DialogBoxIndirectParamW(instance, &form.header, window, ChangesProc,
                                       reinterpret_cast<LPARAM>(&shown));
    });
}

void TtplMain::RemoveSelected()
{
    const std::vector<std::size_t> rows = SelectedRows();
    if (rows.empty())
        return;
    // Read before the removal, because the change in the rows can rebuild the list and lose the
    // caret. When the session refuses, the selection stays as it was.
    const int current = int(SendMessageW(FilesList, LB_GETCARETINDEX, 0, 0));
    if (!session.Remove(rows))
        return;
    SendMessageW(FilesList, LB_SETSEL, FALSE, -1);
    if (const std::optional<std::size_t> next
        = RowAfterRemoval(std::size_t(std::max(current, 0)), rows, session.Rows().size())) {
        SendMessageW(FilesList, LB_SETCARETINDEX, WPARAM(*next), FALSE);
        SendMessageW(FilesList, LB_SETSEL, TRUE, LPARAM(*next));
    }
}

void TtplMain::UndoLastConversion()
{
    session.Undo();
}

int TtplMain::ListCount() const
{
    return int(SendMessageW(FilesList, LB_GETCOUNT, 0, 0));
}

bool TtplMain::Checked() const
{
    return SendMessageW(ModeCheck, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

std::u16string TtplMain::TipText(int index) const
{
    // The path alone for a row without an outcome, otherwise the path, a line break and the
    // outcome. The range check also covers -1 and the tally line, which has no row in the session.
    const std::vector<Row> &rows = session.Rows();
    if (index < 0 || std::size_t(index) >= rows.size())
        return {};
    const Row &row = rows[std::size_t(index)];
    const std::u16string path = PathText(row.path);
    return row.outcome.empty() ? path : path + u"\n" + row.outcome;
}

// The row's result for the tests that drive the window: its state as the item's data.
void TtplMain::ShowRow(std::size_t index, const Row &row)
{
    // DrawRow picks the icon from this number, so it is set before the row is invalidated. An open
    // tooltip for the same row is refreshed too, as the outcome is part of its text.
    SendMessageW(FilesList, LB_SETITEMDATA, WPARAM(index), LPARAM(row.state));
    RECT place{};
    if (SendMessageW(FilesList, LB_GETITEMRECT, WPARAM(index), reinterpret_cast<LPARAM>(&place))
        != LB_ERR)
        InvalidateRect(FilesList, &place, TRUE);
    if (int(index) == tipRow)
        SendMessageW(Tip, TTM_UPDATE, 0, 0);
}

void TtplMain::RowsChanged()
{
    const std::vector<Row> &rows = session.Rows();
    // Drawing is off until the list is complete, so the steps between do not flicker. It has to be
    // turned on again at the end, and the list invalidated, as nothing was painted meanwhile.
    SendMessageW(FilesList, WM_SETREDRAW, FALSE, 0);
    // The tally goes before the rows are compared: left in place, it would be counted and matched
    // as if it were a file.
    if (tallyShown) {
        SendMessageW(FilesList, LB_DELETESTRING, WPARAM(ListCount() - 1), 0);
        tallyShown = false;
    }
    while (ListCount() > int(rows.size()))
        SendMessageW(FilesList, LB_DELETESTRING, WPARAM(ListCount() - 1), 0);
    // Rows that keep their path keep their selection.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::wstring path = Wide(PathText(rows[i].path));
        // Compared place by place. With A, B, C in the list and A, C in the session, the trimming
        // above drops the last line, A matches, and B is replaced by a new line for C. Places past
        // the end are appended, so afterwards the list has as many lines as the session has rows.
        if (int(i) < ListCount() && ListText(FilesList, int(i)) == path) {
            ShowRow(i, rows[i]);
            continue;
        }
        if (int(i) < ListCount())
            SendMessageW(FilesList, LB_DELETESTRING, WPARAM(i), 0);
        SendMessageW(FilesList, LB_INSERTSTRING, WPARAM(i), reinterpret_cast<LPARAM>(path.c_str()));
        SendMessageW(FilesList, LB_SETITEMDATA, WPARAM(i), LPARAM(rows[i].state));
    }
    ShowTally();
    SendMessageW(FilesList, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(FilesList, nullptr, TRUE);
    // The row under the pointer may now be another file, so the next mouse move counts as a new
    // row.
    tipRow = -1;
    SendMessageW(Tip, TTM_POP, 0, 0);
    UpdateActions();
}

// After a batch, a last line that is no file: what the batch did.
void TtplMain::ShowTally()
{
    const std::optional<Tally> &tally = session.LastTally();
    // An old tally is taken off and added afresh, so its text is current and it stays behind the
    // files. RowsChanged has already removed it by the time it calls this; StateChanged relies on
    // this step.
    if (tallyShown) {
        SendMessageW(FilesList, LB_DELETESTRING, WPARAM(ListCount() - 1), 0);
        tallyShown = false;
    }
    if (!tally)
        return;
    const std::wstring text = Wide(TallyText(*tally));
    const LRESULT index
        = SendMessageW(FilesList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    // A negative index means that the line was not added. The flag then stays false; otherwise the
    // next removal of "the last line" would delete a file's row.
    if (index >= 0) {
        SendMessageW(FilesList, LB_SETITEMDATA, WPARAM(index), LPARAM(TallyRowData));
        tallyShown = true;
    }
}

void TtplMain::RowChanged(std::size_t row)
{
    if (row >= session.Rows().size())
        return;
    ShowRow(row, session.Rows()[row]);
    if (!session.Busy())
        return;
    // The row under way stays in view.
    const int visible = VisibleRows();
    // Scrolls by as little as it takes: with top 5 and 10 rows visible, rows 5 to 14 are seen, and
    // row 15 makes the top 15 - 10 + 1 = 6.
    const int top = int(SendMessageW(FilesList, LB_GETTOPINDEX, 0, 0));
    if (int(row) < top)
        SendMessageW(FilesList, LB_SETTOPINDEX, row, 0);
    else if (int(row) >= top + visible)
        SendMessageW(FilesList, LB_SETTOPINDEX, WPARAM(int(row) - visible + 1), 0);
}

int TtplMain::VisibleRows() const
{
    RECT inside{};
    GetClientRect(FilesList, &inside);
    // Whole rows only: a height of 105 with rows of 20 gives 5. At least 1, so that the row being
    // scrolled to does not end up above the view.
    return std::max(1, int(inside.bottom) / Scaled(RowHeight));
}

void TtplMain::SelectRow(std::size_t row)
{
    if (int(row) >= ListCount())
        return;
    SendMessageW(FilesList, LB_SETSEL, FALSE, -1);
    // Puts the row near the middle: row 30 with 10 visible gives the top row 25, and rows near the
    // start stop at 0.
    SendMessageW(FilesList, LB_SETTOPINDEX, WPARAM(std::max(0, int(row) - VisibleRows() / 2)), 0);
    SendMessageW(FilesList, LB_SETCARETINDEX, WPARAM(row), FALSE);
    SendMessageW(FilesList, LB_SETSEL, TRUE, LPARAM(row));
}

// An empty list says what goes into it, in grey.
void TtplMain::DrawHint()
{
    // The list's own painting is over by now, so the device context comes from GetDC and has to be
    // released below.
    const HDC dc = GetDC(FilesList);
    RECT inside{};
    GetClientRect(FilesList, &inside);
    InflateRect(&inside, -Scaled(4), -Scaled(4));
    const HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    const std::wstring hint = Wide(EmptyListHint);
    RECT measured = inside;
    // The first pass only measures: DT_CALCRECT shrinks the rectangle to the wrapped text. It is
    // then moved by half of the room left over, since DrawTextW centres wrapped text across but
    // not down. If `inside` ends at 204 and the text at 154, it moves 25 to the right.
    DrawTextW(dc, hint.c_str(), int(hint.size()), &measured,
              DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
    OffsetRect(&measured, (inside.right - measured.right) / 2,
               (inside.bottom - measured.bottom) / 2);
    DrawTextW(dc, hint.c_str(), int(hint.size()), &measured,
              DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    ReleaseDC(FilesList, dc);
}

void TtplMain::StateChanged()
{
    SetWindowTextW(window, Wide(session.Caption()).c_str());
    ShowTally();
    SetWindowTextW(GoBtn, Wide(session.goCaption()).c_str());
    UpdateActions();
}

void TtplMain::Close()
{
    // Posted and not done at once, so the caller finishes before the window can be destroyed under
    // it. The message then asks session.requestClose() just as the user's own close does.
    PostMessageW(window, WM_CLOSE, 0, 0);
}

namespace {

// A task dialog (a message box cannot name its buttons) with one button of
// the caller's beside a common one: the button chosen, or -1 when it could
// not be shown.
int TaskDialogWith(HWND owner, const std::u16string &message, const std::u16string &action,
                   int actionId, TASKDIALOG_COMMON_BUTTON_FLAGS common, PCWSTR icon)
{
    // The config below holds bare pointers into these strings, so they have to live until the
    // dialog returns.
    const std::wstring text = Wide(message), title = Wide(ProgramTitle), button = Wide(action);
    const TASKDIALOG_BUTTON buttons[] = {{actionId, button.c_str()}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.dwCommonButtons = common;
    config.pszMainIcon = icon;
    config.pszWindowTitle = title.c_str();
    config.pszContent = text.c_str();
    config.cButtons = UINT(std::size(buttons));
    config.pButtons = buttons;
    // What this means depends on the caller: Ask gives its own button the id IDOK, so Enter
    // accepts the action, while Offer has a common OK button, so Enter dismisses the message and
    // the action has to be chosen.
    config.nDefaultButton = IDOK;
    int chosen = 0;
    if (FAILED(TaskDialogIndirect(&config, &chosen, nullptr, nullptr)))
        return -1;
    return chosen;
}

} // namespace

bool TtplMain::Ask(const std::u16string &question, const std::u16string &yes)
{
    const int chosen = TaskDialogWith(window, question, yes, IDOK, TDCBF_CANCEL_BUTTON, nullptr);
    // No answer is made up for the user when the dialog cannot be shown; the exception stops the
    // command that asked. Cancel and Esc give false.
    if (chosen < 0)
        throw std::runtime_error("The question could not be shown.");
    return chosen == IDOK;
}

bool TtplMain::Offer(const std::u16string &message, const std::u16string &action)
{
    // Has to differ from IDOK and IDCANCEL, which the dialog can also return here.
    constexpr int Offered = 100;
    const int chosen
        = TaskDialogWith(window, message, action, Offered, TDCBF_OK_BUTTON, TD_WARNING_ICON);
    if (chosen < 0) {
        // The message matters more than the offer, so it is still shown in a plain box, and the
        // action counts as not taken.
        ShowBox(window, Box::Warning, message);
        return false;
    }
    return chosen == Offered;
}

// Explorer shows the folder with the files selected; where the shell
// cannot, Explorer is started to select the first.
void TtplMain::ShowInFolder(const std::vector<fs::path> &files)
{
    if (files.empty())
        return;
    // The shell selects within one folder at a time, so the first file's folder is taken and files
    // from elsewhere are skipped below.
    const fs::path folder = files.front().parent_path();
    PIDLIST_ABSOLUTE folderItem = ILCreateFromPathW(folder.c_str());
    std::vector<PIDLIST_ABSOLUTE> items;
    std::vector<PCUITEMID_CHILD> children;
    for (const fs::path &file : files) {
        if (file.parent_path() != folder)
            continue;
        if (PIDLIST_ABSOLUTE item = ILCreateFromPathW(file.c_str())) {
            items.push_back(item);
            // ILFindLastID returns a place inside `item` and no copy, so the items are freed only
            // after the shell call.
            children.push_back(ILFindLastID(item));
        }
    }
    const HRESULT shown = folderItem != nullptr && !children.empty()
        ? SHOpenFolderAndSelectItems(folderItem, UINT(children.size()), children.data(), 0)
        : E_FAIL;
    for (PIDLIST_ABSOLUTE item : items)
        ILFree(item);
    if (folderItem != nullptr)
        ILFree(folderItem);
    if (FAILED(shown)) {
        // The quotes keep a path with spaces or commas together as one argument.
        const std::wstring select = L"/select,\"" + files.front().wstring() + L"\"";
        ShellExecuteW(window, nullptr, L"explorer.exe", select.c_str(), nullptr, SW_SHOWNORMAL);
    }
}

void TtplMain::ShowMessage(Box kind, const std::u16string &message)
{
    ShowBox(window, kind, message);
}

// From the batch's thread: the task runs on the window's, in its message loop.
void TtplMain::Post(std::function<void()> task)
{
    auto job = std::make_unique<std::function<void()>>(std::move(task));
    // If the message cannot be posted, `job` still owns the task and frees it unrun. The window's
    // thread may already have run and deleted the task when release() is reached; that call only
    // forgets the pointer and does not touch the task.
    if (PostMessageW(window, PostedTask, 0, reinterpret_cast<LPARAM>(job.get())))
        job.release(); // the message owns it now
}

void TtplMain::UpdateActions()
{
    const bool idle = !session.Busy();
    const HWND focus = GetFocus();
    for (const HWND control : {SelBtn, ClearBtn, ModeCheck}) {
        // The focus moves before the control is disabled: a disabled control that kept it would
        // swallow the keys. GoBtn is not in this list and stays enabled, as it is the button that
        // stops the batch.
        if (!idle && focus == control)
            SetFocus(GoBtn);
        EnableWindow(control, idle);
    }
}

void TtplMain::ShowContextMenu(LPARAM where)
{
    // These macros keep the sign, which matters on a monitor left of or above the main one, where
    // screen coordinates are negative.
    POINT at{GET_X_LPARAM(where), GET_Y_LPARAM(where)};
    if (where == -1) { // from the keyboard: at the row with the focus
        RECT place{};
        const LRESULT caret = SendMessageW(FilesList, LB_GETCARETINDEX, 0, 0);
        // Without a row to measure, `place` becomes the list's client area and the menu opens at
        // its bottom left.
        if (caret == LB_ERR
            || SendMessageW(FilesList, LB_GETITEMRECT, WPARAM(caret),
                            reinterpret_cast<LPARAM>(&place))
                == LB_ERR)
            GetClientRect(FilesList, &place);
        at = {place.left + Scaled(8), place.bottom};
        ClientToScreen(FilesList, &at);
    }
    const std::size_t selected = SelectedRows().size();
    session.RefreshUndo();
    const HMENU menu = CreatePopupMenu();
    if (menu == nullptr)
        return;
    for (const ListMenuItem &item : session.listMenu(selected)) {
        if (item.separatorBefore)
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        // The command's number is the menu item's id, so the choice comes back as WM_COMMAND to
        // the matching case in OnCommand.
        AppendMenuW(menu, UINT(MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED)),
                    UINT_PTR(item.command), Wide(item.caption).c_str());
    }
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr);
    DestroyMenu(menu);
}

// Templates dropped onto the list are appended as if chosen in the dialog,
// and those below dropped folders as ptm-convert --recursive finds them;
// none while a batch runs.
void TtplMain::DropFiles(HDROP drop)
{
    std::vector<fs::path> dropped;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // The first call gives the length without the terminator, so one unit is added for it; the
        // second returns what it copied, and the string is cut to that.
        std::wstring name(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        name.resize(DragQueryFileW(drop, i, name.data(), UINT(name.size())));
        const fs::path path(name);
        if (IsDroppable(path))
            dropped.push_back(path);
    }
    // Frees the drop's memory; the names have been copied into `dropped` by now.
    DragFinish(drop);
    if (!dropped.empty())
        session.addDropped(dropped);
}

void TtplMain::DrawRow(const DRAWITEMSTRUCT &item)
{
    const HDC dc = item.hDC;
    RECT place = item.rcItem;
    if (item.itemID == UINT(-1)) { // an empty list shows its focus too
        if ((item.itemState & ODS_FOCUS) != 0)
            DrawFocusRect(dc, &place);
        return;
    }
    // The item's data is either the row's state, set by RowsChanged and ShowRow, or TallyRowData.
    // Signed, so that the test for an icon below takes positive states alone; a state of 0 gets no
    // icon and its text starts at the margin.
    const auto data = std::intptr_t(item.itemData);
    const bool tally = data == TallyRowData;
    const bool selected = !tally && (item.itemState & ODS_SELECTED) != 0;
    // The row is repainted from its background each time, whatever part of it changed.
    // DrawFocusRect inverts pixels, so drawn over an old focus frame it would erase it.
    FillRect(dc, &place, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    const int height = place.bottom - place.top;
    const int margin = Scaled(2);
    int textLeft = place.left + margin;
    if (!tally && data > 0) {
        const int size = Scaled(RowIconSize);
        // Centred in the row's height: a row of 20 and an icon of 16 leave 2 above.
        DrawRowIcon(dc, RowState(data), textLeft, place.top + (height - size) / 2, size);
        textLeft += size + Scaled(4);
    }
    const std::wstring text = ListText(FilesList, int(item.itemID));
    RECT textPlace{textLeft, place.top, place.right - margin, place.bottom};
    const HGDIOBJ oldFont = SelectObject(dc, tally ? italic : font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc,
                 GetSysColor(selected    ? COLOR_HIGHLIGHTTEXT
                                 : tally ? COLOR_GRAYTEXT
                                         : COLOR_WINDOWTEXT));
    // A long path loses its middle: the file name stays in view.
    DrawTextW(dc, text.c_str(), int(text.size()), &textPlace,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX
                  | (tally ? DT_END_ELLIPSIS : DT_PATH_ELLIPSIS));
    // The font has to be out of the device context before it can be deleted, which ApplyDpi does
    // when the DPI changes.
    SelectObject(dc, oldFont);
    if ((item.itemState & ODS_FOCUS) != 0 && !tally)
        DrawFocusRect(dc, &place);
}
