#ifndef KOVA_TEST_LOG_ORIGIN_H
#define KOVA_TEST_LOG_ORIGIN_H

// Where a library log line says it was written: every line starts
// "file.cpp:123 ", and an operator following it must land on the call that
// wrote it.

#include <string>

namespace kova_test {

// The text of the source line a log line names, looked up in the one file of
// src/ (any folder) with that name; "" when the line names no such file or
// line.
std::string sourceLineOf(const std::string& logLine);

// Whether the source line a log line names is a logging call.
bool writtenWhereItSays(const std::string& logLine);

} // namespace kova_test

#endif
