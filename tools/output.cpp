/*
 * Carries the tool's output: results are collected in memory and written at the end, while errors
 * and warnings go straight to standard error. holdStandardOutput points std::cout at a string
 * buffer, and writeStandardOutput puts the old buffer back and writes the collected text with
 * write(2), so that a failure can change the exit status. setJson selects the form that fail and
 * warn use, so it has to be called before them to take effect. Plain lines pass outside text
 * through printable, JSON goes through jsonText.
 */
#include "output.h"

#include "kovasocialaccount.h"

#include <json/writer.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

namespace tool {

const char* const kExitStatusHelp = R"(Exit status:
   0 done
   1 unexpected failure, or standard output could not be written
   2 usage error
   3 no linked account for the user and type (7003)
   4 the provider rejected the token (7005); check deletes its record
   5 the provider request failed (7000, 7006 or a web request error)
   6 unsupported social type (7007)
   7 the token store failed (database)
   8 the tokens could not be read (link)
   9 already linked (link)
  10 the message could not be posted (post)
  11 doctor or settings found a problem
  12 the signed request does not verify (facebook-callback))";

namespace {

// State shared by the functions below. g_stdout stays null until holdStandardOutput has run, and
// writeStandardOutput tests for that.
bool g_json = false;
std::ostringstream g_held;
std::streambuf* g_stdout = nullptr;

// The length of the UTF-8 sequence at `i`, or 0 when it is not one (or is a
// C1 control, U+0080 to U+009F, which terminals act on).
std::size_t utf8Length(const std::string& s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    std::size_t n = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    // Tested before a following byte is read, so a sequence cut off by the end of the text gives 0
    // instead of a read past it.
    if (n == 0 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xc0) != 0x80) return 0;
    }
    if (n == 2 && c == 0xc2 && at(i + 1) < 0xa0) return 0;  // C1 controls
    if (n == 3 && c == 0xe0 && at(i + 1) < 0xa0) return 0;  // overlong
    if (n == 3 && c == 0xed && at(i + 1) >= 0xa0) return 0; // surrogates
    if (n == 4 && c == 0xf0 && at(i + 1) < 0x90) return 0;  // overlong
    if (n == 4 && c == 0xf4 && at(i + 1) >= 0x90) return 0; // beyond U+10FFFF
    return n;
}

} // namespace

void setJson(bool json) {
    g_json = json;
}

bool jsonOutput() {
    return g_json;
}

// Goes byte by byte: "a", tab, "b" becomes a\x09b, while the two bytes c3 a9 are copied together.
// When utf8Length gives 0, one byte is escaped and the scan resumes at the next, so c2 85 becomes
// \xc2\x85. A backslash passes unchanged, so the result cannot be turned back into the input for
// certain.
std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c >= 0x80) {
            if (const std::size_t n = utf8Length(text, i)) {
                out.append(text, i, n);
                i += n;
                continue;
            }
        }
        // Backslash, x, two hex digits and the terminating null make five bytes.
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        out += escaped;
        ++i;
    }
    return out;
}

std::string jsonText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // An empty indentation is what keeps the value on one line.
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

const char* errorName(int code) {
    // Codes 7000 to 7999 are named by the library's social error table, the rest by the web
    // request's.
    return code >= 7000 && code <= 7999 ? KOVA::SocialErrorName(code)
                                        : KOVA::CredRequestErrorName(code);
}

int fail(const std::string& command, int status, const std::string& what, int code,
         const Json::Value& extra) {
    if (g_json) {
        Json::Value error(Json::objectValue);
        error["command"] = command;
        error["status"] = status;
        error["message"] = what;
        if (code != 0) {
            error["code"] = code;
            error["name"] = errorName(code);
        }
        // Copied last, so a member of extra replaces a standard one of the same name, "message"
        // for instance.
        if (extra.isObject()) {
            for (const std::string& name : extra.getMemberNames())
                error[name] = extra[name];
        }
        Json::Value shownError(Json::objectValue);
        shownError["error"] = error;
        std::cerr << jsonText(shownError) << std::endl;
        return status;
    }
    std::string line = command.empty() ? "kova-social: " : "kova-social " + command + ": ";
    line += printable(what);
    if (code != 0) line += ": " + std::to_string(code) + " " + errorName(code);
    std::cerr << line << std::endl;
    return status;
}

void warn(const std::string& command, const std::string& what) {
    if (g_json) {
        Json::Value warning(Json::objectValue);
        warning["warning"]["command"] = command;
        warning["warning"]["message"] = what;
        std::cerr << jsonText(warning) << std::endl;
        return;
    }
    std::cerr << "kova-social " << command << ": warning: " << printable(what) << std::endl;
}

void holdStandardOutput() {
    g_stdout = std::cout.rdbuf(g_held.rdbuf());
}

int writeStandardOutput(int status) {
    // Restored first, so std::cout is not left on g_held's buffer when static objects are
    // destroyed at exit.
    if (g_stdout != nullptr) std::cout.rdbuf(g_stdout);
    const std::string text = g_held.str();
    // The command's work is done: a reader that went away is an error to
    // report, not a signal to die of.
    std::signal(SIGPIPE, SIG_IGN);
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text; done moves on by what was taken and the next round
        // sends the rest.
        const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as a failure too, otherwise the loop could spin without progress. The reason
        // is fetched before fail prints, since printing may change errno.
        if (n <= 0) {
            const std::string why = n < 0 ? std::strerror(errno) : "nothing written";
            fail("", EXIT_UNEXPECTED, "cannot write standard output: " + why);
            return EXIT_UNEXPECTED;
        }
        done += static_cast<std::size_t>(n);
    }
    return status;
}

} // namespace tool
