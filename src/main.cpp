#include "benchmark.h"

#include <ctime>

// Arguments are ignored: the run has nothing to configure.
int main() { return run_benchmark(std::time(nullptr), elapsed_ms, stdout); }
