#ifndef KOVA_TOOL_FINDINGS_H
#define KOVA_TOOL_FINDINGS_H

// What doctor and settings found, each finding with what to do about it.

#include <json/value.h>

#include <string>
#include <vector>

namespace tool {

enum class Level { Ok, Info, Warning, Problem };

const char* levelName(Level level); // "ok", "info", "warning", "problem"

struct Finding {
    std::string area; // "settings", "database", "provider", ...
    Level level;
    std::string detail;
    std::string fix; // empty when there is nothing to do
};

class Findings {
public:
    void add(const std::string& area, Level level, const std::string& detail,
             const std::string& fix = "");
    // No warning and no problem.
    bool allWell() const;
    const std::vector<Finding>& all() const { return _findings; }

private:
    std::vector<Finding> _findings;
};

// The key of the findings in the JSON of doctor and settings.
constexpr const char* kFindingsKey = "checks";

// One line each ("LEVEL AREA DETAIL"), the fix on the line below.
void printFindings(const Findings& findings);

// [{"area", "level", "detail", "fix"}].
Json::Value findingsJson(const Findings& findings);

} // namespace tool

#endif
