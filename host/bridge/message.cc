#include "bridge/message.h"

namespace host::bridge {

Result<Message> read_message(std::string_view text) {
  json call = json::parse(text, nullptr, false);
  if (!call.is_object())
    return Error{"invalid call"};
  auto cmd = call.find("cmd");
  if (cmd == call.end() || !cmd->is_string())
    return Error{"invalid call"};
  auto found = call.find("args");
  // Moved, not copied: arguments can be large (rows to insert, message bodies).
  return Message{cmd->get<std::string>(),
                 found != call.end() ? std::move(*found) : json::object()};
}

} // namespace host::bridge
