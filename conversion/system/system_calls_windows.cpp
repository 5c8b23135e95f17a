// The system seam on Windows: every call first asks the test hooks, then
// the system.
#include "system/windows_calls.h"

#include <aclapi.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace sys {
namespace {

// Wraps the Windows file calls so that tests can make them fail and shared code can read the error
// from errno. A wrapper first asks failed(), which takes the hook's number as the call's error;
// then it makes the call, and kept() copies the system's error to errno when told of a failure.
// pread() leads from a C runtime descriptor to readFile(). The functions that fetch a path grow
// their buffer until the text fits. Calls that hand back memory or handles put them in a
// unique_ptr at once, so that early returns free them.
std::atomic<FailureHook> failureHook{nullptr};
std::atomic<ShortenHook> shortenHook{nullptr};

// The error also in errno, where the stages shared with POSIX look for it.
void keepError()
{
    // These are Windows codes, not errno.h ones, and must not be compared with names such as EIO:
    // 5 here is ERROR_ACCESS_DENIED.
    errno = int(GetLastError());
}

// Whether the hook fails the call; its error is then the call's.
bool failed(const char *name)
{
    if (const FailureHook hook = failureHook.load(std::memory_order_relaxed)) {
        if (const int error = hook(name)) {
            // Set as the thread's last error first, because keepError() reads it from there.
            SetLastError(DWORD(error));
            keepError();
            return true;
        }
    }
    return false;
}

DWORD shortened(const char *name, DWORD size)
{
    const ShortenHook hook = shortenHook.load(std::memory_order_relaxed);
    if (!hook || size == 0)
        return size;
    // At least 1 and at most size, whatever the hook says, so a shortened call neither looks like
    // the end of the file nor overruns the buffer.
    return DWORD(std::clamp<size_t>(hook(name, size), 1, size));
}

OVERLAPPED at(std::int64_t offset)
{
    OVERLAPPED place{};
    // The offset goes in two halves: 0x123456789 gives Offset 0x23456789 and OffsetHigh 1. With it
    // in the structure, a read or write does not start from the handle's own file position.
    place.Offset = DWORD(std::uint64_t(offset) & 0xFFFFFFFFu);
    place.OffsetHigh = DWORD(std::uint64_t(offset) >> 32);
    return place;
}

// A result that says failure keeps its error in errno too.
template <typename Result> Result kept(Result result, bool ok)
{
    // Must come straight after the call it judges, since another call in between could replace the
    // thread's last error.
    if (!ok)
        keepError();
    return result;
}

} // namespace

void SetFailureHook(FailureHook hook)
{
    failureHook.store(hook);
}

void SetShortenHook(ShortenHook hook)
{
    shortenHook.store(hook);
}

std::u16string errorText(std::uint32_t error)
{
    wchar_t *text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence
    // the cast; LocalFree must release it. IGNORE_INSERTS leaves marks such as %1 as they are,
    // because no arguments are given for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(text, &LocalFree);
    // The system has no text for this code, or could not give it: 123456 then reads "Error
    // 123456."
    if (length == 0)
        return u"Error " + [&] {
            const std::wstring number = std::to_wstring(error);
            return std::u16string(number.begin(), number.end());
        }() + u".";
    std::u16string message(text, text + length);
    // The system ends its texts with a line break, which would split the message this one is put
    // into.
    while (!message.empty()
           && (message.back() == u'\n' || message.back() == u'\r' || message.back() == u' '))
        message.pop_back();
    return message;
}

ssize_t pread(int fd, void *buffer, size_t size, off_t offset)
{
    // The handle still belongs to the descriptor and must not be closed here.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        // Set by hand: _get_osfhandle reports in errno with a C runtime code, while callers here
        // expect a Windows one.
        SetLastError(ERROR_INVALID_HANDLE);
        keepError();
        return -1;
    }
    DWORD done = 0;
    // One call reads at most 2147483647 bytes, so a larger request comes back short and the caller
    // has to ask for the rest.
    const DWORD asked = DWORD(std::min<size_t>(size, std::numeric_limits<DWORD>::max() / 2));
    // Tests meet this read under the name "ReadFile", for both hooks; readFile() has already put
    // the error in errno.
    if (!readFile(handle, buffer, asked, std::int64_t(offset), done))
        return -1;
    return ssize_t(done);
}

HANDLE createFile(const std::wstring &path, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags)
{
    // CreateFileW reports failure with INVALID_HANDLE_VALUE and not null, so the made-up failure
    // does too.
    if (failed("CreateFileW"))
        return INVALID_HANDLE_VALUE;
    // The null security attributes also mean that child processes do not inherit the handle.
    const HANDLE handle
        = CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    return kept(handle, handle != INVALID_HANDLE_VALUE);
}

bool closeHandle(HANDLE handle)
{
    if (failed("CloseHandle")) {
        // Closed even when the hook fails the call, so that a test of this failure leaves no
        // handle open.
        CloseHandle(handle);
        return false;
    }
    return kept(CloseHandle(handle) != 0, true);
}

bool readFile(HANDLE handle, void *buffer, DWORD size, std::int64_t offset, DWORD &done)
{
    // Zeroed before the hook is asked, so a failure made there does not leave an old count with
    // the caller.
    done = 0;
    if (failed("ReadFile"))
        return false;
    OVERLAPPED place = at(offset);
    if (ReadFile(handle, buffer, shortened("ReadFile", size), &done, &place))
        return true;
    // Past the end: nothing read, which is no failure.
    if (GetLastError() == ERROR_HANDLE_EOF) {
        done = 0;
        return true;
    }
    keepError();
    return false;
}

bool writeFile(HANDLE handle, const void *buffer, DWORD size, std::int64_t offset, DWORD &done)
{
    done = 0;
    if (failed("WriteFile"))
        return false;
    OVERLAPPED place = at(offset);
    // Success does not mean that all was written: `done` may be below size, and the caller must go
    // on from there.
    const bool ok = WriteFile(handle, buffer, shortened("WriteFile", size), &done, &place) != 0;
    return kept(ok, ok);
}

bool flushFile(HANDLE handle)
{
    if (failed("FlushFileBuffers"))
        return false;
    const bool ok = FlushFileBuffers(handle) != 0;
    return kept(ok, ok);
}

bool lockFile(HANDLE handle, bool wait)
{
    if (failed("LockFileEx"))
        return false;
    // The range starts at offset 0 and has the greatest length that can be given, so it covers the
    // file however much it grows; a range may reach past the end.
    OVERLAPPED place{};
    // Without `wait`, a lock held by another makes the call fail at once instead of blocking.
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    const bool ok = LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &place) != 0;
    return kept(ok, ok);
}

bool fileInformation(HANDLE handle, BY_HANDLE_FILE_INFORMATION &info)
{
    if (failed("GetFileInformationByHandle"))
        return false;
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    return kept(ok, ok);
}

bool basicInformation(HANDLE handle, FILE_BASIC_INFO &info)
{
    if (failed("GetFileInformationByHandleEx"))
        return false;
    const bool ok = GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info) != 0;
    return kept(ok, ok);
}

bool setBasicInformation(HANDLE handle, const FILE_BASIC_INFO &info)
{
    if (failed("SetFileInformationByHandle"))
        return false;
    // The system call takes a pointer to non-const data, so it gets a copy and the caller's
    // structure stays const.
    FILE_BASIC_INFO copy = info;
    const bool ok = SetFileInformationByHandle(handle, FileBasicInfo, &copy, sizeof copy) != 0;
    return kept(ok, ok);
}

bool copyAccessControl(HANDLE from, HANDLE to)
{
    // This one name stands for the whole function, the reading of the source's list included.
    if (failed("SetSecurityInfo"))
        return false;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // `acl` points into the descriptor's memory and is not freed by itself; the descriptor has to
    // live until SetSecurityInfo has used it. Both calls return their error instead of setting the
    // last error.
    DWORD error = GetSecurityInfo(from, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  &acl, nullptr, &descriptor);
    const std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
    if (error == ERROR_SUCCESS) {
        // Whether the list is shut off from the folder's inherited entries is a flag of the
        // descriptor, not part of the list. It is read here and passed on below, so that a
        // protected file does not start inheriting.
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(descriptor, &control, &revision);
        // Inherited entries come again from the folder, which is the same one.
        const SECURITY_INFORMATION which = DACL_SECURITY_INFORMATION
            | ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                             : UNPROTECTED_DACL_SECURITY_INFORMATION);
        error = SetSecurityInfo(to, SE_FILE_OBJECT, which, nullptr, nullptr, acl, nullptr);
    }
    // Puts the returned code where kept() looks for it.
    SetLastError(error);
    return kept(error == ERROR_SUCCESS, error == ERROR_SUCCESS);
}

// Asks the access list alone, for this process's own token. A read-only attribute or another
// program's open handle is not looked at, so true does not promise that a write will work.
bool mayWriteData(HANDLE handle)
{
    if (failed("AccessCheck"))
        return false;
    // AccessCheck needs the owner and the group as well as the access list, so all three are asked
    // for.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION
                                            | DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, nullptr, nullptr, &descriptor);
    const std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
    // The file system keeps no security descriptors, so there is no list that could forbid the
    // write.
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION)
        return true;
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return kept(false, false);
    }
    // AccessCheck takes an impersonation token only.
    HANDLE process = nullptr;
    HANDLE token = nullptr;
    // Opened for duplicating only; the duplicate comes with the query right that AccessCheck
    // needs.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &process))
        return kept(false, false);
    const std::unique_ptr<void, decltype(&CloseHandle)> processOwned(process, &CloseHandle);
    if (!DuplicateToken(process, SecurityImpersonation, &token))
        return kept(false, false);
    const std::unique_ptr<void, decltype(&CloseHandle)> tokenOwned(token, &CloseHandle);
    // For generic rights in the access list's entries.
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                            FILE_ALL_ACCESS};
    // Room for the privileges the check names as used.
    alignas(PRIVILEGE_SET) std::byte privileges[256];
    DWORD privilegesSize = sizeof privileges;
    DWORD granted = 0;
    BOOL status = FALSE;
    // Two answers come back: the return value says whether the check could be made, and `status`
    // whether the right is granted.
    if (!AccessCheck(descriptor, token, FILE_WRITE_DATA, &mapping,
                     reinterpret_cast<PPRIVILEGE_SET>(privileges), &privilegesSize, &granted,
                     &status))
        return kept(false, false);
    // A refusal reaches the caller as a failed call with an error of its own.
    if (!status)
        SetLastError(ERROR_ACCESS_DENIED);
    return kept(status != 0, status != 0);
}

bool moveFile(const std::wstring &from, const std::wstring &to, DWORD flags)
{
    if (failed("MoveFileExW"))
        return false;
    const bool ok = MoveFileExW(from.c_str(), to.c_str(), flags) != 0;
    return kept(ok, ok);
}

bool renameFile(HANDLE handle, const std::wstring &to)
{
    // The same hook name as in setBasicInformation(), so a test that counts uses of it counts
    // both.
    if (failed("SetFileInformationByHandle"))
        return false;
    const std::size_t nameBytes = to.size() * sizeof(wchar_t);
    // The name runs on past the structure's end.
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto *info = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    // A file already at `to` is replaced, as rename does on POSIX.
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = DWORD(nameBytes);
    // Copies the closing null too, though FileNameLength leaves it out: for four characters the
    // length is 8 bytes and 10 are copied. The structure's own room for a first character makes
    // the buffer large enough.
    std::memcpy(info->FileName, to.c_str(), nameBytes + sizeof(wchar_t));
    const bool ok
        = SetFileInformationByHandle(handle, FileRenameInfo, info, DWORD(buffer.size())) != 0;
    return kept(ok, ok);
}

bool deleteFile(const std::wstring &path)
{
    if (failed("DeleteFileW"))
        return false;
    const bool ok = DeleteFileW(path.c_str()) != 0;
    return kept(ok, ok);
}

bool removeFolder(const std::wstring &path)
{
    if (failed("RemoveDirectoryW"))
        return false;
    const bool ok = RemoveDirectoryW(path.c_str()) != 0;
    return kept(ok, ok);
}

bool createFolder(const std::wstring &path)
{
    if (failed("CreateDirectoryW"))
        return false;
    const bool ok = CreateDirectoryW(path.c_str(), nullptr) != 0;
    return kept(ok, ok);
}

DWORD fileAttributes(const std::wstring &path)
{
    if (failed("GetFileAttributesW"))
        return INVALID_FILE_ATTRIBUTES;
    // A file that does not exist also comes out as a failure; only the error code tells it from
    // others.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return kept(attributes, attributes != INVALID_FILE_ATTRIBUTES);
}

// The size first, then the text; again if it grew between the two.
bool currentFolder(std::wstring &path)
{
    if (failed("GetCurrentDirectoryW"))
        return false;
    for (;;) {
        const DWORD needed = GetCurrentDirectoryW(0, nullptr);
        if (needed == 0)
            return kept(false, false);
        path.assign(needed, L'\0');
        // The size asked for counts the null, the length on success does not: "C:\work" needs 8
        // and gives 7. A result that is not below the buffer's size means the folder changed to a
        // longer one, and the loop asks again.
        const DWORD length = GetCurrentDirectoryW(needed, path.data());
        if (length == 0)
            return kept(false, false);
        if (length < needed) {
            path.resize(length);
            return true;
        }
    }
}

bool fullPath(const std::wstring &path, std::wstring &full)
{
    if (failed("GetFullPathNameW"))
        return false;
    for (;;) {
        // Works on the text and does not check that the file exists. A relative path depends on
        // the current folder, which another thread may change between the two calls, hence the
        // loop.
        const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
        if (needed == 0)
            return kept(false, false);
        full.assign(needed, L'\0');
        const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
        if (length == 0)
            return kept(false, false);
        if (length < needed) {
            full.resize(length);
            return true;
        }
    }
}

bool finalPath(HANDLE handle, std::wstring &path)
{
    if (failed("GetFinalPathNameByHandleW"))
        return false;
    path.assign(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), DWORD(path.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        // Wine says "more data" where Windows tells the size it needs.
        if (length == 0 && GetLastError() == ERROR_MORE_DATA && path.size() < 0x10000) {
            // Ends in any case: doubling from 260 passes the limit of 0x10000 after eight rounds,
            // at 66560, and the error is then returned.
            path.assign(path.size() * 2, L'\0');
            continue;
        }
        if (length == 0)
            return kept(false, false);
        if (length < path.size()) {
            path.resize(length);
            return true;
        }
        path.assign(length + 1, L'\0'); // the size asked for, the null included
    }
}

bool findFiles(const std::wstring &pattern, std::vector<WIN32_FIND_DATAW> &found)
{
    found.clear();
    if (failed("FindFirstFileExW"))
        return false;
    WIN32_FIND_DATAW entry{};
    // The basic level leaves the short 8.3 names out of the entries.
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, 0);
    // No match is not a failure: the result is true with an empty list.
    if (search == INVALID_HANDLE_VALUE)
        return kept(GetLastError() == ERROR_FILE_NOT_FOUND, GetLastError() == ERROR_FILE_NOT_FOUND);
    do
        found.push_back(entry);
    while (FindNextFileW(search, &entry));
    // Saved before FindClose, which may change it. The loop ends on any error, and only
    // ERROR_NO_MORE_FILES means the listing is whole; with another, `found` holds the part read so
    // far. The entries "." and ".." are not taken out.
    const DWORD error = GetLastError();
    FindClose(search);
    SetLastError(error);
    return kept(error == ERROR_NO_MORE_FILES, error == ERROR_NO_MORE_FILES);
}

} // namespace sys
