#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

// The library's console reporter, less the counters of a row that are not numbers (the
// coefficient of variation of a counter that is 0 in every repetition is 0/0, which the
// library would print as -nan%) and the buffers' page offsets, which are no rates.
class rates_console_reporter : public benchmark::ConsoleReporter {
public:
    using benchmark::ConsoleReporter::ConsoleReporter;
    void ReportRuns(const std::vector<Run>& reports) override;
};

// The display reporter the arguments ask for: this one for the console format, nothing
// (the library's own) for any other. Reads --benchmark_format, --benchmark_color and
// --benchmark_counters_tabular as the library does.
std::unique_ptr<benchmark::BenchmarkReporter>
display_reporter(const std::vector<std::string>& args);
