#include "console_windows.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>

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
