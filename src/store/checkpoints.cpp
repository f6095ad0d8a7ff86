// Checkpoints of file changes.
#include "store/connection.hpp"

namespace qm::store {

// Saves the text `path` had before a change, under `chat_id` and not undone, and returns the new
// checkpoint's id.
Result<std::int64_t> insert_checkpoint(const Pool& pool, std::int64_t chat_id, std::string_view path,
                                       std::string_view before) {
  return with_connection(pool, [&](Connection& connection) -> Result<std::int64_t> {
    auto inserted = connection.execute(
        "INSERT INTO checkpoints (chat_id, path, before, created_at, undone) VALUES (?1, ?2, ?3, ?4, 0)", chat_id, path,
        before, now_ms());
    if (!inserted) return std::unexpected(inserted.error());
    return connection.last_insert_id();
  });
}

// An unknown id gives an empty optional rather than an error; undone and kept read as true only
// when stored as exactly 1.
Result<std::optional<Checkpoint>> get_checkpoint(const Pool& pool, std::int64_t id) {
  return with_connection(pool, [&](Connection& connection) -> Result<std::optional<Checkpoint>> {
    auto statement = connection.prepare("SELECT path, before, undone, kept, chat_id FROM checkpoints WHERE id = ?1");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_all(id); !bound) return std::unexpected(bound.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<Checkpoint>{};
    return Checkpoint{statement->column_text(0), statement->column_text(1), statement->column_int64(2) == 1,
                      statement->column_int64(3) == 1, statement->column_int64(4)};
  });
}

// The newest checkpoint of the chat not yet undone, so after mark_checkpoint_undone the next call
// returns the one before it.
Result<std::optional<std::int64_t>> latest_checkpoint_id(const Pool& pool, std::int64_t chat_id) {
  return with_connection(pool, [&](Connection& connection) {
    return connection.query_value<std::int64_t>(
        "SELECT id FROM checkpoints WHERE chat_id = ?1 AND undone = 0 ORDER BY id DESC LIMIT 1", chat_id);
  });
}

// Sets the flag only; no file is touched here.
Result<void> mark_checkpoint_undone(const Pool& pool, std::int64_t id) {
  return with_connection(pool, [&](Connection& connection) {
    return connection.execute("UPDATE checkpoints SET undone = 1 WHERE id = ?1", id);
  });
}

// Sets kept, which get_checkpoint reports; latest_checkpoint_id does not look at it.
Result<void> mark_checkpoint_kept(const Pool& pool, std::int64_t id) {
  return with_connection(pool, [&](Connection& connection) {
    return connection.execute("UPDATE checkpoints SET kept = 1 WHERE id = ?1", id);
  });
}

// delete_chat calls this after removing the chat's messages and before removing the chat row.
Result<void> delete_checkpoints_of_chat(const Pool& pool, std::int64_t chat_id) {
  return with_connection(pool, [&](Connection& connection) {
    return connection.execute("DELETE FROM checkpoints WHERE chat_id = ?1", chat_id);
  });
}

}  // namespace qm::store
