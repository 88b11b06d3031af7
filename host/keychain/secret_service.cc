/*
 * Talks to the desktop's secret store with synchronous D-Bus calls and turns GLib errors into the
 * two kinds of failure text. `open` connects and negotiates a session, whose path then goes along
 * with secrets in both directions. Method calls on the store go mostly through `call`, which also
 * records whether the session or connection has gone bad. `search` remembers which items were
 * unlocked, and `ensure_unlocked` uses that to skip a round trip. Unlocking, creating and deleting
 * can each hand back a prompt, and `run_prompt` waits for its outcome before the operation reports
 * success.
 */
#include "keychain/secret_service.h"

#include "util/glib_ptr.h"

#include <algorithm>
#include <memory>

namespace host::keychain {
namespace {

constexpr const char *kBusName = "org.freedesktop.secrets";
constexpr const char *kServicePath = "/org/freedesktop/secrets";
constexpr const char *kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char *kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char *kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char *kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char *kSessionInterface = "org.freedesktop.Secret.Session";
// The one remote error name that `from_gerror` reports as missing access instead of as a platform
// failure.
constexpr const char *kIsLocked = "org.freedesktop.Secret.Error.IsLocked";

using VariantPtr = std::unique_ptr<GVariant, glib::Deleter<GVariant, g_variant_unref>>;

Error no_access(std::string_view what) { return Error{std::string{kNoAccess} + std::string{what}}; }
Error platform_failure(std::string_view what) { return Error{std::string{kPlatformFailure} + std::string{what}}; }

// The failure's own description, without GDBus's "GDBus.Error:name: " prefix.
Error from_gerror(const GError *error) {
  if (!error)
    return platform_failure("unknown failure");
  if (g_dbus_error_is_remote_error(error)) {
    auto name = glib::take_string(g_dbus_error_get_remote_error(error));
    if (name && std::string_view{name.get()} == kIsLocked)
      return no_access(kLocked);
  }
  // Stripping edits the message in place and `error` is const, so it works on a copy.
  // "GDBus.Error:org.example.Name: no such item" becomes "no such item". The text must be taken
  // before the copy is freed.
  GError *copy = g_error_copy(error);
  g_dbus_error_strip_remote_error(copy);
  Error out = platform_failure(copy->message);
  g_error_free(copy);
  return out;
}

// Separates failures of the session or connection from answers about the store, such as a locked
// item. A null error counts as not stale.
bool is_stale(const GError *error) {
  if (!error)
    return false;
  // A closed connection is a local GIO error with no remote name, so it has to be tested before
  // the remote check below returns false.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED))
    return true;
  if (!g_dbus_error_is_remote_error(error))
    return false;
  auto name = glib::take_string(g_dbus_error_get_remote_error(error));
  std::string_view n{name ? name.get() : ""};
  return n == "org.freedesktop.Secret.Error.NoSession" || n == "org.freedesktop.DBus.Error.UnknownObject" ||
         n == "org.freedesktop.DBus.Error.ServiceUnknown" || n == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
         n == "org.freedesktop.DBus.Error.NoReply" || n == "org.freedesktop.DBus.Error.Disconnected";
}

// Returns a floating reference, which the `g_variant_new` or builder call it is passed to takes
// over, so callers must not unref it. An empty map still yields a well-typed empty `a{ss}`.
GVariant *attributes_variant(const Attributes &attributes) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  for (const auto &[name, value] : attributes)
    g_variant_builder_add(&builder, "{ss}", name.c_str(), value.c_str());
  return g_variant_builder_end(&builder);
}

std::vector<std::string> paths_of(GVariant *array) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const char *path;
  // `&o` lends a pointer into `array` without copying. The vector makes its own strings, so the
  // result may outlive the variant.
  while (g_variant_iter_next(&iter, "&o", &path))
    out.emplace_back(path);
  return out;
}

} // namespace

Result<std::string> SecretService::session_bus_address() {
  glib::ErrorOut error;
  auto address = glib::take_string(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error));
  if (!address)
    return from_gerror(error.get());
  return std::string{address.get()};
}

Result<SecretService> SecretService::open(const std::string &address) {
  glib::ErrorOut error;
  // A connection of our own: nothing is shared with other code, and a bus that goes away
  // fails this call instead of ending the process (the shared connection exits on close).
  GDBusConnection *connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error);
  if (!connection)
    return from_gerror(error.get());
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  // From here `service` owns the connection, so a failed OpenSession closes it through the
  // destructor. `m_session` is still empty then, and no session Close is sent.
  SecretService service{connection};
  auto reply = service.call(kServicePath, kServiceInterface, "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
  if (!reply.ok())
    return reply.error();
  VariantPtr owned{reply.value()};
  const char *session = nullptr;
  // The reply is (output, session path), so child 1 is the path. It is borrowed from `owned` and
  // has to be copied into `m_session` before `owned` goes out of scope.
  g_variant_get_child(owned.get(), 1, "&o", &session);
  service.m_session = session;
  return service;
}

// Leaves the source with a null connection, which makes its destructor return early. Without that,
// moving the service out of `open` would close the session and connection that the new object
// uses.
SecretService::SecretService(SecretService &&other) noexcept
    : m_connection{std::exchange(other.m_connection, nullptr)}, m_session{std::move(other.m_session)},
      m_found_unlocked{std::move(other.m_found_unlocked)}, m_stale{other.m_stale} {}

SecretService::~SecretService() {
  if (!m_connection)
    return;
  // The session is closed first because that call needs the open connection. NO_AUTO_START keeps
  // teardown from launching a provider that isn't running, and a failure is ignored since nothing
  // is left to do about it.
  if (!m_session.empty())
    if (GVariant *r = g_dbus_connection_call_sync(m_connection, kBusName, m_session.c_str(), kSessionInterface,
                                                  "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  -1, nullptr, nullptr))
      g_variant_unref(r);
  g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
  g_object_unref(m_connection);
}

bool SecretService::closed() const { return !m_connection || g_dbus_connection_is_closed(m_connection); }

// Consumes `parameters` when it is floating, and on success gives the caller a reference to
// release. A non-null `reply_type` makes GDBus fail the call when the reply has another signature,
// so callers can unpack children without checking types. The timeout of -1 is GDBus's default.
Result<GVariant *> SecretService::call(const std::string &path, const char *interface, const char *method,
                                       GVariant *parameters, const char *reply_type) {
  glib::ErrorOut error;
  GVariant *reply = g_dbus_connection_call_sync(m_connection, kBusName, path.c_str(), interface, method,
                                                parameters, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
  if (!reply) {
    // Sticky: a later success or an ordinary failure doesn't clear the flag, only `forget_stale`
    // does.
    m_stale = m_stale || is_stale(error.get());
    return from_gerror(error.get());
  }
  return reply;
}

Result<std::vector<std::string>> SecretService::search(const Attributes &attributes) {
  auto reply = call(kServicePath, kServiceInterface, "SearchItems", g_variant_new("(@a{ss})", attributes_variant(attributes)),
                    "(aoao)");
  if (!reply.ok())
    return reply.error();
  VariantPtr owned{reply.value()};
  VariantPtr unlocked{g_variant_get_child_value(owned.get(), 0)};
  VariantPtr locked{g_variant_get_child_value(owned.get(), 1)};
  auto paths = paths_of(unlocked.get());
  // Copied before the locked paths are appended. With unlocked [a] and locked [b], the caller gets
  // [a, b] while `m_found_unlocked` holds just [a].
  m_found_unlocked = paths;
  for (auto &path : paths_of(locked.get()))
    paths.push_back(std::move(path));
  return paths;
}

Result<std::optional<std::string>> SecretService::default_collection() {
  auto reply = call(kServicePath, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
  if (!reply.ok())
    return reply.error();
  VariantPtr owned{reply.value()};
  const char *path = nullptr;
  g_variant_get(owned.get(), "(&o)", &path);
  // D-Bus object paths can't be null or empty, so the service answers "/" when the alias is
  // unassigned. That is a successful empty result, not an error.
  if (std::string_view{path} == "/")
    return std::optional<std::string>{};
  return std::optional<std::string>{path};
}

Result<std::vector<std::string>> SecretService::search_collection(const std::string &collection,
                                                                  const Attributes &attributes) {
  m_found_unlocked.clear(); // this answer does not say which items are locked
  auto reply = call(collection, kCollectionInterface, "SearchItems",
                    g_variant_new("(@a{ss})", attributes_variant(attributes)), "(ao)");
  if (!reply.ok())
    return reply.error();
  VariantPtr owned{reply.value()};
  VariantPtr items{g_variant_get_child_value(owned.get(), 0)};
  return paths_of(items.get());
}

Result<std::string> SecretService::label(const std::string &item) {
  auto reply = call(item, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kItemInterface, "Label"),
                    "(v)");
  if (!reply.ok())
    return reply.error();
  VariantPtr owned{reply.value()};
  VariantPtr value;
  {
    GVariant *inner = nullptr;
    // Unlike the `&o` reads, `v` returns a new reference to the boxed value, so `value` takes
    // ownership of it.
    g_variant_get(owned.get(), "(v)", &inner);
    value.reset(inner);
  }
  // A label that isn't a string reads as empty instead of failing the call.
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING))
    return std::string{};
  return std::string{g_variant_get_string(value.get(), nullptr)};
}

// `interface` selects whose Locked property is read, since items and collections both have one. A
// value that isn't a boolean counts as unlocked.
Result<bool> SecretService::locked(const std::string &object, const char *interface) {
  auto reply = call(object, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, "Locked"), "(v)");
  if (!reply.ok())
    return reply.error();
  VariantPtr owned{reply.value()};
  GVariant *inner = nullptr;
  g_variant_get(owned.get(), "(v)", &inner);
  VariantPtr value{inner};
  return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
}

Status SecretService::ensure_unlocked(const std::string &object, const char *interface) {
  // Items the last `search` listed as unlocked need no further D-Bus call. After
  // `search_collection` the list is empty, so each object is asked for its state.
  if (std::find(m_found_unlocked.begin(), m_found_unlocked.end(), object) != m_found_unlocked.end())
    return ok();
  auto is_locked = locked(object, interface);
  if (!is_locked.ok())
    return is_locked.error();
  if (!is_locked.value())
    return ok();
  // The `^ao` format reads a null-terminated array of C strings, so the trailing nullptr is
  // required.
  const char *paths[] = {object.c_str(), nullptr};
  auto reply = call(kServicePath, kServiceInterface, "Unlock", g_variant_new("(^ao)", paths), "(aoo)");
  if (!reply.ok())
    return reply.error();
  VariantPtr owned{reply.value()};
  const char *prompt = nullptr;
  // Child 1 is the prompt path. Child 0, the objects unlocked without a prompt, is not used
  // because the state is read again below.
  g_variant_get_child(owned.get(), 1, "&o", &prompt);
  if (auto prompted = run_prompt(prompt); !prompted.ok())
    return prompted;
  // Whatever the store said, the object itself tells whether it is open now.
  is_locked = locked(object, interface);
  if (!is_locked.ok())
    return is_locked.error();
  if (is_locked.value())
    return no_access(kLocked);
  return ok();
}

Status SecretService::run_prompt(const std::string &prompt) {
  if (prompt.empty() || prompt == "/")
    return ok();

  // Lives on this stack frame and is written by both callbacks through a raw pointer, so neither
  // may run after this method returns.
  struct Outcome {
    bool done = false;
    bool dismissed = false;
    bool vanished = false;
  } outcome;

  // The prompt's signals are dispatched on a context of our own while we wait for them.
  GMainContext *context = g_main_context_new();
  // GDBus delivers signals to the context that is the thread's default at the time of subscribing,
  // so this push must come before the subscription and the name watch.
  g_main_context_push_thread_default(context);
  // Subscribed before Prompt is called, so a prompt that completes at once can't finish unnoticed.
  guint subscription = g_dbus_connection_signal_subscribe(
      m_connection, nullptr, kPromptInterface, "Completed", prompt.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection *, const char *, const char *, const char *, const char *, GVariant *parameters,
          gpointer data) noexcept {
        auto *o = static_cast<Outcome *>(data);
        // Starts as dismissed, so a Completed signal with an unexpected signature is not taken for
        // consent.
        gboolean dismissed = TRUE;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)")))
          g_variant_get_child(parameters, 0, "b", &dismissed);
        o->dismissed = dismissed;
        o->done = true;
      },
      &outcome, nullptr);
  // A provider that leaves the bus (or a bus that goes away) ends the wait as well.
  guint watch = g_bus_watch_name_on_connection_with_closures(
      m_connection, kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      g_cclosure_new(G_CALLBACK(+[](GDBusConnection *, const char *, gpointer data) noexcept {
                       auto *o = static_cast<Outcome *>(data);
                       o->vanished = true;
                       o->done = true;
                     }),
                     &outcome, nullptr));

  Status status = ok();
  glib::ErrorOut error;
  // An empty window id: the host has no X11 window id to offer under every display server.
  GVariant *reply = g_dbus_connection_call_sync(m_connection, kBusName, prompt.c_str(), kPromptInterface, "Prompt",
                                                g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                                nullptr, error);
  if (reply) {
    g_variant_unref(reply);
    // Each pass blocks until something is dispatched, which need not be the outcome, so the flag
    // is tested again. There is no time limit: the user may take as long as they like to answer.
    while (!outcome.done)
      g_main_context_iteration(context, TRUE);
    if (outcome.vanished)
      status = no_access(kNoResult); // the provider left without an answer
    else if (outcome.dismissed)
      status = no_access(kDismissed);
  } else if (outcome.vanished) {
    status = no_access(kNoResult);
  } else {
    status = from_gerror(error.get());
  }

  // Teardown order matters. Both sources of callbacks are removed first, then work already queued
  // on the context is run while `outcome` still exists, and only then is the context popped and
  // released.
  g_bus_unwatch_name(watch);
  g_dbus_connection_signal_unsubscribe(m_connection, subscription);
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return status;
}

// Builds the (session, parameters, value, content type) struct. The parameters stay empty because
// a "plain" session has no cipher settings. The value is sent as a byte array with its length, so
// NUL bytes and non-UTF-8 data survive. The result is floating, for the enclosing `g_variant_new`
// to take over.
GVariant *SecretService::secret_struct(const std::string &secret) const {
  GVariant *value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret.data(), secret.size(), 1);
  GVariant *parameters = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
  return g_variant_new("(o@ay@ays)", m_session.c_str(), parameters, value, "text/plain");
}

Result<std::string> SecretService::get_secret(const std::string &item) {
  auto reply = call(item, kItemInterface, "GetSecret", g_variant_new("(o)", m_session.c_str()), "((oayays))");
  if (!reply.ok())
    return reply.error();
  VariantPtr owned{reply.value()};
  VariantPtr secret{g_variant_get_child_value(owned.get(), 0)};
  // The reply wraps the struct in a tuple: child 0 is the struct, and its child 2 is the value
  // after session and parameters. The explicit length below keeps embedded NUL bytes.
  VariantPtr value{g_variant_get_child_value(secret.get(), 2)};
  gsize length = 0;
  const void *data = g_variant_get_fixed_array(value.get(), &length, 1);
  return std::string{static_cast<const char *>(data), length};
}

// Doesn't unlock by itself. A provider that refuses with IsLocked surfaces as the `kLocked` text,
// so callers run `ensure_unlocked` on the item first.
Status SecretService::set_secret(const std::string &item, const std::string &secret) {
  auto reply = call(item, kItemInterface, "SetSecret", g_variant_new("(@(oayays))", secret_struct(secret)), nullptr);
  if (!reply.ok())
    return reply.error();
  g_variant_unref(reply.value());
  return ok();
}

Status SecretService::create_item(const std::string &collection, const std::string &label,
                                  const Attributes &attributes, const std::string &secret) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label", g_variant_new_string(label.c_str()));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes", attributes_variant(attributes));
  // The final TRUE asks the store to replace an item with the same attributes instead of adding a
  // second one.
  auto reply = call(collection, kCollectionInterface, "CreateItem",
                    g_variant_new("(@a{sv}@(oayays)b)", g_variant_builder_end(&properties), secret_struct(secret), TRUE),
                    "(oo)");
  if (!reply.ok())
    return reply.error();
  VariantPtr owned{reply.value()};
  const char *prompt = nullptr;
  // Child 0 is the new item's path, which isn't needed. Child 1 is the prompt, and the creation
  // counts as done only once `run_prompt` succeeds.
  g_variant_get_child(owned.get(), 1, "&o", &prompt);
  return run_prompt(prompt);
}

// Delete takes no arguments and answers with just a prompt path. For "/" `run_prompt` returns
// success at once, otherwise a dismissed prompt becomes this method's failure.
Status SecretService::delete_item(const std::string &item) {
  auto reply = call(item, kItemInterface, "Delete", nullptr, "(o)");
  if (!reply.ok())
    return reply.error();
  VariantPtr owned{reply.value()};
  const char *prompt = nullptr;
  g_variant_get(owned.get(), "(&o)", &prompt);
  return run_prompt(prompt);
}

} // namespace host::keychain
