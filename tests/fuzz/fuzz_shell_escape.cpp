// Shell escaping round trip: any byte string either fails to escape or comes
// back byte for byte from /bin/sh -c 'printf %s <word>', run as a real process.

#include "fuzz_check.h"

#include "platform/xlibc.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Runs /bin/sh -c `line` and returns what it wrote on stdout.
std::string shellOutput(const std::string& line) {
    int out[2];
    FUZZ_CHECK(pipe(out) == 0, "pipe");
    const pid_t pid = fork();
    FUZZ_CHECK(pid >= 0, "fork");
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    // libFuzzer's once-a-second alarm interrupts reads and waits.
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    FUZZ_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0, "sh -c %s: status %d", line.c_str(),
               status);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string word;
    const bool ok = kova::shellWord(text, word);
    FUZZ_CHECK(ok == (text.find('\0') == std::string::npos), "shellWord %s",
               ok ? "accepted a NUL byte" : "failed");
    if (!ok) return 0;
    FUZZ_CHECK(shellOutput("printf %s " + word) == text, "came back changed: %s", word.c_str());

    // The C form: a buffer one byte short of the word fails, one that fits works.
    std::vector<char> buffer(word.size() + 1);
    FUZZ_CHECK(XLIBCEncShParam(text.c_str(), buffer.data(), buffer.size()) ==
                   static_cast<int>(word.size()),
               "fitting buffer");
    FUZZ_CHECK(XLIBCEncShParam(text.c_str(), buffer.data(), word.size()) < 0,
               "buffer one byte short");
    return 0;
}
