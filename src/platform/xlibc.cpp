#include "platform/xlibc.h"

#include <unistd.h> // environ (g++ defines _GNU_SOURCE)

#include <climits>
#include <cstring>
#include <initializer_list>

int XLIBCExec(const char* program, const char* arg1, const char* arg2, const char* arg3,
              const char* arg4) {
    if (program == nullptr) return -1;
    // execve takes char* const[] for C's sake; it never writes to them.
    char* argv[6] = {const_cast<char*>(program)};
    std::size_t argc = 1;
    for (const char* arg : {arg1, arg2, arg3, arg4}) {
        if (arg == nullptr) break;
        argv[argc++] = const_cast<char*>(arg);
    }
    argv[argc] = nullptr;
    return kova::runProgram(program, argv, environ);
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
