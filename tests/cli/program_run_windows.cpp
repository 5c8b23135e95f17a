// The tests' system seam on Windows: CreateProcessW with pipes, read by a
// thread each, and a deadline. Arguments and variables come as UTF-8 and go
// to the program as UTF-16; there are no terminals, full devices or file
// size limits to be had, and no signal to end it with.
#include "program_run.h"

#include <windows.h>

#include <chrono>
#include <random>
#include <system_error>
#include <thread>

namespace {

// Long enough for any run of the tests on a loaded machine; only a hung
// program reaches it.
constexpr DWORD DeadlineMs = 120'000;

std::wstring wide(std::string_view text)
{
    if (text.empty())
        return {};
    std::wstring result(text.size(), L'\0');
    result.resize(std::size_t(MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()),
                                                  result.data(), int(result.size()))));
    return result;
}

// One argument as CommandLineToArgvW reads it back: quoted, a run of
// backslashes doubled where a quote follows it.
std::wstring quoted(const std::wstring &argument)
{
    std::wstring result = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        result.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        result += c;
    }
    result.append(2 * backslashes, L'\\');
    return result + L"\"";
}

// The tests' own environment with the run's variables set over it. The
// state folder's variable on Linux names the same folder's base here.
std::wstring environmentFor(const Environment &changes)
{
    std::vector<std::pair<std::wstring, std::wstring>> set;
    for (const auto &[name, value] : changes)
        set.emplace_back(name == "XDG_STATE_HOME" ? L"LOCALAPPDATA" : wide(name), wide(value));
    std::wstring block;
    wchar_t *const own = GetEnvironmentStringsW();
    for (const wchar_t *entry = own; *entry; entry += wcslen(entry) + 1) {
        const std::wstring_view text = entry;
        const std::wstring_view name = text.substr(0, text.find(L'=', 1));
        bool replaced = false;
        for (const auto &change : set)
            replaced = replaced
                || CompareStringOrdinal(change.first.data(), int(change.first.size()), name.data(),
                                        int(name.size()), TRUE)
                    == CSTR_EQUAL;
        if (!replaced)
            block.append(text) += L'\0';
    }
    FreeEnvironmentStringsW(own);
    for (const auto &[name, value] : set)
        block.append(name + L"=" + value) += L'\0';
    return block += L'\0';
}

// A handle closed when it goes.
struct Handle {
    HANDLE value = nullptr;
    Handle() = default;
    explicit Handle(HANDLE h) : value(h) {}
    ~Handle()
    {
        if (value && value != INVALID_HANDLE_VALUE)
            CloseHandle(value);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
};

// A pipe whose write end the child inherits.
bool makePipe(Handle &readEnd, Handle &writeEnd)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&readEnd.value, &writeEnd.value, &inherit, 0))
        return false;
    return SetHandleInformation(readEnd.value, HANDLE_FLAG_INHERIT, 0) != 0;
}

void readAll(HANDLE from, std::string &into)
{
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0)
        into.append(buffer, got);
}

} // namespace

Outcome RunProgram(const ProgramRun &run)
{
    Outcome outcome;
    Handle outRead, outWrite, errRead, errWrite, input;
    if (!makePipe(errRead, errWrite))
        return outcome;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (run.outputTo.empty()) {
        if (!makePipe(outRead, outWrite))
            return outcome;
    } else {
        outWrite.value
            = CreateFileW(run.outputTo.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (outWrite.value == INVALID_HANDLE_VALUE)
            return outcome;
    }
    input.value = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);

    const std::wstring program = std::filesystem::path(PTM_CONVERT).native();
    std::wstring commandLine = quoted(program);
    for (const std::string &argument : run.arguments)
        commandLine += L" " + quoted(wide(argument));
    std::wstring environment = environmentFor(run.environment);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.value;
    startup.hStdOutput = outWrite.value;
    startup.hStdError = errWrite.value;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                        run.folder.c_str(), &startup, &process))
        return outcome;
    const Handle child(process.hProcess);
    const Handle thread(process.hThread);
    // The pipes end when the child's copies of the write ends close.
    CloseHandle(std::exchange(outWrite.value, nullptr));
    CloseHandle(std::exchange(errWrite.value, nullptr));
    std::thread outReader;
    if (outRead.value)
        outReader = std::thread(readAll, outRead.value, std::ref(outcome.out));
    std::thread errReader(readAll, errRead.value, std::ref(outcome.err));
    if (WaitForSingleObject(child.value, DeadlineMs) != WAIT_OBJECT_0)
        TerminateProcess(child.value, 255);
    WaitForSingleObject(child.value, INFINITE);
    if (outReader.joinable())
        outReader.join();
    errReader.join();
    DWORD code = 0;
    GetExitCodeProcess(child.value, &code);
    outcome.exitCode = int(code);
    return outcome;
}

bool TerminalsAvailable()
{
    return false;
}

bool BindMount(const std::filesystem::path &, const std::filesystem::path &)
{
    return false;
}

void Unmount(const std::filesystem::path &) {}

std::filesystem::path FullDevice()
{
    return {};
}

Environment WithoutCodePageConverters()
{
    return {};
}

TemporaryFolder::TemporaryFolder()
{
    std::random_device random;
    for (int tries = 0; tries < 100 && path_.empty(); ++tries) {
        std::filesystem::path name
            = std::filesystem::temp_directory_path() / ("tpl-cli-" + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(name, error))
            path_ = name;
    }
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}
