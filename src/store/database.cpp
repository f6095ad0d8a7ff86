// Opening the database: file permissions, schema, the migrations of the
// messages table (chat_id, failed, work) and the checkpoints table (kept),
// and the first chat.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "store/connection.hpp"

namespace qm::store {

namespace {

constexpr const char* create_settings =
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)";
constexpr const char* create_notes =
    "CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, "
    "body TEXT NOT NULL, created_at INTEGER NOT NULL)";
constexpr const char* create_messages =
    "CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY AUTOINCREMENT, role TEXT NOT NULL, "
    "content TEXT NOT NULL, created_at INTEGER NOT NULL)";
constexpr const char* create_chats =
    "CREATE TABLE IF NOT EXISTS chats (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, "
    "created_at INTEGER NOT NULL)";
constexpr const char* add_message_chat_id = "ALTER TABLE messages ADD COLUMN chat_id INTEGER NOT NULL DEFAULT 0";
// A turn that failed: its sentence is shown as an error, never as an answer.
constexpr const char* add_message_failed = "ALTER TABLE messages ADD COLUMN failed INTEGER NOT NULL DEFAULT 0";
// The work card of the turn the answer ends, as JSON; empty when it has none.
constexpr const char* add_message_work = "ALTER TABLE messages ADD COLUMN work TEXT NOT NULL DEFAULT ''";
constexpr const char* create_checkpoints =
    "CREATE TABLE IF NOT EXISTS checkpoints (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "chat_id INTEGER NOT NULL, path TEXT NOT NULL, before TEXT NOT NULL, "
    "created_at INTEGER NOT NULL, undone INTEGER NOT NULL DEFAULT 0)";
// A change the user kept on review: it is no longer offered for review.
constexpr const char* add_checkpoint_kept = "ALTER TABLE checkpoints ADD COLUMN kept INTEGER NOT NULL DEFAULT 0";

// The database holds API keys: it and its WAL and shared-memory files are
// readable by their owner only. SQLite gives the side files the main file's mode.
// On Windows the data folder's access list, which admits its owner alone,
// is inherited by every file made in it (platform::make_folder_private).
#ifdef _WIN32
Result<void> restrict_to_owner(const std::filesystem::path&) { return {}; }
#else
DbError io_error(const std::string& what, const std::filesystem::path& path, int code) {
  return DbError{what + " " + path.string() + ": " + std::strerror(code)};
}

Result<void> restrict_to_owner(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(io_error("unable to open database file", file, errno));
  int rc = ::fchmod(fd, 0600);
  int code = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(io_error("unable to protect database file", file, code));
  for (const char* suffix : {"-wal", "-shm"}) {
    auto side = file;
    side += suffix;
    ::chmod(side.c_str(), 0600);
  }
  return {};
}
#endif

Result<void> has_column(Connection& connection, std::string_view table, std::string_view column, bool& found) {
  std::string sql = "PRAGMA table_info(" + std::string(table) + ")";
  auto statement = connection.prepare(sql.c_str());
  if (!statement) return std::unexpected(statement.error());
  found = false;
  while (true) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    if (statement->column_text(1) == column) {
      found = true;
      return {};
    }
  }
}

// Adds a column that a database made by an older version lacks.
Result<void> add_column(Connection& connection, std::string_view table, std::string_view column, const char* sql) {
  bool found = false;
  if (auto checked = has_column(connection, table, column, found); !checked) return checked;
  if (found) return {};
  return connection.execute(sql);
}

Result<void> create_schema(Connection& connection) {
  for (const char* sql : {create_settings, create_notes, create_messages, create_chats}) {
    if (auto done = connection.execute(sql); !done) return done;
  }
  if (auto added = add_column(connection, "messages", "chat_id", add_message_chat_id); !added) return added;
  if (auto added = add_column(connection, "messages", "failed", add_message_failed); !added) return added;
  if (auto added = add_column(connection, "messages", "work", add_message_work); !added) return added;
  if (auto created = connection.execute(create_checkpoints); !created) return created;
  return add_column(connection, "checkpoints", "kept", add_checkpoint_kept);
}

}  // namespace

Result<Pool> open_store(const std::filesystem::path& path) {
  std::string address = path.string();
  std::replace(address.begin(), address.end(), '\\', '/');
  std::filesystem::path file(address);
  std::error_code error;
  if (file.has_parent_path()) {
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
      return std::unexpected(DbError{"unable to create " + file.parent_path().string() + ": " + error.message()});
  }
  if (auto protected_file = restrict_to_owner(address); !protected_file) return std::unexpected(protected_file.error());

  Pool pool(make_pool_shared(address));
  auto schema = with_connection(pool, create_schema);
  if (!schema) return std::unexpected(schema.error());
  auto chat = ensure_chat(pool);
  if (!chat) return std::unexpected(chat.error());
  return pool;
}

}  // namespace qm::store
