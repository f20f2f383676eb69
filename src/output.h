#pragma once

#include <cstdio>

// The report on out, part by part, in the order the run prints them.

void print_banner(std::FILE* out);

// After the fill.
void print_filled(std::FILE* out);

// Each pass's line, from its difference in double precision.
void print_arrays_pass(std::FILE* out, double seconds);
void print_vectors_pass(std::FILE* out, double seconds);

// Both passes' times in single precision, their ratio and the closing lines.
void print_summary(std::FILE* out, float arrays_seconds, float vectors_seconds);

// Whether everything printed on out reached it; if not, says so on stderr.
bool report_written(std::FILE* out);
