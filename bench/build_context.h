#pragma once

// What a reader needs to judge the figures, added to the results' context: which code was
// measured, built how, on which CPU, and the system's settings that move both forms' times
// (transparent huge pages, address-space randomisation, the allocator's tunables), and the
// table of forms the results name, for the report to read.
void add_build_context();
