// Opening the database, its schema and migration, settings and the
// current-chat rules.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <tuple>

#include "store/store.hpp"
#include "support/temp_home.hpp"

namespace qm::store {
namespace {

// Direct access to the file, to plant old databases and look underneath.
class RawDb {
 public:
  // A second connection beside the store's pool. Tests use it to plant old tables before
  // open_store runs and to read what the store wrote.
  explicit RawDb(const std::filesystem::path& file) { sqlite3_open(file.c_str(), &db_); }
  ~RawDb() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    // A failed statement fails the test; the fatal assertion returns from exec only.
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  // Returns the first column of each row as text, with NULL read as an empty string.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> values;
    sqlite3_stmt* statement = nullptr;
    // A statement that fails to prepare is left null, and finalizing a null statement does nothing
    // in SQLite.
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      auto text = sqlite3_column_text(statement, 0);
      values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(statement);
    return values;
  }

 private:
  sqlite3* db_ = nullptr;
};

class StoreTest : public ::testing::Test {
 protected:
  // Tests that only call open() never make this data folder, so open_store must create it.
  std::filesystem::path file() const { return home_.path() / "data" / "app.db"; }
  Pool open() {
    auto pool = open_store(file());
    EXPECT_TRUE(pool.has_value()) << (pool ? "" : pool.error().message);
    return *pool;
  }
  // "<absent>" marks a key with no row, keeping it apart from a stored empty string.
  std::string setting(const Pool& pool, const std::string& key) { return get_setting(pool, key)->value_or("<absent>"); }
  test::TempHome home_;
};

TEST_F(StoreTest, FreshDatabaseHasTheFiveTablesAndOneChat) {
  auto pool = open();
  RawDb raw(file());
  EXPECT_EQ(
      raw.column("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
      (std::vector<std::string>{"chats", "checkpoints", "messages", "notes", "settings"}));
  // Column order is checked: chat_id, failed and work follow the four original columns.
  EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('messages')"),
            (std::vector<std::string>{"id", "role", "content", "created_at", "chat_id", "failed", "work"}));
  EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('checkpoints')"),
            (std::vector<std::string>{"id", "chat_id", "path", "before", "created_at", "undone", "kept"}));
  EXPECT_EQ(raw.column("SELECT title FROM chats"), std::vector<std::string>{"Chat"});
  // The current-chat setting holds the one chat's id as text.
  EXPECT_EQ(setting(pool, "chat_id"), raw.column("SELECT id FROM chats")[0]);
  EXPECT_EQ(raw.column("PRAGMA journal_mode")[0], "wal");

  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // The database file is readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, OpeningTwiceChangesNothing) {
  open();
  RawDb raw(file());
  // Each chat becomes one text of its id and title, so any added, removed or renumbered chat
  // changes the list.
  auto before = raw.column("SELECT id || title FROM chats");
  open();
  EXPECT_EQ(raw.column("SELECT id || title FROM chats"), before);
  // A second open adds no columns, so there are still seven.
  EXPECT_EQ(raw.column("SELECT COUNT(*) FROM pragma_table_info('messages')")[0], "7");
}

TEST_F(StoreTest, OldMessagesMoveIntoAChatTitledFromTheFirstUserMessage) {
  // RawDb opens the file directly, so its folder must exist first.
  std::filesystem::create_directories(file().parent_path());
  {
    RawDb raw(file());
    // The oldest layout: four message columns and no chats table.
    raw.exec(
        "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, role TEXT NOT NULL, content TEXT NOT NULL, "
        "created_at INTEGER NOT NULL)");
    raw.exec(
        "INSERT INTO messages (role, content, created_at) VALUES ('assistant', 'hello', 1), "
        "('user', '\n\nBuild me a landing page for a bakery with a menu and hours', 2), ('user', 'second', 3)");
  }
  // Opening migrates the file. The three columns are appended, all messages move into one new
  // chat, and failed is 0 for each of them.
  auto pool = open();
  RawDb raw(file());
  EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('messages')"),
            (std::vector<std::string>{"id", "role", "content", "created_at", "chat_id", "failed", "work"}));
  auto chat = raw.column("SELECT id FROM chats");
  ASSERT_EQ(chat.size(), 1u);
  EXPECT_EQ(raw.column("SELECT DISTINCT chat_id FROM messages"), chat);
  EXPECT_EQ(raw.column("SELECT DISTINCT failed FROM messages"), std::vector<std::string>{"0"});
  // The title comes from the first user message, not the earlier assistant one. Leading line feeds
  // are dropped, then the text is cut to 48 characters, which end exactly at "menu".
  EXPECT_EQ(raw.column("SELECT title FROM chats")[0], "Build me a landing page for a bakery with a menu");
}

// A database with chats but from before failed turns were flagged: its
// messages read as answers, and a failure written after is read flagged.
TEST_F(StoreTest, MessagesGainTheFailedFlag) {
  std::filesystem::create_directories(file().parent_path());
  {
    RawDb raw(file());
    // chat_id and a chats table exist, but there is no failed column.
    raw.exec(
        "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, role TEXT NOT NULL, content TEXT NOT NULL, "
        "created_at INTEGER NOT NULL, chat_id INTEGER NOT NULL DEFAULT 0)");
    raw.exec(
        "CREATE TABLE chats (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, created_at INTEGER NOT NULL)");
    raw.exec("INSERT INTO chats (title, created_at) VALUES ('Old', 1)");
    raw.exec(
        "INSERT INTO messages (role, content, created_at, chat_id) VALUES ('user', 'hi', 1, 1), "
        "('assistant', 'hello', 2, 1)");
  }
  auto pool = open();
  // The failed answer is stored as an assistant message flagged failed, after the migrated ones.
  ASSERT_TRUE(add_failed_answer(pool, 1, "The model server did not answer."));
  ASSERT_TRUE(add_message(pool, 1, "user", "again"));
  auto listed = list_messages(pool, 1);
  ASSERT_TRUE(listed);
  std::vector<std::tuple<std::string, std::string, bool>> read;
  for (const auto& message : *listed) read.emplace_back(message.role, message.content, message.failed);
  EXPECT_EQ(read, (std::vector<std::tuple<std::string, std::string, bool>>{
                      {"user", "hi", false},
                      {"assistant", "hello", false},
                      {"assistant", "The model server did not answer.", true},
                      {"user", "again", false}}));
  // The two newest come oldest first, so the failed answer leads and keeps its flag.
  auto recent = recent_messages(pool, 1, 2);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 2u);
  EXPECT_TRUE(recent->at(0).failed);
}

TEST_F(StoreTest, BackslashPathOpensTheSameFile) {
  auto forward = open();
  ASSERT_TRUE(set_setting(forward, "probe", "1"));
  std::string with_backslashes = file().string();
  // Every '/' becomes '\'. open_store must still reach the same file, where the probe written
  // through the first pool is read back.
  std::replace(with_backslashes.begin(), with_backslashes.end(), '/', '\\');
  auto backward = open_store(with_backslashes);
  ASSERT_TRUE(backward.has_value()) << backward.error().message;
  EXPECT_EQ(setting(*backward, "probe"), "1");
}

TEST_F(StoreTest, SettingsKeepEmptyValuesAndUpsert) {
  auto pool = open();
  // A missing key reads as "<absent>" and an empty value as "", so the two stay apart.
  EXPECT_EQ(setting(pool, "missing"), "<absent>");
  ASSERT_TRUE(set_setting(pool, "model", ""));
  EXPECT_EQ(setting(pool, "model"), "");
  ASSERT_TRUE(set_setting(pool, "model", "deep"));
  // Values are stored as written, spaces included, and a later set replaces the earlier one.
  ASSERT_TRUE(set_setting(pool, "model", " deep2 "));
  EXPECT_EQ(setting(pool, "model"), " deep2 ");
  RawDb raw(file());
  // Three sets of "model" still leave a single row.
  EXPECT_EQ(raw.column("SELECT COUNT(*) FROM settings WHERE key = 'model'")[0], "1");
}

TEST_F(StoreTest, ChatTitles) {
  // Outer white space is removed, and line feeds go without a space in their place, so "bug" and
  // "in" join.
  EXPECT_EQ(chat_title_from_text("\n\n  Fix the bug\nin main  "), "Fix the bugin main");
  // Only the line feed goes; the carriage return stays.
  EXPECT_EQ(chat_title_from_text("a\r\nb"), "a\rb");
  // Titles are cut to 48 characters.
  EXPECT_EQ(chat_title_from_text(std::string(60, 'x')), std::string(48, 'x'));
  const std::string forty_seven(47, 'x');
  // 47 x's and a space make the 48-character cut. The trailing space is then trimmed, leaving 47.
  EXPECT_EQ(chat_title_from_text(forty_seven + " tail"), forty_seven);
  // 50 two-byte characters: cut by characters, not bytes.
  std::string accents;
  for (int i = 0; i < 50; ++i) accents += "\xC3\xA9";
  // 48 characters of two bytes each are 96 bytes.
  EXPECT_EQ(chat_title_from_text(accents).size(), 96u);

  auto pool = open();
  RawDb raw(file());
  // A blank title is stored as "New chat", and the new chat becomes current.
  auto blank = create_chat(pool, "   ");
  ASSERT_TRUE(blank);
  EXPECT_EQ(setting(pool, "chat_id"), std::to_string(*blank));
  // Trimmed to 59 y's and a z, then cut to 48, so the z is lost.
  auto long_title = create_chat(pool, "  " + std::string(59, 'y') + "z  ");
  ASSERT_TRUE(long_title);
  EXPECT_EQ(raw.column("SELECT title FROM chats ORDER BY id"),
            (std::vector<std::string>{"Chat", "New chat", std::string(48, 'y')}));
}

TEST_F(StoreTest, CurrentChatIsRepairedWhenItPointsNowhere) {
  auto pool = open();
  RawDb raw(file());
  auto first = *current_chat_id(pool);
  auto second = *create_chat(pool, "Second");
  // The most recently created chat is current.
  EXPECT_EQ(*current_chat_id(pool), second);

  struct Case {
    std::string stored;
    std::int64_t expected;
  };
  // A stored id that parses and names a chat is kept, even with a leading '+'. A leading space, an
  // unknown id, letters or an empty value fall back to second, the newest chat.
  for (const auto& [stored, expected] : std::vector<Case>{
           {std::to_string(first), first},
           {"+" + std::to_string(first), first},
           {" " + std::to_string(first), second},
           {"999", second},
           {"abc", second},
           {"", second},
       }) {
    ASSERT_TRUE(set_setting(pool, "chat_id", stored));
    EXPECT_EQ(*current_chat_id(pool), expected) << "stored '" << stored << "'";
    if (expected == second) {
      // A fallback also writes the chosen id back to the setting.
      EXPECT_EQ(setting(pool, "chat_id"), std::to_string(second));
    }
  }

  // All chats are deleted underneath the store.
  raw.exec("DELETE FROM chats");
  auto created = *current_chat_id(pool);
  // A new "Chat" is created with an id above any earlier one, and it is made current.
  EXPECT_GT(created, second);
  EXPECT_EQ(raw.column("SELECT title FROM chats"), std::vector<std::string>{"Chat"});
  EXPECT_EQ(setting(pool, "chat_id"), std::to_string(created));
}

}  // namespace
}  // namespace qm::store
