#include "build_context.h"

#include "measured_build.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

// The CPUs this process may run on, as "0,1,5": the load average counts every CPU of the
// machine, and a run pinned to a few of them shares only those.
std::string cpu_affinity()
{
    std::string cpus;
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return cpus;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpus += (cpus.empty() ? "" : ",") + std::to_string(cpu);
        }
    }
#endif
    return cpus;
}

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
    const std::string affinity = cpu_affinity();
    if (!affinity.empty()) {
        benchmark::AddCustomContext("cpu_affinity", affinity);
    }
    const std::string cpu = cpu_model();
    if (!cpu.empty()) {
        benchmark::AddCustomContext("cpu_model", cpu);
    }
}
