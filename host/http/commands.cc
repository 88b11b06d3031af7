#include "http/commands.h"

#include "http/http.h"

namespace host::http {

void command_get_json(const bridge::Args &args, bridge::Reply reply) {
  auto url = args.text("url");
  if (!url.ok())
    return reply(url.error());
  auto token = args.optional_text("bearerToken");
  if (!token.ok())
    return reply(token.error());
  get_json(std::move(url).value(), std::move(token).value(),
           [reply](Result<json> result) { reply(std::move(result)); });
}

void command_post_json(const bridge::Args &args, bridge::Reply reply) {
  auto url = args.text("url");
  if (!url.ok())
    return reply(url.error());
  auto token = args.optional_text("bearerToken");
  if (!token.ok())
    return reply(token.error());
  auto body = args.value("body");
  if (!body.ok())
    return reply(body.error());
  post_json(std::move(url).value(), std::move(token).value(), std::move(body).value(),
            [reply](Result<json> result) { reply(std::move(result)); });
}

void command_post_form(const bridge::Args &args, bridge::Reply reply) {
  auto url = args.text("url");
  if (!url.ok())
    return reply(url.error());
  auto token = args.optional_text("bearerToken");
  if (!token.ok())
    return reply(token.error());
  auto form = args.string_map("form");
  if (!form.ok())
    return reply(form.error());
  post_form(std::move(url).value(), std::move(token).value(), std::move(form).value(),
            [reply](Result<json> result) { reply(std::move(result)); });
}

} // namespace host::http
