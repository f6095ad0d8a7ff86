// The store: one SQLite database holding settings, chats, messages, notes and
// checkpoints. Every function here blocks on SQLite; call them from the
// blocking pool (platform::blocking), never from a request thread directly.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::store {

struct DbError {
  std::string message;
};

template <class T>
using Result = std::expected<T, DbError>;

// A shared handle to at most four lazily opened connections; copies share them.
class Pool {
 public:
  struct Shared;
  explicit Pool(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  const std::shared_ptr<Shared>& shared() const { return shared_; }

 private:
  std::shared_ptr<Shared> shared_;
};

// Opens (creating when missing) the database file, brings the schema up to
// date and makes sure a chat exists.
Result<Pool> open_store(const std::filesystem::path& file);

Result<std::optional<std::string>> get_setting(const Pool& pool, std::string_view key);
Result<void> set_setting(const Pool& pool, std::string_view key, std::string_view value);

inline constexpr std::string_view first_chat_title = "Chat";
inline constexpr std::string_view untitled_chat_title = "New chat";

// A chat title from message text: line feeds removed, first 48 characters, trimmed.
std::string chat_title_from_text(std::string_view text);

// Creates a chat (blank title: "New chat") and makes it current.
Result<std::int64_t> create_chat(const Pool& pool, std::string_view title);

// The current chat, repaired when the stored id names no chat; creates
// "Chat" when there is none.
Result<std::int64_t> current_chat_id(const Pool& pool);

// Makes sure a chat exists, adopting messages written before chats existed.
Result<std::int64_t> ensure_chat(const Pool& pool);

struct Message {
  std::int64_t id = 0;
  std::string role;
  std::string content;
  std::int64_t created_at = 0;
  bool failed = false;  // an assistant message that is the sentence of a failed turn
  std::string work;     // the work card of the turn it ends, as JSON; empty when none
};

struct ChatSummary {
  std::int64_t id = 0;
  std::string title;
  std::int64_t created_at = 0;
};

// Appends a message, with the work card of the turn it ends when it has
// one; a chat's first user message titles it when it still has one of the
// fixed titles.
Result<void> add_message(const Pool& pool, std::int64_t chat_id, std::string_view role, std::string_view content,
                         std::string_view work = {});

// Appends the sentence of a turn that failed: an assistant message flagged
// `failed`, shown as an error and never given back to the model.
Result<void> add_failed_answer(const Pool& pool, std::int64_t chat_id, std::string_view sentence,
                               std::string_view work = {});

// The chat's oldest 200 messages, oldest first.
Result<std::vector<Message>> list_messages(const Pool& pool, std::int64_t chat_id);

// The chat's newest `count` messages, oldest first: the history a long chat
// gives the agent.
Result<std::vector<Message>> recent_messages(const Pool& pool, std::int64_t chat_id, std::int64_t count);

// The 40 newest chats, newest first.
Result<std::vector<ChatSummary>> list_chats(const Pool& pool);

Result<void> clear_messages(const Pool& pool, std::int64_t chat_id);

// Deletes the chat with its messages and checkpoints, then makes sure a chat
// is left (the newest becomes current, or a new "Chat").
Result<void> delete_chat(const Pool& pool, std::int64_t chat_id);

// Unix time in milliseconds; 0 before 1970.
std::int64_t now_ms();

// Checkpoints: a file's whole text before a change, kept for undo and hunk
// revert (the read limit of 1,000,000 bytes bounds it).

struct Checkpoint {
  std::string path;    // as the writer passed it
  std::string before;  // empty when the change created the file
  bool undone = false;
  bool kept = false;  // kept on review
  std::int64_t chat_id = 0;
};

// Records `before` (cut to its first 200,000 characters) and gives the new id.
Result<std::int64_t> insert_checkpoint(const Pool& pool, std::int64_t chat_id, std::string_view path,
                                       std::string_view before);
Result<std::optional<Checkpoint>> get_checkpoint(const Pool& pool, std::int64_t id);
// The chat's newest checkpoint that is not undone.
Result<std::optional<std::int64_t>> latest_checkpoint_id(const Pool& pool, std::int64_t chat_id);
Result<void> mark_checkpoint_undone(const Pool& pool, std::int64_t id);
Result<void> mark_checkpoint_kept(const Pool& pool, std::int64_t id);
Result<void> delete_checkpoints_of_chat(const Pool& pool, std::int64_t chat_id);

}  // namespace qm::store
