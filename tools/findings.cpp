#include "findings.h"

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
    case Level::Problem:
        break;
    }
    return "problem";
}

void Findings::add(const std::string& area, Level level, const std::string& detail,
                   const std::string& fix) {
    _findings.push_back({area, level, detail, fix});
}

bool Findings::allWell() const {
    for (const Finding& f : _findings) {
        if (f.level == Level::Warning || f.level == Level::Problem) return false;
    }
    return true;
}

void printFindings(const Findings& findings) {
    for (const Finding& f : findings.all()) {
        char head[32];
        std::snprintf(head, sizeof head, "%-8s %-14s ", levelName(f.level), f.area.c_str());
        std::cout << head << f.detail << "\n";
        if (!f.fix.empty())
            std::cout << "         " << std::string(15, ' ') << "-> " << f.fix << "\n";
    }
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
