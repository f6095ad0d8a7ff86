// Chats and the current-chat rules.
#include <chrono>
#include <charconv>

#include "store/connection.hpp"
#include "text/utf8.hpp"

namespace qm::store {

namespace {

constexpr std::size_t title_chars = 48;

// A decimal 64-bit integer: optional "+" or "-", then digits only.
std::optional<std::int64_t> parse_chat_id(std::string_view text) {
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
  if (auto stored = set_setting_on(connection, "chat_id", std::to_string(id)); !stored)
    return std::unexpected(stored.error());
  return id;
}

}  // namespace

std::int64_t now_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : ms;
}

std::string chat_title_from_text(std::string_view text) {
  std::string without_line_feeds;
  without_line_feeds.reserve(text.size());
  for (char c : text)
    if (c != '\n') without_line_feeds.push_back(c);
  return std::string(text::trim(text::take_chars(without_line_feeds, title_chars)));
}

Result<std::int64_t> create_chat(const Pool& pool, std::string_view title) {
  return with_connection(pool, [&](Connection& connection) { return create_chat_on(connection, title); });
}

Result<std::int64_t> current_chat_id(const Pool& pool) {
  return with_connection(pool, [&](Connection& connection) -> Result<std::int64_t> {
    auto stored = get_setting_on(connection, "chat_id");
    if (!stored) return std::unexpected(stored.error());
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
  auto count = with_connection(pool, [](Connection& connection) {
    return connection.query_value<std::int64_t>("SELECT COUNT(*) FROM chats");
  });
  if (!count) return std::unexpected(count.error());
  if (count->value_or(0) > 0) return current_chat_id(pool);

  return with_connection(pool, [](Connection& connection) -> Result<std::int64_t> {
    auto id = create_chat_on(connection, first_chat_title);
    if (!id) return id;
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

}  // namespace qm::store
