/*
 * Pools SQLite connections to one database file and wraps each in a statement cache. acquire hands
 * out an idle connection or opens a new one while fewer than four are open, and the Lease it
 * returns puts the connection back on the idle list and wakes one waiter when it ends. Each
 * Connection keeps its prepared statements keyed by SQL text and finalizes them when it closes; a
 * Statement resets and clears its bindings when it ends, so the next prepare of the same SQL finds
 * it ready to bind.
 */
#include "store/connection.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace qm::store {

// open_count counts every opened connection, leased or idle; it and idle change only under mutex.
struct Pool::Shared {
  static constexpr int max_connections = 4;
  std::string file;
  std::mutex mutex;
  std::condition_variable returned;
  std::vector<std::unique_ptr<Connection>> idle;
  int open_count = 0;
};

std::shared_ptr<Pool::Shared> make_pool_shared(std::string file) {
  auto shared = std::make_shared<Pool::Shared>();
  shared->file = std::move(file);
  return shared;
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& file) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  // The wrapper is made before rc is checked, so a handle SQLite returns on failure is still
  // closed by the destructor.
  std::unique_ptr<Connection> connection(new Connection(db));
  if (rc != SQLITE_OK) {
    return std::unexpected(DbError{db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)});
  }
  // Writers wait for each other instead of failing; WAL lets readers run beside a writer.
  if (auto set = connection->execute_script(
          "PRAGMA busy_timeout = 10000; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
      !set)
    return std::unexpected(set.error());
  return connection;
}

// Cached statements are finalized before the database handle is closed.
Connection::~Connection() {
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close_v2(db_);
}

Result<void> Connection::execute_script(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    DbError error{message ? message : sqlite3_errmsg(db_)};
    sqlite3_free(message);
    return std::unexpected(error);
  }
  return {};
}

Result<Statement> Connection::prepare(const char* sql) {
  auto found = statements_.find(sql);
  // The cached handle is shared, so a Statement for this SQL must end before the same SQL is
  // prepared again on this connection.
  if (found != statements_.end()) return Statement(*this, found->second);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
    return std::unexpected(error());
  statements_.emplace(sql, statement);
  return Statement(*this, statement);
}

Statement::~Statement() {
  if (statement_ == nullptr) return;
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

Result<void> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) return std::unexpected(connection_->error());
  return {};
}

Result<void> Statement::bind(int index, std::string_view value) {
  // A default-made view points nowhere, which SQLite would bind as NULL: text is never NULL.
  const char* bytes = value.data() ? value.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the binding.
  if (sqlite3_bind_text64(statement_, index, bytes, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return std::unexpected(connection_->error());
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(connection_->error());
}

std::string Statement::column_text(int column) const {
  auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (text == nullptr) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

Lease::~Lease() {
  if (!connection_) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->idle.push_back(std::move(connection_));
  }
  shared_->returned.notify_one();
}

Result<Lease> acquire(const Pool& pool) {
  auto& shared = *pool.shared();
  std::unique_lock lock(shared.mutex);
  auto available = [&] { return !shared.idle.empty() || shared.open_count < Pool::Shared::max_connections; };
  if (!shared.returned.wait_for(lock, std::chrono::seconds(30), available))
    return std::unexpected(DbError{"pool timed out while waiting for an open connection"});
  if (!shared.idle.empty()) {
    auto connection = std::move(shared.idle.back());
    shared.idle.pop_back();
    return Lease(pool.shared(), std::move(connection));
  }
  // The slot is reserved before the lock is dropped, so other callers count it while the file
  // opens; a failed open gives it back and wakes a waiter.
  ++shared.open_count;
  lock.unlock();
  auto opened = Connection::open(shared.file);
  if (!opened) {
    lock.lock();
    --shared.open_count;
    lock.unlock();
    shared.returned.notify_one();
    return std::unexpected(opened.error());
  }
  return Lease(pool.shared(), std::move(*opened));
}

}  // namespace qm::store
