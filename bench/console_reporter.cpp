#include "console_reporter.h"

#include "readings.h"

#include <cmath>
#include <cstdio>

#if __has_include(<unistd.h>)
#include <unistd.h>
#endif

namespace {

// The value of the last --NAME=VALUE among the arguments (a bare --NAME is "true"), or the
// fallback.
std::string flag_value(const std::vector<std::string>& args, const std::string& name,
                       const std::string& fallback)
{
    const std::string flag = "--" + name;
    std::string value = fallback;
    for (const std::string& arg : args) {
        if (arg == flag) {
            value = "true";
        } else if (arg.rfind(flag + "=", 0) == 0) {
            value = arg.substr(flag.size() + 1);
        }
    }
    return value;
}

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
    std::vector<Run> shown = reports;
    for (Run& run : shown) {
        for (const char* const name : page_offset_counters) {
            run.counters.erase(name);
        }
        for (auto counter = run.counters.begin(); counter != run.counters.end();) {
            counter = std::isfinite(counter->second.value) ? std::next(counter)
                                                           : run.counters.erase(counter);
        }
    }
    benchmark::ConsoleReporter::ReportRuns(shown);
}

std::unique_ptr<benchmark::BenchmarkReporter> display_reporter(const std::vector<std::string>& args)
{
    if (flag_value(args, "benchmark_format", "console") != "console") {
        return nullptr;
    }
    const std::string color = flag_value(args, "benchmark_color", "auto");
    const bool colored = color == "auto" ? stdout_is_terminal() : is_true(color);
    const bool tabular = is_true(flag_value(args, "benchmark_counters_tabular", "false"));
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
