// Helpers that every command and the worker use: words for a command line,
// names compared as Windows compares them, and a file's bytes read safely.
#pragma once

#include <string>
#include <vector>

namespace vexb::blockhost {

// `text` with its ASCII letters in lower case: how Windows compares file
// names and the names of DLLs.
std::string Lower(std::string text);

// The whole file as bytes: "" when it was read, else why not (only regular
// files of a bounded size are read, so a FIFO or a device never blocks).
std::string ReadBytes(const std::string& path, std::string& bytes);

// A word of a command line as a shell takes it back.
std::string Quote(const std::string& word);
// The program that repeats a request in one process: blockhost, or the
// workers' command (Supervisor::WorkerCommand) when they are another platform's
// blockhost.
std::string RepeatProgram(const std::vector<std::string>& command);

}  // namespace vexb::blockhost
