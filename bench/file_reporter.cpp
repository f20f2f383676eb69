/*
 * Picks a reporter for the results file and makes it stop the process when a write fails. Each
 * override lets the library's reporter write first, then flushes and tests the stream.
 */
#include "file_reporter.h"

#include "flags.h"

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <utility>

namespace {

template <typename Reporter>
class checked_file_reporter final : public Reporter {
public:
    template <typename... Options>
    explicit checked_file_reporter(std::string path, Options... options)
        : Reporter(options...), path_(std::move(path))
    {
    }

    bool ReportContext(const benchmark::BenchmarkReporter::Context& context) override
    {
        const bool run = Reporter::ReportContext(context);
        check_written();
        return run;
    }

    void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& reports) override
    {
        Reporter::ReportRuns(reports);
        check_written();
    }

    // The JSON reporter writes its closing brackets here, so without this last check a truncated
    // file could pass for a complete one.
    void Finalize() override
    {
        Reporter::Finalize();
        check_written();
    }

private:
    // A run whose results are lost is not worth finishing: a full disk fails it at once.
    void check_written() const
    {
        // Buffered output may fail only when flushed, so the flush comes before the test. A
        // stream's error state persists, so an earlier failed write is caught here too.
        if (!this->GetOutputStream().flush()) {
            std::fprintf(stderr, "arrays_vs_classes_bench: cannot write the results to %s\n",
                         path_.c_str());
            std::exit(EXIT_FAILURE);
        }
    }

    std::string path_;
};

} // namespace

std::unique_ptr<benchmark::BenchmarkReporter> file_reporter(const std::vector<std::string>& args)
{
    const std::string path = library_flag(args, "benchmark_out", "");
    if (path.empty()) {
        return nullptr;
    }
    const std::string format = library_flag(args, "benchmark_out_format", "json");
    if (format == "json") {
        return std::make_unique<checked_file_reporter<benchmark::JSONReporter>>(path);
    }
    if (format == "console") {
        // OO_None keeps colour codes out of the file, whatever the display uses.
        return std::make_unique<checked_file_reporter<benchmark::ConsoleReporter>>(
            path, benchmark::ConsoleReporter::OO_None);
    }
    return nullptr;
}
