// The keychain commands over the Secret Service. Each call finds the entry afresh; only the bus
// connection and its session are kept between calls (opening them costs an authentication and a
// few round trips, several times what reading one secret does).
#include "keychain/keychain.h"

#include "keychain/secret_service.h"
#include "util/internal_error.h"

#include <mutex>
#include <optional>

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
  // A store that cannot say which collection is the default may hold the entry there: that is
  // a failure, not "no entry" (which would read as signed out, or a delete that did nothing).
  auto collection = store.default_collection();
  if (!collection.ok())
    return collection.error();
  if (!collection.value())
    return std::vector<std::string>{};
  return store.search_collection(*collection.value(), {{"service", service}, {"username", account}});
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

// The kept connection is used again while the session bus is the same and the connection is
// open. A call on it that fails because the session went stale (the provider restarted or left)
// is run once more on a fresh connection: nothing was changed by the failed one. After any other
// failure the connection is dropped as well, so a call never inherits a half-broken session.
class KeptService {
public:
  template <typename F> auto with(F &&fn) -> decltype(fn(std::declval<SecretService &>())) {
    std::lock_guard lock{m_mutex};
    try {
      return with_locked(fn);
    } catch (...) {
      // Whatever the failed call left half done stays with the connection it drops.
      m_service.reset();
      return internal_error("keychain");
    }
  }

private:
  template <typename F> auto with_locked(F &fn) -> decltype(fn(std::declval<SecretService &>())) {
    auto address = SecretService::session_bus_address();
    if (!address.ok()) {
      m_service.reset();
      return address.error();
    }
    if (m_service && (m_address != address.value() || m_service->closed()))
      m_service.reset();
    const bool reused = m_service.has_value();
    if (!reused)
      if (auto opened = open(address.value()); !opened.ok())
        return opened.error();
    m_service->forget_stale();
    fault::point("keychain.call");
    auto result = fn(*m_service);
    if (!result.ok() && reused && m_service->stale()) {
      m_service.reset();
      if (auto opened = open(address.value()); !opened.ok())
        return opened.error();
      result = fn(*m_service);
    }
    if (!result.ok())
      m_service.reset();
    return result;
  }

  Status open(const std::string &address) {
    auto opened = SecretService::open(address);
    if (!opened.ok())
      return opened.error();
    m_service.emplace(std::move(opened).value());
    m_address = address;
    return ok();
  }

  std::mutex m_mutex;
  std::optional<SecretService> m_service;
  std::string m_address;
};

KeptService &kept() {
  static auto *instance = new KeptService; // lives as long as the worker that uses it
  return *instance;
}

Result<std::optional<std::string>> get_with(SecretService &store, const std::string &service,
                                            const std::string &account) {
  auto items = find(store, service, account);
  if (!items.ok())
    return items.error();
  if (items.value().empty())
    return std::optional<std::string>{};
  if (items.value().size() > 1)
    return ambiguous(store, items.value());
  const std::string &item = items.value().front();
  if (auto unlocked = store.ensure_unlocked(item, kItemInterface); !unlocked.ok())
    return unlocked.error();
  auto secret = store.get_secret(item);
  if (!secret.ok())
    return secret.error();
  if (!is_utf8(secret.value()))
    return Error{std::string{kNotUtf8}};
  return std::optional<std::string>{std::move(secret).value()};
}

Status set_with(SecretService &store, const std::string &service, const std::string &account,
                const std::string &secret) {
  auto items = find(store, service, account);
  if (!items.ok())
    return items.error();
  if (items.value().size() > 1)
    return ambiguous(store, items.value());
  if (items.value().size() == 1) {
    const std::string &item = items.value().front();
    if (auto unlocked = store.ensure_unlocked(item, kItemInterface); !unlocked.ok())
      return unlocked;
    return store.set_secret(item, secret);
  }
  auto collection = store.default_collection();
  if (!collection.ok())
    return collection.error();
  if (!collection.value())
    return Error{std::string{kNoAccess} + std::string{kNoResult}};
  if (auto unlocked = store.ensure_unlocked(*collection.value(), kCollectionInterface); !unlocked.ok())
    return unlocked;
  return store.create_item(
      *collection.value(), label_for(service, account),
      {{"service", service}, {"username", account}, {"target", kTarget}, {"application", kApplication}}, secret);
}

Status remove_with(SecretService &store, const std::string &service, const std::string &account) {
  auto items = find(store, service, account);
  if (!items.ok())
    return items.error();
  if (items.value().empty())
    return ok();
  if (items.value().size() > 1)
    return ambiguous(store, items.value());
  const std::string &item = items.value().front();
  if (auto unlocked = store.ensure_unlocked(item, kItemInterface); !unlocked.ok())
    return unlocked;
  return store.delete_item(item);
}

} // namespace

Result<std::optional<std::string>> get(const std::string &service, const std::string &account) {
  return kept().with([&](SecretService &store) { return get_with(store, service, account); });
}

Status set(const std::string &service, const std::string &account, const std::string &secret) {
  return kept().with([&](SecretService &store) { return set_with(store, service, account, secret); });
}

Status remove(const std::string &service, const std::string &account) {
  return kept().with([&](SecretService &store) { return remove_with(store, service, account); });
}

} // namespace host::keychain
