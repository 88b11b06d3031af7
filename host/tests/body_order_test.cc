// The JSON bodies the connectors post reach the wire with their members in the page's order:
// from the bridge message, through the router and http_post_json, to a loopback server.
#include "bridge/message.h"
#include "bridge/router.h"
#include "http/commands.h"

#include <libsoup/soup.h>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

using host::json;

// Takes one request on 127.0.0.1 and keeps its body; answers {"ok": true}.
class BodyCatcher {
public:
  BodyCatcher() : m_server{soup_server_new(nullptr, nullptr)} {
    // A null path registers the handler for all paths, so the body is kept whatever path the
    // request names.
    soup_server_add_handler(m_server, nullptr, &BodyCatcher::on_request, this, nullptr);
    GError *error = nullptr;
    // Port 0 lets the system pick a free port, so the number has to be read back from the server's
    // URI list below.
    if (!soup_server_listen_local(m_server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      ADD_FAILURE() << "listen: " << error->message;
      g_error_free(error);
      return;
    }
    GSList *uris = soup_server_get_uris(m_server);
    m_url = "http://127.0.0.1:" +
            std::to_string(g_uri_get_port(static_cast<GUri *>(uris->data))) + "/post";
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~BodyCatcher() {
    soup_server_disconnect(m_server);
    g_object_unref(m_server);
  }
  // The server holds this object's address as handler data and the destructor releases the server,
  // so a copy would miss the requests and release it a second time.
  BodyCatcher(const BodyCatcher &) = delete;
  BodyCatcher &operator=(const BodyCatcher &) = delete;

  const std::string &url() const { return m_url; }
  // Empty until a request has arrived. A request with an empty body gives an engaged optional
  // holding "", so the two cases stay distinct.
  const std::optional<std::string> &body() const { return m_body; }

private:
  static void on_request(SoupServer *, SoupServerMessage *msg, const char *, GHashTable *,
                         gpointer data) {
    SoupMessageBody *body = soup_server_message_get_request_body(msg);
    // The data pointer may be null for an empty body. Passing the length keeps bytes after a NUL.
    static_cast<BodyCatcher *>(data)->m_body.emplace(body->data ? body->data : "",
                                                     static_cast<std::size_t>(body->length));
    soup_server_message_set_status(msg, 200, nullptr);
    // The literal outlives the message, so static memory needs no copy; 11 is its length in bytes.
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_STATIC, "{\"ok\":true}",
                                     11);
  }

  SoupServer *m_server;
  std::string m_url;
  std::optional<std::string> m_body;
};

struct BodyCase {
  const char *name;
  const char *body; // as the connector writes it, in its order
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const BodyCase &c, std::ostream *os) { *os << c.name; }

class PostedBodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(PostedBodies, KeepThePagesMemberOrder) {
  BodyCatcher server;
  host::bridge::Router router;
  router.add(host::http::commands());

  // The message as the invoke entry point posts it.
  std::string message = R"({"cmd":"http_post_json","args":{"url":")" + server.url() +
                        R"(","bearerToken":null,"body":)" + GetParam().body +
                        R"(},"options":null})";
  // The case's body was spliced in as text, so its member order first passes through a parser
  // here.
  auto call = host::bridge::read_message(message);
  ASSERT_TRUE(call.ok()) << call.error().text;

  std::optional<host::Result<json>> answer;
  router.call("main", call.value().name, call.value().args,
              host::bridge::Reply{[&](host::Result<json> r) { answer.emplace(std::move(r)); }});
  // The server runs on this same default context, so these turns also serve the request. TRUE
  // waits for an event instead of spinning.
  while (!answer)
    g_main_context_iteration(nullptr, TRUE);

  ASSERT_TRUE(answer->ok()) << answer->error().text;
  // Compared as text, because order is the very thing under test.
  EXPECT_EQ(server.body(), std::optional<std::string>{GetParam().body});
}

// Every body the connectors post with http_post_json.
INSTANTIATE_TEST_SUITE_P(
    Connectors, PostedBodies,
    ::testing::Values(
        BodyCase{"JiraTokenExchange", R"({"grant_type":"authorization_code","code":"c0de-4711",)"
                                      R"("redirect_uri":"http://localhost:17654/callback"})"},
        BodyCase{"SlackThreadReply",
                 R"({"channel":"C024BE91L","text":"On it — merci","thread_ts":"1714554000.123456"})"},
        BodyCase{"OutlookReply", R"({"comment":"Thanks, I will look today."})"}),
    [](const ::testing::TestParamInfo<BodyCase> &info) { return std::string{info.param.name}; });

} // namespace
