#include "xyz_by_pointer.h"

#include "code_placement.h"

// Apart from its loop, as the program's routines are, so that no compiler sees the body there.

ARRAYS_VS_CLASSES_PAD_BEFORE(add_xyz)

void add_xyz(const xyz* a, const xyz* b, xyz* out)
{
    out->x = a->x + b->x;
    out->y = a->y + b->y;
    out->z = a->z + b->z;
}
