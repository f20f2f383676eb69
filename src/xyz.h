#pragma once

// The two routines are what the benchmark times, call included, so no compiler
// may expand them in line, link-time optimisation included. GCC's noipa also
// stops it from rewriting their signatures (passing the operands' components
// in registers instead), which would change the measured call.
#if defined(_MSC_VER)
#define ARRAYS_VS_CLASSES_OUT_OF_LINE __declspec(noinline)
#elif defined(__GNUC__) && !defined(__clang__)
#define ARRAYS_VS_CLASSES_OUT_OF_LINE __attribute__((noinline, noipa))
#else
#define ARRAYS_VS_CLASSES_OUT_OF_LINE __attribute__((noinline))
#endif

// Deliberately trivial: zero-filled storage already holds valid (0, 0, 0)
// elements, and copying one copies its three components.
class xyz {
public:
    float x;
    float y;
    float z;

    ARRAYS_VS_CLASSES_OUT_OF_LINE xyz operator+(const xyz& other) const;
};

static_assert(sizeof(xyz) == 3 * sizeof(float), "xyz must be laid out as a plain triple");

// out[k] = a[k] + b[k] for k = 0, 1, 2.
ARRAYS_VS_CLASSES_OUT_OF_LINE void add_arrays(const float* a, const float* b, float* out);
