// What a failure message names on Windows: the path made absolute as the
// system makes it, and the system's own text for an error code.
#include "file_error.h"

#include "native_names.h"

#include "system/windows_calls.h"

std::filesystem::path MessagePath(const std::filesystem::path &path)
{
    // Not cleaned by the standard's rules, which take \\server for \server.
    std::filesystem::path whole = AbsolutePath(path);
    if (!whole.has_filename() && whole.has_relative_path())
        whole = whole.parent_path();
    return whole;
}

// `error` is a Windows error code there (the seam's errno holds one).
std::u16string ErrorText(int error)
{
    return sys::errorText(std::uint32_t(error));
}
