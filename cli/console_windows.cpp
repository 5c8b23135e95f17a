#include "console_windows.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

std::atomic<bool> holding{false};
std::atomic<bool> pending{false};

// On a thread of the system's own: while a file is held, the event only
// waits; otherwise the default ends the program.
BOOL WINAPI consoleEvent(DWORD)
{
    if (!holding.load())
        return FALSE;
    pending.store(true);
    return TRUE;
}

} // namespace

std::vector<std::u16string> CommandLineArguments()
{
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> words(
        CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
    std::vector<std::u16string> arguments;
    for (int i = 1; words && i < count; ++i) {
        const std::wstring_view word = words.get()[i];
        arguments.emplace_back(word.begin(), word.end());
    }
    return arguments;
}

void PrepareConsole()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE console = GetStdHandle(which);
        DWORD mode = 0;
        if (GetConsoleMode(console, &mode))
            SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
    SetConsoleCtrlHandler(consoleEvent, TRUE);
}

SignalsHeld::SignalsHeld()
{
    holding.store(true);
}

SignalsHeld::~SignalsHeld()
{
    holding.store(false);
    if (pending.load())
        ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool SignalsHeld::Pending() const
{
    return pending.load();
}
