#ifndef KOVA_TEST_RELIABILITY_UTIL_H
#define KOVA_TEST_RELIABILITY_UTIL_H

// What the load and fault tests share: the real SQLite tool on the account
// database, their figures, and how many rounds they run.

#include "test_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kova_test {

// Runs `sql` through the system's sqlite3 on the account database, in a
// process of its own, and returns what it printed.
inline std::string sqliteTool(const std::string& sql) {
    const std::string command = "sqlite3 -batch '" + databasePath() + "' \"" + sql + "\" 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// A line of figures for the reliability page: printed and kept in the XML report.
inline void figure(const std::string& text) {
    std::printf("[  FIGURE  ] %s: %s\n",
                ::testing::UnitTest::GetInstance()->current_test_info()->name(), text.c_str());
    std::fflush(stdout);
}

// Rounds of the load tests; KOVA_RELIABILITY_ROUNDS makes them lighter
// (under valgrind) or heavier.
inline int rounds(int normal) {
    if (const char* text = std::getenv("KOVA_RELIABILITY_ROUNDS")) {
        const int n = std::atoi(text);
        if (n > 0) return n;
    }
    return normal;
}

} // namespace kova_test

#endif
