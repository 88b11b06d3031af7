// The keychain commands against real peers: gnome-keyring-daemon on a private bus
// (the KeychainReal suite, run by host/tests/with_keyring.sh), a bus without any Secret Service,
// and a small fake Secret Service for the unlock-prompt cases.
#include "bridge/args.h"
#include "bridge/reply.h"
#include "keychain/commands.h"
#include "keychain/keychain.h"
#include "fault_injection.h"

#include <gio/gio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

using host::keychain::get;
using host::keychain::remove;
using host::keychain::set;
using namespace std::chrono_literals;

// Returns what the command writes to stdout. The exit status is not looked at and a failed popen
// gives an empty string, so callers judge by the text alone; stderr is part of it only where the
// command itself says 2>&1.
std::string shell(const std::string &command) {
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buf[4096];
    // Appending by length keeps NUL bytes in the output; the loop ends at the first read that
    // returns nothing.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
      out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Counts the items in secret-tool's listing, where each one opens with its object path in brackets
// at the start of a line. The first has no newline before it and is added separately: "[/a]\nlabel
// = x\n[/b]\n" gives 1 from the loop plus 1 for the start, so 2.
int count_items(const std::string &search_output) {
  int n = 0;
  // Stepping one past each match keeps find from returning the same one again.
  for (std::size_t at = 0; (at = search_output.find("\n[/", at)) != std::string::npos; ++at)
    ++n;
  return n + (search_output.starts_with("[/") ? 1 : 0);
}

// What secret-tool, another client of the same store, sees for service and username.
std::string search(const std::string &service, const std::string &account) {
  return shell("secret-tool search --all service '" + service + "' username '" + account + "' 2>&1");
}

// Stores an item as another client would. The secret is printf's format string, so an escape such
// as \377 becomes one raw byte, and it must hold no single quote or percent sign. printf adds no
// newline to the secret. An empty result means that secret-tool had nothing to complain about.
std::string secret_tool_store(const std::string &label, const std::string &secret, const std::string &attributes) {
  return shell("printf '" + secret + "' | secret-tool store --label='" + label + "' " + attributes + " 2>&1");
}

// Turns a result into one comparable string. A found secret is put in quotes, so an empty secret
// reads "" and a secret spelled null stays distinct from a missing entry, which is null without
// quotes.
std::string text_of(const host::Result<std::optional<std::string>> &r) {
  if (!r.ok())
    return "failure: " + r.error().text;
  return r.value() ? "\"" + *r.value() + "\"" : "null";
}
std::string text_of(const host::Status &s) { return s.ok() ? "ok" : "failure: " + s.error().text; }

// ---------------------------------------------------------------------------------------------
// Against gnome-keyring-daemon.

class KeychainReal : public ::testing::Test {
protected:
  // A skip in SetUp keeps the test body from running, so without the variable no test of this
  // suite touches whatever keyring the session has.
  void SetUp() override {
    if (!std::getenv("STILLVANE_TEST_KEYRING"))
      GTEST_SKIP() << "needs the private, unlocked keyring of host/tests/with_keyring.sh "
                      "(CTest runs this suite as KeychainRealKeyring)";
    // All tests of the suite share one keyring. Taking the service name from the test's own name
    // keeps their items apart, for example stillvane-test-DeleteOfMissingEntrySucceeds, so the
    // tests may assume that their entry does not exist at the start.
    m_service = std::string{"stillvane-test-"} + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  std::string m_service;
  const std::string m_account = "oauth-token";
};

// The last search asks secret-tool as well, so the item must be gone from the store itself and not
// just from what get reports.
TEST_F(KeychainReal, MissingEntryIsNullAndSetGetDeleteRoundTrips) {
  EXPECT_EQ(text_of(get(m_service, m_account)), "null");
  EXPECT_EQ(text_of(set(m_service, m_account, "x")), "ok");
  EXPECT_EQ(text_of(get(m_service, m_account)), "\"x\"");
  EXPECT_EQ(text_of(remove(m_service, m_account)), "ok");
  EXPECT_EQ(text_of(get(m_service, m_account)), "null");
  EXPECT_EQ(count_items(search(m_service, m_account)), 0);
}

// Nothing is stored first: remove answers ok when there is no match, so callers need not check for
// the entry beforehand.
TEST_F(KeychainReal, DeleteOfMissingEntrySucceeds) {
  EXPECT_EQ(text_of(remove(m_service, m_account)), "ok");
}

// The second set has to replace the secret of the existing item. Were it to add another item, the
// entry would have two matches and the final get would fail.
TEST_F(KeychainReal, SetTwiceLeavesOneItemWithTheSecondSecret) {
  ASSERT_EQ(text_of(set(m_service, m_account, "first")), "ok");
  ASSERT_EQ(text_of(set(m_service, m_account, "second")), "ok");
  std::string seen = search(m_service, m_account);
  EXPECT_EQ(count_items(seen), 1) << seen;
  // The newline in the expected text makes this match the whole value and not just the beginning
  // of a longer one.
  EXPECT_NE(seen.find("secret = second\n"), std::string::npos) << seen;
  EXPECT_EQ(text_of(get(m_service, m_account)), "\"second\"");
}

TEST_F(KeychainReal, ItemHasTheLabelAndTheFourAttributes) {
  ASSERT_EQ(text_of(set(m_service, m_account, "{\"accessToken\":\"t\"}")), "ok");
  std::string seen = search(m_service, m_account);
  EXPECT_NE(seen.find("label = oauth-token@" + m_service + ":default (stillvane keychain)\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("attribute.service = " + m_service + "\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("attribute.username = oauth-token\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("attribute.target = default\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("attribute.application = stillvane\n"), std::string::npos) << seen;
  // libsecret can record a schema name under this attribute; items written by set must carry none.
  EXPECT_EQ(seen.find("xdg:schema"), std::string::npos) << seen;
  EXPECT_NE(seen.find("secret = {\"accessToken\":\"t\"}\n"), std::string::npos) << seen;
}

TEST_F(KeychainReal, EmptyAndUnusualSecretsAreKeptExactly) {
  ASSERT_EQ(text_of(set(m_service, m_account, "")), "ok");
  auto empty = get(m_service, m_account);
  ASSERT_TRUE(empty.ok()) << empty.error().text;
  // An empty secret is a value of its own: comparing with a filled optional fails if get answers
  // nullopt, which stands for a missing entry.
  EXPECT_EQ(empty.value(), std::optional<std::string>{""});
  // The explicit length carries the string past its embedded NUL, where construction from the
  // pointer alone would stop after "a". The literal has 16 bytes before its terminator, so 17
  // takes in the terminator too and the secret also ends in a zero byte.
  std::string unusual = std::string("a\0b \xC3\xA9 \xF0\x9F\x98\x80 \"'\\\n", 17);
  ASSERT_EQ(text_of(set(m_service, m_account, unusual)), "ok");
  auto back = get(m_service, m_account);
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(back.value(), std::optional<std::string>{unusual});
}

// When an entry is ambiguous, the commands must refuse and name the candidates instead of picking
// one of them.
TEST_F(KeychainReal, TwoMatchingItemsMakeAllThreeCommandsFailAndChangeNothing) {
  std::string attrs = "service " + m_service + " username " + m_account + " target default";
  ASSERT_EQ(secret_tool_store("one", "secret-1", attrs), "");
  // The extra attribute makes this a second item; with the same attributes as the first, the store
  // would replace that one.
  ASSERT_EQ(secret_tool_store("two", "secret-2", attrs + " origin other-client"), "");
  ASSERT_EQ(count_items(search(m_service, m_account)), 2);

  // The braced list runs get, set and remove in this order before the first check, so each command
  // meets the store as the one before left it. All three must still count 2 matches.
  for (const std::string &failure :
       {text_of(get(m_service, m_account)), text_of(set(m_service, m_account, "new")),
        text_of(remove(m_service, m_account))}) {
    EXPECT_TRUE(failure.starts_with("failure: Entry is matched by 2 credentials: [")) << failure;
    EXPECT_NE(failure.find("\"one\" at /org/freedesktop/secrets/collection/"), std::string::npos) << failure;
    EXPECT_NE(failure.find("\"two\" at /org/freedesktop/secrets/collection/"), std::string::npos) << failure;
  }
  // Both original secrets are still there, so neither the refused set nor the refused remove
  // changed an item.
  std::string seen = search(m_service, m_account);
  EXPECT_EQ(count_items(seen), 2) << seen;
  EXPECT_NE(seen.find("secret = secret-1\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("secret = secret-2\n"), std::string::npos) << seen;
  // Cleanup goes through secret-tool because remove refuses an entry with two matches.
  shell("secret-tool clear service " + m_service);
}

// The item carries the target legacy where set would write default, and the commands must still
// find it by service and username. set then updates that item in place: one item remains, with its
// old label and target and the new secret.
TEST_F(KeychainReal, ItemWithAnotherTargetIsFoundInTheDefaultCollection) {
  ASSERT_EQ(secret_tool_store("older", "from-before", "service " + m_service + " username " + m_account + " target legacy"), "");
  EXPECT_EQ(text_of(get(m_service, m_account)), "\"from-before\"");
  ASSERT_EQ(text_of(set(m_service, m_account, "updated")), "ok");
  std::string seen = search(m_service, m_account);
  EXPECT_EQ(count_items(seen), 1) << seen;
  EXPECT_NE(seen.find("label = older\n"), std::string::npos) << "label and attributes stay: " << seen;
  EXPECT_NE(seen.find("attribute.target = legacy\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("secret = updated\n"), std::string::npos) << seen;
  EXPECT_EQ(text_of(remove(m_service, m_account)), "ok");
  EXPECT_EQ(count_items(search(m_service, m_account)), 0);
}

TEST_F(KeychainReal, SecretThatIsNotUtf8FailsToRead) {
  // The shell receives \377\376, which printf turns into the bytes 0xFF 0xFE; neither can occur in
  // UTF-8.
  ASSERT_EQ(secret_tool_store("raw", "\\377\\376", "service " + m_service + " username " + m_account + " target default"), "");
  EXPECT_EQ(text_of(get(m_service, m_account)), "failure: Data is not UTF-8 encoded");
  // An entry whose secret cannot be read can still be deleted.
  EXPECT_EQ(text_of(remove(m_service, m_account)), "ok");
}

// All four calls are issued before any answer is awaited, so the answers show the order of
// execution: b finds the secret only if a ran before it, and d finds nothing only if c did.
TEST_F(KeychainReal, CommandsAnswerThroughTheBridgeInCallOrder) {
  host::bridge::Router router;
  router.add(host::keychain::commands());
  auto call = [&](const char *command, const host::json &args) {
    // Shared ownership lets the reply callback fulfil the promise after this lambda has returned;
    // a local promise would be gone by then.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    router.call("main", command, args, host::bridge::Reply{[promise](host::Result<host::json> r) {
      promise->set_value(r.ok() ? r.value().dump() : "failure: " + r.error().text);
    }});
    return future;
  };
  host::json entry = {{"service", m_service}, {"account", m_account}};
  host::json with_secret = entry;
  with_secret["secret"] = "via-bridge";
  auto a = call("keychain_set", with_secret);
  auto b = call("keychain_get", entry);
  auto c = call("keychain_delete", entry);
  auto d = call("keychain_get", entry);
  // For set and delete null means success without a value, whereas for the last get it means that
  // there is no entry.
  EXPECT_EQ(a.get(), "null");
  EXPECT_EQ(b.get(), "\"via-bridge\"");
  EXPECT_EQ(c.get(), "null");
  EXPECT_EQ(d.get(), "null");
}

// ---------------------------------------------------------------------------------------------
// A private bus of the test's own (GTestDBus), with the environment put back afterwards.

class PrivateBus {
public:
  // Reads the old address first, because g_test_dbus_up overwrites the variable with the address
  // of the new bus. Code that looks up the session bus from then on finds this one. Instances may
  // nest: an inner one saves the outer one's address and puts it back when it goes first.
  PrivateBus() {
    if (const char *old = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      m_saved = old;
    m_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(m_bus);
  }
  // The variable is restored after g_test_dbus_down, which clears it; the other way round the
  // restored value would be lost.
  ~PrivateBus() {
    g_test_dbus_down(m_bus);
    g_object_unref(m_bus);
    if (m_saved)
      g_setenv("DBUS_SESSION_BUS_ADDRESS", m_saved->c_str(), TRUE);
    else
      g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  std::string address() const { return g_test_dbus_get_bus_address(m_bus); }

private:
  GTestDBus *m_bus;
  // Empty when the variable was not set at all, in which case the destructor removes it again
  // instead of leaving an empty value.
  std::optional<std::string> m_saved;
};

// Nothing owns the Secret Service name on this bus and no service directory was added to start a
// provider from, so the bus daemon's own error must come through behind the platform failure
// prefix.
TEST(KeychainNoService, EveryCommandFailsWithThePlatformFailureText) {
  PrivateBus bus;
  const std::string expected =
      "failure: Platform secure storage failure: The name org.freedesktop.secrets was not provided by any .service files";
  EXPECT_EQ(text_of(get("stillvane-slack", "oauth-token")), expected);
  EXPECT_EQ(text_of(set("stillvane-slack", "oauth-token", "x")), expected);
  EXPECT_EQ(text_of(remove("stillvane-slack", "oauth-token")), expected);
}

TEST(KeychainNoService, NoBusAtAllFailsWithThePlatformFailureText) {
  std::optional<std::string> saved;
  if (const char *old = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    saved = old;
  // No socket exists at this path, so the failure comes from connecting, before any Secret Service
  // call can be made.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/stillvane-test-bus", TRUE);
  auto result = get("stillvane-slack", "oauth-token");
  // The result is already held, so the environment goes back before it is checked and later tests
  // do not inherit the dead address.
  if (saved)
    g_setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), TRUE);
  else
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(text_of(result), "failure: Platform secure storage failure: Could not connect: No such file or directory");
}

// ---------------------------------------------------------------------------------------------
// A fake Secret Service: one locked item whose unlock needs a prompt, answered as the test says.
// Options make the searches find nothing and the `default` alias answer otherwise.

constexpr const char *kFakeXml = R"xml(
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession"><arg direction="in" type="s"/><arg direction="in" type="v"/>
      <arg direction="out" type="v"/><arg direction="out" type="o"/></method>
    <method name="SearchItems"><arg direction="in" type="a{ss}"/>
      <arg direction="out" type="ao"/><arg direction="out" type="ao"/></method>
    <method name="Unlock"><arg direction="in" type="ao"/>
      <arg direction="out" type="ao"/><arg direction="out" type="o"/></method>
    <method name="ReadAlias"><arg direction="in" type="s"/><arg direction="out" type="o"/></method>
  </interface>
  <interface name="org.freedesktop.Secret.Session"><method name="Close"/></interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="GetSecret"><arg direction="in" type="o"/><arg direction="out" type="(oayays)"/></method>
    <method name="SetSecret"><arg direction="in" type="(oayays)"/></method>
    <method name="Delete"><arg direction="out" type="o"/></method>
    <property name="Locked" type="b" access="read"/>
    <property name="Label" type="s" access="readwrite"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg direction="in" type="s"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
  </interface>
</node>)xml";

// How the fake treats an unlock. Dismiss and Accept complete the prompt, with only Accept opening
// the item. Vanish closes the bus connection while the prompt is pending. NoPromptStaysLocked
// offers no prompt and leaves the item locked.
enum class PromptAnswer { Dismiss, Vanish, Accept, NoPromptStaysLocked };
enum class Alias { Login, NoCollection, Fails }; // what ReadAlias("default") answers

// Initialised by position, so the order of the fields matters: FakeStore{answer} sets the prompt
// and keeps the other defaults, and KeychainFallback fills in all three.
struct FakeStore {
  PromptAnswer prompt = PromptAnswer::Accept;
  bool has_item = true; // whether SearchItems finds the one item
  Alias alias = Alias::Login;
};

// A provider on its own thread, with its own main context and bus connection, so it can answer
// while the test thread blocks in a keychain call. Handlers run on that thread; the test thread
// reads only the atomic counters and, for shutdown, the context and loop that were set before the
// constructor returned.
class FakeSecretService {
public:
  FakeSecretService(const std::string &address, PromptAnswer answer)
      : FakeSecretService(address, FakeStore{answer}) {}
  FakeSecretService(const std::string &address, FakeStore store) : m_answer{store.prompt}, m_store{store} {
    // Waiting for ready means that the name request has been answered before a test makes its
    // first call. It also keeps the references handed to the thread alive, so run must not touch
    // ready after fulfilling it.
    std::promise<void> ready;
    auto started = ready.get_future();
    // Started in the constructor's body, once all members are initialised, because run reads
    // m_session and fills in the pointers.
    m_thread = std::thread([this, address, &ready] { run(address, ready); });
    started.wait();
  }
  ~FakeSecretService() {
    // Queues the quit as a source on the service's context, so it runs inside the loop. If the
    // loop has not started yet, the source waits for it, whereas a direct g_main_loop_quit before
    // g_main_loop_run would have no effect.
    g_main_context_invoke(m_context, +[](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop *>(loop));
      return G_SOURCE_REMOVE;
    }, m_loop);
    // When this returns, run has closed the connection and with it given up the bus name, so a
    // second fake can take the name on the same bus.
    m_thread.join();
  }
  int prompts() const { return m_prompts; }
  int deletes() const { return m_deletes; }
  int sessions() const { return m_sessions; }
  int secrets_set() const { return m_secrets_set; } // SetSecret calls, refused ones included

private:
  static constexpr const char *kItem = "/org/freedesktop/secrets/collection/login/1";
  static constexpr const char *kPrompt = "/org/freedesktop/secrets/prompt/1";

  // Body of the service thread: connects, exports the objects, takes the name, reports ready and
  // serves until the destructor quits the loop. What it creates it also releases, on this same
  // thread.
  void run(const std::string &address, std::promise<void> &ready) {
    m_context = g_main_context_new();
    // GDBus delivers method calls to the context that is the thread default when an object is
    // registered. Without this push they would go to the global default context, which no thread
    // runs here.
    g_main_context_push_thread_default(m_context);
    m_loop = g_main_loop_new(m_context, FALSE);
    // A private connection, not the process-wide one from g_bus_get, so closing it takes away the
    // provider and leaves the client's connection alone. The explicit address ties the fake to its
    // bus even if the environment names another one later.
    m_connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // Losing this connection must not end the test process.
    g_dbus_connection_set_exit_on_close(m_connection, FALSE);
    GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(kFakeXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeSecretService::on_call, &FakeSecretService::on_get, nullptr, {}};
    // The session object sits at a path of this instance, while the other paths are the same for
    // all fakes.
    const char *objects[][2] = {{"/org/freedesktop/secrets", "org.freedesktop.Secret.Service"},
                                {m_session.c_str(), "org.freedesktop.Secret.Session"},
                                {kItem, "org.freedesktop.Secret.Item"},
                                {kPrompt, "org.freedesktop.Secret.Prompt"}};
    for (auto &[path, interface] : objects)
      g_dbus_connection_register_object(m_connection, path, g_dbus_node_info_lookup_interface(info, interface),
                                        &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    // Requested after the objects are registered, so a client that sees the name also finds them.
    // The call is synchronous: the bus has answered before ready is set.
    GVariant *owned = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.secrets", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned)
      g_variant_unref(owned);
    ready.set_value();
    g_main_loop_run(m_loop);
    // With PromptAnswer::Vanish the connection has already been closed by the Prompt handler.
    if (!g_dbus_connection_is_closed(m_connection))
      g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
    g_object_unref(m_connection);
    g_main_loop_unref(m_loop);
    g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
  }

  // Serves all four interfaces and tells calls apart by method name alone, which works because no
  // name occurs twice in kFakeXml; a new method must keep it so. Each call needs exactly one
  // answer, hence the returns after the early ones.
  static void on_call(GDBusConnection *connection, const char *, const char *, const char *, const char *method,
                      GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
    auto *self = static_cast<FakeSecretService *>(data);
    std::string m = method;
    if (m == "OpenSession") {
      ++self->m_sessions;
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(vo)", g_variant_new_string(""), self->m_session.c_str()));
    } else if (m == "SearchItems") {
      const char *none[] = {nullptr};
      const char *item[] = {kItem, nullptr};
      // The reply holds two lists, unlocked items first and locked ones second. With has_item
      // false both are empty, which sends the client on to the default collection.
      if (!self->m_store.has_item)
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(^ao^ao)", none, none));
      // The item moves from the second list to the first once a prompt has been accepted.
      g_dbus_method_invocation_return_value(invocation, self->m_locked ? g_variant_new("(^ao^ao)", none, item)
                                                                       : g_variant_new("(^ao^ao)", item, none));
    } else if (m == "Unlock") {
      const char *none[] = {nullptr};
      // The list of unlocked objects stays empty in both cases. A prompt path tells the client to
      // run that prompt, and "/" says that there is none, so with NoPromptStaysLocked the client
      // gets neither an open item nor a way to open it.
      bool prompt = self->m_answer != PromptAnswer::NoPromptStaysLocked;
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^aoo)", none, prompt ? kPrompt : "/"));
    } else if (m == "ReadAlias") {
      switch (self->m_store.alias) {
      case Alias::Login:
        return g_dbus_method_invocation_return_value(invocation,
                                                     g_variant_new("(o)", "/org/freedesktop/secrets/collection/login"));
      // "/" is the protocol's way to say that no collection has the alias, a valid answer, unlike
      // the error below.
      case Alias::NoCollection: return g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/"));
      case Alias::Fails:
        return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                          "The alias store could not be read");
      }
    } else if (m == "Close" || m == "Dismiss") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (m == "Prompt") {
      ++self->m_prompts;
      // The call itself returns at once; the outcome follows in the Completed signal.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      const char *none[] = {nullptr};
      const char *item[] = {kItem, nullptr};
      switch (self->m_answer) {
      // TRUE in the signal means dismissed. m_locked stays set, so the next call on the item
      // prompts again.
      case PromptAnswer::Dismiss:
        g_dbus_connection_emit_signal(connection, nullptr, kPrompt, "org.freedesktop.Secret.Prompt", "Completed",
                                      g_variant_new("(bv)", TRUE, g_variant_new("^ao", none)), nullptr);
        break;
      case PromptAnswer::Accept:
        // Opens the item for the rest of this instance's life, so later searches list it as
        // unlocked and need no prompt.
        self->m_locked = false;
        g_dbus_connection_emit_signal(connection, nullptr, kPrompt, "org.freedesktop.Secret.Prompt", "Completed",
                                      g_variant_new("(bv)", FALSE, g_variant_new("^ao", item)), nullptr);
        break;
      case PromptAnswer::Vanish:
        // The provider leaves the bus while its prompt is open.
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        // The flush before this sends out the reply to Prompt, so the client already counts on a
        // Completed signal when the provider leaves, and that signal does not come.
        g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
        break;
      case PromptAnswer::NoPromptStaysLocked: break;
      }
    } else if (m == "GetSecret") {
      const char *session = nullptr;
      // The & form borrows the string from parameters, so it is not freed here.
      g_variant_get(parameters, "(&o)", &session);
      // As a real provider does: a session from another provider (or none) is refused.
      if (self->m_session != session)
        return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Secret.Error.NoSession",
                                                          "The session does not exist");
      // Checked after the session, so a stale session is reported as such even while the item is
      // locked.
      if (self->m_locked)
        return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Secret.Error.IsLocked",
                                                          "Cannot get secret of a locked object");
      std::string secret = self->secret();
      // Built from pointer and length, so zero bytes in the secret survive. Both arrays are
      // floating references that the @ay places in g_variant_new take over, which is why nothing
      // is released here.
      GVariant *value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret.data(), secret.size(), 1);
      GVariant *params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("((o@ay@ays))", self->m_session.c_str(), params, value, "text/plain"));
    } else if (m == "SetSecret") {
      ++self->m_secrets_set;
      // The argument is one struct: child 0 is the session path and child 2 the secret's bytes.
      // The session string is borrowed from this variant, so it has to be compared before the
      // variant is released.
      GVariant *secret = g_variant_get_child_value(parameters, 0);
      const char *session = nullptr;
      g_variant_get_child(secret, 0, "&o", &session);
      bool known = self->m_session == session;
      if (known) {
        GVariant *bytes = g_variant_get_child_value(secret, 2);
        gsize length = 0;
        const void *data = g_variant_get_fixed_array(bytes, &length, 1);
        // The bytes are copied into m_secret before the variant that owns them is released.
        std::lock_guard lock{self->m_mutex};
        self->m_secret.assign(static_cast<const char *>(data), length);
        g_variant_unref(bytes);
      }
      g_variant_unref(secret);
      if (!known)
        return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Secret.Error.NoSession",
                                                          "The session does not exist");
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (m == "Delete") {
      // Just counts: the item stays in the search results, and tests that expect no deletion check
      // the counter. "/" means that no prompt is needed.
      ++self->m_deletes;
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/"));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  // The item has two readable properties: Locked follows m_locked, and Label falls through to the
  // fixed string.
  static GVariant *on_get(GDBusConnection *, const char *, const char *, const char *, const char *property,
                          GError **, gpointer data) {
    auto *self = static_cast<FakeSecretService *>(data);
    if (std::string_view{property} == "Locked")
      return g_variant_new_boolean(self->m_locked);
    return g_variant_new_string("fake item");
  }

  // Returns a copy, so the lock is not held while the reply is built.
  std::string secret() const {
    std::lock_guard lock{m_mutex};
    return m_secret;
  }

  PromptAnswer m_answer;
  FakeStore m_store;
  mutable std::mutex m_mutex;
  std::string m_secret = "unlocked-secret";
  // Each instance is a provider of its own, with a session path no other instance gives out.
  inline static std::atomic<int> s_instances{0};
  // The counter goes up before use, so the first fake in the process gets a path ending in /1 and
  // the next one /2. The session checks in GetSecret and SetSecret rely on this: a path kept from
  // an earlier fake does not match and is refused.
  const std::string m_session = "/org/freedesktop/secrets/session/" + std::to_string(++s_instances);
  // Each instance starts locked, whatever an earlier one was told, so the first access to a
  // restarted provider goes through its prompt again.
  std::atomic<bool> m_locked{true};
  // Raised on the service thread and read on the test thread.
  std::atomic<int> m_prompts{0}, m_deletes{0}, m_sessions{0}, m_secrets_set{0};
  std::thread m_thread;
  // Set by run before ready is fulfilled, which is what lets the destructor use the context and
  // loop from the test thread.
  GMainContext *m_context = nullptr;
  GMainLoop *m_loop = nullptr;
  GDBusConnection *m_connection = nullptr;
};

// Runs `fn` on another thread and waits at most 10 s, so that a hang fails the test instead.
template <typename F> auto within_10s(F fn) {
  // The explicit policy starts the call right away; a deferred one would not run during wait_for,
  // which would then report deferred.
  auto future = std::async(std::launch::async, fn);
  EXPECT_EQ(future.wait_for(10s), std::future_status::ready) << "the call hung";
  return future.get();
}

TEST(KeychainPrompt, DismissedUnlockPromptFailsWithTheNoAccessText) {
  PrivateBus bus;
  // Declared after the bus and so destroyed before it: the fake disconnects while its bus daemon
  // is still running. The other tests with a fake keep this order too.
  FakeSecretService fake{bus.address(), PromptAnswer::Dismiss};
  EXPECT_EQ(within_10s([] { return text_of(get("stillvane-slack", "oauth-token")); }),
            "failure: Couldn't access platform secure storage: Secret Service: unlock prompt was dismissed");
  EXPECT_EQ(within_10s([] { return text_of(remove("stillvane-slack", "oauth-token")); }),
            "failure: Couldn't access platform secure storage: Secret Service: unlock prompt was dismissed");
  EXPECT_EQ(fake.prompts(), 2) << "one prompt per call that needs it";
  // The dismissed prompt must stop remove before it gets to Delete.
  EXPECT_EQ(fake.deletes(), 0);
}

// No Completed signal ends this prompt, so the client has to notice that the provider left the
// bus. The count of 1 shows that the failure came after the prompt was opened and that no second
// one was tried.
TEST(KeychainPrompt, ProviderGoneMidPromptFailsAndDoesNotHang) {
  PrivateBus bus;
  FakeSecretService fake{bus.address(), PromptAnswer::Vanish};
  EXPECT_EQ(within_10s([] { return text_of(get("stillvane-slack", "oauth-token")); }),
            "failure: Couldn't access platform secure storage: Secret Service: no result found");
  EXPECT_EQ(fake.prompts(), 1);
}

// The first get takes the whole path: the item is listed as locked, Unlock names the prompt,
// accepting it clears m_locked, and GetSecret then answers.
TEST(KeychainPrompt, AcceptedUnlockPromptReadsTheSecret) {
  PrivateBus bus;
  FakeSecretService fake{bus.address(), PromptAnswer::Accept};
  EXPECT_EQ(within_10s([] { return text_of(get("stillvane-slack", "oauth-token")); }), "\"unlocked-secret\"");
  EXPECT_EQ(fake.prompts(), 1);
  // Now open: no further prompt.
  EXPECT_EQ(within_10s([] { return text_of(get("stillvane-slack", "oauth-token")); }), "\"unlocked-secret\"");
  EXPECT_EQ(fake.prompts(), 1);
}

TEST(KeychainSession, OneSessionServesSuccessiveCallsUntilTheProviderIsReplaced) {
  PrivateBus bus;
  {
    FakeSecretService fake{bus.address(), PromptAnswer::Accept};
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(within_10s([] { return text_of(get("stillvane-slack", "oauth-token")); }), "\"unlocked-secret\"");
    // The keychain code keeps its session between calls: three reads, one OpenSession.
    EXPECT_EQ(fake.sessions(), 1);
  }
  // A restarted provider knows nothing of the old session: the next call opens a new one
  // instead of failing.
  FakeSecretService restarted{bus.address(), PromptAnswer::Accept};
  EXPECT_EQ(within_10s([] { return text_of(get("stillvane-slack", "oauth-token")); }), "\"unlocked-secret\"");
  // GetSecret refuses the kept path, as it belongs to the first fake, and one new session is
  // enough to recover.
  EXPECT_EQ(restarted.sessions(), 1);
}

// The provider on the first bus still runs, so the kept session would go on working there. Only
// the changed address tells the client to move, and one session on each side shows that it did.
TEST(KeychainSession, ANewSessionBusIsUsedOnceTheAddressChanges) {
  PrivateBus first;
  FakeSecretService on_first{first.address(), PromptAnswer::Accept};
  EXPECT_EQ(within_10s([] { return text_of(get("stillvane-slack", "oauth-token")); }), "\"unlocked-secret\"");
  // The first bus and its provider stay up; the environment now names another bus.
  PrivateBus second;
  FakeSecretService on_second{second.address(), PromptAnswer::Accept};
  EXPECT_EQ(within_10s([] { return text_of(get("stillvane-slack", "oauth-token")); }), "\"unlocked-secret\"");
  EXPECT_EQ(on_second.sessions(), 1);
  EXPECT_EQ(on_first.sessions(), 1);
}

// With no prompt to wait for and nothing unlocked, the call has to fail instead of waiting or
// reporting a missing entry.
TEST(KeychainPrompt, StoreThatLeavesTheItemLockedFailsAsLocked) {
  PrivateBus bus;
  FakeSecretService fake{bus.address(), PromptAnswer::NoPromptStaysLocked};
  EXPECT_EQ(within_10s([] { return text_of(get("stillvane-slack", "oauth-token")); }),
            "failure: Couldn't access platform secure storage: Secret Service: object locked");
  EXPECT_EQ(fake.prompts(), 0);
}

// A write on a kept session that the restarted provider no longer knows runs once more on a new
// session, and stores the secret once.
TEST(KeychainSession, AWriteOnAReplacedProviderRunsOnceMoreOnANewSession) {
  PrivateBus bus;
  {
    FakeSecretService fake{bus.address(), PromptAnswer::Accept};
    // This read is there to make the keychain code hold a session of the first fake, which the
    // write below then presents to the second.
    EXPECT_EQ(within_10s([] { return text_of(get("stillvane-slack", "oauth-token")); }), "\"unlocked-secret\"");
  }
  FakeSecretService restarted{bus.address(), PromptAnswer::Accept};
  // The first SetSecret brings the old path and is refused without storing anything; the client
  // then opens a session and sends the secret again, which makes two SetSecret calls and one
  // OpenSession.
  EXPECT_EQ(within_10s([] { return text_of(set("stillvane-slack", "oauth-token", "rotated")); }), "ok");
  EXPECT_EQ(restarted.secrets_set(), 2) << "refused on the old session, then stored on the new one";
  EXPECT_EQ(restarted.sessions(), 1);
  // Reads the stored bytes back, so the repeated write did reach m_secret in place of its initial
  // value.
  EXPECT_EQ(within_10s([] { return text_of(get("stillvane-slack", "oauth-token")); }), "\"rotated\"");
}

// When the entry is not found by its three attributes, the default collection is searched; a
// store that cannot say which collection that is must not pass for one without the entry.
struct AliasCase {
  const char *name;
  Alias alias;
  // Written in the form that text_of returns, so null stands for a missing entry and ok for
  // success.
  std::string get, set, remove; // what each command answers
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the struct's raw
// bytes.
void PrintTo(const AliasCase &c, std::ostream *os) { *os << c.name; }

class KeychainFallback : public ::testing::TestWithParam<AliasCase> {};

// has_item is false, so each command gets past its first search empty-handed and depends on
// ReadAlias.
TEST_P(KeychainFallback, TheDefaultAliasDecidesOrFails) {
  const AliasCase &c = GetParam();
  PrivateBus bus;
  FakeSecretService fake{bus.address(), FakeStore{PromptAnswer::Accept, false, c.alias}};
  EXPECT_EQ(within_10s([] { return text_of(get("stillvane-slack", "oauth-token")); }), c.get);
  EXPECT_EQ(within_10s([] { return text_of(set("stillvane-slack", "oauth-token", "x")); }), c.set);
  EXPECT_EQ(within_10s([] { return text_of(remove("stillvane-slack", "oauth-token")); }), c.remove);
  EXPECT_EQ(fake.deletes(), 0);
}

// With no default collection there is surely no entry: get answers null and remove ok, but set
// fails because it has nowhere to create the item. If the alias cannot be read, absence is not
// proven and all three fail. The names from the last argument become part of the test names, so
// they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Aliases, KeychainFallback,
    ::testing::Values(
        AliasCase{"AliasCannotBeRead", Alias::Fails,
                  "failure: Platform secure storage failure: The alias store could not be read",
                  "failure: Platform secure storage failure: The alias store could not be read",
                  "failure: Platform secure storage failure: The alias store could not be read"},
        AliasCase{"NoDefaultCollection", Alias::NoCollection, "null",
                  "failure: Couldn't access platform secure storage: Secret Service: no result found", "ok"}),
    [](const ::testing::TestParamInfo<AliasCase> &info) { return std::string{info.param.name}; });

// A call that throws part way answers with the internal failure, and the session it was using
// is not trusted again.
TEST(KeychainFault, ACallThatThrowsAnswersAndDropsItsSession) {
  PrivateBus bus;
  FakeSecretService fake{bus.address(), PromptAnswer::Accept};
  // Set up before the faulty call, so that the message it logs can be checked after the fault's
  // scope has ended.
  host::testing::CriticalLog log;
  {
    // The fault lasts for this block only; the get after it runs normally.
    host::testing::FaultAt fault{"keychain.call"};
    EXPECT_EQ(within_10s([] { return text_of(get("stillvane-slack", "oauth-token")); }),
              "failure: internal error: command failed");
    EXPECT_EQ(fault.count(), 1);
  }
  EXPECT_TRUE(log.has("fault injected at keychain.call")) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(within_10s([] { return text_of(get("stillvane-slack", "oauth-token")); }), "\"unlocked-secret\"");
  // One session from the call that threw and one from the next: had the first been kept, the count
  // would be 1.
  EXPECT_EQ(fake.sessions(), 2);
}

} // namespace
