#include "tokens.h"

#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

namespace tool {
namespace {

// Far above any token pair; a wrong file named by mistake is not read whole.
constexpr std::size_t kMaxInput = 64 * 1024;

// Takes blanks off both ends and leaves inner ones: " ab \r" gives "ab". Cutting \r lets files
// with CR LF line ends work.
std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Echo off on the terminal while a token is typed, back on however we leave.
// TCSANOW and TCSADRAIN, not TCSAFLUSH: a flush would throw away what the
// operator has typed ahead (the next token, say), and it does not unshow
// what the terminal has echoed already.
class NoEcho {
public:
    explicit NoEcho(int fd) : _fd(fd), _on(tcgetattr(fd, &_saved) == 0) {
        if (!_on) return;
        termios quiet = _saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        _on = tcsetattr(fd, TCSANOW, &quiet) == 0;
    }
    ~NoEcho() {
        if (_on) tcsetattr(_fd, TCSADRAIN, &_saved);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    int _fd;
    // Has to stay declared before _on: members are initialized in this order, and _on's
    // initializer fills _saved through tcgetattr.
    termios _saved{};
    bool _on = false;
};

// Echo goes off before the question shows: an operator who starts typing as
// soon as it appears must not see the token on the screen.
bool prompt(const std::string& question, std::string& answer) {
    NoEcho quiet(STDIN_FILENO);
    std::cerr << question << std::flush;
    if (!std::getline(std::cin, answer)) answer.clear();
    return !std::cin.bad();
}

bool readAll(int fd, std::string& text, std::string& why) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            why = std::strerror(errno);
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        // Tested after each chunk, so exactly 65536 bytes pass and one more is refused.
        if (text.size() > kMaxInput) {
            why = "larger than 64 KiB: not a tokens file";
            return false;
        }
    }
}

} // namespace

bool readTokens(const std::string& from, const std::string& type, std::string& access,
                std::string& refresh, std::string& why) {
    const bool google = type == "Google";
    std::string text;
    if (from == "-" && isatty(STDIN_FILENO) != 0) {
        std::string a, r;
        if (!prompt(type + " access token (not shown): ", a) ||
            (google && !prompt("refresh token (not shown; Enter for none): ", r))) {
            why = "cannot read the terminal";
            return false;
        }
        // For Facebook r is empty and the text is "a\n\n"; the trailing empty line is dropped
        // below, leaving the one line allowed.
        text = a + "\n" + r + "\n";
    } else if (from == "-") {
        if (!readAll(STDIN_FILENO, text, why)) {
            why = "cannot read standard input: " + why;
            return false;
        }
    } else {
        const int fd = open(from.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (fd == -1) {
            why = "cannot open " + from + ": " + std::strerror(errno);
            return false;
        }
        struct stat st {};
        // Examines the open descriptor, not the path, so mode and type are those of the file that
        // is read.
        const bool examined = fstat(fd, &st) == 0;
        // Mode 0644 warns and 0600 does not; the read goes on either way.
        if (examined && (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
            char mode[8];
            snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            warn("link", from + " (mode " + mode +
                             ") can be read by other users: chmod 600 it, and count its "
                             "tokens as seen");
        }
        const bool read = examined && S_ISREG(st.st_mode) && readAll(fd, text, why);
        close(fd);
        if (!read) {
            why = "cannot read " + from + (why.empty() ? ": not a regular file" : ": " + why);
            return false;
        }
    }

    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(trimmed(line));
    // Only trailing empty lines go. One in the middle counts, so "A", "" and "R" make three lines
    // and are refused even for Google.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    access = !lines.empty() ? lines[0] : "";
    refresh = lines.size() > 1 ? lines[1] : "";
    const std::size_t most = google ? 2 : 1;
    if (lines.size() > most) {
        access.clear();
        refresh.clear();
        why = google ? "more than two lines: line 1 the access token, line 2 the refresh token"
                     : "a second line: a Facebook account has one token, on line 1";
        return false;
    }
    if (access.empty()) {
        why = "no access token on the first line";
        return false;
    }
    return true;
}

} // namespace tool
