// One page call as the invoke entry point posts it: {"cmd": name, "args": {…}, "options": …}.
#pragma once
#include "util/json.h"
#include "util/result.h"

#include <string>
#include <string_view>

namespace host::bridge {

struct Message {
  std::string name;
  json args; // an object with no members when the page sent none
};

// Reads the message's JSON text. The arguments keep the page's member order all the way to the
// command (a request body is sent in the order the page wrote it). Fails with "invalid call"
// when the text is no object with a string `cmd`.
Result<Message> read_message(std::string_view text);

} // namespace host::bridge
