#ifndef KOVA_PLATFORM_XLIBC_H
#define KOVA_PLATFORM_XLIBC_H

// The library's view of the platform core library: running programs.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// Runs `program` with up to four arguments (the list ends at the first null)
// and the host's environment, and waits for it, as kova::runProgram does.
int XLIBCExec(const char* program, const char* arg1, const char* arg2, const char* arg3,
              const char* arg4);

// Writes into `buffer` (`size` bytes) a NUL-terminated form of `text` that
// /bin/sh reads back as exactly one word equal to `text`. Returns the length
// written, or a negative value when `text` is null or the form does not fit.
int XLIBCEncShParam(const char* text, char* buffer, std::size_t size);

namespace kova {

// Runs `program` (a full path: no search) with `argv` and `envp`, both ending
// with a null, and waits for it. Returns its exit status (128 + the signal
// number when a signal ended it), or a negative value when it could not be
// run. The program runs with real, effective and saved user and group ids
// all equal to the caller's effective ones (its supplementary groups stay),
// /dev/null as standard input and output, the caller's standard error, none
// of the caller's other descriptors, the usual signals at their defaults and
// no signal blocked. No fork handler runs, so a caller may hold any lock.
int runProgram(const char* program, char* const argv[], char* const envp[]);

// Whom a program runs as, and where.
struct ProgramRights {
    uid_t uid; // its real, effective and saved user id
    gid_t gid; // its real, effective and saved group id
    // Its supplementary groups: only `gid` when set (which takes root), the
    // caller's otherwise.
    bool groupAlone;
    int directory; // a descriptor of its working directory; -1: the caller's
};
// The caller's effective ids, its supplementary groups and its directory.
ProgramRights callersRights() noexcept;
// runProgram with the rights given instead of the caller's.
int runProgram(const char* program, char* const argv[], char* const envp[],
               const ProgramRights& rights);

// A program's environment: the host's, without the variable `name`, and with
// `name` set to `*value` when `value` is given.
class ProgramEnvironment {
public:
    ProgramEnvironment(const std::string& name, const std::string* value);
    ProgramEnvironment(const ProgramEnvironment&) = delete; // the pointers are into _entries
    ProgramEnvironment& operator=(const ProgramEnvironment&) = delete;
    char* const* get() const noexcept { return _pointers.data(); }

private:
    std::vector<std::string> _entries;
    std::vector<char*> _pointers;
};

// `text` as one shell word through XLIBCEncShParam, in a buffer large enough
// for any text; false only when `text` holds a NUL byte.
bool shellWord(const std::string& text, std::string& word);

} // namespace kova

#endif
