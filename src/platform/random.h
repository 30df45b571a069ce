#ifndef KOVA_PLATFORM_RANDOM_H
#define KOVA_PLATFORM_RANDOM_H

#include <cstddef>
#include <string>

namespace kova {

// `count` bytes from the system's random source (getrandom); false when it
// cannot give them, and `out` is then empty.
bool systemRandom(std::size_t count, std::string& out);

} // namespace kova

#endif
