/*
 * Turns Qt strings and byte arrays into standard types, calls the overloads of the same names in
 * test_support.h, and copies the result back into Qt's types, keeping an unreadable file apart
 * from an empty one.
 */
#pragma once
// The shared test helpers for this suite's Qt scaffolding: the same files
// and bytes, as QByteArray and QString.

#include "test_support.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>
#include <string_view>

inline QByteArray ConvertedBytes(const QString &text)
{
    const std::string bytes = ConvertedBytes(std::u16string_view(
        reinterpret_cast<const char16_t *>(text.utf16()), std::size_t(text.size())));
    // The length is passed along, as UTF-16 bytes of plain text are full of NULs.
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

inline std::optional<QByteArray> ReadFileBytes(const QString &path)
{
    const std::optional<std::string> bytes
        = ReadFileBytes(std::filesystem::path(QFile::encodeName(path).toStdString()));
    if (!bytes)
        return std::nullopt;
    return QByteArray(bytes->data(), qsizetype(bytes->size()));
}

inline bool WriteFileBytes(const QString &path, const QByteArray &bytes)
{
    return WriteFileBytes(std::filesystem::path(QFile::encodeName(path).toStdString()),
                          std::string_view(bytes.constData(), std::size_t(bytes.size())));
}
