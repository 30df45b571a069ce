#include "doctor.h"

#include "database_checks.h"
#include "findings.h"
#include "output.h"
#include "probe.h"
#include "settings_view.h"

#include <iostream>

namespace tool {
namespace {

// `serviceUser` (may be empty) is the user the web services run as.
int runDoctor(const std::string& serviceUser) {
    const LoadedSettings l = loadSettings();
    Findings f;
    settingsFindings(l, f);
    databaseFindings(f, serviceUser);
    endpointFindings(l.report.settings, f);
    if (jsonOutput()) {
        Json::Value out(Json::objectValue);
        out["ok"] = f.allWell();
        out["settings_file"] = settingsFileJson(l.file);
        out["settings"] = settingsJson(l);
        out[kFindingsKey] = findingsJson(f);
        std::cout << jsonText(out) << std::endl;
    } else {
        printSettings(l);
        std::cout << "\n";
        printFindings(f);
        std::cout << (f.allWell() ? "all is well" : "see the lines above marked problem or warning")
                  << std::endl;
    }
    return f.allWell() ? EXIT_DONE : EXIT_FOUND_PROBLEMS;
}

} // namespace

void addDoctorCommand(Commands& commands) {
    auto& serviceUser = commands.keep<std::string>();
    CLI::App* doctor =
        commands.add("doctor",
                     "why calls fail: settings, road, settings file, database, each provider "
                     "endpoint and the clock, each with what to do; exit 0 only when all is well",
                     [&serviceUser] { return runDoctor(serviceUser); });
    doctor->add_option("--user", serviceUser, "the user the web services run as");
}

} // namespace tool
