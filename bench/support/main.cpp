// The benchmark programs' main: starts the kernel once, then runs the benchmarks.
// A benchmark whose own check fails (SkipWithError: a loop that did not run, a
// document not read whole) makes the program exit with status 1, so that a
// broken benchmark fails whatever runs it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "runtime/startup.h"

namespace {

// Shows every report through the reporter the command line chose and notes
// whether any run reported an error.
class CheckingReporter : public benchmark::BenchmarkReporter {
public:
    explicit CheckingReporter(benchmark::BenchmarkReporter *display) : display_(display) {}

    bool ReportContext(const Context &context) override { return display_->ReportContext(context); }

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.error_occurred) ++errors_;
        display_->ReportRuns(runs);
    }

    void Finalize() override { display_->Finalize(); }

    int errors() const { return errors_; }

private:
    std::unique_ptr<benchmark::BenchmarkReporter> display_;
    int errors_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
    kiv::kernel_start();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CheckingReporter reporter(benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.errors() > 0) {
        std::fprintf(stderr, "%d benchmark(s) reported an error\n", reporter.errors());
        return 1;
    }
    return 0;
}
