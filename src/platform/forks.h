#ifndef KOVA_PLATFORM_FORKS_H
#define KOVA_PLATFORM_FORKS_H

// How many forks this process came through. Whatever the library keeps per
// process (the database connection, each thread's web request handle) notes
// the count it was made at: one made before the last fork is an ancestor's,
// which the child leaves alone and replaces. Cheaper than getpid() per call.

namespace kova {

unsigned forksSoFar() noexcept;

} // namespace kova

#endif
