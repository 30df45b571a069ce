#ifndef KOVA_PLATFORM_XLIBC_H
#define KOVA_PLATFORM_XLIBC_H

// The library's view of the platform core library: running programs.

#include <cstddef>
#include <string>

// Runs `program` with up to four arguments (the list ends at the first null)
// and waits for it. Returns its exit status (128 + the signal number when a
// signal ended it), or a negative value when it could not be run. The program
// gets /dev/null as standard input and output, the host's standard error,
// and none of the host's other descriptors.
int XLIBCExec(const char* program, const char* arg1, const char* arg2, const char* arg3,
              const char* arg4);

// Writes into `buffer` (`size` bytes) a NUL-terminated form of `text` that
// /bin/sh reads back as exactly one word equal to `text`. Returns the length
// written, or a negative value when `text` is null or the form does not fit.
int XLIBCEncShParam(const char* text, char* buffer, std::size_t size);

namespace kova {

// `text` as one shell word through XLIBCEncShParam, in a buffer large enough
// for any text; false only when `text` holds a NUL byte.
bool shellWord(const std::string& text, std::string& word);

} // namespace kova

#endif
