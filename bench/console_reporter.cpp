/*
 * Builds the console display from the command line and trims what it prints. display_reporter
 * turns flag values into output options, and the reporter it returns drops counters from each
 * batch of runs before handing it to the library's own printing.
 */
#include "console_reporter.h"

#include "flags.h"
#include "pairs.h"
#include "readings.h"

#include <cmath>
#include <cstdio>

#if __has_include(<unistd.h>)
#include <unistd.h>
#endif

namespace {

bool is_true(const std::string& value)
{
    return value == "true" || value == "yes" || value == "1" || value == "on" || value == "t" ||
           value == "y";
}

bool stdout_is_terminal()
{
#if __has_include(<unistd.h>)
    return isatty(fileno(stdout)) != 0;
#else
    return false;
#endif
}

} // namespace

void rates_console_reporter::ReportRuns(const std::vector<Run>& reports)
{
    // The runs arrive const, so counters are erased from a copy and the caller's runs keep theirs.
    std::vector<Run> shown = reports;
    for (Run& run : shown) {
        for (const char* const name : page_offset_counters) {
            run.counters.erase(name);
        }
        for (const char* const name : pair_counters) {
            run.counters.erase(name);
        }
        // erase returns the iterator after the removed counter, so the loop header must not
        // advance as well: that would skip a counter or step past the end.
        for (auto counter = run.counters.begin(); counter != run.counters.end();) {
            counter = std::isfinite(counter->second.value) ? std::next(counter)
                                                           : run.counters.erase(counter);
        }
    }
    benchmark::ConsoleReporter::ReportRuns(shown);
}

std::unique_ptr<benchmark::BenchmarkReporter> display_reporter(const std::vector<std::string>& args)
{
    if (library_flag(args, "benchmark_format", "console") != "console") {
        return nullptr;
    }
    const std::string color = library_flag(args, "benchmark_color", "auto");
    // Only "auto" looks at stdout, so redirected output gets no colour codes, while an explicit
    // "yes" colours even a pipe.
    const bool colored = color == "auto" ? stdout_is_terminal() : is_true(color);
    const bool tabular = is_true(library_flag(args, "benchmark_counters_tabular", "false"));
    int options = benchmark::ConsoleReporter::OO_None;
    if (colored) {
        options |= benchmark::ConsoleReporter::OO_Color;
    }
    if (tabular) {
        options |= benchmark::ConsoleReporter::OO_Tabular;
    }
    return std::make_unique<rates_console_reporter>(
        static_cast<benchmark::ConsoleReporter::OutputOptions>(options));
}
