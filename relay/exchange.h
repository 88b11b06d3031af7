// What the app sends the relay, checked, and what the relay sends Atlassian for it.
#pragma once
#include "relay/config.h"

#include <string>
#include <string_view>
#include <variant>

namespace relay {

// The largest request body read; a token exchange needs a few hundred bytes.
inline constexpr std::size_t kMaxBody = 16 * 1024;

// An answer the relay gives itself: a status and the OAuth-style JSON error object. Descriptions
// are fixed texts and never repeat what the client sent, so they are safe to log and to show.
struct Refusal {
  unsigned status;
  const char *error;
  const char *description;
  const char *outcome; // the word the log line uses
};

namespace refusal {
inline constexpr Refusal kNotFound{404, "not_found", "No such endpoint: token exchanges are POST /jira/token",
                                   "not-found"};
inline constexpr Refusal kMethod{405, "method_not_allowed", "Token exchanges are POST requests",
                                 "method-not-allowed"};
inline constexpr Refusal kMediaType{415, "unsupported_media_type", "The body must be sent as application/json",
                                    "unsupported-media-type"};
inline constexpr Refusal kTooLarge{413, "request_too_large", "The request body is larger than 16 KB",
                                   "too-large"};
inline constexpr Refusal kRateLimited{429, "rate_limited",
                                      "Too many token exchanges from this address; try again in a minute",
                                      "rate-limited"};
inline constexpr Refusal kNotJson{400, "invalid_request", "The body is not a JSON object", "bad-request"};
inline constexpr Refusal kShape{400, "invalid_request",
                                "The body must hold exactly grant_type, code and redirect_uri, each a text",
                                "bad-request"};
inline constexpr Refusal kGrantType{400, "unsupported_grant_type", "grant_type must be authorization_code",
                                    "bad-request"};
inline constexpr Refusal kEmptyCode{400, "invalid_request", "code is empty", "bad-request"};
inline constexpr Refusal kRedirectUri{400, "invalid_request", "This relay does not accept that redirect_uri",
                                      "bad-request"};
inline constexpr Refusal kUpstreamTimeout{504, "temporarily_unavailable",
                                          "Atlassian's token endpoint did not answer in time", "upstream-timeout"};
inline constexpr Refusal kUpstreamUnreachable{502, "temporarily_unavailable",
                                              "Atlassian's token endpoint could not be reached",
                                              "upstream-unreachable"};
inline constexpr Refusal kUpstreamNotJson{502, "temporarily_unavailable",
                                          "Atlassian's token endpoint did not answer with JSON",
                                          "upstream-not-json"};
} // namespace refusal

// The refusal's body: {"error": ..., "error_description": ...}.
std::string refusal_body(const Refusal &refusal);

struct Grant {
  std::string code;
  std::string redirect_uri;
};

// The body of POST /jira/token, whose Content-Type has been checked: exactly grant_type =
// "authorization_code", a non-empty code and the configured redirect_uri, in any order.
std::variant<Grant, Refusal> read_grant(std::string_view body, const Config &config);

// Whether a Content-Type names JSON, parameters (a charset) aside.
bool is_json_media_type(const char *content_type);

// The JSON body of the exchange with Atlassian: the grant with the app's id and secret.
std::string upstream_body(const Grant &grant, const Config &config);

} // namespace relay
