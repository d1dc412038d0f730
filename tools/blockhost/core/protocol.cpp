/*
 * Reads a request's op and holds messages to their structs. RefuseUnknownFields walks a message
 * and the struct's own encoding side by side, so a stray key is named by its path, as in request
 * 'run'.variables[2].nmae.
 */
#include "core/protocol.h"

#include <iterator>

namespace vexb::blockhost {

Op RequestOp(const Message& request) {
  const auto op = request.find("op");
  if (op == request.end() || !op->is_string()) throw ProtocolError("a request without its op");
  if (const std::optional<Op> known = ValueOf(kOpNames, op->get<std::string>())) return *known;
  throw ProtocolError("unknown request '" + op->get<std::string>() + "'");
}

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

// Indent -1 keeps the text on a single line, which a protocol of one message a line needs.
std::string OneLine(const Message& value) { return value.dump(-1, ' ', false, Message::error_handler_t::replace); }

}  // namespace vexb::blockhost
