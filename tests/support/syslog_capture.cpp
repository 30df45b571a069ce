/*
 * Defines the syslog entry points inside the test program and keeps each formatted line, with its
 * priority, in one in-memory list. The C functions at the end hand their arguments to capture,
 * which appends under a mutex. Readers work on a copy taken under that mutex, and clearLog empties
 * the list under it.
 */
#include "syslog_capture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace kova_test {
namespace {

std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

// Built on first use, so a line logged during static initialisation already finds its list.
std::vector<LogLine>& lines() {
    static std::vector<LogLine> v;
    return v;
}

void capture(int priority, const char* format, va_list args) {
    // Longer messages are cut to 8191 characters plus the terminator.
    char buffer[8192];
    // glibc's vsnprintf understands %m, as syslog does.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    std::lock_guard<std::mutex> lock(logMutex());
    lines().push_back(LogLine{priority, buffer});
}

} // namespace

std::vector<LogLine> logLines() {
    std::lock_guard<std::mutex> lock(logMutex());
    return lines();
}

void clearLog() {
    std::lock_guard<std::mutex> lock(logMutex());
    lines().clear();
}

std::string logText() {
    std::string all;
    // The lock is released once the copy is made.
    for (const LogLine& l : logLines())
        all += l.text + "\n";
    return all;
}

bool logContains(const std::string& needle) {
    for (const LogLine& l : logLines()) {
        if (l.text.find(needle) != std::string::npos) return true;
    }
    return false;
}

} // namespace kova_test

extern "C" {

void syslog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    kova_test::capture(priority, format, args);
    va_end(args);
}

void vsyslog(int priority, const char* format, va_list args) {
    kova_test::capture(priority, format, args);
}

// Fortified builds call these in place of syslog and vsyslog.
void __syslog_chk(int priority, int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    kova_test::capture(priority, format, args);
    va_end(args);
}

void __vsyslog_chk(int priority, int, const char* format, va_list args) {
    kova_test::capture(priority, format, args);
}

} // extern "C"
