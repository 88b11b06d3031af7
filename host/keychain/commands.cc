#include "keychain/commands.h"

#include "keychain/keychain.h"
#include "util/serial_worker.h"

namespace host::keychain {
namespace {

// One worker for the whole process: the Secret Service sees our calls one at a time, in order.
// It is never torn down, so quitting while an unlock prompt is open does not wait for the prompt.
SerialWorker &worker() {
  static auto *instance = new SerialWorker;
  return *instance;
}


} // namespace

void command_get(const bridge::Args &args, bridge::Reply reply) {
  auto service = args.text("service");
  if (!service.ok())
    return reply(service.error());
  auto account = args.text("account");
  if (!account.ok())
    return reply(account.error());
  worker().push([service = std::move(service).value(), account = std::move(account).value(),
                 reply]() {
    auto secret = get(service, account);
    if (!secret.ok())
      return reply(secret.error());
    reply(secret.value() ? json(*secret.value()) : json(nullptr));
  });
}

void command_set(const bridge::Args &args, bridge::Reply reply) {
  auto service = args.text("service");
  if (!service.ok())
    return reply(service.error());
  auto account = args.text("account");
  if (!account.ok())
    return reply(account.error());
  auto secret = args.text("secret");
  if (!secret.ok())
    return reply(secret.error());
  worker().push([service = std::move(service).value(), account = std::move(account).value(),
                 secret = std::move(secret).value(), reply]() {
    auto status = set(service, account, secret);
    if (!status.ok())
      return reply(status.error());
    reply(json(nullptr));
  });
}

void command_delete(const bridge::Args &args, bridge::Reply reply) {
  auto service = args.text("service");
  if (!service.ok())
    return reply(service.error());
  auto account = args.text("account");
  if (!account.ok())
    return reply(account.error());
  worker().push([service = std::move(service).value(), account = std::move(account).value(),
                 reply]() {
    auto status = remove(service, account);
    if (!status.ok())
      return reply(status.error());
    reply(json(nullptr));
  });
}

} // namespace host::keychain
