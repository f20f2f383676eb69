#pragma once

// What a reader needs to judge the figures, added to the results' context: which code was
// measured, built how, on which CPU.
void add_build_context();
