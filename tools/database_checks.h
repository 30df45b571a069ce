#ifndef KOVA_TOOL_DATABASE_CHECKS_H
#define KOVA_TOOL_DATABASE_CHECKS_H

#include "findings.h"

#include <string>

namespace tool {

// The account database as the service meets it: its folder, its owner and
// mode, and its contents (integrity, schema, records). `serviceUser` (may be
// empty: the folder's owner counts) is the user the web services run as.
void databaseFindings(Findings& f, const std::string& serviceUser);

} // namespace tool

#endif
