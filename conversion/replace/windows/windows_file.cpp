/*
 * Wraps Windows file handles and does positioned reads and writes on them, so the loops here never
 * rely on a shared file position. A path goes through SystemPath before WindowsFile opens it, and
 * the resulting handle is what IdentityOf, CopyStart and HashFile take. Those last two work
 * through a file in pieces of at most 1 MiB, by way of ReadAt and, for the copy, WriteAt. Failures
 * come back as false or -1, with the reason left in the thread's last error.
 */
#include "replace/windows/windows_file.h"

#include "system/content_hash.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <utility>
#include <vector>

std::wstring SystemPath(const std::filesystem::path &path)
{
    const std::wstring &given = path.native();
    // A path that already has the prefix comes back unchanged, so applying this twice is harmless.
    if (given.starts_with(LR"(\\?\)"))
        return given;
    std::wstring full;
    if (!sys::fullPath(given, full))
        full = given;
    if (full.starts_with(LR"(\\.\)"))
        return full; // a device's own namespace
    // Must follow the device test, as device paths also start with two backslashes. The two are
    // dropped before the new prefix: \\server\share\a becomes \\?\UNC\server\share\a.
    if (full.starts_with(LR"(\\)"))
        return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
}

std::wstring FolderOf(const std::wstring &path)
{
    const std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

WindowsFile::WindowsFile(const std::wstring &path, DWORD access, DWORD share, DWORD disposition,
                         DWORD flags)
    : handle(sys::createFile(path, access, share, disposition, flags))
{}

WindowsFile::~WindowsFile()
{
    const DWORD error = GetLastError(); // a failure's error outlives the clean-up
    close();
    SetLastError(error);
}

// The source is left not open, so its destructor closes nothing.
WindowsFile::WindowsFile(WindowsFile &&other) noexcept
    : handle(std::exchange(other.handle, INVALID_HANDLE_VALUE)), fd(std::exchange(other.fd, -1))
{}

WindowsFile &WindowsFile::operator=(WindowsFile &&other) noexcept
{
    // Without this test, moving a file onto itself would close it.
    if (this != &other) {
        close();
        handle = std::exchange(other.handle, INVALID_HANDLE_VALUE);
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

int WindowsFile::descriptor()
{
    // A failed attempt leaves fd at -1 and the handle still owned here, so a later call tries
    // again.
    if (fd < 0 && isOpen())
        fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    return fd;
}

bool WindowsFile::close()
{
    if (!isOpen())
        return true;
    // Both members are reset before the outcome is known, so a failed close is not tried again by
    // the destructor.
    const HANDLE closing = std::exchange(handle, INVALID_HANDLE_VALUE);
    if (fd >= 0) {
        // The runtime closes the handle with its descriptor.
        const bool closed = _close(std::exchange(fd, -1)) == 0;
        if (!closed)
            SetLastError(ERROR_INVALID_HANDLE);
        return closed;
    }
    return sys::closeHandle(closing);
}

namespace {

// 100 ns since 1601 to ns since 1970.
std::int64_t nanoseconds(std::int64_t fileTime)
{
    return (fileTime - 116444736000000000) * 100;
}

} // namespace

bool IdentityOf(HANDLE handle, FileIdentity &identity)
{
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    if (!sys::fileInformation(handle, info) || !sys::basicInformation(handle, times))
        return false;
    identity.device = info.dwVolumeSerialNumber;
    // Widened to 64 bits before the shift, or the high half would be lost: high 1 and low 2 give
    // 4294967298.
    identity.inode = std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    identity.size = std::int64_t(std::uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
    identity.modified = nanoseconds(times.LastWriteTime.QuadPart);
    identity.changed = nanoseconds(times.ChangeTime.QuadPart);
    return true;
}

std::int64_t ReadAt(HANDLE handle, char *buffer, std::int64_t size, std::int64_t offset)
{
    std::int64_t got = 0;
    while (got < size) {
        DWORD done = 0;
        // Capped at 1 GiB so that the count fits a DWORD; a 3 GiB read takes at least three calls.
        const auto asked = DWORD(std::min<std::int64_t>(size - got, 1 << 30));
        if (!sys::readFile(handle, buffer + got, asked, offset + got, done))
            return -1;
        // End of file is not an error here: the caller gets a short count, possibly 0.
        if (done == 0)
            break;
        got += done;
    }
    return got;
}

bool WriteAt(HANDLE handle, std::span<const char> bytes, std::int64_t offset)
{
    std::size_t put = 0;
    while (put < bytes.size()) {
        DWORD done = 0;
        const auto asked = DWORD(std::min<std::size_t>(bytes.size() - put, 1 << 30));
        if (!sys::writeFile(handle, bytes.data() + put, asked, offset + std::int64_t(put), done))
            return false;
        // A write that succeeds with no progress would otherwise loop forever.
        if (done == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        put += done;
    }
    return true;
}

bool CopyStart(HANDLE from, HANDLE to, std::int64_t size)
{
    // At least one byte, so a size of 0 still makes a valid buffer and skips the loop; 2.5 MiB
    // goes in pieces of 1, 1 and 0.5 MiB.
    std::vector<char> piece(std::size_t(std::clamp<std::int64_t>(size, 1, 1 << 20)));
    for (std::int64_t offset = 0; offset < size;) {
        const std::int64_t count = std::min(size - offset, std::int64_t(piece.size()));
        const std::int64_t got = ReadAt(from, piece.data(), count, offset);
        if (got < 0)
            return false;
        // ReadAt sets no error at the end of the file, so a source shorter than `size` is reported
        // here.
        if (got == 0) {
            SetLastError(ERROR_HANDLE_EOF);
            return false;
        }
        if (!WriteAt(to, std::span<const char>(piece.data(), std::size_t(got)), offset))
            return false;
        offset += got;
    }
    return true;
}

bool HashFile(HANDLE file, std::int64_t size, std::uint64_t &hash)
{
    ContentHash content;
    std::vector<char> piece(std::size_t(std::clamp<std::int64_t>(size, 1, 1 << 20)));
    for (std::int64_t offset = 0; offset < size;) {
        const std::int64_t count = std::min(size - offset, std::int64_t(piece.size()));
        const std::int64_t got = ReadAt(file, piece.data(), count, offset);
        if (got <= 0) {
            if (got == 0)
                SetLastError(ERROR_HANDLE_EOF);
            return false;
        }
        content.add(std::span<const char>(piece.data(), std::size_t(got)));
        offset += got;
    }
    // Set only once all `size` bytes are in; on failure the caller's value is untouched.
    hash = content.value();
    return true;
}
