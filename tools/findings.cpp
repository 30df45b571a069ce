/*
 * Collects findings and turns them into printed lines, a closing verdict, an exit status and JSON.
 * Findings::add stores a finding and, in printing mode, prints and flushes it at once. count feeds
 * ok, which decides exitStatus, while verdict reads the counts itself to word the last line.
 */
#include "findings.h"

#include "output.h"

#include <cstdio>
#include <iostream>

namespace tool {

const char* levelName(Level level) {
    switch (level) {
    case Level::Ok:
        return "ok";
    case Level::Info:
        return "info";
    case Level::Warning:
        return "warning";
    // Problem leaves the switch and takes the return below, as would a value outside the enum.
    case Level::Problem:
        break;
    }
    return "problem";
}

void Findings::add(const std::string& area, Level level, const std::string& detail,
                   const std::string& fix) {
    _findings.push_back({area, level, detail, fix});
    if (!_printing) return;
    printFinding(_findings.back());
    flushStandardOutput();
}

std::size_t Findings::count(Level level) const {
    std::size_t n = 0;
    for (const Finding& f : _findings) {
        if (f.level == level) ++n;
    }
    return n;
}

bool Findings::ok(bool strict) const {
    return count(Level::Problem) == 0 && (!strict || count(Level::Warning) == 0);
}

int Findings::exitStatus(bool strict) const {
    return ok(strict) ? EXIT_DONE : EXIT_FOUND_PROBLEMS;
}

std::string verdict(const Findings& findings, bool strict) {
    const std::size_t problems = findings.count(Level::Problem);
    const std::size_t warnings = findings.count(Level::Warning);
    if (problems == 0 && warnings == 0) return "all is well";
    if (problems > 0)
        return warnings > 0 ? "see the lines above marked problem or warning"
                            : "see the lines above marked problem";
    // Only warnings are left here, the one case where --strict changes the wording.
    return strict ? "see the lines above marked warning (--strict counts them)"
                  : "no problems; see the lines above marked warning";
}

void printFinding(const Finding& f) {
    char head[32];
    std::snprintf(head, sizeof head, "%-8s %-14s ", levelName(f.level), f.area.c_str());
    std::cout << head << f.detail << "\n";
    // The indent is 9 plus 15 columns, the 24 of the head above: 8, a space, 14, a space. The
    // arrow thus stands under the detail when the area has at most 14 characters.
    if (!f.fix.empty()) std::cout << "         " << std::string(15, ' ') << "-> " << f.fix << "\n";
}

Json::Value findingsJson(const Findings& findings) {
    Json::Value out(Json::arrayValue);
    for (const Finding& f : findings.all()) {
        Json::Value entry(Json::objectValue);
        entry["area"] = f.area;
        entry["level"] = levelName(f.level);
        entry["detail"] = f.detail;
        entry["fix"] = f.fix;
        out.append(entry);
    }
    return out;
}

} // namespace tool
