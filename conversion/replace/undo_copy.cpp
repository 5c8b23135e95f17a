/*
 * Copies a file's first bytes into a new file that only its owner may open.
 */
#include "replace/undo_copy.h"

#include "file_error.h"
#include "replace/descriptor.h"
#include "replace/file_io.h"
#include "system/system_calls.h"

#include <cerrno>

void KeepOldContent(int from, std::int64_t size, const std::filesystem::path &copy)
{
    const Descriptor to(
        sys::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // A `copy` that already exists fails with EEXIST, its content untouched.
    if (!to.isOpen() || !CopyRange(from, 0, to.get(), 0, size))
        throw FileError::create(copy, errno);
}
