// blockhost's main, which each blockhost program adds to the rest
// (blockhost_objects): the command line is commands/command_line.cpp, each
// command's part of it in the command's own file.
#include "commands/command_line.h"

// An exception that no command expects is a fault of blockhost's own: it
// ends the program through std::terminate, which prints it.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  return vexb::blockhost::Main(argc, argv);
}
