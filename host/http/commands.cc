/*
 * Turns the page's HTTP commands into requests. For each command a reader checks the arguments and
 * builds a typed struct, then a runner moves that struct into the client call along with the
 * reply. A reader returns the first error it meets, so no struct is ever half filled.
 */
#include "http/commands.h"

#include "http/http.h"

namespace host::http {
namespace {

struct Target {
  std::string url;
  // Without a token the request carries no Authorization header.
  std::optional<std::string> bearer_token;
};

struct JsonPost {
  Target target;
  json body;
};

struct FormPost {
  Target target;
  Form form;
};

// Reads the URL as text only; its scheme and host are checked when the request starts, so a bad
// one fails there.
Result<Target> read_target(const bridge::Args &args) {
  auto url = args.text("url");
  if (!url.ok())
    return url.error();
  auto token = args.optional_text("bearerToken");
  if (!token.ok())
    return token.error();
  return Target{std::move(url).value(), std::move(token).value()};
}

Result<JsonPost> read_json_post(const bridge::Args &args) {
  auto target = read_target(args);
  if (!target.ok())
    return target.error();
  // Read as the page wrote it: a body's members reach the wire in the page's order.
  auto body = args.value("body");
  if (!body.ok())
    return body.error();
  return JsonPost{std::move(target).value(), std::move(body).value()};
}

Result<FormPost> read_form_post(const bridge::Args &args) {
  auto target = read_target(args);
  if (!target.ok())
    return target.error();
  auto form = args.string_map("form");
  if (!form.ok())
    return form.error();
  return FormPost{std::move(target).value(), std::move(form).value()};
}

Done answer(bridge::Reply reply) {
  // The closure owns the reply because the runner returns before the request finishes.
  return [reply = std::move(reply)](Result<json> result) { reply(std::move(result)); };
}

void run_get(Target t, bridge::Reply reply) {
  get_json(std::move(t.url), std::move(t.bearer_token), answer(std::move(reply)));
}

void run_post_json(JsonPost p, bridge::Reply reply) {
  post_json(std::move(p.target.url), std::move(p.target.bearer_token), std::move(p.body),
            answer(std::move(reply)));
}

void run_post_form(FormPost p, bridge::Reply reply) {
  post_form(std::move(p.target.url), std::move(p.target.bearer_token), std::move(p.form),
            answer(std::move(reply)));
}

} // namespace

std::vector<bridge::Command> commands() {
  using bridge::Answer, bridge::command, bridge::kAnyWindow;
  // Each reader's result type must match its runner's first parameter.
  return {
      command("http_get_json", read_target, run_get, kAnyWindow, Answer::json),
      command("http_post_json", read_json_post, run_post_json, kAnyWindow, Answer::json),
      command("http_post_form", read_form_post, run_post_form, kAnyWindow, Answer::json),
  };
}

} // namespace host::http
