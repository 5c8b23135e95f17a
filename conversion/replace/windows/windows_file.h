#pragma once
// Files as the Windows file side holds them: a handle (owned through the C
// runtime's descriptor, which the engine reads by), paths in the form the
// calls take at any length, and a file's identity.

#include "file_identity.h"

#include "system/windows_calls.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

// The absolute form with the \\?\ prefix, so that no path is too long and
// no name is changed on the way.
std::wstring SystemPath(const std::filesystem::path &path);

// The folder part of a \\?\ path, its last separator included.
std::wstring FolderOf(const std::wstring &path);

// An open file, closed with it.
class WindowsFile
{
public:
    WindowsFile() = default;
    // Opens `path` (already SystemPath's) as sys::createFile does; not open
    // when that fails, GetLastError() saying why.
    WindowsFile(const std::wstring &path, DWORD access, DWORD share, DWORD disposition,
                DWORD flags = FILE_ATTRIBUTE_NORMAL);
    ~WindowsFile();
    WindowsFile(WindowsFile &&other) noexcept;
    WindowsFile &operator=(WindowsFile &&other) noexcept;

    bool isOpen() const { return handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle; }
    // A C runtime descriptor over the handle, for sys::pread; made once,
    // the handle's owner from then on. -1 when the runtime has none to give.
    int descriptor();
    // Closes now; false, with the error kept, when the close fails.
    bool close();

private:
    HANDLE handle = INVALID_HANDLE_VALUE;
    int fd = -1;
};

// The identity of an open file (volume serial and file index, size, last
// write and change times); false when the system cannot tell.
bool IdentityOf(HANDLE handle, FileIdentity &identity);

// Reads up to `size` bytes at `offset`, as many as are there; -1 on failure.
std::int64_t ReadAt(HANDLE handle, char *buffer, std::int64_t size, std::int64_t offset);
// Writes all the bytes at `offset`; false on failure.
bool WriteAt(HANDLE handle, std::span<const char> bytes, std::int64_t offset);
// Copies the first `size` bytes of one file to the start of another; false
// on failure, GetLastError() saying why.
bool CopyStart(HANDLE from, HANDLE to, std::int64_t size);
// The hash (ContentHash) of the first `size` bytes of a file; false on
// failure, GetLastError() saying why (ERROR_HANDLE_EOF: the file is shorter).
bool HashFile(HANDLE file, std::int64_t size, std::uint64_t &hash);
