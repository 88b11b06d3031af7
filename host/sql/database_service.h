// The databases the page opens by URL: where their files live, their migrations, and the
// statements run on them. Not thread-safe: the commands run every call on one worker thread.
#pragma once
#include "sql/connection.h"
#include "sql/migrations.h"
#include "util/json.h"
#include "util/result.h"

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::sql {

// The file that `url` ("sqlite:" and a plain file name) names inside `directory`. Any other URL
// is refused, so a page cannot choose where files are written.
Result<std::string> resolve_database_path(const std::string &directory, std::string_view url);

struct ExecuteResult {
  std::int64_t rows_affected;
  std::int64_t last_insert_id;
};

struct BatchResult {
  // How many value lists ran; all of them are committed.
  std::size_t ran = 0;
  // Why the list after those was refused; it and every later one were not written.
  std::optional<Error> refused;
};

// Where a long select answer goes while it is being written, for a caller that can hand it on
// in pieces instead of holding it whole.
class AnswerParts {
public:
  virtual ~AnswerParts() = default;
  // The text written so far has grown past kPartsFrom and more rows follow. True: every piece
  // from here on goes to part(), and the select answers an empty text; false: it goes on whole.
  virtual bool begin() = 0;
  // The next piece of the text, whole values only. False when no one will read it: the
  // statement stops there and the select fails.
  virtual bool part(std::string_view text) = 0;
};

// An answer that has grown to this size before its last row is handed on in pieces, when the
// caller can take them; a smaller one is answered whole. Measured through the web view, a fetch
// costs about 2 ms more than a reply to set up and wins from about 400 kB on (280 kB: 9 ms
// fetched against 7 in the reply; 420 kB: 7 against 8; 1.4 MB: 17 against 21).
inline constexpr std::size_t kPartsFrom = 512 * 1024;

// How a select writes its rows: each an object keyed by column name, or the list of column names
// followed by each row as a list of its values in column order (no name written per row).
enum class RowShape { objects, arrays };

class DatabaseService {
public:
  // Database files live in `directory`, which is created (mode 0700) on the first load.
  explicit DatabaseService(std::string directory) : m_directory{std::move(directory)} {}

  // Migrations to apply on the first load of exactly `url` in this process.
  void register_migrations(std::string url, std::vector<Migration> migrations);

  // Opens the database (creating its file) and, the first time, migrates it. Answers the
  // identifier later calls pass as `db`: the URL itself.
  Result<std::string> load(const std::string &url);

  // Runs one statement with `values` bound to its placeholders in order.
  Result<ExecuteResult> execute(const std::string &db, std::string_view query,
                                const std::vector<Value> &values);
  // Runs one statement once for each value list, in order, inside one transaction: one commit
  // for all instead of one per row. The first list the statement refuses ends the run; the lists
  // before it stay written and its failure is the text execute would have answered for it alone.
  // A failure that leaves nothing written (the statement does not compile, the database is not
  // loaded, the commit fails) fails the whole call.
  Result<BatchResult> execute_batch(const std::string &db, std::string_view query,
                                    const std::vector<std::vector<Value>> &value_lists);
  // Runs one statement and answers its rows as the JSON text of an array of objects, one member
  // per column name in column order. A name that comes twice keeps its first place and takes the
  // later column's value, as assigning members of a json object one column after another would.
  // The text is the one for the page (see Writer::take_for_page). With `parts`, a long answer
  // may go there instead, piece by piece as the rows are read (see AnswerParts); a piece is
  // the page's text for its own part (its characters escaped or not by its own counts).
  // With RowShape::arrays the answer is [[names…], [values…], …]: the first element the column
  // names in column order, every name as it is, then one array a row.
  Result<std::string> select_json(const std::string &db, std::string_view query,
                                  const std::vector<Value> &values, AnswerParts *parts = nullptr,
                                  RowShape shape = RowShape::objects);

  Status close(const std::string &db);
  void close_all() noexcept {
    m_prepared.clear();
    m_open.clear();
  }

private:
  class GiveBack;
  // The statement for `query`: a kept one when there is, else a new one.
  Result<Statement> statement_for(const std::string &db, std::string_view query);
  // The same, with `values` bound.
  Result<Statement> prepare(const std::string &db, std::string_view query, const std::vector<Value> &values);
  void give_back(const std::string &db, std::string_view query, Statement statement) noexcept;

  std::string m_directory;
  std::map<std::string, std::vector<Migration>, std::less<>> m_pending;
  // A URL whose migrations failed keeps failing: its list is gone, and answering a later load
  // with success would hand the page a database without its tables.
  std::map<std::string, Error, std::less<>> m_failed;
  std::map<std::string, Connection, std::less<>> m_open;
  // Each database's prepared statements by query text, the most recently used first, each reset
  // when kept. The page sends the same few long statements again and again, and compiling one
  // took longer than running it. Declared after m_open: statements go before their connection.
  std::map<std::string, std::list<std::pair<std::string, Statement>>, std::less<>> m_prepared;
};

} // namespace host::sql
