// The benchmark programs' main: starts the kernel once, then runs the benchmarks.
#include <benchmark/benchmark.h>

#include "kernel/startup.h"

int main(int argc, char **argv) {
    kiv::kernel_start();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
