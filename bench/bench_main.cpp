// The numeric code reports on standard output (three lines per frame read, warnings of
// the model); that goes to /dev/null, as when the batch tool runs with its output
// redirected, and the benchmark table goes to the real standard output.
#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    std::fflush(stdout);
    const int table = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (table < 0 || null < 0 || ::dup2(null, 1) < 0)
        return 1;
    ::close(null);

    __gnu_cxx::stdio_filebuf<char> buffer(table, std::ios::out);
    std::ostream out(&buffer);
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&out);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    out.flush();
    return 0;
}
