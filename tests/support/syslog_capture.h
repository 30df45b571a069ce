#ifndef KOVA_TEST_SYSLOG_CAPTURE_H
#define KOVA_TEST_SYSLOG_CAPTURE_H

// The test programs define syslog themselves, so every line the library logs
// lands here instead of the system log.

#include <string>
#include <vector>

namespace kova_test {

struct LogLine {
    int priority;
    std::string text;
};

std::vector<LogLine> logLines();
void clearLog();
// Every captured line, one per line, for failure messages.
std::string logText();
// True when some line contains `needle`.
bool logContains(const std::string& needle);

} // namespace kova_test

#endif
