// blockhost's own failures: an error that ends the command, one line on
// standard error and its exit status (exit_status.h). It is thrown where the
// failure is found and caught once, at the command's top (Main), or where a
// worker answers a request (its refusal carries the same words and status).
#pragma once

#include <stdexcept>
#include <string>

#include "core/exit_status.h"

namespace vexb::blockhost {

class Error : public std::runtime_error {
 public:
  Error(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  // The exit status the command ends with: one of ExitStatus.
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace vexb::blockhost
