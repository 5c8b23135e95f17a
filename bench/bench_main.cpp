// The one main of both benchmark programs.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <malloc.h>

int main(int argc, char **argv)
{
    // The 8-bit files are windows-1252, whatever the machine's locale.
    ::setenv("LC_ALL", "C", 1);
    // Every buffer is mapped afresh, as in a program that converts once:
    // glibc would otherwise keep freed buffers of up to 32 MiB for the next
    // iteration, so that only the largest inputs paid for new pages.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
