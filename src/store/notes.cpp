/*
 * Stores, lists, searches and deletes notes through with_connection on a Pool, and turns them into
 * the JSON the client receives. read_note maps the shared column order id, title, body, created_at
 * that every SELECT here uses.
 */
#include "store/notes.hpp"

#include <boost/json/array.hpp>

#include "store/connection.hpp"

namespace qm::store {

namespace {

Note read_note(const Statement& row) {
  // The column indexes rely on that SELECT order; reordering a query's columns breaks it.
  return Note{row.column_int64(0), row.column_text(1), row.column_text(2), row.column_int64(3)};
}

}  // namespace

Result<std::int64_t> insert_note(const Pool& pool, std::string_view title, std::string_view body) {
  return with_connection(pool, [&](Connection& connection) -> Result<std::int64_t> {
    auto inserted =
        connection.execute("INSERT INTO notes (title, body, created_at) VALUES (?1, ?2, ?3)", title, body, now_ms());
    if (!inserted) return std::unexpected(inserted.error());
    // The id is read inside the same with_connection call as the insert, on the connection that
    // ran it.
    return connection.last_insert_id();
  });
}

Result<std::vector<Note>> list_notes(const Pool& pool) {
  return with_connection(pool, [](Connection& connection) {
    return query_rows<Note>(connection, "SELECT id, title, body, created_at FROM notes ORDER BY id DESC LIMIT 100",
                            read_note);
  });
}

Result<std::vector<Note>> search_notes(const Pool& pool, std::string_view query) {
  // Example: query "50%" becomes "%50%"; an empty query becomes "%%", which matches every note, so
  // the 20 newest come back.
  std::string pattern = "%";
  for (char c : query)
    if (c != '%') pattern.push_back(c);
  pattern.push_back('%');
  return with_connection(pool, [&](Connection& connection) {
    return query_rows<Note>(connection,
                            "SELECT id, title, body, created_at FROM notes WHERE title LIKE ?1 OR body LIKE ?1 "
                            "ORDER BY id DESC LIMIT 20",
                            read_note, pattern);
  });
}

Result<void> delete_note(const Pool& pool, std::int64_t id) {
  return with_connection(
      pool, [&](Connection& connection) { return connection.execute("DELETE FROM notes WHERE id = ?1", id); });
}

boost::json::object note_json(const Note& note) {
  return {{"id", note.id}, {"title", note.title}, {"body", note.body}, {"created_at", note.created_at}};
}

boost::json::object notes_reply(const Pool& pool) {
  boost::json::array notes;
  if (auto listed = list_notes(pool)) {
    for (const auto& note : *listed) notes.push_back(note_json(note));
  }
  return {{"notes", std::move(notes)}};
}

}  // namespace qm::store
