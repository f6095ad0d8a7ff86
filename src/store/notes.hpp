// Notes: short saved texts that outlive chats.
#pragma once

#include <boost/json/object.hpp>

#include "store/store.hpp"

namespace qm::store {

struct Note {
  std::int64_t id = 0;
  std::string title;
  std::string body;
  std::int64_t created_at = 0;
};

// Saves a note and gives its id.
Result<std::int64_t> insert_note(const Pool& pool, std::string_view title, std::string_view body);

// The 100 newest notes, newest first.
Result<std::vector<Note>> list_notes(const Pool& pool);

// The 20 newest notes whose title or body holds `query` ("%" removed; SQL
// LIKE: ASCII case folding only, "_" matches any one character).
Result<std::vector<Note>> search_notes(const Pool& pool, std::string_view query);

Result<void> delete_note(const Pool& pool, std::int64_t id);

boost::json::object note_json(const Note& note);

// {"notes": [...]} of list_notes; an empty list when it cannot be read.
boost::json::object notes_reply(const Pool& pool);

}  // namespace qm::store
