#pragma once

#include <QString>

#include <stdexcept>

// A template file that could not be read or written; the message says which and why.
class FileError : public std::runtime_error
{
public:
    explicit FileError(const QString &message)
        : std::runtime_error(message.toStdString()), text(message)
    {
    }
    QString message() const { return text; }

private:
    QString text;
};

// Converts one template file in place: reads it in whatever encoding it has,
// rewrites its value tags (movie or people fields), and saves it as UTF-16
// little-endian with a byte-order mark and CR LF line breaks.
// The path holds either its old or its whole new content afterwards.
// Throws FileError.
void ConvertTemplateFile(const QString &path, bool people);
