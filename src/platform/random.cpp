#include "random.h"

#include <sys/random.h>

#include <cerrno>

namespace kova {

bool systemRandom(std::size_t count, std::string& out) {
    out.assign(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        // Blocks only until the kernel's pool is first initialised.
        const ssize_t got = getrandom(&out[filled], count - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            out.clear();
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace kova
