// Running programs and quoting for sh, with real processes and real shells.

#include "platform/xlibc.h"

#include "child_process.h"
#include "reachable_dir.h"

#include <gtest/gtest.h>

#include "scratch_dir.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    chmod(path.c_str(), mode);
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

std::vector<std::string> splitNul(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    return parts;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// ---------------------------------------------------------------------------
// XLIBCExec

TEST(XlibcExec, ExitStatusAndSignalPassThrough) {
    struct Case {
        const char* script;
        int status;
    };
    for (const Case& c :
         {Case{"exit 0", 0}, Case{"exit 3", 3}, Case{"exit 255", 255},
          Case{"kill -TERM $$", 128 + SIGTERM}, Case{"kill -KILL $$", 128 + SIGKILL},
          Case{"kill -USR2 $$", 128 + SIGUSR2}}) {
        EXPECT_EQ(XLIBCExec("/bin/sh", "-c", c.script, nullptr, nullptr), c.status) << c.script;
    }
    EXPECT_EQ(XLIBCExec("/bin/true", nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(XlibcExec, ProgramThatCannotRunIsNegative) {
    kova_test::ScratchDir dir{"xlibc"};
    ASSERT_TRUE(dir.ok());
    const std::string notExecutable = dir.file("script");
    writeFile(notExecutable, "#!/bin/sh\nexit 0\n", 0644);
    for (const char* program : {"/nonexistent/program", notExecutable.c_str(), "/",
                                "sh" /* no PATH search: the library names full paths */}) {
        EXPECT_LT(XLIBCExec(program, nullptr, nullptr, nullptr, nullptr), 0) << program;
    }
    EXPECT_LT(XLIBCExec(nullptr, "-c", "exit 0", nullptr, nullptr), 0);
}

class XlibcExecArgs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        script = dir.file("args.sh");
        // The count, then each argument, NUL-separated, beside the script.
        writeFile(script,
                  "#!/bin/sh\n"
                  "{ printf '%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; }"
                  " > \"${0%/*}/args\"\n",
                  0755);
    }

    std::vector<std::string> argsSeen(const char* a1, const char* a2, const char* a3,
                                      const char* a4) {
        unlink(dir.file("args").c_str());
        EXPECT_EQ(XLIBCExec(script.c_str(), a1, a2, a3, a4), 0);
        std::vector<std::string> parts = splitNul(readFile(dir.file("args")));
        if (parts.empty() || parts[0] != std::to_string(parts.size() - 1)) {
            ADD_FAILURE() << "argument count does not match";
        } else {
            parts.erase(parts.begin());
        }
        return parts;
    }

    kova_test::ScratchDir dir{"xlibc"};
    std::string script;
};

TEST_F(XlibcExecArgs, ArgumentsArriveExactly) {
    const char* tricky = "$(touch pwned) `touch pwned` 'q' \"d\" \\ ; | & * \n\t caf\xc3\xa9";
    EXPECT_EQ(argsSeen("a", "two words", "", tricky),
              (std::vector<std::string>{"a", "two words", "", tricky}));
    EXPECT_FALSE(exists(dir.file("pwned"))) << "no shell ever read the arguments";
}

TEST_F(XlibcExecArgs, ListEndsAtTheFirstNull) {
    EXPECT_EQ(argsSeen(nullptr, nullptr, nullptr, nullptr), std::vector<std::string>{});
    EXPECT_EQ(argsSeen("one", nullptr, "ignored", "ignored"), std::vector<std::string>{"one"});
    EXPECT_EQ(argsSeen("1", "2", "3", nullptr), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(XlibcExec, EnvironmentReachesTheProgram) {
    kova_test::ScratchDir dir{"xlibc"};
    ASSERT_TRUE(dir.ok());
    const std::string out = dir.file("env");
    ASSERT_EQ(setenv("KOVA_TEST_PASSED_ON", "from the host", 1), 0);
    EXPECT_EQ(XLIBCExec("/bin/sh", "-c", "printf %s \"$KOVA_TEST_PASSED_ON\" > \"$1\"", "sh",
                        out.c_str()),
              0);
    unsetenv("KOVA_TEST_PASSED_ON");
    EXPECT_EQ(readFile(out), "from the host");
}

// The host's files and sockets opened without O_CLOEXEC stay with the host.
// The probe lists the program's descriptors with their targets; a plain
// fork and exec shows that it does see inherited ones.
void expectHostDescriptorsStayWithTheHost() {
    kova_test::ScratchDir dir{"xlibc"};
    ASSERT_TRUE(dir.ok());
    const std::string secret = dir.file("host-secret");
    writeFile(secret, "token", 0600);
    Fd file(open(secret.c_str(), O_RDONLY));
    ASSERT_GE(file.get(), 3);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Fd socketA(pair[0]), socketB(pair[1]);
    struct stat st;
    ASSERT_EQ(fstat(socketA.get(), &st), 0);
    const std::string socketName = "socket:[" + std::to_string(st.st_ino) + "]";

    const std::string listing = dir.file("fds");
    const std::string probe = "ls -l /proc/$$/fd/ > \"$1\"";

    std::fflush(nullptr);
    const pid_t plain = fork();
    ASSERT_GE(plain, 0);
    if (plain == 0) {
        execl("/bin/sh", "sh", "-c", probe.c_str(), "sh", listing.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(plain, &status, 0) < 0 && errno == EINTR) {
    }
    const std::string inherited = readFile(listing);
    ASSERT_NE(inherited.find(secret), std::string::npos) << "the probe sees nothing:\n"
                                                         << inherited;
    ASSERT_NE(inherited.find(socketName), std::string::npos) << inherited;

    ASSERT_EQ(XLIBCExec("/bin/sh", "-c", probe.c_str(), "sh", listing.c_str()), 0);
    const std::string seen = readFile(listing);
    EXPECT_EQ(seen.find(secret), std::string::npos) << seen;
    EXPECT_EQ(seen.find(socketName), std::string::npos) << seen;
    EXPECT_NE(seen.find(" 1 -> " + listing), std::string::npos) << "standard output kept:\n"
                                                                << seen;
}

TEST(XlibcExec, HostDescriptorsAreNotInherited) {
    expectHostDescriptorsStayWithTheHost();
}

#ifdef SYS_close_range
// Kernels before 5.9 have no close_range: a filter makes this process's
// calls of it fail as they would there. False where no filter can be set.
bool withoutCloseRange() {
    sock_filter rules[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof rules / sizeof rules[0]), rules};
    EXPECT_EQ(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0 && errno == EINVAL) {
        std::printf("no seccomp filters here (qemu-user refuses them): not run\n");
        return false;
    }
    EXPECT_NE(syscall(SYS_close_range, 1000U, 1001U, 0U), 0);
    EXPECT_EQ(errno, ENOSYS);
    return true;
}
#endif

TEST(XlibcExec, HostDescriptorsAreNotInheritedWithoutCloseRange) {
#ifndef SYS_close_range
    GTEST_SKIP() << "no close_range on this platform";
#else
    kova_test::expectInChild([] {
        if (withoutCloseRange()) expectHostDescriptorsStayWithTheHost();
    });
#endif
}

// Nor where /proc is missing too (a chroot, a container without it): then
// every descriptor below the process's limit is closed. The probe asks the
// kernel about two descriptors far up, which needs no /proc.
TEST(XlibcExec, HostDescriptorsAreNotInheritedWithoutCloseRangeNorProc) {
#ifndef SYS_close_range
    GTEST_SKIP() << "no close_range on this platform";
#else
    if (geteuid() != 0) GTEST_SKIP() << "mounts over /proc: needs root";
    kova_test::ScratchDir dir{"xlibc"};
    ASSERT_TRUE(dir.ok());
    const std::string secret = dir.file("host-secret");
    writeFile(secret, "token", 0600);
    const std::string seen = dir.file("open");
    const char* const probe = "import os, sys\n"
                              "def is_open(fd):\n"
                              "    try:\n"
                              "        os.fstat(fd)\n"
                              "        return True\n"
                              "    except OSError:\n"
                              "        return False\n"
                              "open(sys.argv[1], 'w').write(\n"
                              "    ' '.join(str(fd) for fd in (700, 701) if is_open(fd)))\n";
    kova_test::expectInChild([&] {
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr), 0);
        Fd file(open(secret.c_str(), O_RDONLY));
        ASSERT_EQ(dup2(file.get(), 700), 700);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        Fd socketA(pair[0]), socketB(pair[1]);
        ASSERT_EQ(dup2(socketA.get(), 701), 701);
        if (!withoutCloseRange()) return;
        ASSERT_EQ(mount("tmpfs", "/proc", "tmpfs", 0, "mode=0555"), 0) << std::strerror(errno);

        // The probe sees what a program inherits.
        std::fflush(nullptr);
        const pid_t plain = fork();
        ASSERT_GE(plain, 0);
        if (plain == 0) {
            execl("/usr/bin/python3", "python3", "-c", probe, seen.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        while (waitpid(plain, &status, 0) < 0 && errno == EINTR) {
        }
        const std::string inherited = readFile(seen);
        const int ran = XLIBCExec("/usr/bin/python3", "-c", probe, seen.c_str(), nullptr);
        const std::string kept = readFile(seen);
        // The leak checker at exit reads /proc.
        ASSERT_EQ(umount2("/proc", 0), 0) << std::strerror(errno);
        ASSERT_EQ(inherited, "700 701") << "the probe sees nothing";
        EXPECT_EQ(ran, 0);
        EXPECT_EQ(kept, "");
        close(700);
        close(701);
    });
#endif
}

// Under CGI the host's standard output is the HTTP answer, and under FastCGI
// its standard input is the listening socket: the program gets neither, and
// keeps the host's standard error. The probe reads the shell's own
// descriptors, not those of a command it might exec in its place.
TEST(XlibcExec, StandardInputAndOutputAreDevNull) {
    kova_test::ScratchDir dir{"xlibc"};
    ASSERT_TRUE(dir.ok());
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Fd socketA(pair[0]), socketB(pair[1]);
    const std::string errors = dir.file("stderr");
    Fd errorFile(open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_GE(errorFile.get(), 0);

    // The host's 0 and 1 are a socket, its 2 a file, as a FastCGI host's may be.
    Fd savedIn(dup(0)), savedOut(dup(1)), savedErr(dup(2));
    std::fflush(nullptr);
    ASSERT_EQ(dup2(socketA.get(), 0), 0);
    ASSERT_EQ(dup2(socketA.get(), 1), 1);
    ASSERT_EQ(dup2(errorFile.get(), 2), 2);
    const std::string listing = dir.file("fds");
    const int rc = XLIBCExec("/bin/sh", "-c",
                             "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); "
                             "printf '%s\\n%s\\n' \"$a\" \"$b\" > \"$1\"; echo complaint >&2; "
                             "echo answer",
                             "sh", listing.c_str());
    dup2(savedIn.get(), 0);
    dup2(savedOut.get(), 1);
    dup2(savedErr.get(), 2);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(readFile(listing), "/dev/null\n/dev/null\n");
    EXPECT_EQ(readFile(errors), "complaint\n");
    // Nothing reached the host's socket.
    char byte;
    EXPECT_EQ(recv(socketB.get(), &byte, 1, MSG_DONTWAIT), -1);
}

// A host that ignores or blocks signals does not hand that to the program.
// awk reads the kernel's view of its own signal state, with no shell in
// between that might reset some of it.
TEST(XlibcExec, HostSignalSettingsDoNotLeak) {
    kova_test::ScratchDir dir{"xlibc"};
    ASSERT_TRUE(dir.ok());
    const std::string out = dir.file("signals");
    const std::string outVar = "out=" + out;
    const int usual[] = {SIGPIPE, SIGCHLD, SIGINT,  SIGQUIT, SIGTERM,
                         SIGHUP,  SIGALRM, SIGUSR1, SIGUSR2};
    kova_test::expectInChild([&] {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int sig : usual) {
            signal(sig, SIG_IGN);
            sigaddset(&blocked, sig);
        }
        ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, nullptr), 0);
        // SIGCHLD ignored loses the status (see HostIgnoringSigchld): only the file counts.
        XLIBCExec("/usr/bin/awk", "-v", outVar.c_str(), "/^Sig(Blk|Ign):/ { print $1, $2 > out }",
                  "/proc/self/status");
    });
    std::istringstream lines(readFile(out));
    std::string name, hex;
    int seen = 0;
    while (lines >> name >> hex) {
        ++seen;
        const unsigned long long mask = std::stoull(hex, nullptr, 16);
        for (int sig : usual) {
            EXPECT_EQ(mask & (1ULL << (sig - 1)), 0u) << name << " holds signal " << sig;
        }
    }
    EXPECT_EQ(seen, 2) << readFile(out);
}

volatile sig_atomic_t alarms = 0;
void countAlarm(int) {
    alarms = alarms + 1;
}

// A host handler installed without SA_RESTART interrupts the wait, over and
// over while the program sleeps; the program's own status still comes back.
TEST(XlibcExec, InterruptedWaitStillGivesTheStatus) {
    kova_test::expectInChild([] {
        struct sigaction action {};
        action.sa_handler = countAlarm;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);
        itimerval every20ms{{0, 20000}, {0, 20000}};
        ASSERT_EQ(setitimer(ITIMER_REAL, &every20ms, nullptr), 0);
        const int status = XLIBCExec("/bin/sh", "-c", "sleep 1; exit 7", nullptr, nullptr);
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        EXPECT_EQ(status, 7);
        EXPECT_GT(alarms, 0) << "the wait was never interrupted";
    });
}

// With SIGCHLD ignored the kernel reaps the program and its status is lost;
// it did run, so that counts as success. The program itself gets SIGCHLD at
// its default, so it can still wait for its own children.
TEST(XlibcExec, HostIgnoringSigchld) {
    kova_test::ScratchDir dir{"xlibc"};
    ASSERT_TRUE(dir.ok());
    const std::string out = dir.file("inner-status");
    kova_test::expectInChild([&] {
        signal(SIGCHLD, SIG_IGN);
        EXPECT_EQ(XLIBCExec("/bin/sh", "-c", "/bin/sh -c 'exit 5'; echo $? > \"$1\"; exit 3", "sh",
                            out.c_str()),
                  0);
        EXPECT_EQ(readFile(out), "5\n") << "the program ran to its end and saw its child's status";
    });
}

// The "Uid:" and "Gid:" lines of /proc/PID/status (real, effective, saved,
// file system), blanks for tabs.
std::string idLines(const std::string& path) {
    std::string text = readFile(path);
    for (char& c : text) {
        if (c == '\t') c = ' ';
    }
    return text;
}

// A host started as root that took on a service user's effective ids alone
// (real uid 0): the program gets the service user's ids as all of its own, so
// neither it nor a shell, which dash would turn back into root, is root. Run
// directly and through /bin/sh. The host's other threads keep their ids: the
// child changes its own alone.
TEST(XlibcExec, ProgramsGetTheCallersEffectiveIdsAsAllTheirIds) {
    if (geteuid() != 0) GTEST_SKIP() << "switches between users: needs root";
    kova_test::ScratchDir dir{"xlibc"};
    ASSERT_TRUE(dir.ok());
    const std::string out = dir.file("ids");
    const std::string outVar = "out=" + out;
    const std::string all = "Uid: 65534 65534 65534 65534\nGid: 65534 65534 65534 65534\n";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    writeFile(out, "", 0666); // for the program to write as the service user
    kova_test::expectInChild([&] {
        ASSERT_TRUE(kova_test::makeReachableByOthers(dir.path())) << std::strerror(errno);
        ASSERT_EQ(setegid(65534), 0);
        ASSERT_EQ(seteuid(65534), 0);
        std::atomic<bool> done{false};
        uid_t other[3] = {};
        std::thread host([&] {
            while (!done)
                usleep(1000);
            getresuid(&other[0], &other[1], &other[2]); // this thread's own
        });
        struct Road {
            const char* what;
            const char* program;
            std::vector<const char*> args;
        } const roads[] = {
            {"run directly",
             "/usr/bin/awk",
             {"-v", outVar.c_str(), "/^(Uid|Gid):/ { print $1, $2, $3, $4, $5 > out }",
              "/proc/self/status"}},
            {"through /bin/sh",
             "/bin/sh",
             {"-c", "grep -E '^(Uid|Gid):' /proc/$$/status > \"$1\"", "sh", out.c_str()}},
        };
        for (const Road& road : roads) {
            SCOPED_TRACE(road.what);
            std::ofstream(out, std::ios::trunc).close();
            EXPECT_EQ(
                XLIBCExec(road.program, road.args[0], road.args[1], road.args[2], road.args[3]), 0);
            EXPECT_EQ(idLines(out), all);
        }
        done = true;
        host.join();
        uid_t mine[3] = {};
        getresuid(&mine[0], &mine[1], &mine[2]);
        for (const uid_t* ids : {mine, other}) {
            EXPECT_EQ(ids[0], 0u);
            EXPECT_EQ(ids[1], 65534u);
            EXPECT_EQ(ids[2], 0u);
        }
    });
}

// Fork handlers are not run, so a caller may hold a lock that one of them
// takes: a handler that would wait for ever is never reached.
TEST(XlibcExec, RunsNoForkHandler) {
    kova_test::expectInChild([] {
        static std::atomic<int> calls{0};
        ASSERT_EQ(pthread_atfork([] { ++calls; }, [] { ++calls; }, [] { ++calls; }), 0);
        EXPECT_EQ(XLIBCExec("/bin/true", nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(calls, 0);
    });
}

// ---------------------------------------------------------------------------
// XLIBCEncShParam

std::string encode(const std::string& text) {
    std::vector<char> buffer(3 * text.size() + 8);
    const int n = XLIBCEncShParam(text.c_str(), buffer.data(), buffer.size());
    if (n < 0) {
        ADD_FAILURE() << "encoding failed";
        return "";
    }
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// Runs `script` with `shell -c` in `cwd` under `locale`; returns its output.
std::string runShell(const std::string& shell, const std::string& script, const std::string& cwd,
                     const char* locale) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "<pipe failed>";
    const std::string lcAll = std::string("LC_ALL=") + locale;
    char* env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>(lcAll.c_str()),
                   nullptr};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execle(shell.c_str(), shell.c_str(), "-c", script.c_str(), static_cast<char*>(nullptr),
               env);
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char chunk[4096];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) != 0;) {
        if (n > 0) {
            out.append(chunk, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return out;
}

std::string everyByteBut(const std::string& excluded) {
    std::string all;
    for (int c = 1; c < 256; ++c) {
        if (excluded.find(static_cast<char>(c)) == std::string::npos) all += static_cast<char>(c);
    }
    return all;
}

const char* const kSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:=@%+,-";

// The shells sh may be on the appliance, in a plain and in a UTF-8 locale.
struct ShellCase {
    const char* shell;
    const char* locale;
};
std::vector<ShellCase> shells() {
    std::vector<ShellCase> all;
    for (const char* shell : {"/bin/sh", "/bin/dash", "/bin/bash"}) {
        if (access(shell, X_OK) != 0) continue;
        for (const char* locale : {"C", "C.UTF-8"})
            all.push_back({shell, locale});
    }
    return all;
}

const std::vector<std::string>& shellTexts() {
    static const std::vector<std::string> texts = {
        "plain",
        "",
        "two words",
        "  lead and trail  ",
        "'",
        "\"",
        "`touch pwned`",
        "$(touch pwned)",
        "${HOME}$HOME$1$@$*$$",
        "; touch pwned",
        "| touch pwned",
        "& touch pwned &&",
        "< /etc/passwd",
        "> pwned",
        "*",
        "?",
        "~",
        "~root",
        "#comment",
        "!",
        "\\",
        "\\\n",
        "a\nb",
        "\n",
        "\ntouch pwned\n",
        "\t",
        "-n",
        "%s%d\\n",
        "a=b",
        "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xc3",
        "{\"msg\": \"it's \\\"$(touch pwned)\\\" `touch pwned`; a|b & c <d> *?~#!\\\\\",\n"
        "\t\"n\": [1, 2], \"path\": \"/a b/c\"}",
        everyByteBut(""),
    };
    return texts;
}

// Each text comes back as exactly one word (a split or a vanished word shows
// in the count), and no command inside it ever runs.
TEST(XlibcEncShParam, ShellReadsBackExactlyTheText) {
    kova_test::ScratchDir dir{"xlibc"};
    ASSERT_TRUE(dir.ok());
    for (const ShellCase& sh : shells()) {
        for (const std::string& text : shellTexts()) {
            const std::string encoded = encode(text);
            EXPECT_EQ(runShell(sh.shell, "set -- " + encoded + "; printf '%s[%s]' \"$#\" \"$1\"",
                               dir.path(), sh.locale),
                      "1[" + text + "]")
                << sh.shell << " " << sh.locale << ": " << encoded;
        }
        EXPECT_FALSE(exists(dir.file("pwned"))) << sh.shell << " ran a command from the text";
    }
}

TEST(XlibcEncShParam, EveryByteOnItsOwnIsOneWord) {
    kova_test::ScratchDir dir{"xlibc"};
    ASSERT_TRUE(dir.ok());
    std::string script = "printf '%s\\0'";
    for (int c = 1; c < 256; ++c)
        script += " " + encode(std::string(1, static_cast<char>(c)));
    for (const ShellCase& sh : shells()) {
        const std::vector<std::string> words =
            splitNul(runShell(sh.shell, script, dir.path(), sh.locale));
        ASSERT_EQ(words.size(), 255u) << sh.shell << " " << sh.locale;
        for (int c = 1; c < 256; ++c) {
            EXPECT_EQ(words[static_cast<std::size_t>(c - 1)], std::string(1, static_cast<char>(c)))
                << sh.shell << " " << sh.locale << ": byte " << c;
        }
    }
}

// Callers size their buffers at 2 x (n + 5): enough for any text without a
// newline, the worst being every byte sh treats specially.
TEST(XlibcEncShParam, TwiceTheLengthPlusFiveAlwaysFits) {
    const std::string worst = everyByteBut(std::string(kSafe) + "\n");
    for (const std::string& text : {worst, worst + worst, std::string(""), std::string("'"),
                                    std::string(1000, '$'), std::string(kSafe)}) {
        std::vector<char> buffer(2 * (text.size() + 5));
        const int n = XLIBCEncShParam(text.c_str(), buffer.data(), buffer.size());
        EXPECT_GE(n, 0) << text;
        EXPECT_LE(static_cast<std::size_t>(n), text.empty() ? 2u : 2 * text.size()) << text;
    }
}

// The form and its NUL fit `size` exactly or not at all; nothing is written
// past `size`, and a form that does not fit leaves an empty buffer.
TEST(XlibcEncShParam, ExactFitBoundary) {
    constexpr std::size_t guard = 16;
    for (const std::string& text :
         {std::string("abc"), std::string(""), std::string("it's $x"), std::string("a\nb\n"),
          everyByteBut("\n"), std::string(1, '\n')}) {
        const std::string form = encode(text);
        for (std::size_t size : {form.size() + 1, form.size(), form.size() - 1, std::size_t{1}}) {
            if (size == 0 || size > form.size() + 1) continue;
            std::vector<char> buffer(size + guard, 'Z');
            const int n = XLIBCEncShParam(text.c_str(), buffer.data(), size);
            if (size == form.size() + 1) {
                EXPECT_EQ(n, static_cast<int>(form.size())) << form;
                EXPECT_EQ(std::string(buffer.data()), form);
            } else {
                EXPECT_LT(n, 0) << form << " in " << size;
                EXPECT_EQ(buffer[0], '\0') << form << " in " << size;
            }
            EXPECT_EQ(std::string(buffer.data() + size, guard), std::string(guard, 'Z'))
                << form << " in " << size;
        }
    }
}

TEST(XlibcEncShParam, MissingArgumentsAreNegative) {
    char buffer[16] = "untouched";
    EXPECT_LT(XLIBCEncShParam(nullptr, buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_LT(XLIBCEncShParam("x", nullptr, 16), 0);
    buffer[0] = 'u';
    EXPECT_LT(XLIBCEncShParam("x", buffer, 0), 0);
    EXPECT_EQ(buffer[0], 'u') << "a zero-size buffer is not written";
}

} // namespace
