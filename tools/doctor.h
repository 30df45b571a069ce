#ifndef KOVA_TOOL_DOCTOR_H
#define KOVA_TOOL_DOCTOR_H

#include <string>

namespace tool {

// Why calls fail: the settings in force, the road, the settings file, the
// database, each provider endpoint and the clock, each line with what to do.
// `serviceUser` (may be empty) is the user the web services run as.
int runDoctor(const std::string& serviceUser);

// The settings in force with their sources, as doctor shows them.
int runSettings();

} // namespace tool

#endif
