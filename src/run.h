#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>

// Whether the timed loops were compiled with optimisation.
bool measured_code_optimised();

// One whole run: the banner, the six buffers from allocate_zeroed (in the
// manner of calloc), the fill seeded from the low 32 bits of calendar_time,
// both passes timed by read_elapsed_ms and the report on out. Returns the exit
// status: non-zero only when a buffer cannot be obtained, a clock reading
// fails (the clock says why; no figure from it is printed) or out cannot be
// written.
int run_benchmark(std::time_t calendar_time,
                  void* (*allocate_zeroed)(std::size_t count, std::size_t size),
                  std::optional<std::int32_t> (*read_elapsed_ms)(), std::FILE* out);
