/*
 * Finds a command by name in a fixed table and runs it on the calling thread, passing it the
 * arguments and the reply channel.
 */
#include "bridge/dispatcher.h"

#include "bridge/args.h"
#include "http/commands.h"
#include "keychain/commands.h"
#include "oauth_callback/commands.h"

#include <algorithm>
#include <array>

namespace host::bridge {
namespace {

using Run = void (*)(const Args &, Reply);

struct Command {
  std::string_view name;
  Run run;
};

constexpr std::array kCommands{
    Command{"keychain_get", &keychain::command_get},
    Command{"keychain_set", &keychain::command_set},
    Command{"keychain_delete", &keychain::command_delete},
    Command{"http_get_json", &http::command_get_json},
    Command{"http_post_json", &http::command_post_json},
    Command{"http_post_form", &http::command_post_form},
    Command{"await_oauth_callback", &oauth_callback::command_await},
};

} // namespace

bool dispatch(std::string_view name, const json &args, Reply reply) {
  auto it = std::ranges::find(kCommands, name, &Command::name);
  if (it == kCommands.end())
    return false;
  // Args is a temporary that refers to the caller's name and JSON, so a command that answers after
  // returning must copy what it needs first.
  it->run(Args{name, args}, std::move(reply));
  return true;
}

} // namespace host::bridge
