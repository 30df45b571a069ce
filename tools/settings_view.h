#ifndef KOVA_TOOL_SETTINGS_VIEW_H
#define KOVA_TOOL_SETTINGS_VIEW_H

// The settings in force as an operator sees them: each key's value (a
// secret only as set or unset) and where it came from, the settings file's
// trust, and the findings about both.

#include "command_line.h"
#include "findings.h"
#include "service_user.h"
#include "settings.h"

#include <json/value.h>

namespace tool {

// The settings exactly as the library reads them: the judged file, then
// the environment.
struct LoadedSettings {
    kova::SettingsFile file;
    kova::SettingsReport report;
};
LoadedSettings loadSettings();

// "KEY VALUE [SOURCE]" lines under the settings file's state.
void printSettings(const LoadedSettings& l);

// [{"key", "env", "value", "source", "secret"}], and the file's state.
Json::Value settingsJson(const LoadedSettings& l);
Json::Value settingsFileJson(const kova::SettingsFile& file);

// The settings file's trust, for this tool and for the service (root:SERVICE
// 0640 serves both), each settings problem, the road in force and the
// settings it lacks.
void settingsFindings(const LoadedSettings& l, const ServiceUser& service, Findings& f);

// settings: the settings in force, their sources and their problems.
void addSettingsCommand(Commands& commands);

} // namespace tool

#endif
