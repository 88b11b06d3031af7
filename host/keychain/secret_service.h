// A thin, blocking client of the freedesktop Secret Service API over a private D-Bus connection:
// just the calls the keychain commands need, with prompts run to their outcome. Every failure
// comes back as the page-facing text of the keychain commands.
#pragma once
#include "util/utf8.h"
#include "util/result.h"

#include <gio/gio.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace host::keychain {

// Failure texts the page sees. The secret never appears in any of them.
inline constexpr std::string_view kNoAccess = "Couldn't access platform secure storage: ";
inline constexpr std::string_view kPlatformFailure = "Platform secure storage failure: ";
inline constexpr std::string_view kLocked = "Secret Service: object locked";
inline constexpr std::string_view kDismissed = "Secret Service: unlock prompt was dismissed";
inline constexpr std::string_view kNoResult = "Secret Service: no result found";
inline constexpr std::string_view kNotUtf8 = "Data is not UTF-8 encoded";

using Attributes = std::map<std::string, std::string>;

// One bus connection and one Secret Service session ("plain"), both closed on destruction.
class SecretService {
public:
  // The session bus's address as this process sees it now.
  static Result<std::string> session_bus_address();
  static Result<SecretService> open(const std::string &address);
  SecretService(SecretService &&other) noexcept;
  SecretService &operator=(SecretService &&) = delete;
  ~SecretService();

  // Object paths of the items carrying all `attributes`, in every collection. The store says
  // which of them are unlocked; `ensure_unlocked` trusts that answer until the next search.
  Result<std::vector<std::string>> search(const Attributes &attributes);
  // The collection behind the alias `default`, or none when the alias names no collection.
  Result<std::optional<std::string>> default_collection();
  Result<std::vector<std::string>> search_collection(const std::string &collection, const Attributes &attributes);

  Result<std::string> label(const std::string &item);
  // Unlocks the item or collection when it is locked, running the unlock prompt if one is needed.
  Status ensure_unlocked(const std::string &object, const char *interface);

  Result<std::string> get_secret(const std::string &item); // the raw bytes
  Status set_secret(const std::string &item, const std::string &secret);
  Status create_item(const std::string &collection, const std::string &label,
                     const Attributes &attributes, const std::string &secret);
  Status delete_item(const std::string &item);

  // Whether the bus connection is gone.
  bool closed() const;
  // Whether a call failed because the session or the connection is no longer good (a provider
  // that restarted knows nothing of our session; one that left answers nothing), rather than
  // with an answer about the store. Counts from the last forget_stale().
  bool stale() const { return m_stale; }
  void forget_stale() { m_stale = false; }

private:
  explicit SecretService(GDBusConnection *connection) : m_connection{connection} {}

  // A method call; the reply, or the failure text.
  Result<GVariant *> call(const std::string &path, const char *interface, const char *method,
                          GVariant *parameters, const char *reply_type);
  Result<bool> locked(const std::string &object, const char *interface);
  // Runs the prompt at `prompt` ("/" means none) to its end: dismissed, or the provider gone.
  Status run_prompt(const std::string &prompt);
  GVariant *secret_struct(const std::string &secret) const;

  GDBusConnection *m_connection;
  std::string m_session;
  std::vector<std::string> m_found_unlocked;
  bool m_stale = false;
};

} // namespace host::keychain
