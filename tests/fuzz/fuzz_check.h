#ifndef KOVA_FUZZ_CHECK_H
#define KOVA_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

// A broken promise: say which and stop, so libFuzzer keeps the input.
#define FUZZ_CHECK(cond, ...)                                                                      \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d check failed: %s: ", __FILE__, __LINE__, #cond);           \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
            std::fputc('\n', stderr);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

#endif
