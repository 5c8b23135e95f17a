// The failure of one template file's conversion: its messages in one place.
#include "file_error.h"

#include "native_names.h"
#include "system/system_calls.h"

#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>

namespace {

// Makes the FileError for each kind of failure, with its message in UTF-16 and the facts behind it
// in fields. The factories pass the file's path through MessagePath(), so that a relative path is
// shown in full, and the system's error codes through ErrorText() where the message tells the
// cause. The constructor then keeps the message twice: as text, and as native bytes for what().
// The two helpers at the end are the POSIX versions.
std::u16string quoted(const std::filesystem::path &path)
{
    return u"\"" + PathText(path) + u"\"";
}

} // namespace

// The base class is initialised before the members, so NativeFileName() reads the message while it
// is still whole; only afterwards is it moved into message_.
FileError::FileError(Kind kind, std::filesystem::path path, std::u16string message, int error,
                     std::int64_t offset, std::filesystem::path copyPath)
    : std::runtime_error(NativeFileName(message)),
      what_(kind),
      path_(std::move(path)),
      message_(std::move(message)),
      error_(error),
      offset_(offset),
      copyPath_(std::move(copyPath))
{}

FileError FileError::open(const std::filesystem::path &path, int error)
{
    std::filesystem::path shown = MessagePath(path);
    // Has to be composed before the return, which moves `shown` away. The other factories that
    // quote `shown` keep the same order.
    std::u16string message = u"Cannot open file " + quoted(shown) + u". " + ErrorText(error);
    return {Kind::Open, std::move(shown), std::move(message), error};
}

FileError FileError::open(const std::filesystem::path &path, std::u16string_view reason)
{
    std::filesystem::path shown = MessagePath(path);
    std::u16string message = u"Cannot open file " + quoted(shown) + u". " + std::u16string(reason);
    return {Kind::Open, std::move(shown), std::move(message)};
}

FileError FileError::create(const std::filesystem::path &path, int error)
{
    std::filesystem::path shown = MessagePath(path);
    std::u16string message = u"Cannot create file " + quoted(shown) + u". " + ErrorText(error);
    return {Kind::Create, std::move(shown), std::move(message), error};
}

FileError FileError::create(const std::filesystem::path &path, std::u16string_view reason)
{
    std::filesystem::path shown = MessagePath(path);
    std::u16string message
        = u"Cannot create file " + quoted(shown) + u". " + std::u16string(reason);
    return {Kind::Create, std::move(shown), std::move(message)};
}

FileError FileError::write(const std::filesystem::path &path, int error)
{
    // The text names neither the file nor the cause: a caller that wants them takes them from the
    // path and the error code stored beside it.
    return {Kind::Write, MessagePath(path), u"Stream write error", error};
}

FileError FileError::restoreFailed(const std::filesystem::path &path, int error,
                                   const std::filesystem::path &copyPath)
{
    std::filesystem::path shown = MessagePath(path);
    std::u16string message = u"Stream write error. File " + quoted(shown)
        + u" could not be put back as it was; its old content is kept in " + quoted(copyPath)
        + u".";
    // The offset stands before the copy's path in the constructor, so it must be given here; -1
    // can be no byte position. The copy's path is shown and stored as the caller passed it,
    // without MessagePath().
    return {Kind::RestoreFailed, std::move(shown), std::move(message), error, -1, copyPath};
}

FileError FileError::invalidText(const std::filesystem::path &path, std::int64_t offset)
{
    std::filesystem::path shown = MessagePath(path);
    // Decimal digits are ASCII, so each char widens to the same UTF-16 unit below. The error code
    // given is 0, since no system call failed.
    const std::string number = std::to_string(offset);
    std::u16string message = u"Invalid UTF-8 text in file " + quoted(shown) + u" at byte "
        + std::u16string(number.begin(), number.end()) + u".";
    return {Kind::InvalidText, std::move(shown), std::move(message), 0, offset};
}

FileError FileError::notText(const std::filesystem::path &path, std::int64_t offset)
{
    std::filesystem::path shown = MessagePath(path);
    const std::string number = std::to_string(offset);
    std::u16string message = u"File " + quoted(shown)
        + u" is not a text template: it holds a NUL character at byte "
        + std::u16string(number.begin(), number.end())
        + u" (a UTF-16 file without its byte-order mark reads so); it was left as it is.";
    return {Kind::NotText, std::move(shown), std::move(message), 0, offset};
}

FileError FileError::changed(const std::filesystem::path &path)
{
    std::filesystem::path shown = MessagePath(path);
    std::u16string message = u"File " + quoted(shown)
        + u" was changed by another program while it was converted; it was left as it is.";
    return {Kind::Changed, std::move(shown), std::move(message)};
}

FileError FileError::memory(const std::filesystem::path &path)
{
    std::filesystem::path shown = MessagePath(path);
    std::u16string message = u"Not enough memory to convert file " + quoted(shown) + u".";
    return {Kind::Memory, std::move(shown), std::move(message)};
}

// On Windows: file_error_windows.cpp.
#ifndef _WIN32
// Made absolute by the seam's current folder, and cleaned by hand: the
// standard's absolute() asks the system directly.
std::filesystem::path MessagePath(const std::filesystem::path &path)
{
    // Worked out from the text alone: the file need not exist, as it may not when creating or
    // opening it failed.
    std::filesystem::path whole = path;
    if (!path.is_absolute()) {
        // On the stack first: this message is also made when memory runs out.
        char here[4096];
        if (sys::getcwd(here, sizeof here)) {
            whole = std::filesystem::path(here) / path;
        } else {
            // Reached when the folder's name does not fit the stack buffer or cannot be told at
            // all. With a null buffer glibc allocates one of the size needed, which free() must
            // release. If this fails too, the root stands in: "a.txt" is shown as "/a.txt".
            const std::unique_ptr<char, decltype(&std::free)> folder(sys::getcwd(nullptr, 0),
                                                                     &std::free);
            whole = std::filesystem::path(folder ? folder.get() : "/") / path;
        }
    }
    // Cleans by text, without looking up links: "/w/./a/../b" becomes "/w/b". This path is for
    // showing, so a link before ".." makes no harm to a file.
    whole = whole.lexically_normal();
    // "a/b/" names "a/b" in a message, as it does for the system.
    if (!whole.has_filename() && whole.has_relative_path())
        whole = whole.parent_path();
    return whole;
}

std::u16string ErrorText(int error)
{
    // The system's text comes as bytes, perhaps not in UTF-8; this decoder keeps such bytes apart
    // instead of failing on them.
    return FileNameFromNative(std::generic_category().message(error));
}
#endif
