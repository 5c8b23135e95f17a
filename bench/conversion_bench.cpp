// ConvertTemplateFile on whole files of 1, 8 and 64 Mi characters, from the
// disk and flushed back to it. The conversion rewrites its file, so the file
// is written anew, and flushed, before every iteration, outside the timing.
// Beside it the engine alone, from a file in memory into a sink that drops
// the output: the conversion's own work, without the disk.
#include "template_samples.h"

#include "conversion_engine.h"
#include "template_conversion.h"
#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <stdexcept>

#include <unistd.h>

namespace {

void WriteFlushed(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
        || !file.flush() || ::fsync(file.handle()) != 0)
        throw std::runtime_error("cannot write the sample file");
}

void Convert(benchmark::State &state, samples::Encoding encoding)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("sample.ptm"));
    const QByteArray bytes = samples::FileBytes(encoding, state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        WriteFlushed(path, bytes);
        state.ResumeTiming();
        ConvertTemplateFile(path, false);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

class DroppingSink : public OutputSink
{
public:
    void write(QByteArrayView bytes) override { benchmark::DoNotOptimize(bytes.data()); }
};

void Engine(benchmark::State &state, samples::Encoding encoding)
{
    const QByteArray bytes = samples::FileBytes(encoding, state.range(0));
    const MemoryFile file(bytes);
    for (auto _ : state) {
        DroppingSink sink;
        ConvertTemplateStream(file.fd(), bytes.size(), QStringLiteral("sample.ptm"), false, sink);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * bytes.size());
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
