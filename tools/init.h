#ifndef KOVA_TOOL_INIT_H
#define KOVA_TOOL_INIT_H

#include "command_line.h"

namespace tool {

// init: as root, makes the database folder (0700) and the account database
// (0600), both owned by the user the web services run as. The database is
// made by the library itself, in a child that runs as that user.
void addInitCommand(Commands& commands);

} // namespace tool

#endif
