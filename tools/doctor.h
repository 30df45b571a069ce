#ifndef KOVA_TOOL_DOCTOR_H
#define KOVA_TOOL_DOCTOR_H

#include "command_line.h"

namespace tool {

// doctor: why calls fail. The settings in force, the road, the settings
// file, the database, each provider endpoint and the clock, each line with
// what to do.
void addDoctorCommand(Commands& commands);

// --strict: warnings count as problems (doctor, settings).
void addStrictFlag(CLI::App* command, bool& strict);

} // namespace tool

#endif
