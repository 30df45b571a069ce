/*
 * Checks what posting through the PHP script depends on: a script that can be opened and a php
 * program to run it. posterFindings adds one finding for each, so a missing script does not hide a
 * missing php. Failures are warnings here, not problems.
 */
#include "poster_checks.h"

#include "output.h"
#include "paths.h"
#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace tool {
namespace {

// The first executable "php" on PATH, as the shell would find it; empty when
// there is none.
std::string phpOnPath() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty PATH entry means the current folder: "/usr/bin::/bin" tries /usr/bin/php, ./php
        // and /bin/php.
        std::string candidate = (folder.empty() ? "." : folder) + "/php";
        struct stat st {};
        // The regular file test is needed because a folder named php can pass the X_OK test as
        // well.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

} // namespace

std::string posterScriptMissing() {
    // Opening tests access as the tool's own user. O_NONBLOCK keeps the open from waiting for a
    // writer when the path is a FIFO, which fstat then turns down.
    const kova::FileDescriptor script(
        open(kova::kPosterScript, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!script.ok()) return std::strerror(errno);
    struct stat st {};
    if (fstat(script.get(), &st) == -1 || !S_ISREG(st.st_mode)) return "not a regular file";
    return std::string();
}

void posterFindings(const ServiceUser& service, Findings& f) {
    const std::string script = kova::kPosterScript;
    const std::string missing = posterScriptMissing();
    struct stat st {};
    // The first test speaks for the user running the tool, the second for the service user (04 is
    // the read bit) and only when that user is known.
    if (!missing.empty())
        f.add("poster", Level::Warning,
              "the poster script " + script + " cannot be read: " + missing + "; post cannot work",
              "install the web file manager's Facebook poster at " + script);
    else if (service.known && lstat(script.c_str(), &st) == 0 && !service.may(st, 04))
        f.add("poster", Level::Warning,
              "the poster script " + script + " (owner " + userName(st.st_uid) + ", mode " +
                  modeText(st.st_mode) + ") cannot be read by the service user " +
                  printable(service.name) + "; post cannot work",
              "chmod o+r " + script);
    else
        f.add("poster", Level::Ok, "the poster script " + script + " is in place");

    const std::string php = phpOnPath();
    if (php.empty())
        f.add("poster", Level::Warning, "no php on this PATH: the poster cannot run",
              "install php's command line (php-cli), on the web services' PATH too");
    else
        f.add("poster", Level::Ok,
              "php at " + printable(php) +
                  " (on this PATH; the web services' PATH decides "
                  "for them)");
}

} // namespace tool
