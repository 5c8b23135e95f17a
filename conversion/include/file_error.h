#pragma once
// The failure of one template file's conversion, with the facts behind it.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

class FileError : public std::runtime_error
{
public:
    enum class Kind {
        Open, // "Cannot open file "PATH". REASON"
        Create, // "Cannot create file "PATH". REASON"
        Write, // "Stream write error"
        RestoreFailed, // a write failed and the old bytes could not be put back either
        InvalidText, // "Invalid UTF-8 text in file "PATH" at byte N."
        NotText, // the decoded text holds a NUL character: not a template
        Changed, // another program changed the file while it was converted
        Memory, // "Not enough memory to convert file "PATH"."
    };

    static FileError open(const std::filesystem::path &path, int error);
    static FileError open(const std::filesystem::path &path, std::u16string_view reason);
    static FileError create(const std::filesystem::path &path, int error);
    static FileError create(const std::filesystem::path &path, std::u16string_view reason);
    static FileError write(const std::filesystem::path &path, int error);
    static FileError restoreFailed(const std::filesystem::path &path, int error,
                                   const std::filesystem::path &copyPath);
    static FileError invalidText(const std::filesystem::path &path, std::int64_t offset);
    static FileError notText(const std::filesystem::path &path, std::int64_t offset);
    static FileError changed(const std::filesystem::path &path);
    static FileError memory(const std::filesystem::path &path);

    Kind kind() const { return what_; }
    // Absolute and cleaned, as the message names it.
    const std::filesystem::path &path() const { return path_; }
    // The system's error number; 0 where there is none.
    int error() const { return error_; }
    // The offset of the first invalid byte, for InvalidText, or of the first
    // NUL character's bytes, for NotText; -1 otherwise.
    std::int64_t offset() const { return offset_; }
    // Where the old content was kept, for RestoreFailed.
    const std::filesystem::path &copyPath() const { return copyPath_; }

    // UTF-16 text; what() holds the same as UTF-8.
    const std::u16string &message() const { return message_; }

private:
    FileError(Kind kind, std::filesystem::path path, std::u16string message, int error = 0,
              std::int64_t offset = -1, std::filesystem::path copyPath = {});

    Kind what_;
    std::filesystem::path path_;
    std::u16string message_;
    int error_;
    std::int64_t offset_;
    std::filesystem::path copyPath_;
};

// A path as the failure messages name it: absolute and cleaned.
std::filesystem::path MessagePath(const std::filesystem::path &path);

// The system's text for an error number, safe to call from any thread.
std::u16string ErrorText(int error);
