#ifndef KOVA_NO_THROW_H
#define KOVA_NO_THROW_H

#include "kova_socialerror.h"
#include "log.h"

#include <new>

namespace kova {

// Runs `body` and turns any exception into `onFailure`: no exception may
// leave an exported function, whatever the caller or a provider hands in.
// The inner code reports its own failures; this catches what it cannot
// foresee (an allocation that fails, a library that throws). The line it
// logs names the caller's file and line, as every library line does.
template <typename R, typename F>
R noThrow(R onFailure, F&& body, const char* file = __builtin_FILE(),
          int line = __builtin_LINE()) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        syslog(LOG_ERR, "%s:%d out of memory", baseName(file), line);
    } catch (...) {
        syslog(LOG_ERR, "%s:%d unexpected internal failure", baseName(file), line);
    }
    return onFailure;
}

// For a token check: an exception is a check that failed, with the account's
// error set as every false result of a check has it.
template <typename Account, typename F>
bool noThrowCheck(Account& account, F&& check, const char* file = __builtin_FILE(),
                  int line = __builtin_LINE()) noexcept {
    bool set = false;
    const bool valid = noThrow(
        false,
        [&] {
            const bool ok = check();
            set = true;
            return ok;
        },
        file, line);
    if (!set) account.setError(WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
    return valid;
}

} // namespace kova

#endif
