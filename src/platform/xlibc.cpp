#include "platform/xlibc.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h> // environ (g++ defines _GNU_SOURCE)

#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>

// posix_spawn_file_actions_addclosefrom_np arrived in glibc 2.34.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define KOVA_HAVE_SPAWN_CLOSEFROM 1
#else
#define KOVA_HAVE_SPAWN_CLOSEFROM 0
#endif

namespace {

class SpawnFileActions {
public:
    SpawnFileActions() noexcept : _ok(posix_spawn_file_actions_init(&_actions) == 0) {}
    ~SpawnFileActions() {
        if (_ok) posix_spawn_file_actions_destroy(&_actions);
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    bool ok() const noexcept { return _ok; }
    posix_spawn_file_actions_t* get() noexcept { return &_actions; }

private:
    posix_spawn_file_actions_t _actions;
    bool _ok;
};

class SpawnAttributes {
public:
    SpawnAttributes() noexcept : _ok(posix_spawnattr_init(&_attr) == 0) {}
    ~SpawnAttributes() {
        if (_ok) posix_spawnattr_destroy(&_attr);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool ok() const noexcept { return _ok; }
    posix_spawnattr_t* get() noexcept { return &_attr; }

private:
    posix_spawnattr_t _attr;
    bool _ok;
};

// The host's own settings must not reach the program: a web server that
// ignores SIGPIPE or SIGCHLD, or blocks SIGTERM in its threads, would pass
// that on to a program that then cannot be stopped, never learns that its
// reader has gone, or cannot wait for its own children.
bool prepareAttributes(SpawnAttributes& attr) noexcept {
    if (!attr.ok()) return false;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig :
         {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGALRM, SIGUSR1, SIGUSR2}) {
        sigaddset(&defaults, sig);
    }
    return posix_spawnattr_setsigmask(attr.get(), &none) == 0 &&
           posix_spawnattr_setsigdefault(attr.get(), &defaults) == 0 &&
           posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) ==
               0;
}

bool prepareFileActions(SpawnFileActions& actions) noexcept {
    if (!actions.ok()) return false;
    // The host's standard input and output are not the program's to use:
    // under CGI its output is the HTTP answer, under FastCGI its input is the
    // listening socket. Standard error stays, for the program's complaints.
    if (posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
            0 ||
        posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0) !=
            0) {
        return false;
    }
#if KOVA_HAVE_SPAWN_CLOSEFROM
    // The host's sockets and files not opened with O_CLOEXEC stay with the
    // host: the program gets standard input, output and error only.
    return posix_spawn_file_actions_addclosefrom_np(actions.get(), 3) == 0;
#else
    // Without it (glibc before 2.34, never a supported platform) the program
    // inherits whatever the host left without O_CLOEXEC.
    return true;
#endif
}

} // namespace

int XLIBCExec(const char* program, const char* arg1, const char* arg2, const char* arg3,
              const char* arg4) {
    if (program == nullptr) return -1;
    // posix_spawn takes char* const[] for C's sake; it never writes to them.
    char* argv[6] = {const_cast<char*>(program)};
    std::size_t argc = 1;
    for (const char* arg : {arg1, arg2, arg3, arg4}) {
        if (arg == nullptr) break;
        argv[argc++] = const_cast<char*>(arg);
    }
    argv[argc] = nullptr;

    SpawnFileActions actions;
    SpawnAttributes attr;
    if (!prepareFileActions(actions) || !prepareAttributes(attr)) return -1;

    // glibc's posix_spawn reports a failed exec (missing program, no execute
    // permission) as its result, so no child status has to stand for it.
    pid_t pid = -1;
    if (posix_spawn(&pid, program, actions.get(), attr.get(), argv, environ) != 0) return -1;

    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR); // a host's signal handler without SA_RESTART
    if (waited < 0) {
        // ECHILD: the host set SIGCHLD to SIG_IGN (or reaps children itself),
        // so the kernel reaped the program and its status is gone. waitpid
        // still returned only once it had ended: the program did run, and
        // reporting that as success beats failing work that was done.
        return errno == ECHILD ? 0 : -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

namespace {

// Bytes that mean nothing to sh anywhere in a word. Spelled out rather than
// isalnum(), which depends on the host's locale.
bool shSafe(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("_./:=@%+,-", c) != nullptr;
}

} // namespace

// There is no library function for sh quoting, so it is written here. Each
// byte that is not plainly safe gets a backslash, which sh (dash and bash,
// in any locale, UTF-8 bytes included) removes again, keeping the form at
// most twice the text. The exception is a newline: backslash-newline is a
// line continuation and would vanish, so it goes in single quotes.
int XLIBCEncShParam(const char* text, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return -1;
    buffer[0] = '\0';
    if (text == nullptr) return -1;

    std::size_t used = 0;
    // Appends `n` bytes while keeping room for the NUL.
    auto put = [&](const char* bytes, std::size_t n) noexcept {
        if (n >= size - used || used + n > static_cast<std::size_t>(INT_MAX)) return false;
        std::memcpy(buffer + used, bytes, n);
        used += n;
        return true;
    };
    bool fits = true;
    if (*text == '\0') fits = put("''", 2); // or the word would vanish
    for (const char* p = text; fits && *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (shSafe(c)) {
            fits = put(p, 1);
        } else if (c == '\n') {
            fits = put("'\n'", 3);
        } else {
            const char escaped[2] = {'\\', *p};
            fits = put(escaped, 2);
        }
    }
    if (!fits) {
        buffer[0] = '\0';
        return -1;
    }
    buffer[used] = '\0';
    return static_cast<int>(used);
}

namespace kova {

bool shellWord(const std::string& text, std::string& word) {
    if (text.find('\0') != std::string::npos) return false;
    // A newline takes three bytes; every other byte at most two.
    std::string buffer(3 * text.size() + 3, '\0');
    const int n = XLIBCEncShParam(text.c_str(), &buffer[0], buffer.size());
    if (n < 0) return false;
    buffer.resize(static_cast<std::size_t>(n));
    word.swap(buffer);
    return true;
}

} // namespace kova
