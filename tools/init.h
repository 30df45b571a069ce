#ifndef KOVA_TOOL_INIT_H
#define KOVA_TOOL_INIT_H

#include <string>

namespace tool {

// As root: makes the database folder (0700) and the account database (0600),
// both owned by the user `name`, the one the web services run as. The database is
// made by the library itself, in a child that runs as that user.
int runInit(const std::string& name);

} // namespace tool

#endif
