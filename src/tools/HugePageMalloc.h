#pragma once

namespace harvel {

// Runs the program again, once, with malloc asking the kernel for transparent huge pages
// (a C library setting read only when a program starts): a table of a million cells then
// costs a few hundred page faults instead of tens of thousands, and a full table opens
// twice as fast. Returns when no new run was needed, or it could not be made.
void RunWithHugePageMalloc(char** argv);

}  // namespace harvel
