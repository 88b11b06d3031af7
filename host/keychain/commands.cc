/*
 * Connects the page's keychain commands to the Secret Service calls. Each command pairs a reader,
 * which checks the arguments and builds a plain struct, with a runner, which moves that struct
 * into a job for the one shared worker. The job makes the call, which may block, and then sends
 * the reply.
 */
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

// Names one stored secret; the lookup matches the account against the store's `username`
// attribute.
struct Entry {
  std::string service;
  std::string account;
};

struct NewSecret {
  Entry entry;
  std::string secret;
};

// Stops at the first bad argument, so if both are missing only the service is reported.
Result<Entry> read_entry(const bridge::Args &args) {
  auto service = args.text("service");
  if (!service.ok())
    return service.error();
  auto account = args.text("account");
  if (!account.ok())
    return account.error();
  return Entry{std::move(service).value(), std::move(account).value()};
}

Result<NewSecret> read_new_secret(const bridge::Args &args) {
  auto entry = read_entry(args);
  if (!entry.ok())
    return entry.error();
  auto secret = args.text("secret");
  if (!secret.ok())
    return secret.error();
  return NewSecret{std::move(entry).value(), std::move(secret).value()};
}

void run_get(Entry entry, bridge::Reply reply) {
  // The job owns its strings, because it can run after run_get has returned.
  worker().push([entry = std::move(entry), reply] {
    auto secret = get(entry.service, entry.account);
    if (!secret.ok())
      return reply(secret.error());
    // null means that no entry was found. A stored empty secret still answers as "", since the
    // test is on the optional, not on the text.
    reply(secret.value() ? json(*secret.value()) : json(nullptr));
  });
}

void run_set(NewSecret call, bridge::Reply reply) {
  worker().push([call = std::move(call), reply] {
    auto status = set(call.entry.service, call.entry.account, call.secret);
    if (!status.ok())
      return reply(status.error());
    reply(json(nullptr));
  });
}

// Deleting an entry that does not exist also answers null, as remove() counts finding nothing as
// success.
void run_delete(Entry entry, bridge::Reply reply) {
  worker().push([entry = std::move(entry), reply] {
    auto status = remove(entry.service, entry.account);
    if (!status.ok())
      return reply(status.error());
    reply(json(nullptr));
  });
}

} // namespace

std::vector<bridge::Command> commands() {
  using bridge::Answer, bridge::command, bridge::kAnyWindow;
  return {
      command("keychain_get", read_entry, run_get, kAnyWindow, Answer::text_or_null),
      command("keychain_set", read_new_secret, run_set, kAnyWindow, Answer::null),
      command("keychain_delete", read_entry, run_delete, kAnyWindow, Answer::null),
  };
}

} // namespace host::keychain
