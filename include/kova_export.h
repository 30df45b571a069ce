#ifndef KOVA_EXPORT_H
#define KOVA_EXPORT_H

// The library is built with -fvisibility=hidden: only what carries this macro is its ABI.
#if defined(__GNUC__)
#define KOVA_EXPORT __attribute__((visibility("default")))
#else
#define KOVA_EXPORT
#endif

#endif
