#pragma once
// The window's texts and the library's paths, converted at the window's edge
// by the library's lossless mapping, so that a name is never decoded lossily.

#include "native_names.h"

#include <QString>

#include <filesystem>

inline std::filesystem::path ToPath(const QString &text)
{
    return PathFromText(text.toStdU16String());
}

inline QString ToText(const std::filesystem::path &path)
{
    return QString::fromStdU16String(PathText(path));
}
