// A thin RAII layer over one SQLite connection, with prepared statements kept
// per connection. Used by the store's own functions.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/store.hpp"

namespace qm::store {

class Statement;

class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open(const std::string& file);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs statements that bind nothing and return no rows.
  Result<void> execute_script(const char* sql);

  // A prepared statement for `sql`, reset and ready to bind.
  Result<Statement> prepare(const char* sql);

  // Runs `sql` with `args` bound as ?1, ?2, ... and discards any rows.
  template <class... Args>
  Result<void> execute(const char* sql, const Args&... args);

  // The first column of the first row, or nothing when there is no row.
  template <class T, class... Args>
  Result<std::optional<T>> query_value(const char* sql, const Args&... args);

  std::int64_t last_insert_id() const { return sqlite3_last_insert_rowid(db_); }
  DbError error() const { return DbError{sqlite3_errmsg(db_)}; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  friend class Statement;
};

class Statement {
 public:
  Statement(Connection& connection, sqlite3_stmt* statement) : connection_(&connection), statement_(statement) {}
  Statement(Statement&& other) noexcept
      : connection_(other.connection_), statement_(std::exchange(other.statement_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, std::string_view value);
  Result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, int value) { return bind(index, std::int64_t{value}); }

  template <class... Args>
  Result<void> bind_all(const Args&... args) {
    int index = 0;
    Result<void> result;
    ((result = result ? bind(++index, args) : result), ...);
    return result;
  }

  // Advances to the next row: true when a row is there, false when done.
  Result<bool> step();

  std::int64_t column_int64(int column) const { return sqlite3_column_int64(statement_, column); }
  std::string column_text(int column) const;

  template <class T>
  T column(int column) const {
    if constexpr (std::is_same_v<T, std::string>)
      return column_text(column);
    else
      return static_cast<T>(column_int64(column));
  }

 private:
  Connection* connection_;
  sqlite3_stmt* statement_;
};

template <class... Args>
Result<void> Connection::execute(const char* sql, const Args&... args) {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(args...); !bound) return bound;
  while (true) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

template <class T, class... Args>
Result<std::optional<T>> Connection::query_value(const char* sql, const Args&... args) {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(args...); !bound) return std::unexpected(bound.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<T>{};
  return std::optional<T>{statement->column<T>(0)};
}

// Every row of `sql` with `args` bound, each turned into a Row by `read`.
template <class Row, class Read, class... Args>
Result<std::vector<Row>> query_rows(Connection& connection, const char* sql, Read read, const Args&... args) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(args...); !bound) return std::unexpected(bound.error());
  std::vector<Row> rows;
  while (true) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return rows;
    rows.push_back(read(*statement));
  }
}

// A connection borrowed from the pool, handed back when the lease ends.
class Lease {
 public:
  Lease(std::shared_ptr<Pool::Shared> shared, std::unique_ptr<Connection> connection)
      : shared_(std::move(shared)), connection_(std::move(connection)) {}
  Lease(Lease&&) noexcept = default;
  ~Lease();
  Connection& operator*() const { return *connection_; }

 private:
  std::shared_ptr<Pool::Shared> shared_;
  std::unique_ptr<Connection> connection_;
};

// The shared part of a new pool over `file`; no connection is opened yet.
std::shared_ptr<Pool::Shared> make_pool_shared(std::string file);

// Borrows a connection, opening one when fewer than four are open and none
// is free; otherwise waits up to 30 s for one to come back.
Result<Lease> acquire(const Pool& pool);

// The settings statements on a connection already borrowed.
Result<std::optional<std::string>> get_setting_on(Connection& connection, std::string_view key);
Result<void> set_setting_on(Connection& connection, std::string_view key, std::string_view value);

// Runs `work` with a borrowed connection; `work` returns a Result.
template <class F>
auto with_connection(const Pool& pool, F&& work) -> decltype(work(std::declval<Connection&>())) {
  auto lease = acquire(pool);
  if (!lease) return std::unexpected(lease.error());
  return work(**lease);
}

}  // namespace qm::store
