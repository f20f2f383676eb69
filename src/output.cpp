/*
 * Formats the report's fixed text around the element count and the times. The prints ignore their
 * own results, so report_written has to come last, when the stream's error state covers them all.
 */
#include "output.h"

#include "fill.h"

#include <limits>

static_assert(std::numeric_limits<double>::is_iec559,
              "the ratio relies on IEEE 754 division, zero divisors included");

void print_banner(std::FILE* out)
{
    std::fprintf(out, "\nProving that arrays are faster than classes,\n");
    std::fprintf(out, "\nBy Tamsivorn, 30 september 2003\n");
    std::fprintf(out, "\n----------------------------------\n");
}

void print_filled(std::FILE* out)
{
    std::fprintf(out, "\n%i random vectors and arrays created\n", ELEMENT_COUNT);
}

void print_arrays_pass(std::FILE* out, double seconds)
{
    // The space flag keeps a column for the sign, so 0.016 prints with a leading blank where a
    // negative time has its minus.
    std::fprintf(out, "\nAdding %i arrays: % 5.6f seconds\n", ELEMENT_COUNT, seconds);
}

void print_vectors_pass(std::FILE* out, double seconds)
{
    std::fprintf(out, "Adding %i vectors: % 5.6f seconds\n", ELEMENT_COUNT, seconds);
}

void print_summary(std::FILE* out, float arrays_seconds, float vectors_seconds)
{
    // This line is left open: the newline that ends it leads the next print.
    std::fprintf(out, "\nCalculating %i additions of random vectors took:", ELEMENT_COUNT);
    std::fprintf(out, "\n\n% 5.3f seconds using the xyz vector class",
                 static_cast<double>(vectors_seconds));
    std::fprintf(out, "\n% 5.3f seconds using arrays", static_cast<double>(arrays_seconds));
    // Unguarded: a zero array time gives IEEE 754's infinity or NaN.
    std::fprintf(out, "\n\nTherefore arrays are % 5.3f x faster than xyz classes.",
                 static_cast<double>(vectors_seconds) / static_cast<double>(arrays_seconds));
    std::fprintf(out, "\n\nThanks to Quennith and Ostravel for nagging me until I wrote this\n");
    std::fprintf(out, "\n----------------------------------\n");
}

bool report_written(std::FILE* out)
{
    // Flushing brings out errors that buffering held back; the stream's error flag also remembers
    // a print that failed earlier.
    if (std::fflush(out) != 0 || std::ferror(out) != 0) {
        std::fprintf(stderr, "arrays_vs_classes: the report could not be written\n");
        return false;
    }
    return true;
}
