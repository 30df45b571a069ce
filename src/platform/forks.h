#ifndef KOVA_PLATFORM_FORKS_H
#define KOVA_PLATFORM_FORKS_H

// The library's one view of fork(): how many forks this process came
// through, what an ancestor opened, and the library's own locks around a fork.
//
// Whatever the library keeps per process (the database connection, each
// thread's web request handle) notes the count it was made at: one made
// before the last fork is an ancestor's, which the child leaves alone and
// replaces. Cheaper than getpid() per call.

namespace kova {

unsigned forksSoFar() noexcept;

// Keeps `object`, which an ancestor opened, reachable for the rest of this
// process and never touched again: using it would act on the parent's
// sockets, TLS state or locks, closing it could drop them, and losing the
// last pointer to it would have a leak checker report it. A chain of forks
// deeper than the room kept for these merely lets the later ones go unheld.
void keepInherited(const void* object) noexcept;

// Handlers for the library's own locks, run as pthread_atfork runs its own:
// the `prepare`s in the parent before the fork (the last added first), the
// `parent`s and `child`s after it in each process (the first added first,
// after the count above has moved on in the child). Add them from a static
// initialiser, so that they are in place before a host can fork; false when
// no room is left. Null members are skipped.
bool addForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) noexcept;

} // namespace kova

#endif
