#ifndef KOVA_TOOL_DATA_COMMANDS_H
#define KOVA_TOOL_DATA_COMMANDS_H

#include "command_line.h"

namespace tool {

// profile, friends and post: what a valid account reads and sends at the
// provider.
void addDataCommands(Commands& commands);

} // namespace tool

#endif
