#include "command_line_windows.h"

#include <windows.h>

#include <shellapi.h>

#include <memory>
#include <string_view>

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
