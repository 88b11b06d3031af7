// The keychain commands over the Secret Service. Every call opens its own bus
// connection and session, finds the entry, and closes both; nothing is cached.
#include "keychain/keychain.h"

#include "keychain/secret_service.h"

namespace host::keychain {
namespace {

constexpr const char *kTarget = "default";
constexpr const char *kApplication = "stillvane";
constexpr const char *kLabelNote = " (stillvane keychain)";
constexpr const char *kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char *kItemInterface = "org.freedesktop.Secret.Item";

std::string label_for(const std::string &service, const std::string &account) {
  return account + "@" + service + ":" + kTarget + kLabelNote;
}

// The items that are the entry: the three attributes in every collection, else the default
// collection's items with the same service and username, whatever their target.
Result<std::vector<std::string>> find(SecretService &store, const std::string &service, const std::string &account) {
  auto exact = store.search({{"service", service}, {"username", account}, {"target", kTarget}});
  if (!exact.ok() || !exact.value().empty())
    return exact;
  auto collection = store.default_collection();
  if (!collection.ok())
    return std::vector<std::string>{}; // no default collection: nothing to find there
  return store.search_collection(collection.value(), {{"service", service}, {"username", account}});
}

// "Entry is matched by 2 credentials: [\"label\" at /path, ...]"
Error ambiguous(SecretService &store, const std::vector<std::string> &items) {
  std::string text = "Entry is matched by " + std::to_string(items.size()) + " credentials: [";
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto label = store.label(items[i]);
    if (i > 0)
      text += ", ";
    text += "\"" + (label.ok() ? label.value() : std::string{}) + "\" at " + items[i];
  }
  return Error{text + "]"};
}

} // namespace

Result<std::optional<std::string>> get(const std::string &service, const std::string &account) {
  auto store = SecretService::open();
  if (!store.ok())
    return store.error();
  auto items = find(store.value(), service, account);
  if (!items.ok())
    return items.error();
  if (items.value().empty())
    return std::optional<std::string>{};
  if (items.value().size() > 1)
    return ambiguous(store.value(), items.value());
  const std::string &item = items.value().front();
  if (auto unlocked = store.value().ensure_unlocked(item, kItemInterface); !unlocked.ok())
    return unlocked.error();
  auto secret = store.value().get_secret(item);
  if (!secret.ok())
    return secret.error();
  if (!is_utf8(secret.value()))
    return Error{std::string{kNotUtf8}};
  return std::optional<std::string>{std::move(secret).value()};
}

Status set(const std::string &service, const std::string &account, const std::string &secret) {
  auto store = SecretService::open();
  if (!store.ok())
    return store.error();
  auto items = find(store.value(), service, account);
  if (!items.ok())
    return items.error();
  if (items.value().size() > 1)
    return ambiguous(store.value(), items.value());
  if (items.value().size() == 1) {
    const std::string &item = items.value().front();
    if (auto unlocked = store.value().ensure_unlocked(item, kItemInterface); !unlocked.ok())
      return unlocked;
    return store.value().set_secret(item, secret);
  }
  auto collection = store.value().default_collection();
  if (!collection.ok())
    return collection.error();
  if (auto unlocked = store.value().ensure_unlocked(collection.value(), kCollectionInterface); !unlocked.ok())
    return unlocked;
  return store.value().create_item(
      collection.value(), label_for(service, account),
      {{"service", service}, {"username", account}, {"target", kTarget}, {"application", kApplication}}, secret);
}

Status remove(const std::string &service, const std::string &account) {
  auto store = SecretService::open();
  if (!store.ok())
    return store.error();
  auto items = find(store.value(), service, account);
  if (!items.ok())
    return items.error();
  if (items.value().empty())
    return ok();
  if (items.value().size() > 1)
    return ambiguous(store.value(), items.value());
  const std::string &item = items.value().front();
  if (auto unlocked = store.value().ensure_unlocked(item, kItemInterface); !unlocked.ok())
    return unlocked;
  return store.value().delete_item(item);
}

} // namespace host::keychain
