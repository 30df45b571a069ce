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

// Findings in the order they were made. With `printing`, each is also
// printed (and standard output flushed) as it is added, so that an operator
// sees what is known while slow checks still run.
class Findings {
public:
    explicit Findings(bool printing = false) : _printing(printing) {}
    void add(const std::string& area, Level level, const std::string& detail,
             const std::string& fix = "");
    bool printing() const { return _printing; }
    std::size_t count(Level level) const;
    // Problems fail; warnings only when they count (--strict).
    bool ok(bool strict) const;
    int exitStatus(bool strict) const;
    const std::vector<Finding>& all() const { return _findings; }

private:
    bool _printing;
    std::vector<Finding> _findings;
};

// The last line of a printed report: all is well, or what to look at.
std::string verdict(const Findings& findings, bool strict);

// The key of the findings in the JSON of doctor and settings.
constexpr const char* kFindingsKey = "checks";

// One line ("LEVEL AREA DETAIL"), the fix on the line below.
void printFinding(const Finding& finding);

// [{"area", "level", "detail", "fix"}].
Json::Value findingsJson(const Findings& findings);

} // namespace tool

#endif
