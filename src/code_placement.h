#pragma once

// Where a routine starts within a 64-byte line can move its time by a fifth, so the
// companion is also built in layouts that place padding before each timed routine and
// loop. Every other build defines no ARRAYS_VS_CLASSES_LAYOUT and gets no padding.
//
// ARRAYS_VS_CLASSES_PAD_BEFORE(name) places ARRAYS_VS_CLASSES_PAD_<name> bytes of trap
// instructions in a function of their own that starts a 64-byte line, so that where the
// function after it starts within its line depends on that pad alone, not on the sizes of
// the functions before. It relies on the compiler emitting a unit's functions in source
// order, which GCC and Clang do without link-time optimisation; the layout builds compile
// these units without it, and the layouts' addresses are read back from the executables
// rather than assumed.
#if defined(ARRAYS_VS_CLASSES_LAYOUT)
#define ARRAYS_VS_CLASSES_STRING_OF(x) #x
#define ARRAYS_VS_CLASSES_STRING(x) ARRAYS_VS_CLASSES_STRING_OF(x)
#define ARRAYS_VS_CLASSES_PAD_BEFORE(name)                                                         \
    extern "C" __attribute__((used, naked, noinline,                                               \
                              aligned(64))) void arrays_vs_classes_pad_before_##name()             \
    {                                                                                              \
        asm(".fill " ARRAYS_VS_CLASSES_STRING(ARRAYS_VS_CLASSES_PAD_##name) ", 1, 0xcc");          \
    }
#else
#define ARRAYS_VS_CLASSES_PAD_BEFORE(name)
#endif
