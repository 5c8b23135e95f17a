// The state folder on Windows: the user's local application data, which
// stays on this machine and outlives a restart.
#include "state_folder.h"

#include <windows.h>

#include <string>

namespace {

std::wstring environment(const wchar_t *name)
{
    std::wstring value(GetEnvironmentVariableW(name, nullptr, 0), L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), DWORD(value.size()));
    value.resize(length < value.size() ? length : 0);
    return value;
}

} // namespace

std::filesystem::path StateFolderPath()
{
    std::filesystem::path base = environment(L"LOCALAPPDATA");
    if (!base.is_absolute()) {
        const std::filesystem::path profile = environment(L"USERPROFILE");
        base = profile.is_absolute() ? profile / L"AppData" / L"Local"
                                     : std::filesystem::temp_directory_path();
    }
    return (base / L"template-converter").lexically_normal();
}
