#include "doctor.h"

#include "database_checks.h"
#include "findings.h"
#include "link_keeping_checks.h"
#include "output.h"
#include "poster_checks.h"
#include "probe.h"
#include "service_user.h"
#include "settings_view.h"

#include <iostream>

namespace tool {
namespace {

struct DoctorOptions {
    std::string serviceUser; // may be empty: the database folder's owner counts
    bool strict = false;
};

// The quick checks first, then the providers: in plain output each finding
// is shown as it is made, and the slow ones come in as they answer.
int runDoctor(const DoctorOptions& o) {
    const LoadedSettings l = loadSettings();
    if (!jsonOutput()) {
        printSettings(l);
        std::cout << "\n";
        flushStandardOutput();
    }
    Findings f(!jsonOutput());
    const ServiceUser service = findServiceUser(o.serviceUser, f);
    settingsFindings(l, service, f);
    databaseFindings(f, service);
    posterFindings(service, f);
    endpointFindings(l.report.settings, f);
    linkKeepingFindings(l.report.settings, f);
    if (jsonOutput()) {
        Json::Value out(Json::objectValue);
        out["ok"] = f.ok(o.strict);
        out["settings_file"] = settingsFileJson(l.file);
        out["settings"] = settingsJson(l);
        out[kFindingsKey] = findingsJson(f);
        std::cout << jsonText(out) << std::endl;
    } else {
        std::cout << verdict(f, o.strict) << std::endl;
    }
    return f.exitStatus(o.strict);
}

} // namespace

void addStrictFlag(CLI::App* command, bool& strict) {
    command->add_flag("--strict", strict, "warnings count as problems: exit 11 on either");
}

void addDoctorCommand(Commands& commands) {
    auto& o = commands.keep<DoctorOptions>();
    CLI::App* doctor = commands.add(
        "doctor",
        "why calls fail: settings, road, settings file, database, poster, each provider "
        "endpoint (all asked at once) and the clock, each with what to do, then links about "
        "to lapse and the Graph version's end; exit 0 unless there is a problem",
        [&o] { return runDoctor(o); });
    doctor->add_option("--user", o.serviceUser, "the user the web services run as");
    addStrictFlag(doctor, o.strict);
}

} // namespace tool
