// Answers too large to hand over as one message: the page fetches them from the app's own scheme
// while the host is still writing them, so neither side ever holds the whole text more than once.
//
// The command answers the page's call with the URL of its answer; the page fetches that URL once.
// The URL's token is 128 bits from the kernel's random source, it opens exactly one fetch, and it
// is dropped when not fetched within the fetch window. Bytes move through a socket pair whose buffer
// bounds what is in flight: the writer waits while the page has not read them.
#pragma once
#include "util/result.h"

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace host::bridge {

// How long a page has to start fetching an answer (10 s; tests shorten it), and how long a
// fetch may stall before the writer gives up on it.
std::chrono::milliseconds fetch_window();
void set_fetch_window(std::chrono::milliseconds window);
inline constexpr std::chrono::seconds kStallLimit{30};

// The path under the app's host that answers are fetched from, followed by the token.
inline constexpr std::string_view kAnswerPath = "/answer/";

// The writing end of one answer. Dropping it ends the body the page reads.
class AnswerWriter {
public:
  AnswerWriter(int fd, std::string token, unsigned generation)
      : m_fd{fd}, m_token{std::move(token)}, m_generation{generation} {}
  AnswerWriter(const AnswerWriter &) = delete;
  AnswerWriter &operator=(const AnswerWriter &) = delete;
  ~AnswerWriter();

  // Writes all of `bytes`, waiting while the page is behind. False when the page will never
  // read them: it did not fetch in time, it stopped reading (the fetch was abandoned, the page
  // went away) or it stalled past kStallLimit. Once false, every later write is false too.
  bool write(std::string_view bytes);

private:
  int m_fd;
  std::string m_token;
  unsigned m_generation; // abandon_answers() ends the writers opened before it
  bool m_failed = false;
};

struct OpenedAnswer {
  std::string url; // what the page fetches
  std::unique_ptr<AnswerWriter> writer;
};

// A new answer, waiting for its one fetch.
Result<OpenedAnswer> open_answer();

// The body of the answer whose URL path is `path` (kAnswerPath and the token), for the one fetch
// it opens: a new reference the caller owns, or null for a path that names no answer waiting to
// be fetched (unknown, already fetched, or expired). Thread-safe, as is open_answer.
GInputStream *take_answer(std::string_view path);

// Drops the answers that were not fetched in time; open_answer and take_answer do it as well.
void drop_expired_answers();

// Gives up every answer opened so far, fetched or not: their writers stop at their next write.
// For the program's end, when no page will read them and the statements must finish at once.
void abandon_answers();

} // namespace host::bridge
