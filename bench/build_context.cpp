#include "build_context.h"

#include "measured_build.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

// The CPU's name, which the library's own context leaves out.
std::string cpu_model()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        const std::string::size_type colon = line.find(':');
        if (line.rfind("model name", 0) != 0 || colon == std::string::npos) {
            continue;
        }
        const std::string::size_type start = line.find_first_not_of(" \t", colon + 1);
        return start == std::string::npos ? std::string{} : line.substr(start);
    }
    return {};
}

// Whether the system shows how it scales the CPU's frequency at all: the library reports
// scaling as off where it cannot tell.
bool frequency_scaling_visible()
{
    return std::ifstream("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor").good();
}

} // namespace

void add_build_context()
{
    benchmark::AddCustomContext("compiler", measured_build::compiler);
    benchmark::AddCustomContext("build_type", measured_build::build_type);
    benchmark::AddCustomContext("cxx_flags", measured_build::cxx_flags);
    benchmark::AddCustomContext("cpu_frequency_scaling_visible",
                                frequency_scaling_visible() ? "true" : "false");
    const std::string cpu = cpu_model();
    if (!cpu.empty()) {
        benchmark::AddCustomContext("cpu_model", cpu);
    }
}
