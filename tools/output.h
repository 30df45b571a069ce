#ifndef KOVA_TOOL_OUTPUT_H
#define KOVA_TOOL_OUTPUT_H

#include <json/value.h>

#include <string>

namespace tool {

// Exit statuses of kova-social (listed in --help and the README).
enum Exit : int {
    EXIT_DONE = 0,
    EXIT_UNEXPECTED = 1,
    EXIT_USAGE = 2,
    EXIT_NOT_LINKED = 3,
    EXIT_TOKEN_REJECTED = 4,
    EXIT_PROVIDER_FAILED = 5,
    EXIT_UNSUPPORTED_TYPE = 6,
    EXIT_STORE_FAILED = 7,
    EXIT_TOKENS_UNREADABLE = 8,
    EXIT_ALREADY_LINKED = 9,
    EXIT_POST_FAILED = 10,
    EXIT_FOUND_PROBLEMS = 11,
    EXIT_NOT_VERIFIED = 12,
};

extern const char* const kExitStatusHelp;

// Whether errors and results are JSON (--json).
void setJson(bool json);
bool jsonOutput();

// Text from outside (providers, the database, the command line) as a plain
// line may show it: control bytes, C1 controls and bytes that are not UTF-8
// read as \xNN, so that nothing printed can drive the operator's terminal.
std::string printable(const std::string& text);

// One JSON value on one line.
std::string jsonText(const Json::Value& value);

// An error on standard error: "kova-social COMMAND: WHAT", or with --json
// {"error": {"command", "status", "message"[, "code", "name"]}} plus `extra`'s
// members. `code` 0 is none. Returns `status`.
int fail(const std::string& command, int status, const std::string& what, int code = 0,
         const Json::Value& extra = Json::Value());

// A warning on standard error; never changes the exit status.
void warn(const std::string& command, const std::string& what);

// Standard output is held until the command has ended, then written; a
// failed or short write (a full disk, a closed pipe) ends the tool with a
// non-zero status. Called once, by main.
void holdStandardOutput();
int writeStandardOutput(int status);

// The name of a library code or a web request error number.
const char* errorName(int code);

} // namespace tool

#endif
