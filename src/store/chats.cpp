// Chats and the current-chat rules.
#include <algorithm>
#include <charconv>
#include <chrono>

#include "store/connection.hpp"
#include "text/utf8.hpp"

namespace qm::store {

namespace {

// Column order must match the SELECT lists of list_messages and recent_messages (id, role,
// content, created_at, failed, work); any nonzero failed reads as true.
Message read_message(const Statement& row) {
  return Message{row.column_int64(0), row.column_text(1), row.column_text(2), row.column_int64(3),
                 row.column_int64(4) != 0, row.column_text(5)};
}

// Limit for chat titles, applied through text::take_chars both to titles passed in and to titles
// taken from a first message.
constexpr std::size_t title_chars = 48;

// A decimal 64-bit integer: optional "+" or "-", then digits only.
std::optional<std::int64_t> parse_chat_id(std::string_view text) {
  // std::from_chars accepts a leading '-' but not '+', so one '+' is dropped here and a second is
  // refused: "+42" gives 42, while "++42", "", "42x" and values beyond 64 bits give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<std::int64_t> create_chat_on(Connection& connection, std::string_view title) {
  std::string_view trimmed = text::trim(title);
  std::string_view kept = trimmed.empty() ? untitled_chat_title : text::take_chars(trimmed, title_chars);
  if (auto inserted = connection.execute("INSERT INTO chats (title, created_at) VALUES (?1, ?2)", kept, now_ms());
      !inserted)
    return std::unexpected(inserted.error());
  std::int64_t id = connection.last_insert_id();
  // Storing the new id under the "chat_id" setting makes the new chat the current one that
  // current_chat_id reads.
  if (auto stored = set_setting_on(connection, "chat_id", std::to_string(id)); !stored)
    return std::unexpected(stored.error());
  return id;
}

}  // namespace

// Milliseconds since the Unix epoch, held at 0 if the system clock reads earlier than that.
std::int64_t now_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : ms;
}

std::string chat_title_from_text(std::string_view text) {
  std::string without_line_feeds;
  without_line_feeds.reserve(text.size());
  // Line feeds are dropped, not replaced, so "Plan\nthe trip" becomes "Planthe trip"; the cut to
  // title_chars comes before trimming, so leading blanks use up part of the limit and the result
  // can be empty.
  for (char c : text)
    if (c != '\n') without_line_feeds.push_back(c);
  return std::string(text::trim(text::take_chars(without_line_feeds, title_chars)));
}

Result<std::int64_t> create_chat(const Pool& pool, std::string_view title) {
  return with_connection(pool, [&](Connection& connection) { return create_chat_on(connection, title); });
}

// Resolves the current chat on one borrowed connection: the stored id if it parses and its chat
// still exists, else the newest chat written back to the setting, else a new chat titled
// first_chat_title.
Result<std::int64_t> current_chat_id(const Pool& pool) {
  return with_connection(pool, [&](Connection& connection) -> Result<std::int64_t> {
    auto stored = get_setting_on(connection, "chat_id");
    if (!stored) return std::unexpected(stored.error());
    // A missing setting or one that does not parse skips the lookup and falls through to the
    // newest chat.
    if (auto id = *stored ? parse_chat_id(**stored) : std::nullopt) {
      auto found = connection.query_value<std::int64_t>("SELECT id FROM chats WHERE id = ?1", *id);
      if (!found) return std::unexpected(found.error());
      if (*found) return **found;
    }
    auto newest = connection.query_value<std::int64_t>("SELECT id FROM chats ORDER BY id DESC LIMIT 1");
    if (!newest) return std::unexpected(newest.error());
    if (!*newest) return create_chat_on(connection, first_chat_title);
    if (auto repaired = set_setting_on(connection, "chat_id", std::to_string(**newest)); !repaired)
      return std::unexpected(repaired.error());
    return **newest;
  });
}

Result<std::int64_t> ensure_chat(const Pool& pool) {
  auto count = with_connection(
      pool, [](Connection& connection) { return connection.query_value<std::int64_t>("SELECT COUNT(*) FROM chats"); });
  if (!count) return std::unexpected(count.error());
  // When any chat exists the current-chat rules decide; the count and the creation below run on
  // separate borrows.
  if (count->value_or(0) > 0) return current_chat_id(pool);

  return with_connection(pool, [](Connection& connection) -> Result<std::int64_t> {
    auto id = create_chat_on(connection, first_chat_title);
    if (!id) return id;
    // The first chat adopts every message stored with chat_id 0, then takes its title from the
    // earliest user message among them when that gives a non-empty title.
    if (auto adopted = connection.execute("UPDATE messages SET chat_id = ?1 WHERE chat_id = 0", *id); !adopted)
      return std::unexpected(adopted.error());
    auto first = connection.query_value<std::string>(
        "SELECT content FROM messages WHERE chat_id = ?1 AND role = 'user' ORDER BY id ASC LIMIT 1", *id);
    if (!first) return std::unexpected(first.error());
    if (*first) {
      std::string title = chat_title_from_text(**first);
      if (!title.empty()) {
        if (auto retitled = connection.execute("UPDATE chats SET title = ?1 WHERE id = ?2", title, *id); !retitled)
          return std::unexpected(retitled.error());
      }
    }
    return *id;
  });
}

Result<void> add_message(const Pool& pool, std::int64_t chat_id, std::string_view role, std::string_view content,
                         std::string_view work) {
  return with_connection(pool, [&](Connection& connection) -> Result<void> {
    if (auto inserted = connection.execute(
            "INSERT INTO messages (role, content, created_at, chat_id, work) VALUES (?1, ?2, ?3, ?4, ?5)", role,
            content, now_ms(), chat_id, work);
        !inserted)
      return inserted;
    // Only the first user message retitles a chat: after the insert, a count of 1 means this
    // message is that one.
    if (role != "user") return {};
    auto users = connection.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM messages WHERE chat_id = ?1 AND role = 'user'", chat_id);
    if (!users) return std::unexpected(users.error());
    if (users->value_or(0) != 1) return {};
    // Only chats still titled 'Chat' or 'New chat' are renamed, so any other title stays.
    return connection.execute("UPDATE chats SET title = ?1 WHERE id = ?2 AND title IN ('Chat', 'New chat')",
                              chat_title_from_text(content), chat_id);
  });
}

// Stores an assistant reply with failed set to 1, which list_messages and recent_messages read
// back as failed.
Result<void> add_failed_answer(const Pool& pool, std::int64_t chat_id, std::string_view sentence,
                               std::string_view work) {
  return with_connection(pool, [&](Connection& connection) {
    return connection.execute(
        "INSERT INTO messages (role, content, created_at, chat_id, failed, work) "
        "VALUES ('assistant', ?1, ?2, ?3, 1, ?4)",
        sentence, now_ms(), chat_id, work);
  });
}

Result<std::vector<Message>> list_messages(const Pool& pool, std::int64_t chat_id) {
  return with_connection(pool, [&](Connection& connection) {
    return query_rows<Message>(
        connection,
        "SELECT id, role, content, created_at, failed, work FROM messages WHERE chat_id = ?1 ORDER BY id ASC LIMIT 200",
        read_message, chat_id);
  });
}

Result<std::vector<Message>> recent_messages(const Pool& pool, std::int64_t chat_id, std::int64_t count) {
  auto newest = with_connection(pool, [&](Connection& connection) {
    return query_rows<Message>(
        connection,
        "SELECT id, role, content, created_at, failed, work FROM messages WHERE chat_id = ?1 ORDER BY id DESC LIMIT ?2",
        read_message, chat_id, count);
  });
  // The query yields the newest `count` messages newest first; reversing restores oldest first, so
  // with ids 1 to 10 and count 3 the rows 10, 9, 8 come back as 8, 9, 10.
  if (newest) std::reverse(newest->begin(), newest->end());
  return newest;
}

// The 40 chats with the highest ids, newest first.
Result<std::vector<ChatSummary>> list_chats(const Pool& pool) {
  return with_connection(pool, [&](Connection& connection) {
    return query_rows<ChatSummary>(connection, "SELECT id, title, created_at FROM chats ORDER BY id DESC LIMIT 40",
                                   [](const Statement& row) {
                                     return ChatSummary{row.column_int64(0), row.column_text(1), row.column_int64(2)};
                                   });
  });
}

// Removes the chat's messages only; the chat row and its checkpoints stay.
Result<void> clear_messages(const Pool& pool, std::int64_t chat_id) {
  return with_connection(pool, [&](Connection& connection) {
    return connection.execute("DELETE FROM messages WHERE chat_id = ?1", chat_id);
  });
}

Result<void> delete_chat(const Pool& pool, std::int64_t chat_id) {
  auto delete_by_chat = [&](const char* sql) {
    return with_connection(pool, [&](Connection& connection) { return connection.execute(sql, chat_id); });
  };
  // Each delete borrows its own connection, messages then checkpoints then the chat row; a failure
  // returns at once and leaves the earlier deletions done.
  if (auto done = delete_by_chat("DELETE FROM messages WHERE chat_id = ?1"); !done) return done;
  if (auto done = delete_checkpoints_of_chat(pool, chat_id); !done) return done;
  if (auto done = delete_by_chat("DELETE FROM chats WHERE id = ?1"); !done) return done;
  // ensure_chat keeps at least one chat; if the deleted chat was current, current_chat_id finds
  // its id gone and moves the setting to the newest chat.
  if (auto ensured = ensure_chat(pool); !ensured) return std::unexpected(ensured.error());
  return {};
}

}  // namespace qm::store
