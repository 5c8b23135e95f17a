// The program entry on Windows: the window, with the files named on the
// command line.
#include "command_line_windows.h"
#include "control_ids.h"
#include "tplMainU.h"
#include "window_arguments.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

// GDI+ needs objidl.h first.
// clang-format off
#include <objidl.h>
#include <gdiplus.h>
// clang-format on

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::wstring Wide(std::u16string_view text)
{
    return {text.begin(), text.end()};
}

bool Write(HANDLE out, const std::wstring &text)
{
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode))
        return WriteConsoleW(out, text.data(), DWORD(text.size()), &written, nullptr) != 0;
    // A pipe or a file: UTF-8, as the console program writes.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), bytes.data(), size, nullptr,
                        nullptr);
    return WriteFile(out, bytes.data(), DWORD(bytes.size()), &written, nullptr) != 0;
}

// A window program has no console of its own: the text goes where its
// output was sent, else to the console it was started from, else in a box.
void Say(const std::wstring &text, bool problem)
{
    if (Write(GetStdHandle(problem ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), text))
        return;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        const HANDLE console
            = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        const bool written = Write(console, text);
        if (console != INVALID_HANDLE_VALUE)
            CloseHandle(console);
        if (written)
            return;
    }
    MessageBoxW(nullptr, text.c_str(), L"Template converter",
                UINT(MB_OK | (problem ? MB_ICONERROR : MB_ICONINFORMATION)));
}

// Gives `files` to the window already running on this desktop; false when
// there is none, or it is busy. Explorer starts the program once for each
// file opened, and each start would open a window on top of the last.
bool HandOver(const std::vector<std::filesystem::path> &files)
{
    const HWND running = FindWindowW(WindowClassName, nullptr);
    if (running == nullptr)
        return false;
    std::wstring text;
    for (const std::filesystem::path &file : files)
        text += file.native() + L'\0';
    COPYDATASTRUCT data{HandedFilesTag, DWORD(text.size() * sizeof(wchar_t)), text.data()};
    // The running window may then come to the front, as this start would have.
    DWORD owner = 0;
    GetWindowThreadProcessId(running, &owner);
    AllowSetForegroundWindow(owner);
    DWORD_PTR taken = FALSE;
    return SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                               SMTO_ABORTIFHUNG, 5000, &taken)
        != 0
        && taken == TRUE;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show)
{
    const WindowArguments arguments = ReadWindowArguments(CommandLineArguments());
    if (arguments.print) {
        Say(Wide(*arguments.print), false);
        return 0;
    }
    if (!arguments.problem.empty()) {
        Say(Wide(arguments.problem) + L"Try 'template-converter --help' for more information.\n",
            true);
        return 2;
    }

    // Starts at the same moment (several files opened at once) decide one
    // at a time, until this one's window is there to be found.
    const HANDLE starting = CreateMutexW(nullptr, FALSE, L"Local\\template-converter-start");
    if (starting != nullptr)
        WaitForSingleObject(starting, 10000);
    const auto started = [&] {
        if (starting != nullptr) {
            ReleaseMutex(starting);
            CloseHandle(starting);
        }
    };
    if (HandOver(arguments.files)) {
        started();
        return 0;
    }

    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    // The file dialog runs the shell's parts, which want a single-threaded apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    Gdiplus::GdiplusStartupInput gdiplusInput;
    ULONG_PTR gdiplus = 0;
    Gdiplus::GdiplusStartup(&gdiplus, &gdiplusInput, nullptr);

    int result = 1;
    {
        TtplMain window;
        if (window.Create(instance)) {
            window.AddPaths(arguments.files);
            window.Show(show);
            started();
            MSG message{};
            BOOL got = 0;
            while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
                if (window.TranslateKeys(message))
                    continue;
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            result = got == 0 ? int(message.wParam) : 1;
        }
    }
    Gdiplus::GdiplusShutdown(gdiplus);
    if (SUCCEEDED(com))
        CoUninitialize();
    return result;
}
