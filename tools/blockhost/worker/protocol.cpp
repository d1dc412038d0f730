/*
 * Names each request's op for the wire and reads it back, and checks a received message against
 * the shape of a known one, field by field, so that a field the other side sent but this side does
 * not know is refused rather than silently dropped.
 */
#include "worker/protocol.h"

#include <iterator>

namespace vexb::blockhost {
namespace {

// Indexed by the Op's numeric value both ways, so the order here must be the order of the Op
// enumerators.
constexpr const char* kOpNames[] = {"load", "thread", "signature", "revision", "check", "fuzz", "trace", "run"};

}  // namespace

const char* OpName(Op op) { return kOpNames[static_cast<int>(op)]; }

Op RequestOp(const Message& request) {
  const auto op = request.find("op");
  if (op == request.end() || !op->is_string()) throw ProtocolError("a request without its op");
  for (std::size_t k = 0; k < std::size(kOpNames); ++k)
    if (*op == kOpNames[k]) return static_cast<Op>(k);
  throw ProtocolError("unknown request '" + op->get<std::string>() + "'");
}

// Only objects and same-size arrays are walked; a value of another type, or arrays of different
// lengths, are not checked here at all.
void RefuseUnknownFields(const Message& message, const Message& expected, const std::string& where) {
  if (message.is_object() && expected.is_object()) {
    for (const auto& [key, value] : message.items()) {
      const auto known = expected.find(key);
      if (known == expected.end()) throw ProtocolError(where + ": unknown field '" + key + "'");
      RefuseUnknownFields(value, *known, where + "." + key);
    }
  } else if (message.is_array() && expected.is_array() && message.size() == expected.size()) {
    for (std::size_t k = 0; k < message.size(); ++k)
      RefuseUnknownFields(message[k], expected[k], where + "[" + std::to_string(k) + "]");
  }
}

}  // namespace vexb::blockhost
