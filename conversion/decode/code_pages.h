#pragma once
// The ANSI code page that a locale's language and country pick.

#include <string>
#include <string_view>

// ICU's name of the Windows ANSI code page that goes with a locale name such
// as "ru_RU.UTF-8"; "windows-1252" for C, POSIX and every unlisted language.
std::string AnsiCodePageForLocale(std::string_view locale);

// The ANSI code page of this process's locale (LC_ALL, else LC_CTYPE, else
// LANG; on Windows the system's, GetACP), read once.
const std::string &AnsiCodePage();
