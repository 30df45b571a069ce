#ifndef KOVA_TOOL_ACCOUNT_COMMANDS_H
#define KOVA_TOOL_ACCOUNT_COMMANDS_H

#include "command_line.h"

namespace tool {

// list, link, unlink and check: the linked accounts and their tokens.
void addAccountCommands(Commands& commands);

} // namespace tool

#endif
