#ifndef KOVA_TOOL_DATABASE_CHECKS_H
#define KOVA_TOOL_DATABASE_CHECKS_H

#include "findings.h"
#include "service_user.h"

#include <string>

namespace tool {

// The account database as the service meets it: its folder (which the
// service must be able to write), its owner and mode, and its contents
// (integrity, schema, records).
void databaseFindings(Findings& f, const ServiceUser& service);

} // namespace tool

#endif
