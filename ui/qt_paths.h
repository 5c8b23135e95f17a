#pragma once
// The window's texts and the library's paths, converted at the window's edge
// by the library's lossless mapping, so that a name is never decoded lossily.

#include "native_names.h"

#include <QString>

#include <filesystem>
#include <string>
#include <vector>

inline std::filesystem::path ToPath(const QString &text)
{
    return PathFromText(text.toStdU16String());
}

inline QString ToText(const std::filesystem::path &path)
{
    return QString::fromStdU16String(PathText(path));
}

// The program's arguments after its name, as text by the same mapping.
inline std::vector<std::u16string> ArgumentTexts(int argc, char *argv[])
{
    std::vector<std::u16string> texts;
    for (int i = 1; i < argc; ++i)
        texts.push_back(FileNameFromNative(argv[i]));
    return texts;
}
