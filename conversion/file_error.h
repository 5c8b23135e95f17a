#pragma once
// The failure of one template file's conversion, with the facts behind it.

#include <QString>

#include <stdexcept>

class FileError : public std::runtime_error
{
public:
    enum class Kind {
        Open, // "Cannot open file "PATH". REASON"
        Create, // "Cannot create file "PATH". REASON"
        Write, // "Stream write error"
        RestoreFailed, // a write failed and the old bytes could not be put back either
        InvalidText, // "Invalid UTF-8 text in file "PATH" at byte N."
        Changed, // another program changed the file while it was converted
        Memory, // "Not enough memory to convert file "PATH"."
    };

    static FileError open(const QString &path, int error);
    static FileError open(const QString &path, const QString &reason);
    static FileError create(const QString &path, int error);
    static FileError write(const QString &path, int error);
    static FileError restoreFailed(const QString &path, int error, const QString &copyPath);
    static FileError invalidText(const QString &path, qint64 offset);
    static FileError changed(const QString &path);
    static FileError memory(const QString &path);

    Kind kind() const { return what_; }
    // Absolute and cleaned, as the message names it.
    QString path() const { return path_; }
    // The system's error number; 0 where there is none.
    int error() const { return error_; }
    // The offset of the first invalid byte, for InvalidText; -1 otherwise.
    qint64 offset() const { return offset_; }
    // Where the old content was kept, for RestoreFailed.
    QString copyPath() const { return copyPath_; }

    QString message() const { return message_; }

private:
    FileError(Kind kind, const QString &path, const QString &message, int error = 0,
              qint64 offset = -1, const QString &copyPath = {});

    Kind what_;
    QString path_;
    QString message_;
    int error_;
    qint64 offset_;
    QString copyPath_;
};

// A path as the failure messages name it: absolute and cleaned.
QString MessagePath(const QString &path);

// The system's text for an error number, safe to call from any thread.
QString ErrorText(int error);
