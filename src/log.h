#ifndef KOVA_LOG_H
#define KOVA_LOG_H

#include <syslog.h>

namespace kova {

// The file name of a path without its directories, at compile time.
constexpr const char* baseName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/') name = p + 1;
    }
    return name;
}

// What stands for a token wherever one would be shown: a logged statement or
// command line, the operator's listing.
constexpr const char* kTokenMask = "****";

} // namespace kova

// Every library log line: LOG_ERR, prefixed "file.cpp:line " of the call
// that writes it, so that an operator lands where the line was written.
// Never pass a token, the client id or secret, or a setting value.
#define KOVA_LOG(fmt, ...)                                                                         \
    syslog(LOG_ERR, "%s:%d " fmt, ::kova::baseName(__FILE__), __LINE__, ##__VA_ARGS__)

#endif
