// Drives the Windows window from outside, as a user would: starts
// template-converter.exe with files on its command line, finds its window
// and controls, presses its buttons and keys, reads its rows, tooltips and
// boxes, and takes screenshots. Runs under Wine with a display (see
// run_window_driver.sh).
//
//   window_driver PROGRAM SCREENSHOT-FOLDER
#include "control_ids.h"

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Failed expectations so far. Expect adds to it and goes on, so one run can report several; wmain
// turns the count into the exit code.
int failures = 0;

// The message is built by the caller before the call, even when the check holds, so whatever goes
// into it must be valid in both cases.
void Expect(bool ok, const std::wstring &what)
{
    if (!ok) {
        ++failures;
        std::fwprintf(stderr, L"FAILED: %ls\n", what.c_str());
    }
}

void Note(const std::wstring &what)
{
    std::fwprintf(stderr, L"-- %ls\n", what.c_str());
}

// Polls, as the window runs in another process: true once `ready` holds.
bool WaitFor(const std::function<bool()> &ready, int milliseconds = 15000)
{
    // The steady clock, so that a change of the system's time neither shortens nor stretches the
    // wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last look after the deadline: a condition that came true during the final 50 ms sleep
    // still counts, and a timeout of 0 still tries once.
    return ready();
}

// The input that a conversion has to change. The checks tell a converted file from an untouched
// one by comparing its bytes with these, not by what the window says.
const std::string Template = "<b>{%value=1}</b> {%value=14}{%value=18}\r\n";
// Converted already: what a conversion writes, UTF-16 with its mark.
const std::string Plain("\xff\xfep\0l\0a\0i\0n\0\r\0\n\0", 16);

// Replaces what the file held. The stream is a temporary, closed at the end of the statement, so
// the bytes are handed to the system before the program under test is told to read them. Binary
// mode keeps CR LF as written.
void WriteBytes(const fs::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so comparing it with Template gives false
// and the check is reported like any other.
std::string ReadBytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ctest hands over Linux paths; Wine's Z: drive is the Linux root.
std::wstring WindowsPath(std::wstring path)
{
    // For example /tmp/shots becomes Z:\tmp\shots. A path that does not begin with a slash is
    // returned unchanged.
    if (!path.empty() && path.front() == L'/') {
        for (wchar_t &c : path)
            c = c == L'/' ? L'\\' : c;
        path = L"Z:" + path;
    }
    return path;
}

// Escapes nothing: the argument must hold no quote and must not end in a backslash, which would
// take the closing quote with it on a command line.
std::wstring Quoted(const std::wstring &argument)
{
    return L"\"" + argument + L"\"";
}

// Text beyond 4095 characters is cut. The buffer starts out zeroed, so a window that is gone or
// null gives an empty string.
std::wstring WindowText(HWND window)
{
    wchar_t text[4096] = {};
    GetWindowTextW(window, text, int(std::size(text)));
    return text;
}

// The class name tells the kind of a window: the searches below use it to pick dialogs, tooltips,
// static texts and buttons. Empty when the window is gone.
std::wstring ClassOf(HWND window)
{
    wchar_t name[256] = {};
    GetClassNameW(window, name, int(std::size(name)));
    return name;
}

// Owns one started process: Start fills in the handles and the window, and the destructor ends the
// process and closes the handles. Copying is ruled out, as two copies would close the same handles
// twice.
struct Program {
    PROCESS_INFORMATION process{};
    HWND window = nullptr;

    Program() = default;
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    ~Program()
    {
        // The process handle is null when Start was not called or could not create the process;
        // then there is nothing to end or close.
        if (process.hProcess != nullptr) {
            // The wait of 0 only asks whether the process still runs. If so, it is asked to close
            // as by its close box and gets 10 seconds before it is killed, so a check may return
            // early at any point and leave the cleaning up to this.
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
                PostMessageW(window, WM_CLOSE, 0, 0);
                if (WaitForSingleObject(process.hProcess, 10000) == WAIT_TIMEOUT)
                    TerminateProcess(process.hProcess, 1);
            }
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
    }
    HWND Control(int id) const { return GetDlgItem(window, id); }
    // True once the process has ended, false when the time ran out first. Ask this before
    // ExitCode.
    bool Ended(int milliseconds)
    {
        return WaitForSingleObject(process.hProcess, DWORD(milliseconds)) == WAIT_OBJECT_0;
    }
    // Meaningful only for a process that has ended: for a running one Windows gives STILL_ACTIVE,
    // 259, in place of an exit code.
    DWORD ExitCode() const
    {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        return code;
    }
};

// Set by wmain before the first check, as is the folder below; Start and RunForOutput put it at
// the head of their command lines.
std::wstring program; // template-converter.exe
fs::path screenshots;
// Every program started here, ended with the driver however it ends.
HANDLE children = nullptr;

// Starts the window program with `files`; false when no window comes up.
bool Start(Program &run, const std::vector<fs::path> &files)
{
    std::wstring line = Quoted(program);
    for (const fs::path &file : files)
        line += L" " + Quoted(file.wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // CreateProcessW may write into the command line it is given, so it gets the string's own
    // buffer and not a constant.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &run.process))
        return false;
    // From here on the process ends with the driver even if the driver is killed and ~Program does
    // not run.
    AssignProcessToJobObject(children, run.process.hProcess);
    WaitForInputIdle(run.process.hProcess, 10000);
    return WaitFor(
        [&] {
            // Another run of the program has windows of the same class, so each one found is
            // checked for its process. Passing the last one found as the second argument makes the
            // search go on behind it.
            for (HWND found = FindWindowExW(nullptr, nullptr, WindowClassName, nullptr); found;
                 found = FindWindowExW(nullptr, found, WindowClassName, nullptr)) {
                DWORD owner = 0;
                GetWindowThreadProcessId(found, &owner);
                if (owner == run.process.dwProcessId && IsWindowVisible(found)) {
                    // The handle on which the rest of the driver depends: Control, the posted
                    // commands and the key presses go through it.
                    run.window = found;
                    return true;
                }
            }
            return false;
        },
        60000); // a first start in a fresh Wine prefix, on a busy machine, is slow
}

// Runs the program to its end with its output in a pipe: exit code and output.
std::pair<DWORD, std::string> RunForOutput(const std::wstring &arguments)
{
    // CreatePipe makes both ends inheritable with these attributes. The program needs the write
    // end only, so the read end is taken out of inheritance before it starts.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // Both streams go into one pipe, so a check finds the text wherever the program prints it:
    // usage on one stream, errors on the other.
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    std::wstring line = Quoted(program) + L" " + arguments;
    PROCESS_INFORMATION process{};
    // Inheriting handles is switched on here, unlike in Start: without it the program could not
    // use the pipe's write end.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        // 4294967295, which is none of the exit codes the checks expect (0 and 2), so a program
        // that does not start fails them.
        return {DWORD(-1), {}};
    }
    CloseHandle(writeEnd);
    // Read while it runs and once it has ended, never up to the pipe's end:
    // a Wine service that the program starts may inherit the pipe and keep
    // it open.
    std::string output;
    // ReadFile would block on an empty pipe, so the waiting bytes are counted first and no more
    // than those are asked for. With 5000 bytes waiting, the first turn takes 4096 and the second
    // 904; the third finds 0 and stops.
    const auto drain = [&] {
        DWORD waiting = 0, got = 0;
        char buffer[4096];
        while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0
               && ReadFile(readEnd, buffer, std::min<DWORD>(waiting, sizeof buffer), &got, nullptr)
               && got > 0)
            output.append(buffer, got);
    };
    // At most 200 waits of 50 ms, some 10 seconds. The pipe is emptied in each round because a
    // full one would block the program in its own write, and it would then not end.
    for (int i = 0; i < 200 && WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT; ++i)
        drain();
    // Takes what the program wrote between the last round and its end; for a program that ends
    // within the first 50 ms this is the only read.
    drain();
    CloseHandle(readEnd);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return {code, output};
}

// A visible top-level window of `run`'s process with the class `type`.
HWND FindOwnWindow(const Program &run, const wchar_t *type)
{
    // The callback is a plain function pointer and cannot capture, so what to look for and what
    // was found travel through the LPARAM. Returning FALSE ends the enumeration at the first
    // match; without a match the result stays null.
    struct Search {
        DWORD process;
        const wchar_t *type;
        HWND found;
    } search{run.process.dwProcessId, type, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto *s = reinterpret_cast<Search *>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s->process && IsWindowVisible(window) && ClassOf(window) == s->type) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// #32770 is the class that Windows gives to dialogs, so this finds message boxes and the Show
// changes window alike; null after 15 seconds. A box on its way out would match too, which is why
// CloseBox and AnswerUndo wait for theirs to go before they return.
HWND WaitForBox(const Program &run)
{
    HWND box = nullptr;
    WaitFor([&] { return (box = FindOwnWindow(run, L"#32770")) != nullptr; });
    return box;
}

// A message box's text: its one static control with words in it.
std::wstring BoxText(HWND box)
{
    std::wstring text;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM data) -> BOOL {
            // An icon in a message box is a static control as well, but has no words, so it is
            // passed over. The box's buttons have words but another class.
            const std::wstring words = WindowText(child);
            if (ClassOf(child) == L"Static" && !words.empty()) {
                *reinterpret_cast<std::wstring *>(data) = words;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    return text;
}

// Acts as a press of OK, then waits until the box is destroyed or hidden, so that a later
// WaitForBox cannot find it again.
void CloseBox(HWND box)
{
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    WaitFor([&] { return !IsWindow(box) || !IsWindowVisible(box); });
}

// One row as the list holds it. The data is one of the State values below, or TallyRowData for the
// line with the counts.
struct ListRow {
    std::wstring text;
    std::intptr_t data;
};

// Read again when the list changed while being read.
std::vector<ListRow> Rows(const Program &run)
{
    const HWND list = run.Control(FilesListId);
    // Each message is a round trip of its own to the other process, so rows may come or go between
    // two of them. After attempts 0 to 20 the last reading is returned even if it is not
    // consistent, and the caller's check then judges it.
    for (int attempt = 0;; ++attempt) {
        std::vector<ListRow> rows;
        bool whole = true;
        const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count && whole; ++i) {
            const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, WPARAM(i), 0);
            // LB_GETTEXT also writes a closing zero, hence the extra character. An error comes as
            // a negative length, which is raised to 0 to keep the size valid.
            std::wstring text(std::size_t(std::max<LRESULT>(length, 0)) + 1, L'\0');
            const LRESULT got = SendMessageW(list, LB_GETTEXT, WPARAM(i), LPARAM(text.data()));
            // A negative answer means that the row is gone, and a text longer than the length just
            // measured means that another row took its place. Either one ends this reading.
            whole = length >= 0 && got >= 0 && got <= length;
            text.resize(whole ? std::size_t(got) : 0);
            rows.push_back({text, std::intptr_t(SendMessageW(list, LB_GETITEMDATA, WPARAM(i), 0))});
        }
        // The count is asked again because a row added at the end during the reading would leave
        // each single answer correct and the list still short.
        if ((whole && SendMessageW(list, LB_GETCOUNT, 0, 0) == count) || attempt == 20)
            return rows;
        Sleep(20);
    }
}

// The row states, as the list's item data holds them.
enum State : std::intptr_t { Listed, Converted, AlreadyConverted, Failed, NotReached, PutBack };

// The Convert button serves as the stop button during a batch, so its caption tells whether one
// runs. Right after a posted click this may still hold, as the window has not yet taken the click
// up; checks of a first batch therefore ask for HasTally as well.
bool Idle(const Program &run)
{
    return WindowText(run.Control(GoBtnId)) == L"&Convert"
        && IsWindowEnabled(run.Control(SelBtnId));
}

// The tally is the last row, known by its data and not by its words. An empty list has none.
bool HasTally(const Program &run)
{
    const std::vector<ListRow> rows = Rows(run);
    return !rows.empty() && rows.back().data == TallyRowData;
}

// The whole screen as a BMP, which the script turns into a PNG: a BMP is a
// header and the rows, with no library needed.
void Screenshot(const fs::path &file)
{
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height; // bottom-up, as BMP files are
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24; // no alpha for a viewer to take as transparency
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    // The bitmap's pixels lie in memory that `bits` points to. It belongs to the bitmap, so it has
    // to be written out before DeleteObject.
    const HBITMAP picture = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = SelectObject(memory, picture);
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    // GDI may hold drawing calls back in a batch; they must be carried out before the pixels are
    // read directly from memory.
    GdiFlush();
    // Each row of a BMP is padded to a multiple of 4 bytes. A screen 1366 pixels wide needs 4098
    // bytes a row; adding 3 and clearing the two lowest bits gives 4100.
    const DWORD size = ((DWORD(width) * 3 + 3) & ~DWORD(3)) * DWORD(height);
    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42; // "BM"
    // The pixels follow both headers, 14 and 40 bytes, so they start at byte 54.
    header.bfOffBits = sizeof header + sizeof info.bmiHeader;
    header.bfSize = header.bfOffBits + size;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char *>(&header), sizeof header);
    out.write(reinterpret_cast<const char *>(&info.bmiHeader), sizeof info.bmiHeader);
    out.write(static_cast<const char *>(bits), std::streamsize(size));
    // A bitmap must not be deleted while it is selected into a device context, so the old one goes
    // back in first.
    SelectObject(memory, old);
    DeleteObject(picture);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    Note(L"screenshot " + file.wstring());
}

// The pointer moved as a user moves it. Under Wine neither SetCursorPos nor
// SendInput from another program makes the window below see it move, so
// the script's helper moves the X pointer (xdotool) when asked through a
// file. False when no helper answered.
bool MovePointer(int x, int y)
{
    // The request is written under another name and then renamed, so the helper cannot pick up a
    // file with half the coordinates in it. The helper answers by removing the file.
    const fs::path request = screenshots / L"pointer", written = screenshots / L"pointer.tmp";
    std::ofstream(written) << x << ' ' << y << '\n';
    std::error_code error;
    fs::rename(written, request, error);
    if (WaitFor([&] { return !fs::exists(request); }, 3000))
        return true;
    // A request that nobody took within 3 seconds is withdrawn, so that it is not left behind for
    // later.
    fs::remove(request, error);
    return false;
}

// Keys as a user types them, to the window in front.
void PressKeys(HWND target, std::initializer_list<WORD> keys)
{
    // SendInput names no window: the keys go to whichever has the keyboard. So the target is
    // brought to the front first and given up to 3 seconds to get there.
    SetForegroundWindow(target);
    WaitFor([&] { return GetForegroundWindow() == target; }, 3000);
    std::vector<INPUT> inputs;
    for (const WORD key : keys) {
        INPUT down{};
        down.type = INPUT_KEYBOARD;
        down.ki.wVk = key;
        inputs.push_back(down);
    }
    // Released in reverse order, as fingers do it: for Ctrl+Z the events are Ctrl down, Z down, Z
    // up, Ctrl up. With Ctrl released first, Z would be let go as a plain key.
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
        INPUT up{};
        up.type = INPUT_KEYBOARD;
        up.ki.wVk = *key;
        up.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(up);
    }
    // Sent in one call, which keeps other keyboard input from getting in between the events.
    SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT));
}

void PressKeys(const Program &run, std::initializer_list<WORD> keys)
{
    PressKeys(run.window, keys);
}

// Ctrl+Z, and the question that comes, answered by a key (Return or Esc):
// its text, or nothing when none came.
std::wstring AnswerUndo(const Program &run, WORD key, const wchar_t *screenshot = nullptr)
{
    PressKeys(run, {VK_CONTROL, 'Z'});
    const HWND box = WaitForBox(run);
    if (box == nullptr)
        return {};
    // Read before the key is pressed, as the box and its text are gone afterwards.
    const std::wstring text = BoxText(box);
    if (screenshot != nullptr)
        Screenshot(screenshots / screenshot);
    PressKeys(box, {key});
    // The answer may bring up a second box at once. Waiting for this one to go lets the caller's
    // next WaitForBox find the new one and not the question again.
    WaitFor([&] { return !IsWindow(box) || !IsWindowVisible(box); }, 5000);
    return text;
}

// MapWindowPoints takes the rectangle as two points, its corners, and moves both from screen to
// client coordinates. With the client area at 10,60 on the screen, a control at 349,91 comes out
// at 339,31.
RECT ClientPlace(const Program &run, HWND control)
{
    RECT place{};
    GetWindowRect(control, &place);
    MapWindowPoints(nullptr, run.window, reinterpret_cast<POINT *>(&place), 2);
    return place;
}

// The sizes the window is meant to have at 96 dots per inch, written here
// again: a check of the window's own table.
constexpr int ExpectedClientWidth = 428, ExpectedClientHeight = 168, ExpectedRowHeight = 13;

// The window as it starts: caption, frame, size for its DPI, controls and
// their places, tab order, row height, and the --help and --version output.
void CheckLayout(const Program &run)
{
    Expect(WindowText(run.window) == L"Template converter", L"window caption");
    const LONG style = GetWindowLongW(run.window, GWL_STYLE);
    Expect((style & WS_SYSMENU) != 0
               && (style & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX)) == 0,
           L"a fixed frame with a close box only");
    const int dpi = int(GetDpiForWindow(run.window));
    // MulDiv rounds to the nearest whole number: a row of 13 pixels at 144 dpi is 19.5, so 20 is
    // expected.
    const auto scaled = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
    RECT client{};
    GetClientRect(run.window, &client);
    Expect(client.right == scaled(ExpectedClientWidth)
               && client.bottom == scaled(ExpectedClientHeight),
           L"client area 428x168 at 96 dpi, scaled: " + std::to_wstring(client.right) + L"x"
               + std::to_wstring(client.bottom) + L" at " + std::to_wstring(dpi));
    POINT origin{0, 0};
    ClientToScreen(run.window, &origin);
    // Measured at the client area, which lies below the caption and inside the frame, so it cannot
    // be at 0,0 even when the window is; the limits leave room for both.
    Expect(origin.x < scaled(40) && origin.y < scaled(60),
           L"shown at the screen's top-left corner");

    struct Expected {
        int id;
        const wchar_t *type, *caption;
        RECT place;
    };
    // Places are left, top, right and bottom at 96 dpi, with the last two written as start plus
    // size. The list has no caption of its own, and the null skips that check.
    const Expected controls[] = {
        {SelBtnId, L"Button", L"&Select files", {339, 31, 339 + 75, 31 + 25}},
        {GoBtnId, L"Button", L"&Convert", {339, 62, 339 + 75, 62 + 25}},
        {FilesListId, L"ListBox", nullptr, {8, 31, 8 + 325, 31 + 129}},
        {ModeCheckId, L"Button", L"&People template", {8, 8, 8 + 325, 8 + 17}},
        {ClearBtnId, L"Button", L"C&lear", {339, 135, 339 + 75, 135 + 25}},
    };
    for (const Expected &control : controls) {
        const HWND found = run.Control(control.id);
        const std::wstring name = L"control " + std::to_wstring(control.id);
        Expect(found != nullptr, name + L" exists");
        if (found == nullptr)
            continue;
        // Window class names are the same to Windows in upper or lower case, so the comparison
        // ignores case.
        Expect(_wcsicmp(ClassOf(found).c_str(), control.type) == 0,
               name + L" is a " + control.type);
        if (control.caption != nullptr)
            Expect(WindowText(found) == control.caption, name + L" caption " + WindowText(found));
        const RECT place = ClientPlace(run, found);
        Expect(place.left == scaled(control.place.left) && place.top == scaled(control.place.top)
                   && place.right == scaled(control.place.right)
                   && place.bottom == scaled(control.place.bottom),
               name + L" place");
    }
    // The button's kind is a number in the lowest style bits and not a flag, so it is masked out
    // and compared as a whole.
    Expect((GetWindowLongW(run.Control(ModeCheckId), GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX,
           L"ModeCheck is a check box");

    std::vector<int> order;
    HWND at = run.Control(SelBtnId);
    // GetNextDlgTabItem goes round in a circle, so the walk is ended by a count: five steps visit
    // each of the five controls once if the order is right.
    for (int i = 0; i < 5 && at != nullptr; ++i) {
        order.push_back(GetDlgCtrlID(at));
        at = GetNextDlgTabItem(run.window, at, FALSE);
    }
    Expect(order == std::vector<int>{SelBtnId, GoBtnId, FilesListId, ModeCheckId, ClearBtnId},
           L"tab order SelBtn, GoBtn, FilesList, ModeCheck, ClearBtn");
    Expect(SendMessageW(run.Control(FilesListId), LB_GETITEMHEIGHT, 0, 0)
               == scaled(ExpectedRowHeight),
           L"rows 13 px high at 96 dpi");
}

void CheckOptions()
{
    // rfind with 0 as its second argument can match at the very beginning only, so here and below
    // it asks whether the text starts with the words.
    const auto [versionCode, version] = RunForOutput(L"--version");
    Expect(versionCode == 0 && version.rfind("template-converter ", 0) == 0,
           L"--version prints the version: " + std::wstring(version.begin(), version.end()));
    const auto [helpCode, help] = RunForOutput(L"--help");
    Expect(helpCode == 0 && help.rfind("Usage: template-converter", 0) == 0,
           L"--help prints usage");
    const auto [wrongCode, wrong] = RunForOutput(L"--no-such-option");
    Expect(wrongCode == 2 && wrong.find("Unknown option 'no-such-option'") != std::string::npos,
           L"an unknown option: exit 2 and why");
}

// Convert over a failure: rows, tally, the error box, a tooltip; then Remove
// and undo by Ctrl+Z, and Ctrl+Z with nothing left to undo.
void CheckBatch(const fs::path &files)
{
    // The order matters: one file to convert, one converted already, one that is not there, and
    // one behind the failure that the batch must not reach. The row numbers further down, 0 to 3
    // with the tally at 4, rest on it.
    const fs::path a = files / "a.ptm", done = files / "done.ptm", missing = files / "missing.ptm",
                   b = files / "b.ptm";
    WriteBytes(a, Template);
    WriteBytes(done, Plain);
    WriteBytes(b, Template);
    Program run;
    if (!Start(run, {a, done, missing, b})) {
        Expect(false, L"the window comes up");
        return;
    }
    // Done before anything is clicked, while captions, sizes and places are still those of a fresh
    // start.
    CheckLayout(run);
    std::vector<ListRow> rows = Rows(run);
    Expect(rows.size() == 4 && rows[0].text == a.wstring() && rows[2].text == missing.wstring()
               && rows[3].data == Listed,
           L"the command line's files listed in order");

    PostMessageW(run.Control(GoBtnId), BM_CLICK, 0, 0); // posted: a box opens
    const HWND box = WaitForBox(run);
    Expect(box != nullptr, L"an error box for the missing file");
    if (box != nullptr) {
        Expect(WindowText(box) == L"Template converter", L"the box's caption");
        const std::wstring text = BoxText(box);
        Expect(text.rfind(L"Cannot open file \"", 0) == 0
                   && text.find(L"missing.ptm") != std::wstring::npos,
               L"the box names the missing file: " + text);
        RECT boxPlace{}, windowPlace{};
        GetWindowRect(box, &boxPlace);
        GetWindowRect(run.window, &windowPlace);
        const RECT work = [] {
            RECT area{};
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
            return area;
        }();
        const int width = boxPlace.right - boxPlace.left, height = boxPlace.bottom - boxPlace.top;
        // The box's expected place: the middle of the window, moved so that the box stays in the
        // work area. For a window from 0 to 434 and a box 500 wide the middle gives -33, which
        // becomes 0. The outer max comes last, so a box larger than the screen keeps its top-left
        // corner visible.
        const long x = std::max(
            work.left,
            std::min((windowPlace.left + windowPlace.right - width) / 2, work.right - width));
        const long y = std::max(
            work.top,
            std::min((windowPlace.top + windowPlace.bottom - height) / 2, work.bottom - height));
        // The window manager may move a box down by up to its title bar
        // after the program placed it.
        const bool centred = WaitFor(
            [&] {
                // Read anew on each try, so that the message below reports where the box finally
                // was.
                GetWindowRect(box, &boxPlace);
                return std::abs(boxPlace.left - x) <= 2 && boxPlace.top >= y - 2
                    && boxPlace.top <= y + 24;
            },
            3000);
        Expect(centred,
               L"the box centred over the window, kept on the screen: at "
                   + std::to_wstring(boxPlace.left) + L"," + std::to_wstring(boxPlace.top)
                   + L", expected " + std::to_wstring(x) + L"," + std::to_wstring(y));
        Screenshot(screenshots / L"error-box.bmp");
        CloseBox(box);
    }
    Expect(WaitFor([&] { return Idle(run) && HasTally(run); }), L"the batch ends with a tally");
    rows = Rows(run);
    Expect(rows.size() == 5 && rows[0].data == Converted && rows[1].data == AlreadyConverted
               && rows[2].data == Failed && rows[3].data == NotReached
               && rows[4].data == TallyRowData,
           L"rows: converted, already converted, failed, not reached, tally");
    // Expect does not end the check when it fails, so the number of rows is tested again before
    // row 4 is used.
    if (rows.size() == 5)
        Expect(rows[4].text == L"1 converted, 1 unchanged, 1 failed, 1 not reached",
               L"the tally: " + rows[4].text);
    // Looks at the files themselves: the rows above only show what the window claims.
    Expect(ReadBytes(a) != Template && ReadBytes(b) == Template, L"a converted, b not reached");
    const HWND list = run.Control(FilesListId);
    Expect(SendMessageW(list, LB_GETSELCOUNT, 0, 0) == 1 && SendMessageW(list, LB_GETSEL, 2, 0) > 0
               && SendMessageW(list, LB_GETCARETINDEX, 0, 0) == 2,
           L"the failed row is selected");
    // The tally line cannot be selected.
    SendMessageW(list, LB_SETSEL, TRUE, 4);
    // A list box does not notify its parent of a selection made by message, as it does after a
    // click, so the notification is sent by hand. SendMessageW returns once the window has dealt
    // with it, and the result can be read right away.
    SendMessageW(run.window, WM_COMMAND, MAKEWPARAM(FilesListId, LBN_SELCHANGE), LPARAM(list));
    Expect(SendMessageW(list, LB_GETSEL, 4, 0) == 0, L"the tally line is not selected");

    // The first row's tooltip: its path and its outcome.
    RECT listPlace{};
    GetWindowRect(list, &listPlace);
    const int rowHeight = int(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
    SetForegroundWindow(run.window);
    HWND tip = nullptr;
    std::wstring tipText;
    // Onto the row, then at rest there: the tooltip shows after a pause.
    const int x = listPlace.left + 40, y = listPlace.top + 2 + rowHeight / 2;
    const bool helped = MovePointer(x - 10, y) && MovePointer(x, y);
    // Without the helper this is false with no wait at all, and the branch below writes a note in
    // place of a failure.
    const bool shown = helped
        && WaitFor(
                           [&] {
                               tip = FindOwnWindow(run, TOOLTIPS_CLASSW);
                               return tip != nullptr;
                           },
                           8000);
    // Wine's tooltip answers WM_GETTEXT with nothing: there its words are
    // checked on the screenshot only.
    WaitFor([&] { return !(tipText = tip ? WindowText(tip) : L"").empty(); }, 1000);
    // The outcomes are kept apart: no helper gives a note, a helper but no tooltip is a failure,
    // and a tooltip without readable words gives another note. Only readable words are compared.
    if (!helped)
        Note(L"no pointer helper (xdotool): the tooltip is not checked");
    else
        Expect(shown, L"a tooltip over the first row");
    if (shown && tipText.empty())
        Note(L"the tooltip's text cannot be read here; see tooltip.png");
    if (shown && !tipText.empty()) {
        Expect(tipText.rfind(a.wstring() + L"\n", 0) == 0
                   && tipText.find(L"\nConverted as a movie template: ") != std::wstring::npos,
               L"the tooltip tells path and outcome: " + tipText);
    }
    if (shown)
        Screenshot(screenshots / L"tooltip.bmp");
    // Away from the list, so that the tooltip goes and does not cover the rows in the next
    // screenshot.
    MovePointer(700, 500);
    WaitFor([&] { return FindOwnWindow(run, TOOLTIPS_CLASSW) == nullptr; }, 3000);
    Screenshot(screenshots / L"converted-rows.bmp");

    // Delete removes the selected rows; the next row is selected.
    SendMessageW(list, LB_SETSEL, FALSE, -1);
    // Row 2 is the missing file. The line above cleared the selection of all rows, which is what
    // an index of -1 means, so that exactly one row goes.
    SendMessageW(list, LB_SETSEL, TRUE, 2);
    SendMessageW(list, LB_SETCARETINDEX, 2, FALSE);
    PostMessageW(list, WM_KEYDOWN, VK_DELETE, 0);
    // Five rows become three: the failed one goes, and the tally with it, as its counts no longer
    // fit the list.
    Expect(WaitFor([&] { return Rows(run).size() == 3; }, 5000),
           L"Delete removes the selected row");
    rows = Rows(run);
    Expect(rows.size() == 3 && rows[2].text == b.wstring()
               && SendMessageW(list, LB_GETSEL, 2, 0) > 0,
           L"the row after it is selected");

    // Ctrl+Z asks first: Esc leaves the file as it is, Return puts it back.
    const std::wstring question = AnswerUndo(run, VK_ESCAPE, L"undo-question.bmp");
    // Only a.ptm was changed by the batch, so the question speaks of one file although the list
    // holds three.
    Expect(question.rfind(L"Undo the conversion of 1 file ", 0) == 0
               && question.find(L" today at ") != std::wstring::npos
               && question.find(L"\n" + a.wstring()) != std::wstring::npos,
           L"Ctrl+Z asks first, naming the file: " + question);
    Expect(Idle(run) && ReadBytes(a) != Template, L"Esc leaves the file as it is");
    AnswerUndo(run, VK_RETURN);
    Expect(WaitFor([&] { return ReadBytes(a) == Template; }), L"Return puts the file back");
    // Asked again in a loop of its own: the file's bytes can be back on disk before the window has
    // updated the row and the tally.
    Expect(WaitFor([&] {
               rows = Rows(run);
               return Idle(run) && !rows.empty() && rows[0].data == PutBack
                   && rows.back().text == L"1 put back";
           }),
           L"its row says it was put back, and the tally counts it");
    // The batch just undone was the only one in the history, which wmain placed in a new folder.
    // An earlier check that left a batch behind would bring up a question here instead.
    PressKeys(run, {VK_CONTROL, 'Z'});
    const HWND nothing = WaitForBox(run);
    Expect(nothing != nullptr && BoxText(nothing) == L"There is nothing to undo.",
           L"Ctrl+Z with nothing to undo says so: "
               + (nothing != nullptr ? BoxText(nothing) : L"no box"));
    if (nothing != nullptr)
        CloseBox(nothing);

    // "Remove finished rows" takes the unchanged one; the put back one stays.
    PostMessageW(run.window, WM_COMMAND, WPARAM(ListCommand::RemoveFinished), 0);
    // done.ptm and the tally line go. a.ptm counts as unfinished again since its undo, and b.ptm
    // was not reached.
    Expect(WaitFor([&] { return Rows(run).size() == 2; }, 5000),
           L"Remove finished rows leaves two rows");
    rows = Rows(run);
    Expect(rows.size() == 2 && rows[0].text == a.wstring() && rows[1].text == b.wstring(),
           L"those not finished are left");
}

// A list view's cell in another process: its text is read through memory
// of that process, as a list view hands text only into its own.
std::wstring CellText(const Program &run, HWND table, int row, int column)
{
    // Item and text buffer in one block, so one allocation and one copy each way are enough. The
    // item holds a pointer, so driver and program must both be built for the same pointer size.
    struct Exchange {
        LVITEMW item;
        wchar_t text[512];
    };
    void *remote = VirtualAllocEx(run.process.hProcess, nullptr, sizeof(Exchange), MEM_COMMIT,
                                  PAGE_READWRITE);
    // Returned as the cell's text, so that it shows up in the message of the failed comparison.
    if (remote == nullptr)
        return L"(no memory in the window's process)";
    Exchange exchange{};
    exchange.item.iSubItem = column;
    exchange.item.cchTextMax = int(std::size(exchange.text));
    // This must be the buffer's address in the window's process, as the list view writes there. It
    // is only computed here: reading through `remote` in the driver would be an invalid access.
    exchange.item.pszText = static_cast<Exchange *>(remote)->text;
    WriteProcessMemory(run.process.hProcess, remote, &exchange, sizeof exchange, nullptr);
    // Sent and not posted, so the text is in the remote memory by the time it is copied back.
    SendMessageW(table, LVM_GETITEMTEXTW, WPARAM(row), LPARAM(remote));
    ReadProcessMemory(run.process.hProcess, remote, &exchange, sizeof exchange, nullptr);
    VirtualFreeEx(run.process.hProcess, remote, 0, MEM_RELEASE);
    // Ends the string within its 512 characters even if the copied buffer should be full.
    exchange.text[std::size(exchange.text) - 1] = L'\0';
    return exchange.text;
}

// "Show changes" on a row lists the tags that Convert would rename or
// remove, in a small read-only window, and writes nothing.
void CheckShowChanges(const fs::path &files)
{
    const fs::path card = files / "card.ptm";
    const std::string old = "<h1>{%value=2}</h1>\r\n<p>{%value=18 old\r\nrip}</p>\n{%VALUE=$3}";
    WriteBytes(card, old);
    Program run;
    if (!Start(run, {card})) {
        Expect(false, L"the window comes up");
        return;
    }
    SendMessageW(run.Control(FilesListId), LB_SETSEL, TRUE, 0);
    // Posted, so that the driver can go on and read the window that the command opens. Sent, the
    // call would return only after the command was dealt with.
    PostMessageW(run.window, WM_COMMAND, WPARAM(ListCommand::ShowChanges), 0);
    const HWND dialog = WaitForBox(run);
    if (dialog == nullptr) {
        Expect(false, L"the changes come up");
        return;
    }
    Expect(WindowText(dialog) == L"Changes: card.ptm", L"its caption: " + WindowText(dialog));
    const HWND table = GetDlgItem(dialog, ChangesTableId);
    std::wstring rows;
    const auto count = int(SendMessageW(table, LVM_GETITEMCOUNT, 0, 0));
    // All cells go into one string, line, old tag and new tag, so a single comparison covers the
    // number of rows too and a failure prints the whole table.
    for (int row = 0; row < count; ++row)
        rows += CellText(run, table, row, 0) + L"|" + CellText(run, table, row, 1) + L"|"
            + CellText(run, table, row, 2) + L"\n";
    Expect(rows
               == L"1|{%value=2}|{%value=title}\n2|{%value=18 old\u00B6rip}|(removed)\n"
                  L"4|{%VALUE=$3}|{%VALUE=origtitle}\n",
           L"the changes listed: " + rows);
    const std::wstring note = WindowText(GetDlgItem(dialog, ChangesNoteId));
    Expect(note
               == L"2 line breaks become CR LF. The encoding changes from windows-1252 to UTF-16 "
                  L"little-endian.",
           L"the note under them: " + note);
    Screenshot(screenshots / L"show-changes.bmp");
    PressKeys(dialog, {VK_ESCAPE});
    Expect(WaitFor([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, 5000),
           L"Esc closes it");
    Expect(ReadBytes(card) == old, L"the file is left as it is");
}

// A top-level window, shown, with this caption, of any process.
HWND FindShown(const std::wstring &caption)
{
    struct Search {
        const std::wstring &caption;
        HWND found;
    } search{caption, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto *s = reinterpret_cast<Search *>(data);
            // A caption that contains the words is enough, as the window may add words of its own
            // to the folder's name. An empty caption would match any visible window.
            if (IsWindowVisible(window)
                && WindowText(window).find(s->caption) != std::wstring::npos) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// An undo leaves a file changed since its conversion alone; the box that
// says where its original is kept offers to open that folder in Explorer.
void CheckChangedSinceOpensTheFolder(const fs::path &files)
{
    const fs::path card = files / "changed-since.ptm";
    WriteBytes(card, Template);
    Program run;
    if (!Start(run, {card})) {
        Expect(false, L"the window comes up");
        return;
    }
    PostMessageW(run.Control(GoBtnId), BM_CLICK, 0, 0);
    Expect(WaitFor([&] { return Idle(run) && HasTally(run); }), L"the batch ends");
    // Written after the batch has ended, so the file no longer holds what the conversion left
    // there; this is what makes the undo pass it over.
    WriteBytes(card, "edited since");
    AnswerUndo(run, VK_RETURN);
    const HWND box = WaitForBox(run);
    if (box == nullptr) {
        Expect(false, L"a box names the kept original");
        return;
    }
    const std::wstring text = BoxText(box);
    // The searched words are 8 characters long, hence the 8 added further down: the path of the
    // kept original starts there and runs to the end of the text.
    const std::size_t keptAt = text.find(L"kept in ");
    Expect(keptAt != std::wstring::npos, L"the box says where the original is kept: " + text);
    HWND open = nullptr;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM data) -> BOOL {
            // Found by its caption, ampersand included, as the driver relies on no number for this
            // button.
            if (ClassOf(child) == L"Button" && WindowText(child) == L"&Open folder") {
                *reinterpret_cast<HWND *>(data) = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&open));
    Expect(open != nullptr, L"the box offers to open the folder");
    Screenshot(screenshots / L"changed-since.bmp");
    if (open == nullptr) {
        CloseBox(box);
        return;
    }
    PostMessageW(open, BM_CLICK, 0, 0);
    Expect(WaitFor([&] { return !IsWindow(box) || !IsWindowVisible(box); }, 5000),
           L"the box closes");
    // Explorer names its window after the folder.
    const fs::path folder = fs::path(text.substr(keptAt + 8)).parent_path();
    // Longer than the usual 15 seconds, as the window comes from another program that may have to
    // start first.
    const bool shown
        = WaitFor([&] { return FindShown(folder.filename().wstring()) != nullptr; }, 20000);
    Expect(shown, L"a window of the folder " + folder.wstring() + L" comes up");
    // Looked up again because the wait above only tells yes or no. The window is closed so that it
    // does not cover those of the later checks.
    if (const HWND explorer = FindShown(folder.filename().wstring())) {
        Screenshot(screenshots / L"changed-since-folder.bmp");
        PostMessageW(explorer, WM_CLOSE, 0, 0);
    }
    Expect(Idle(run) && ReadBytes(card) == "edited since", L"the file is left as it is");
}

// A batch undone by a new run of the program.
void CheckUndoAfterRestart(const fs::path &files)
{
    const fs::path a = files / "again-a.ptm", b = files / "again-b.ptm";
    WriteBytes(a, Template);
    WriteBytes(b, Template);
    {
        // In a block of its own so that this run has ended before the next begins. A program
        // started while it is open would hand over to it, as CheckLaterStartsJoin shows, and Start
        // would find no new window.
        Program run;
        if (!Start(run, {a, b})) {
            Expect(false, L"the window comes up");
            return;
        }
        PostMessageW(run.Control(GoBtnId), BM_CLICK, 0, 0);
        Expect(WaitFor([&] { return Idle(run) && HasTally(run); }), L"the batch ends");
        Expect(ReadBytes(a) != Template && ReadBytes(b) != Template, L"both files converted");
        PostMessageW(run.window, WM_CLOSE, 0, 0);
        Expect(run.Ended(10000) && run.ExitCode() == 0, L"the window closes");
    }
    Program run;
    // Started without files, so the rows seen after the undo can only come from the stored
    // history.
    if (!Start(run, {})) {
        Expect(false, L"the window comes up again");
        return;
    }
    Screenshot(screenshots / L"empty-list.bmp"); // with its hint
    AnswerUndo(run, VK_RETURN);
    // Waits for both files, as they are put back one after the other.
    Expect(WaitFor([&] { return ReadBytes(a) == Template && ReadBytes(b) == Template; }),
           L"Ctrl+Z in a new window puts the last batch back");
    Expect(WaitFor([&] { return Idle(run); }) && FindOwnWindow(run, L"#32770") == nullptr,
           L"no box after a clean undo");
    const std::vector<ListRow> rows = Rows(run);
    // Two files and the tally, though the list was empty before: the undo adds the rows itself.
    Expect(rows.size() == 3 && rows[0].data == PutBack && rows[1].data == PutBack
               && rows[2].text == L"2 put back",
           L"the files put back are listed: " + std::to_wstring(rows.size()) + L" rows");
    Screenshot(screenshots / L"undo-done.bmp");
}

// Later starts (Explorer opening several files) hand their files to the
// running window and end, rather than open windows of their own.
void CheckLaterStartsJoin(const fs::path &files)
{
    const fs::path a = files / "join-a.ptm", b = files / "join-b.ptm", c = files / "join-c.ptm";
    for (const fs::path &file : {a, b, c})
        WriteBytes(file, Template);
    Program run;
    if (!Start(run, {a})) {
        Expect(false, L"the window comes up");
        return;
    }
    const auto [code, output] = RunForOutput(Quoted(b.wstring()) + L" " + Quoted(c.wstring()));
    Expect(code == 0, L"a later start ends at once");
    // Read once, without waiting: the files have to be in the list by the time the later start has
    // ended.
    const std::vector<ListRow> rows = Rows(run);
    Expect(rows.size() == 3 && rows[1].text.ends_with(L"join-b.ptm")
               && rows[2].text.ends_with(L"join-c.ptm"),
           L"its files join the running window's list");
}

// Makes f0.ptm, f1.ptm and so on, and returns them in the order in which they are listed and
// converted, so back() is the one a stopped batch reaches last.
std::vector<fs::path> ManyFiles(const fs::path &folder, int count)
{
    fs::create_directories(folder);
    std::vector<fs::path> made;
    for (int i = 0; i < count; ++i) {
        made.push_back(folder / (L"f" + std::to_wstring(i) + L".ptm"));
        WriteBytes(made.back(), Template);
    }
    return made;
}

// Stop by the button and by Esc, and closing during a batch.
void CheckStop(const fs::path &root)
{
    for (const bool byEscape : {false, true}) {
        // 300 files, so that the batch is still under way when the request to stop arrives; with a
        // few it could end first, and no row would be left as not reached.
        const std::vector<fs::path> files = ManyFiles(root / (byEscape ? L"esc" : L"stop"), 300);
        Program run;
        if (!Start(run, files)) {
            Expect(false, L"the window comes up");
            return;
        }
        const std::wstring how = byEscape ? L"Esc" : L"Stop";
        // Both in the queue at once: the second arrives while the batch runs.
        PostMessageW(run.Control(GoBtnId), BM_CLICK, 0, 0);
        if (byEscape)
            PostMessageW(run.Control(FilesListId), WM_KEYDOWN, VK_ESCAPE, 0);
        else
            PostMessageW(run.Control(GoBtnId), BM_CLICK, 0, 0);
        Expect(WaitFor([&] { return Idle(run) && HasTally(run); }, 60000),
               how + L": the batch ends");
        const std::vector<ListRow> rows = Rows(run);
        std::size_t notReached = 0;
        for (const ListRow &row : rows)
            notReached += row.data == NotReached ? 1 : 0;
        const std::wstring tally = rows.back().text;
        // The number in the tally has to equal the rows counted here. Counts of zero must be left
        // out, so the words for failed and unchanged may not appear at all.
        Expect(notReached > 0
                   && tally.find(std::to_wstring(notReached) + L" not reached")
                       != std::wstring::npos
                   && tally.find(L"failed") == std::wstring::npos
                   && tally.find(L"unchanged") == std::wstring::npos,
               how + L" leaves the rest not reached, no zero counts: " + tally);
        Expect(ReadBytes(files.back()) == Template, how + L": the last file is untouched");
    }

    // Stop during an undo: after the file under way; the next undo puts
    // back the rest.
    {
        const std::vector<fs::path> files = ManyFiles(root / L"undo", 150);
        Program run;
        if (!Start(run, files)) {
            Expect(false, L"the window comes up");
            return;
        }
        PostMessageW(run.Control(GoBtnId), BM_CLICK, 0, 0);
        // The whole batch has to be converted first, or the undo that follows would have fewer
        // than 150 files to work on and might end before the stop.
        Expect(WaitFor([&] { return Idle(run) && HasTally(run); }, 120000), L"all converted");
        AnswerUndo(run, VK_RETURN);
        // AnswerUndo returns only when the question is gone, so this click reaches the button
        // while the undo runs, when it means stop.
        PostMessageW(run.Control(GoBtnId), BM_CLICK, 0, 0);
        Expect(WaitFor([&] { return Idle(run) && HasTally(run); }, 120000), L"the undo ends");
        const std::wstring tally = Rows(run).back().text;
        Expect(tally.find(L" not reached") != std::wstring::npos,
               L"Stop ends an undo after the file under way: " + tally);
        AnswerUndo(run, VK_RETURN);
        Expect(WaitFor([&] { return Idle(run) && ReadBytes(files.front()) == Template; }, 120000),
               L"the next undo puts back the rest");
    }

    const std::vector<fs::path> files = ManyFiles(root / L"close", 300);
    Program run;
    if (!Start(run, files)) {
        Expect(false, L"the window comes up");
        return;
    }
    PostMessageW(run.Control(GoBtnId), BM_CLICK, 0, 0);
    // Queued right behind the click, so the window is asked to close with the batch just begun.
    // Exit code 0 shows that it ended by itself and was not killed.
    PostMessageW(run.window, WM_CLOSE, 0, 0);
    Expect(run.Ended(60000) && run.ExitCode() == 0, L"closing during a batch ends the program");
    Expect(ReadBytes(files.back()) == Template, L"closing stopped the batch");
}

} // namespace

// Returns 0 when all checks held, 1 when any failed and 2 for a wrong command line, so a caller
// can tell the last two apart.
int wmain(int argc, wchar_t *argv[])
{
    if (argc != 3) {
        std::fwprintf(stderr, L"usage: window_driver PROGRAM SCREENSHOT-FOLDER\n");
        return 2;
    }
    program = WindowsPath(argv[1]);
    screenshots = WindowsPath(argv[2]);
    fs::create_directories(screenshots);
    children = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // The job's handle is not closed in the code: Windows closes it when the driver ends, in
    // whatever way, and with this flag that kills the programs still in the job.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(children, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    // The process number keeps two drivers that run at the same time out of each other's files and
    // history.
    const fs::path root
        = fs::temp_directory_path() / (L"tpl-window-" + std::to_wstring(GetCurrentProcessId()));
    fs::create_directories(root / L"files");
    // The undo history of every window started here, in this folder: the
    // programs it starts inherit the variable.
    SetEnvironmentVariableW(L"XDG_STATE_HOME", (root / L"state").c_str());
    // Both variables name the same folder, so the history stays there whichever of them the
    // program reads.
    SetEnvironmentVariableW(L"LOCALAPPDATA", (root / L"state").c_str());

    CheckOptions();
    // First among the checks that convert, as it expects an empty history after its own undo. The
    // checks share the folder but use different file names, so none meets a file that another has
    // changed.
    CheckBatch(root / L"files");
    CheckUndoAfterRestart(root / L"files");
    CheckShowChanges(root / L"files");
    CheckChangedSinceOpensTheFolder(root / L"files");
    CheckLaterStartsJoin(root / L"files");
    CheckStop(root);

    std::error_code ignored;
    // The form with an error code does not throw, so a file that cannot be removed does not change
    // the outcome of the run.
    fs::remove_all(root, ignored);
    // The count is passed in both cases; the text for success has no place for it, and an argument
    // left over is ignored.
    std::fwprintf(stderr,
                  failures == 0 ? L"all window checks passed\n" : L"%d window checks failed\n",
                  failures);
    return failures == 0 ? 0 : 1;
}
