// blockhost's --help text.
#pragma once

#include <string>

namespace vexb::blockhost {

// What blockhost is, above the options.
extern const char* const kHelpDescription;
// Below the options: every command's usage and what it does, the exit
// statuses (kExitStatuses) and how check and inspect choose theirs.
std::string HelpFooter();

}  // namespace vexb::blockhost
