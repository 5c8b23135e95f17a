#include "command_line_windows.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace {

// cmd and PowerShell leave wildcards to the program. No name holds '*' or
// '?', so an argument with them is a pattern: but for the \\?\ prefix, and
// options ("-?", for one).
bool isPattern(std::wstring_view word)
{
    if (word.starts_with(L'-'))
        return false;
    if (word.starts_with(LR"(\\?\)"))
        word.remove_prefix(4);
    return word.find_first_of(L"*?") != std::wstring_view::npos;
}

// The names a pattern matches in its folder, in the order a listing shows
// them; hidden ones left out, as dir and Explorer leave them. None: the
// pattern stays, so that the failure names it.
std::vector<std::u16string> matches(const std::wstring &pattern)
{
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    std::vector<std::wstring> names;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring_view name = found.cFileName;
            if (name != L"." && name != L".." && !(found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN))
                names.emplace_back(name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    if (names.empty())
        return {std::u16string(pattern.begin(), pattern.end())};
    std::sort(names.begin(), names.end(), [](const std::wstring &a, const std::wstring &b) {
        return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    const std::wstring folder = pattern.substr(0, pattern.find_last_of(L"\\/:") + 1);
    std::vector<std::u16string> paths;
    for (const std::wstring &name : names) {
        const std::wstring path = folder + name;
        paths.emplace_back(path.begin(), path.end());
    }
    return paths;
}

} // namespace

std::vector<std::u16string> CommandLineArguments()
{
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> words(
        CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
    std::vector<std::u16string> arguments;
    for (int i = 1; words && i < count; ++i) {
        const std::wstring word = words.get()[i];
        if (word == L"/?") {
            arguments.emplace_back(u"-?");
        } else if (isPattern(word)) {
            const std::vector<std::u16string> found = matches(word);
            arguments.insert(arguments.end(), found.begin(), found.end());
        } else {
            arguments.emplace_back(word.begin(), word.end());
        }
    }
    return arguments;
}
