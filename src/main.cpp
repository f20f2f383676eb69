#include "elapsed_clock.h"
#include "run.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

// Arguments are ignored: the run has nothing to configure.
int main()
{
    if (!measured_code_optimised()) {
        std::fputs("arrays_vs_classes: built without optimisation; its times say little\n", stderr);
    }
    return run_benchmark(std::time(nullptr), std::calloc, elapsed_ms, stdout);
}
