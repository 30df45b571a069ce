#ifndef KOVA_VERSION_H
#define KOVA_VERSION_H

// The library's version, for callers that build against more than one.
// The build reads these lines: they are the one place the version is set.
// The major number is the ABI version, the SONAME's number.
#define KOVA_SOCIALACCOUNT_VERSION_MAJOR 1
#define KOVA_SOCIALACCOUNT_VERSION_MINOR 3
#define KOVA_SOCIALACCOUNT_VERSION_PATCH 0

// One number that compares as versions do: 10100 for 1.1.0.
#define KOVA_SOCIALACCOUNT_VERSION                                                                 \
    (KOVA_SOCIALACCOUNT_VERSION_MAJOR * 10000 + KOVA_SOCIALACCOUNT_VERSION_MINOR * 100 +           \
     KOVA_SOCIALACCOUNT_VERSION_PATCH)

#endif
