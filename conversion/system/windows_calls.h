#pragma once
// The Windows file side's calls, through the seam: each asks the test hooks
// first (by the name of the Windows call), then the system. Each returns
// what the call returns and leaves its error in GetLastError (and errno).

#include "system/system_calls_windows.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sys {

HANDLE createFile(const std::wstring &path, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags); // "CreateFileW"
bool closeHandle(HANDLE handle); // "CloseHandle"
// Reads or writes at an offset, as much as the system does in one call.
bool readFile(HANDLE handle, void *buffer, DWORD size, std::int64_t offset,
              DWORD &done); // "ReadFile"
bool writeFile(HANDLE handle, const void *buffer, DWORD size, std::int64_t offset,
               DWORD &done); // "WriteFile"
bool flushFile(HANDLE handle); // "FlushFileBuffers"
// The whole file, exclusively; when another holds it, waits for it or
// fails at once.
bool lockFile(HANDLE handle, bool wait = false); // "LockFileEx"
bool fileInformation(HANDLE handle,
                     BY_HANDLE_FILE_INFORMATION &info); // "GetFileInformationByHandle"
bool basicInformation(HANDLE handle, FILE_BASIC_INFO &info); // "GetFileInformationByHandleEx"
bool setBasicInformation(HANDLE handle,
                         const FILE_BASIC_INFO &info); // "SetFileInformationByHandle"
// The DACL (and whether it is protected) of one file onto another.
bool copyAccessControl(HANDLE from, HANDLE to); // "SetSecurityInfo"
// Whether this process's user may write the data of an open file (opened
// with READ_CONTROL), by its owner, group and DACL; false with
// ERROR_ACCESS_DENIED when not. A file system without access control grants.
bool mayWriteData(HANDLE handle); // "AccessCheck"
bool moveFile(const std::wstring &from, const std::wstring &to, DWORD flags); // "MoveFileExW"
// Renames an open file (opened with DELETE access) to `to`, replacing the
// file there.
bool renameFile(HANDLE handle, const std::wstring &to); // "SetFileInformationByHandle"
bool deleteFile(const std::wstring &path); // "DeleteFileW"
bool createFolder(const std::wstring &path); // "CreateDirectoryW"
bool removeFolder(const std::wstring &path); // "RemoveDirectoryW", an empty one
DWORD fileAttributes(const std::wstring &path); // "GetFileAttributesW"
// The process's current folder, or false.
bool currentFolder(std::wstring &path); // "GetCurrentDirectoryW"
// The absolute form of a path, or false.
bool fullPath(const std::wstring &path, std::wstring &full); // "GetFullPathNameW"

// Where an open file is, as the system names it now (the \\?\ form),
// links followed; or false.
bool finalPath(HANDLE handle, std::wstring &path); // "GetFinalPathNameByHandleW"
// The entries a pattern such as "C:\\folder\\.name-*" matches.
bool findFiles(const std::wstring &pattern,
               std::vector<WIN32_FIND_DATAW> &found); // "FindFirstFileExW"

} // namespace sys
