#pragma once
// What the file-side tests set up, undone on every way out: a private
// temporary folder, and the seam's hooks (a failed assertion must never
// leave a hook set for the next test).

#include "system/system_calls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

// A new folder under $TMPDIR (else /tmp), removed with all in it.
class ScratchFolder
{
public:
    ScratchFolder()
    {
#ifdef _WIN32
        // No mkdtemp: a random name, made if it is new.
        std::random_device random;
        for (int tries = 0; tries < 100 && folder.empty(); ++tries) {
            std::filesystem::path name
                = std::filesystem::temp_directory_path() / ("tpl-test-" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(name, error))
                folder = name.lexically_normal();
        }
        if (folder.empty())
            ADD_FAILURE() << "no temporary folder";
#else
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tpl-test-XXXXXX";
        if (::mkdtemp(pattern.data()))
            folder = std::filesystem::path(pattern).lexically_normal();
        else
            ADD_FAILURE() << "no temporary folder: " << std::strerror(errno);
#endif
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        // Folders that a test made unwritable are opened again first.
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(folder, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::filesystem::path &path() const
    {
        return folder;
    }
    std::filesystem::path operator/(const std::filesystem::path &name) const
    {
        return folder / name;
    }

private:
    std::filesystem::path folder;
};

// Makes seam calls fail while it lives: `rule` gets each call's name and
// returns the errno to fail it with, or 0. It may be called from the
// writer thread too.
class FailingCalls
{
public:
    explicit FailingCalls(std::function<int(std::string_view call)> rule)
    {
        current() = std::move(rule);
        sys::SetFailureHook([](const char *call) { return current()(call); });
    }
    ~FailingCalls()
    {
        sys::SetFailureHook(nullptr);
        current() = nullptr;
    }
    FailingCalls(const FailingCalls &) = delete;
    FailingCalls &operator=(const FailingCalls &) = delete;

private:
    static std::function<int(std::string_view)> &current()
    {
        static std::function<int(std::string_view)> rule;
        return rule;
    }
};

// Makes reads and writes do less than asked while it lives: `rule` gets
// the call's name and the bytes asked for and returns how many to ask for.
class ShortCalls
{
public:
    explicit ShortCalls(std::function<size_t(std::string_view call, size_t size)> rule)
    {
        current() = std::move(rule);
        sys::SetShortenHook([](const char *call, size_t size) { return current()(call, size); });
    }
    ~ShortCalls()
    {
        sys::SetShortenHook(nullptr);
        current() = nullptr;
    }
    ShortCalls(const ShortCalls &) = delete;
    ShortCalls &operator=(const ShortCalls &) = delete;

private:
    static std::function<size_t(std::string_view, size_t)> &current()
    {
        static std::function<size_t(std::string_view, size_t)> rule;
        return rule;
    }
};
