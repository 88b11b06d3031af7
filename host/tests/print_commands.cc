// Prints every command the program registers, as JSON: {"name": {"answer": …, "window": …}, …}.
// The command map check compares it with the page's own map of host commands.
#include "app/commands.h"

#include <cstdio>

int main() {
  host::bridge::Router router;
  host::app::register_commands(router);
  host::json table = host::json::object();
  for (const auto &[name, command] : router.commands())
    table[name] = {{"answer", host::bridge::answer_name(command.answer)},
                   {"window", command.window}};
  std::puts(table.dump(2).c_str());
}
