// ConvertTemplateFile on whole files of 1, 8 and 64 Mi characters, from the
// disk and flushed back to it. The conversion rewrites its file, so the file
// is written anew, and flushed, before every iteration, outside the timing.
// Beside it the engine alone, from a file in memory into a sink that drops
// the output: the conversion's own work, without the disk.
#include "template_samples.h"

#include "template_conversion.h"
#include "test_support.h"

#include "engine/conversion_engine.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// A new folder under the system's temporary folder, removed with all in it.
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        std::string name = (std::filesystem::temp_directory_path() / "tpl-bench-XXXXXX").string();
        if (!::mkdtemp(name.data()))
            throw std::runtime_error("cannot make a temporary folder");
        folder = name;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;
    const std::filesystem::path &path() const { return folder; }

private:
    std::filesystem::path folder;
};

void WriteFlushed(const std::filesystem::path &path, const std::string &bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool written = fd >= 0;
    for (std::size_t at = 0; written && at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        written = n > 0;
        at += written ? std::size_t(n) : 0;
    }
    written = written && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!written)
        throw std::runtime_error("cannot write the sample file");
}

void Convert(benchmark::State &state, samples::Encoding encoding)
{
    const TemporaryFolder folder;
    const std::filesystem::path path = folder.path() / "sample.ptm";
    const std::string bytes = samples::FileBytes(encoding, std::size_t(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        WriteFlushed(path, bytes);
        state.ResumeTiming();
        ConvertTemplateFile(path, false);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes.size()));
}

class DroppingSink : public OutputSink
{
public:
    void write(std::span<const char> bytes) override { benchmark::DoNotOptimize(bytes.data()); }
};

void Engine(benchmark::State &state, samples::Encoding encoding)
{
    const std::string bytes = samples::FileBytes(encoding, std::size_t(state.range(0)));
    const MemoryFile file(bytes);
    for (auto _ : state) {
        DroppingSink sink;
        ConvertTemplateStream(file.fd(), std::int64_t(bytes.size()), "sample.ptm", false, sink);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes.size()));
}

void Sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(1 << 20)->Arg(8 << 20)->Arg(64 << 20)->Complexity(benchmark::oN);
    // The conversion waits for the disk: CPU time would leave that out.
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

// The engine reads from memory and writes nowhere: its CPU time is what counts.
void EngineSizes(benchmark::internal::Benchmark *b)
{
    b->Arg(1 << 20)->Arg(8 << 20)->Arg(64 << 20)->Complexity(benchmark::oN);
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK_CAPTURE(Convert, ansi_crlf, samples::Encoding::Ansi)->Apply(Sizes);
BENCHMARK_CAPTURE(Convert, ansi_lf, samples::Encoding::AnsiLf)->Apply(Sizes);
BENCHMARK_CAPTURE(Convert, utf8, samples::Encoding::Utf8)->Apply(Sizes);
BENCHMARK_CAPTURE(Convert, utf16, samples::Encoding::Utf16)->Apply(Sizes);

BENCHMARK_CAPTURE(Engine, ansi_crlf, samples::Encoding::Ansi)->Apply(EngineSizes);
BENCHMARK_CAPTURE(Engine, ansi_lf, samples::Encoding::AnsiLf)->Apply(EngineSizes);
BENCHMARK_CAPTURE(Engine, utf8, samples::Encoding::Utf8)->Apply(EngineSizes);
BENCHMARK_CAPTURE(Engine, utf16, samples::Encoding::Utf16)->Apply(EngineSizes);
