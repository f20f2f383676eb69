/*
 * Passes add_xyz the address of each result element, so no xyz is returned.
 */
#include "xyz_by_pointer.h"

#include "code_placement.h"

ARRAYS_VS_CLASSES_PAD_BEFORE(xyz_by_pointer_pass)

void xyz_by_pointer_pass(const xyz* a, const xyz* b, xyz* sum, std::uint32_t count)
{
    for (std::uint32_t q = 0; q < count; ++q) {
        add_xyz(&a[q], &b[q], &sum[q]);
    }
}
