/*
 * Builds the set_tray_attention command: read_attention turns the page's argument into a boolean
 * or an error, and the run step hands the boolean to `show`.
 */
#include "app/attention.h"

namespace host::app {
namespace {

Result<bool> read_attention(const bridge::Args &args) {
  auto value = args.value("attention");
  if (!value.ok())
    return value.error();
  if (!value.value().is_boolean())
    return Error{
        bridge::args_error(args.command(), "attention", invalid_type(value.value(), "a boolean"))};
  return value.value().get<bool>();
}

} // namespace

std::vector<bridge::Command> attention_commands(std::function<void(bool)> show) {
  auto run = [show = std::move(show)](bool attention, bridge::Reply reply) {
    // An empty `show` is skipped, yet the page still gets its null reply.
    if (show)
      show(attention);
    reply(json(nullptr));
  };
  return {bridge::command("set_tray_attention", read_attention, run, "main", bridge::Answer::null)};
}

} // namespace host::app
