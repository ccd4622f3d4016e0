// The numeric code reports on standard output (three lines per frame read, warnings of
// the model); those lines go to /dev/null, as when the batch tool runs with its output
// redirected, and the benchmark table to the real standard output.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "support/allocator_settings.h"

int main(int argc, char** argv)
{
    keepFreedMemoryForReuse();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The C library lets the stdout variable be assigned; std::cout keeps the stream it
    // was made with, so the table still reaches the terminal.
    std::FILE* null = std::fopen("/dev/null", "w");
    if (!null)
        return 1;
    std::fflush(stdout);
    std::FILE* table = stdout;
    stdout = null;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stdout = table;
    std::fclose(null);
    return 0;
}
