#ifndef KOVA_TEST_HEAP_PEAK_H
#define KOVA_TEST_HEAP_PEAK_H

// The heap a test program holds, counted by a malloc family of its own
// (heap_peak.cpp) that every library of the process allocates through:
// jsoncpp, libstdc++, libcurl and the library alike. Linked into one program
// only, never into the shared test support.

#include <cstddef>
#include <functional>

namespace kova_test {

// False where another allocator takes the place of malloc (AddressSanitizer):
// nothing is counted there.
bool heapCounted();

// The most that the heap held above its level at the start, while `run` ran:
// each block at its usable size and glibc's header beside it.
std::size_t heapPeakDuring(const std::function<void()>& run);

} // namespace kova_test

#endif
