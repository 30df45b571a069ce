// Running a program the way glibc's posix_spawn does, a child that shares
// the caller's memory until its exec, with one step posix_spawn lacks: the
// child takes the caller's effective ids as its real and saved ones too. A
// host started as root that set only its effective ids must not hand root to
// a program (dash, run with a real uid of 0, takes root back), and no fork()
// may run: the token store's fork handlers wait for a lock that the caller
// may hold while it runs the SQLite tool.

#include "platform/xlibc.h"

#include <fcntl.h>
#include <sched.h> // clone (g++ defines _GNU_SOURCE)
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The 32-bit id calls: on i386 and arm the plain numbers are the old 16-bit ones.
#ifdef SYS_setresuid32
constexpr long kSetresuid = SYS_setresuid32;
constexpr long kSetresgid = SYS_setresgid32;
constexpr long kSetgroups = SYS_setgroups32;
#else
constexpr long kSetresuid = SYS_setresuid;
constexpr long kSetresgid = SYS_setresgid;
constexpr long kSetgroups = SYS_setgroups;
#endif

// The kernel's signal set is _NSIG bits, not the size of glibc's sigset_t.
constexpr std::size_t kKernelSigsetSize = _NSIG / 8;

// Everything the child needs, made ready by the parent: the child allocates
// nothing and calls nothing that is not safe in a signal handler.
struct ChildPlan {
    const char* program;
    char* const* argv;
    char* const* envp;
    uid_t uid;
    gid_t gid;
    bool groupAlone;
    int directory;
    // Where close_range and /proc both fail: every descriptor below this.
    int descriptorLimit;
    // Written by the child when it ends without exec; the parent, which
    // CLONE_VFORK holds until then, reads it after clone returns.
    volatile int error;
};

// The signals a host commonly ignores: the program gets them at their
// defaults (see XlibcExec.HostSignalSettingsDoNotLeak). Other ignored ones
// stay ignored, as POSIX has it for exec.
bool resetToDefault(int sig) noexcept {
    switch (sig) {
    case SIGPIPE:
    case SIGCHLD:
    case SIGINT:
    case SIGQUIT:
    case SIGTERM:
    case SIGHUP:
    case SIGALRM:
    case SIGUSR1:
    case SIGUSR2:
        return true;
    default:
        return false;
    }
}

// The child shares the host's memory: none of the host's handlers may run in
// it, so every caught signal goes back to its default before any is
// unblocked. glibc's own two signals, which sigaction refuses, are caught by
// nobody in the child: they are sent to the host's threads only.
__attribute__((no_sanitize("address", "undefined"))) void resetSignals() noexcept {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < _NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) != 0) continue;
        const bool caught = (current.sa_flags & SA_SIGINFO) != 0 ||
                            (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
        if (caught || resetToDefault(sig)) sigaction(sig, &dfl, nullptr);
    }
}

// /dev/null as descriptor `target`, whichever descriptors the host has closed.
__attribute__((no_sanitize("address", "undefined"))) bool devNullAs(int target,
                                                                    int flags) noexcept {
    const int fd = open("/dev/null", flags); // no O_CLOEXEC: it is the program's
    if (fd < 0) return false;
    if (fd == target) return true;
    const bool moved = dup2(fd, target) == target;
    close(fd);
    return moved;
}

__attribute__((no_sanitize("address", "undefined"))) bool isDigits(const char* text) noexcept {
    if (*text == '\0') return false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}

// The descriptors that /proc lists; false without /proc.
__attribute__((no_sanitize("address", "undefined"))) bool closeListedFrom3() noexcept {
    const int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    struct Entry { // the kernel's linux_dirent64
        unsigned long long ino;
        long long off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    alignas(8) char buffer[1024];
    for (long n; (n = syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0;) {
        for (long at = 0; at < n;) {
            const Entry* entry = reinterpret_cast<const Entry*>(buffer + at);
            at += entry->reclen;
            if (!isDigits(entry->name)) continue;
            int fd = 0;
            for (const char* p = entry->name; *p != '\0'; ++p)
                fd = fd * 10 + (*p - '0');
            // Closing what has been listed leaves the rest of the listing as it was.
            if (fd >= 3 && fd != dir) close(fd);
        }
    }
    close(dir);
    return true;
}

// Kernels before 5.9 have no close_range: the descriptors that /proc lists,
// and without /proc every one the process can have.
__attribute__((no_sanitize("address", "undefined"))) void closeFrom3(int limit) noexcept {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
    if (closeListedFrom3()) return;
    for (int fd = 3; fd < limit; ++fd)
        close(fd);
}

// Between clone and exec. The ids first, with the raw calls: glibc's
// setresuid would have every thread of the host change its ids too.
__attribute__((no_sanitize("address", "undefined"))) int childMain(void* argument) {
    ChildPlan* plan = static_cast<ChildPlan*>(argument);
    if ((plan->groupAlone && syscall(kSetgroups, 1, &plan->gid) != 0) ||
        syscall(kSetresgid, plan->gid, plan->gid, plan->gid) != 0 ||
        syscall(kSetresuid, plan->uid, plan->uid, plan->uid) != 0 ||
        (plan->directory >= 0 && fchdir(plan->directory) != 0)) {
        plan->error = errno != 0 ? errno : EPERM;
        _exit(127);
    }
    resetSignals();
    // The host's standard input and output are not the program's to use:
    // under CGI its output is the HTTP answer, under FastCGI its input is the
    // listening socket. Standard error stays, for the program's complaints.
    if (!devNullAs(STDIN_FILENO, O_RDONLY) || !devNullAs(STDOUT_FILENO, O_WRONLY)) {
        plan->error = errno != 0 ? errno : EBADF;
        _exit(127);
    }
    // The host's sockets and files not opened with O_CLOEXEC stay with it.
    closeFrom3(plan->descriptorLimit);
    sigset_t none;
    std::memset(&none, 0, sizeof none);
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kKernelSigsetSize);
    execve(plan->program, plan->argv, plan->envp);
    plan->error = errno != 0 ? errno : ENOEXEC;
    _exit(127);
}

// The child's own stack, below a guard page.
class ChildStack {
public:
    static constexpr std::size_t kSize = 64 * 1024;

    ChildStack() noexcept
        : _page(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))),
          _base(mmap(nullptr, kSize + _page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {
        if (_base != MAP_FAILED && mprotect(_base, _page, PROT_NONE) != 0) {
            munmap(_base, kSize + _page);
            _base = MAP_FAILED;
        }
    }
    ~ChildStack() {
        if (_base != MAP_FAILED) munmap(_base, kSize + _page);
    }
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;
    bool ok() const noexcept { return _base != MAP_FAILED; }
    void* top() const noexcept { return static_cast<char*>(_base) + kSize + _page; }

private:
    std::size_t _page;
    void* _base;
};

// Every signal blocked in the calling thread, glibc's own included (which
// sigprocmask leaves out), until the scope ends: the child starts with them
// blocked and unblocks them only once no handler of the host can run in it.
class AllSignalsBlocked {
public:
    AllSignalsBlocked() noexcept {
        sigset_t all;
        std::memset(&all, 0xff, sizeof all);
        _ok = syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &_saved, kKernelSigsetSize) == 0;
    }
    ~AllSignalsBlocked() {
        if (_ok) syscall(SYS_rt_sigprocmask, SIG_SETMASK, &_saved, nullptr, kKernelSigsetSize);
    }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;
    bool ok() const noexcept { return _ok; }

private:
    sigset_t _saved;
    bool _ok = false;
};

int waitForExit(pid_t pid) noexcept {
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

} // namespace

namespace kova {

ProgramRights callersRights() noexcept {
    return ProgramRights{geteuid(), getegid(), false, -1};
}

namespace {

// Every descriptor the process can hold lies below its limit (what
// sysconf(_SC_OPEN_MAX) gives), which the kernel keeps within fs.nr_open.
int descriptorLimit() noexcept {
    constexpr rlim_t kMost = 1u << 20; // fs.nr_open's default
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > kMost) {
        return static_cast<int>(kMost);
    }
    return static_cast<int>(limit.rlim_cur);
}

} // namespace

int runProgram(const char* program, char* const argv[], char* const envp[]) {
    return runProgram(program, argv, envp, callersRights());
}

int runProgram(const char* program, char* const argv[], char* const envp[],
               const ProgramRights& rights) {
    if (program == nullptr || argv == nullptr || envp == nullptr) return -1;
    ChildPlan plan{
        program,           argv, envp, rights.uid, rights.gid, rights.groupAlone, rights.directory,
        descriptorLimit(), 0};
    const ChildStack stack;
    if (!stack.ok()) return -1;
    pid_t pid = -1;
    {
        const AllSignalsBlocked blocked;
        if (!blocked.ok()) return -1;
        pid = clone(childMain, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    }
    if (pid < 0) return -1;
    if (plan.error != 0) {
        // A program that could not start (missing, not executable, ids
        // refused) is no exit status of its own.
        waitForExit(pid);
        return -1;
    }
    return waitForExit(pid);
}

ProgramEnvironment::ProgramEnvironment(const std::string& name, const std::string* value) {
    const std::string prefix = name + "=";
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) == 0 || name == *entry) continue;
        _entries.emplace_back(*entry);
    }
    if (value != nullptr) _entries.push_back(prefix + *value);
    _pointers.reserve(_entries.size() + 1);
    for (std::string& entry : _entries)
        _pointers.push_back(&entry[0]);
    _pointers.push_back(nullptr);
}

} // namespace kova
