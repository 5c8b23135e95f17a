// One conversion per process, for what a benchmark loop cannot show: the
// time of the whole program against another command's, and its peak memory.
//   convert_once FILE                     converts FILE as a movie template
//   convert_once --engine FILE            runs the engine over FILE into a
//                                         sink that drops the output
//   convert_once --steps FILE             times the engine's passes one
//                                         after another: reading and
//                                         decoding, then joining too, then
//                                         rewriting too, then the whole
//                                         conversion of FILE
//   convert_once --timeline FILE          converts FILE and prints when the
//                                         file side's calls began, in ms from
//                                         the start: where the time goes
//                                         after the engine
//   convert_once --make KIND MIB FILE     writes a sample file of MIB Mi
//                                         characters; KIND is ansi, ansi-lf,
//                                         utf8 or utf16
#include "template_samples.h"

#include "decode/template_source.h"
#include "engine/conversion_engine.h"
#include "rewrite/line_joiner.h"
#include "system/system_calls.h"
#include "template_conversion.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int make(std::string_view kind, std::size_t mebi, const std::filesystem::path &path)
{
    const auto encoding = kind == "ansi-lf" ? samples::Encoding::AnsiLf
        : kind == "utf8"                    ? samples::Encoding::Utf8
        : kind == "utf16"                   ? samples::Encoding::Utf16
                                            : samples::Encoding::Ansi;
    const std::string bytes = samples::FileBytes(encoding, mebi << 20);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    return file.write(bytes.data(), std::streamsize(bytes.size())) && file.flush() ? 0 : 1;
}

class DroppingSink : public OutputSink
{
public:
    void write(std::span<const char>) override {}
};

// Runs `pass` over the open file and its size.
void withFile(const std::filesystem::path &path, const std::function<void(int, std::int64_t)> &pass)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0)
        throw FileError::open(path, errno);
    pass(fd, info.st_size);
    ::close(fd);
}

void steps(const std::filesystem::path &path)
{
    Clock::time_point start;
    const auto time = [&](const char *step, const std::function<void(int, std::int64_t)> &pass) {
        start = Clock::now();
        withFile(path, pass);
        std::printf("%-10s %7.1f ms\n", step, millisecondsSince(start));
    };
    time("decode", [&](int fd, std::int64_t size) {
        TemplateSource source(fd, size, path, 128 * 1024);
        for (std::u16string_view piece; source.next(piece);) {}
    });
    time("+join", [&](int fd, std::int64_t size) {
        TemplateSource source(fd, size, path, 128 * 1024);
        LineJoiner joiner;
        for (std::u16string_view piece; source.next(piece);)
            joiner.join(piece);
    });
    time("+rewrite", [&](int fd, std::int64_t size) {
        DroppingSink sink;
        ConvertTemplateStream(fd, size, path, false, sink);
    });
    start = Clock::now();
    ConvertTemplateFile(path, false);
    std::printf("%-10s %7.1f ms\n", "+file", millisecondsSince(start));
}

// The calls of the replacement that take time of their own; reads and
// writes are too many to list.
Clock::time_point sinceStart;
std::vector<std::pair<const char *, double>> calls;
int noteCall(const char *call)
{
    static const std::set<std::string_view> timed
        = {"fsync", "fdatasync", "linkat", "renameat", "close", "fallocate", "copy_file_range"};
    if (timed.contains(call))
        calls.emplace_back(call, millisecondsSince(sinceStart));
    return 0;
}

void timeline(const std::filesystem::path &path)
{
    sinceStart = Clock::now();
    calls.reserve(64);
    sys::SetFailureHook(noteCall);
    ConvertTemplateFile(path, false);
    const double end = millisecondsSince(sinceStart);
    sys::SetFailureHook(nullptr);
    for (const auto &[call, at] : calls)
        std::printf("%7.1f ms  %s\n", at, call);
    std::printf("%7.1f ms  returned\n", end);
}

} // namespace

int main(int argc, char **argv)
{
    const auto is
        = [&](const char *option) { return argc > 1 && std::strcmp(argv[1], option) == 0; };
    try {
        if (argc == 5 && is("--make"))
            return make(argv[2], std::size_t(std::atoll(argv[3])), argv[4]);
        if (argc == 3 && is("--steps"))
            steps(argv[2]);
        else if (argc == 3 && is("--timeline"))
            timeline(argv[2]);
        else if (argc == 3 && is("--engine"))
            withFile(argv[2], [&](int fd, std::int64_t size) {
                DroppingSink sink;
                ConvertTemplateStream(fd, size, argv[2], false, sink);
            });
        else if (argc == 2 && argv[1][0] != '-')
            ConvertTemplateFile(argv[1], false);
        else {
            std::fprintf(stderr,
                         "usage: %s FILE | --engine FILE | --steps FILE | --timeline FILE"
                         " | --make ansi|ansi-lf|utf8|utf16 MIB FILE\n",
                         argv[0]);
            return 2;
        }
    } catch (const FileError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
