#pragma once

// The two routines are what the benchmark times, call included, so no compiler
// may expand them in line; link-time optimisation honours this attribute too.
#if defined(_MSC_VER)
#define ARRAYS_VS_CLASSES_NOINLINE __declspec(noinline)
#else
#define ARRAYS_VS_CLASSES_NOINLINE __attribute__((noinline))
#endif

// Deliberately trivial: zero-filled storage already holds valid (0, 0, 0)
// elements, and copying one copies its three components.
class xyz {
public:
    float x;
    float y;
    float z;

    ARRAYS_VS_CLASSES_NOINLINE xyz operator+(const xyz& other) const;
};

static_assert(sizeof(xyz) == 3 * sizeof(float), "xyz must be laid out as a plain triple");

// out[k] = a[k] + b[k] for k = 0, 1, 2.
ARRAYS_VS_CLASSES_NOINLINE void add_arrays(const float* a, const float* b, float* out);
