#ifndef KOVA_TOOL_POSTER_CHECKS_H
#define KOVA_TOOL_POSTER_CHECKS_H

#include "findings.h"
#include "service_user.h"

#include <string>

namespace tool {

// The Facebook poster as the library runs it ("php SCRIPT JSON" through
// /bin/sh): the script, which the service must be able to read, and a php on
// this PATH (the web services' own PATH decides for them).
void posterFindings(const ServiceUser& service, Findings& f);

// Empty when the poster script can be opened; else why not.
std::string posterScriptMissing();

} // namespace tool

#endif
