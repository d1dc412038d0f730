// blockhost started from the tests as its users start it, from the build's
// folder; any other program (xmllint, a browser, the compiler) by Execute.
#pragma once

#include <string>
#include <vector>

#include "execute.h"
#include "plugin_library.h"
#include "process/process.h"

namespace vexb::test {

// Runs blockhost from the build's folder, where the plug-ins are, with
// `environment` ("NAME=value" words, split at blanks) set; `program`: a copy
// of it elsewhere. The arguments are split at blanks; a word in single or
// double quotes may hold blanks.
inline Result Blockhost(const std::string& arguments, const std::string& environment = "",
                        const std::string& program = "") {
  std::vector<std::string> command = blockhost::SplitWords(arguments, "'\"");
  command.insert(command.begin(), program.empty() ? ProgramFolder() + "blockhost" : program);
  return Execute(command, ProgramFolder(), blockhost::SplitWords(environment, "'\""));
}

}  // namespace vexb::test
