// A conversion that records its step, or an undo, in a process of its own,
// killed just before its n-th write, flush, rename, removal or new folder:
//
//   history_child <history folder> convert <file> <n>
//   history_child <history folder> undo <n>
//
// The exit code is 9 when it was killed, 0 when it ran whole.
#include "system/windows_calls.h"
#include "undo_history.h"

#include <cstdlib>
#include <string_view>

namespace {

int killAt = 0;

int killBefore(const char *call)
{
    static constexpr std::string_view Writing[]
        = {"WriteFile",       "FlushFileBuffers", "SetFileInformationByHandle",
           "MoveFileExW",     "DeleteFileW",      "CreateDirectoryW",
           "RemoveDirectoryW"};
    for (const std::string_view name : Writing) {
        if (name == call && --killAt == 0)
            TerminateProcess(GetCurrentProcess(), 9);
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    const std::wstring_view action = argc > 2 ? argv[2] : L"";
    if (!(action == L"convert" && argc == 5) && !(action == L"undo" && argc == 4))
        return 2;
    killAt = std::wcstol(argv[argc - 1], nullptr, 10);
    UndoHistory history(argv[1]);
    sys::SetFailureHook(killBefore);
    try {
        if (action == L"convert")
            history.BeginStep().Convert(argv[3], {});
        else
            history.UndoLatest();
    } catch (...) {}
    return 0;
}
