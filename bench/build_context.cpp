#include "build_context.h"

#include "forms_table.h"
#include "measured_build.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#if defined(__linux__)
#include <sched.h>
#include <unistd.h>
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

// The first line of one of the system's settings, as the system shows it ("always [madvise]
// never"), or "not visible" where it shows none.
std::string system_setting(const char* path)
{
    std::ifstream file(path);
    std::string line;
    if (!std::getline(file, line)) {
        return "not visible";
    }
    return line;
}

#if defined(__linux__)
// Whether a variable of the environment ("NAME=value") tunes glibc's allocator: huge pages for
// the heap, or where it maps its blocks, move both forms' times.
bool tunes_the_allocator(const std::string& variable)
{
    return variable.rfind("GLIBC_TUNABLES=", 0) == 0 || variable.rfind("MALLOC_", 0) == 0;
}
#endif

// The allocator's tunables in this process's environment, in its order, as
// "GLIBC_TUNABLES=glibc.malloc.hugetlb=1 MALLOC_ARENA_MAX=2", "none", or "not visible" where
// the environment cannot be listed. A control character, which the library's JSON would carry
// unescaped, becomes '?'.
std::string allocator_tunables()
{
#if defined(__linux__)
    std::string found;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string variable = *entry;
        if (!tunes_the_allocator(variable)) {
            continue;
        }
        for (char& c : variable) {
            const auto code = static_cast<unsigned char>(c);
            if (code < 0x20U || code == 0x7fU) {
                c = '?';
            }
        }
        found += (found.empty() ? "" : " ") + variable;
    }
    return found.empty() ? "none" : found;
#else
    return "not visible";
#endif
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
    benchmark::AddCustomContext("transparent_hugepage_enabled",
                                system_setting("/sys/kernel/mm/transparent_hugepage/enabled"));
    benchmark::AddCustomContext("transparent_hugepage_defrag",
                                system_setting("/sys/kernel/mm/transparent_hugepage/defrag"));
    benchmark::AddCustomContext("randomize_va_space",
                                system_setting("/proc/sys/kernel/randomize_va_space"));
    benchmark::AddCustomContext("allocator_tunables", allocator_tunables());
    benchmark::AddCustomContext("forms", forms_table::json);
}
