#ifndef KOVA_EXPORT_H
#define KOVA_EXPORT_H

// The library is built with -fvisibility=hidden and a linker version script:
// only what carries KOVA_EXPORT is its ABI. KOVA_HIDDEN keeps the internals of
// an exported class (which inherit its visibility) out of it.
#if defined(__GNUC__)
#define KOVA_EXPORT __attribute__((visibility("default")))
#define KOVA_HIDDEN __attribute__((visibility("hidden")))
#else
#define KOVA_EXPORT
#define KOVA_HIDDEN
#endif

#endif
