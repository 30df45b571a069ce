#ifndef KOVA_NO_THROW_H
#define KOVA_NO_THROW_H

#include "log.h"

#include <new>

namespace kova {

// Runs `body` and turns any exception into `onFailure`: no exception may
// leave an exported function, whatever the caller or a provider hands in.
// The inner code reports its own failures; this catches what it cannot
// foresee (an allocation that fails, a library that throws).
template <typename R, typename F>
R noThrow(R onFailure, F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        KOVA_LOG("out of memory");
    } catch (...) {
        KOVA_LOG("unexpected internal failure");
    }
    return onFailure;
}

} // namespace kova

#endif
