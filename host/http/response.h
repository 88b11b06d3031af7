// The answer side of the relay, without I/O: turning a status and body into the command's
// outcome (`parse_response`), plus the small texts and encodings the requests need.
#pragma once
#include "util/json.h"
#include "util/result.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::http {

// Failure texts the page sees. The token is never part of any of them.
inline constexpr std::string_view kBuilderError = "builder error";
inline constexpr std::string_view kDecodeError = "error decoding response body";
std::string builder_error_for(std::string_view url);  // "builder error for url (URL)"
std::string send_error_for(std::string_view url);     // "error sending request for url (URL)"
std::string redirect_error_for(std::string_view url); // "error following redirect for url (URL)"
std::string status_error(unsigned status);            // "Request failed with status 503 Service Unavailable"

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view reason_phrase(unsigned status);

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD (one per maximal subpart).
std::string utf8_lossy(std::string_view bytes);

// `parse_response`: the body decides when it is not blank; a blank body is null for 2xx and the
// status failure otherwise. A body that is not one JSON value fails with the parser's message.
Result<json> parse_response(unsigned status, std::string_view body);

// The application/x-www-form-urlencoded serialization of the WHATWG URL standard.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>> &fields);

} // namespace host::http
