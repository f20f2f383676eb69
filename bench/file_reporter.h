#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

// The reporter of the results file that --benchmark_out names, in the format
// --benchmark_out_format asks for. The library opens the file; this reporter flushes it
// after each of its writes and, as soon as what it wrote did not all reach the file, ends
// the run with one line on stderr naming it. Nothing where no file is named, or for a format
// other than json and console (the library writes those itself).
std::unique_ptr<benchmark::BenchmarkReporter> file_reporter(const std::vector<std::string>& args);
