// blockhost's --help text.
#pragma once

#include <string>
#include <vector>

#include "commands/command_line.h"

namespace vexb::blockhost {

// What blockhost is, above the options.
extern const char* const kHelpDescription;
// Below the options: every command's usage, what holds for all, what each
// does, the exit statuses (kExitStatuses) and how check and inspect choose
// theirs.
std::string HelpFooter(const std::vector<Command>& commands);

}  // namespace vexb::blockhost
