// kova-social: the operator's view of the linked accounts, over the library's
// exported classes. Tokens are never taken from the command line (every local
// user can read it) and never printed: listings show them masked. Exit
// statuses are listed in output.cpp (--help) and the README.
//
// The rooms: command_line.* (the options and the table of commands),
// account_commands.* (list, link, unlink, check), data_commands.* (profile,
// friends, post), doctor.* with its checks (findings.*, settings_view.*,
// database_checks.*, probe.*), init.*, tokens.* (reading tokens) and
// output.* (exit statuses, plain and JSON output).

#include "command_line.h"
#include "output.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <exception>

namespace {

// The tool holds tokens in its memory: a core file would keep them.
void noCoreDumps() {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

} // namespace

int main(int argc, char** argv) {
    noCoreDumps();
    tool::holdStandardOutput();
    int status = tool::EXIT_UNEXPECTED;
    try {
        status = tool::runCommandLine(argc, argv);
    } catch (const std::exception& e) {
        tool::fail("", tool::EXIT_UNEXPECTED, e.what());
    } catch (...) {
        tool::fail("", tool::EXIT_UNEXPECTED, "unexpected failure");
    }
    return tool::writeStandardOutput(status);
}
