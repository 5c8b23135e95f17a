#pragma once
// The seam on Windows (system_calls.h stands for this one there): what the
// stages above the file side call, with the same names and hooks as on
// POSIX. A failed call leaves the system's error code (GetLastError) in
// errno, since the messages name its text as Windows words it
// (FormatMessageW). The file side's own calls are in windows_calls.h.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sys {

// ReadFile at an offset on the descriptor's handle (the C runtime's, from
// _open_osfhandle), so that the engine reads a HANDLE as it reads a POSIX
// descriptor. Hook name "ReadFile".
ssize_t pread(int fd, void *buffer, size_t size, off_t offset);

// The system's text for an error code, without the line break it ends with.
std::u16string errorText(std::uint32_t error);

// For tests: called before every call with its name; a non-zero result, a
// Windows error code, makes that call fail with it instead of running.
using FailureHook = int (*)(const char *call);
void SetFailureHook(FailureHook hook);

// For tests: called before every ReadFile and WriteFile with its name and the
// bytes asked for; the call then asks for as many as it returns (at least one,
// at most those asked). See system_calls.h.
using ShortenHook = size_t (*)(const char *call, size_t size);
void SetShortenHook(ShortenHook hook);

} // namespace sys
