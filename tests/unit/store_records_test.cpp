// Messages, chat lists, notes and the connectors record.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "store/connectors.hpp"
#include "store/notes.hpp"
#include "support/temp_home.hpp"

namespace qm::store {
namespace {

// Each test opens a new store in its own temporary home, so it begins with only the single "Chat"
// that a fresh store creates.
class StoreRecordsTest : public ::testing::Test {
 protected:
  StoreRecordsTest() : pool_(*open_store(home_.path() / "app.db")) {}
  // Titles in list_chats order, which is newest first.
  std::vector<std::string> chat_titles() {
    std::vector<std::string> titles;
    auto chats = list_chats(pool_);
    for (const auto& chat : *chats) titles.push_back(chat.title);
    return titles;
  }
  std::vector<std::string> note_titles(const Result<std::vector<Note>>& notes) {
    std::vector<std::string> titles;
    for (const auto& note : *notes) titles.push_back(note.title);
    return titles;
  }
  test::TempHome home_;
  Pool pool_;
};

// Only default titles are replaced by a first user message. "Chat" takes the 60 q's with the
// leading line feeds dropped, cut to 48. The empty title, stored as "New chat", takes the blog
// text with its line feed dropped and its carriage return kept. "My plan" stays. An assistant
// message before, or a second user message after, changes nothing.
TEST_F(StoreRecordsTest, FirstUserMessageRetitlesOnlyFixedTitles) {
  auto first = *current_chat_id(pool_);  // "Chat"
  ASSERT_TRUE(add_message(pool_, first, "assistant", "Hello there"));
  ASSERT_TRUE(add_message(pool_, first, "user", "\n\n" + std::string(60, 'q')));
  ASSERT_TRUE(add_message(pool_, first, "user", "second message"));

  auto untitled = *create_chat(pool_, "");
  ASSERT_TRUE(add_message(pool_, untitled, "user", "Make a blog\r\nwith posts"));
  auto named = *create_chat(pool_, "My plan");
  ASSERT_TRUE(add_message(pool_, named, "user", "Something else"));

  // Newest first: the named chat, then the untitled one, then the first.
  EXPECT_EQ(chat_titles(), (std::vector<std::string>{"My plan", "Make a blog\rwith posts", std::string(48, 'q')}));
  auto messages = *list_messages(pool_, first);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].role, "assistant");
  // The message keeps its leading line feeds; only the title is trimmed.
  EXPECT_EQ(messages[1].content, "\n\n" + std::string(60, 'q'));
  // The timestamp is in milliseconds; a count of seconds would fall far below this bound.
  EXPECT_GT(messages[0].created_at, 1'600'000'000'000);
}

TEST_F(StoreRecordsTest, ListsAreBoundedAndOrdered) {
  auto chat = *current_chat_id(pool_);
  for (int i = 1; i <= 250; ++i) ASSERT_TRUE(add_message(pool_, chat, "assistant", std::to_string(i)));
  auto messages = *list_messages(pool_, chat);
  // The full list holds only the oldest 200, in order from 1 to 200.
  ASSERT_EQ(messages.size(), 200u);
  EXPECT_EQ(messages.front().content, "1");
  EXPECT_EQ(messages.back().content, "200");
  // The agent's history of a long chat is its newest messages.
  auto recent = *recent_messages(pool_, chat, 3);
  // recent_messages takes the newest n and returns them oldest first: 248, 249, 250.
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent.front().content, "248");
  EXPECT_EQ(recent.back().content, "250");

  // 45 new chats plus the starting one make 46. The list keeps the newest 40, with c44 first and
  // ids falling.
  for (int i = 0; i < 45; ++i) ASSERT_TRUE(create_chat(pool_, "c" + std::to_string(i)));
  auto chats = *list_chats(pool_);
  ASSERT_EQ(chats.size(), 40u);
  EXPECT_EQ(chats.front().title, "c44");
  EXPECT_GT(chats.front().id, chats.back().id);
}

TEST_F(StoreRecordsTest, DeletingChatsKeepsOneCurrentChat) {
  auto only = *current_chat_id(pool_);
  ASSERT_TRUE(add_message(pool_, only, "user", "hi"));
  // Deleting the only chat leaves none, so a new "Chat" with a new id is created and becomes
  // current.
  ASSERT_TRUE(delete_chat(pool_, only));
  EXPECT_EQ(chat_titles(), std::vector<std::string>{"Chat"});
  auto fresh = *current_chat_id(pool_);
  EXPECT_NE(fresh, only);
  EXPECT_TRUE(list_messages(pool_, fresh)->empty());

  auto older = *create_chat(pool_, "older");
  auto newer = *create_chat(pool_, "newer");
  // older is made current before it is deleted. The current chat then moves to newer, the most
  // recently created of the chats that remain.
  ASSERT_TRUE(set_setting(pool_, "chat_id", std::to_string(older)));
  ASSERT_TRUE(delete_chat(pool_, older));
  EXPECT_EQ(*current_chat_id(pool_), newer);

  ASSERT_TRUE(add_message(pool_, newer, "user", "keep the chat"));
  // clear_messages empties the chat but keeps the chat itself and its title.
  ASSERT_TRUE(clear_messages(pool_, newer));
  EXPECT_TRUE(list_messages(pool_, newer)->empty());
  EXPECT_EQ(chat_titles().front(), "newer");
}

TEST_F(StoreRecordsTest, NotesListSearchAndDelete) {
  // 101 notes against a list limit of 100: with newest first, n1, the oldest, drops out.
  for (int i = 1; i <= 101; ++i) ASSERT_TRUE(insert_note(pool_, "n" + std::to_string(i), "body"));
  auto listed = *list_notes(pool_);
  ASSERT_EQ(listed.size(), 100u);
  EXPECT_EQ(listed.front().title, "n101");
  EXPECT_EQ(listed.back().title, "n2");
  // notes_reply wraps the same bounded list under "notes".
  EXPECT_EQ(notes_reply(pool_).at("notes").as_array().size(), 100u);

  ASSERT_TRUE(insert_note(pool_, "Deploy", "Run the Build script"));
  ASSERT_TRUE(insert_note(pool_, "Umlaut", "\xC3\x84pfel"));  // Äpfel
  ASSERT_TRUE(insert_note(pool_, "percent", "50% done"));
  struct Case {
    std::string query;
    std::vector<std::string> titles;
  };
  // Matching ignores ASCII case and drops % from the query, so "BUILD%", "%%deploy" and "Dep%loy"
  // all find Deploy, while an underscore still matches any one character. "50% done" becomes "50
  // done", which the stored "50% done" does not contain. "% done" becomes " done", which it does.
  // Both titles and bodies are searched.
  for (const auto& [query, titles] : std::vector<Case>{
           {"build", {"Deploy"}},
           {"BUILD%", {"Deploy"}},
           {"%%deploy", {"Deploy"}},
           {"b_ild", {"Deploy"}},
           {"\xC3\xA4pfel", {}},  // äpfel: no case folding beyond ASCII
           {"\xC3\x84pfel", {"Umlaut"}},
           {"Dep%loy", {"Deploy"}},
           {"50% done", {}},  // searched as "50 done"
           {"50 ", {}},
           {"% done", {"percent"}},
       })
    EXPECT_EQ(note_titles(search_notes(pool_, query)), titles) << query;
  // An empty query returns 20 of the 104 notes, the search's cap.
  EXPECT_EQ(search_notes(pool_, "")->size(), 20u);

  auto last = list_notes(pool_)->front();
  // note_json gives exactly id, title, body and created_at.
  EXPECT_EQ(note_json(last), boost::json::parse(R"({"id":)" + std::to_string(last.id) +
                                                R"(,"title":"percent","body":"50% done","created_at":)" +
                                                std::to_string(last.created_at) + "}"));
  ASSERT_TRUE(delete_note(pool_, last.id));
  // Deleting an id that doesn't exist still reports success.
  ASSERT_TRUE(delete_note(pool_, 999999));
  EXPECT_EQ(list_notes(pool_)->front().title, "Umlaut");
}

TEST_F(StoreRecordsTest, ConnectorsLoadAndMerge) {
  // With no connectors setting, every field loads empty.
  EXPECT_EQ(load_connectors(pool_)->github_token, "");

  // Text that isn't JSON loads as an empty record, not as an error.
  ASSERT_TRUE(set_setting(pool_, "connectors", "not json"));
  EXPECT_EQ(load_connectors(pool_)->x_token, "");
  ASSERT_TRUE(set_setting(pool_, "connectors", R"({"x_token":"a","devto_key":5})"));
  EXPECT_EQ(load_connectors(pool_)->x_token, "");  // wrong shape loads as empty

  // Unknown keys are ignored, and missing ones load empty.
  ASSERT_TRUE(set_setting(pool_, "connectors", R"({"github_token":"g","mastodon_instance":"m.example","extra":"x"})"));
  auto loaded = *load_connectors(pool_);
  EXPECT_EQ(loaded.github_token, "g");
  EXPECT_EQ(loaded.mastodon_token, "");

  // The update merges into the stored record. Values are trimmed. The empty string leaves
  // github_token as "g". The number for devto_key and the unknown "nope" are ignored. The blank
  // telegram_chat ends up empty.
  auto saved =
      update_connectors(pool_, boost::json::parse(R"({"x_token":"  abc  ","github_token":"","devto_key":5,"nope":"v",)"
                                                  R"("telegram_chat":" ","reddit_password":"pw"})"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->x_token, "abc");
  EXPECT_EQ(saved->github_token, "g");
  EXPECT_EQ(saved->devto_key, "");
  EXPECT_EQ(saved->reddit_password, "pw");
  // The saved form holds all 17 fields in a fixed order, empty ones included.
  EXPECT_EQ(*get_setting(pool_, "connectors"),
            R"({"github_token":"g","github_repo":"","x_token":"abc","linkedin_token":"","linkedin_author":"",)"
            R"("hashnode_token":"","hashnode_publication":"","devto_key":"","reddit_client_id":"",)"
            R"("reddit_client_secret":"","reddit_username":"","reddit_password":"pw","telegram_token":"",)"
            R"("telegram_chat":"","discord_webhook":"","mastodon_instance":"m.example","mastodon_token":""})");
  // An update that isn't an object succeeds and changes nothing.
  ASSERT_TRUE(update_connectors(pool_, boost::json::parse("[1,2]")));
  EXPECT_EQ(load_connectors(pool_)->x_token, "abc");

  // With the stored record broken, the update starts from an empty one, so github_token no longer
  // loads.
  ASSERT_TRUE(set_setting(pool_, "connectors", "{broken"));
  ASSERT_TRUE(update_connectors(pool_, boost::json::parse(R"({"devto_key":"d"})")));
  EXPECT_EQ(load_connectors(pool_)->devto_key, "d");
  EXPECT_EQ(load_connectors(pool_)->github_token, "");
}

TEST_F(StoreRecordsTest, ConnectorStateNeverCarriesSecrets) {
  Connectors c;
  // connector_fields pairs each key with a member pointer, so every field gets a distinct
  // non-empty value.
  for (const auto& [key, field] : connector_fields) c.*field = "secret-" + std::string(key);
  auto state = connector_state(c);
  EXPECT_EQ(state.size(), 15u);
  // A string entry must be one of the six non-secret fields, and every other entry must be a flag
  // set to true, so no token, key, secret or password comes out as text.
  for (const auto& [key, value] : state) {
    if (value.is_string()) {
      EXPECT_TRUE(key == "github_repo" || key == "linkedin_author" || key == "hashnode_publication" ||
                  key == "reddit_username" || key == "telegram_chat" || key == "mastodon_instance")
          << key;
    } else {
      EXPECT_EQ(value, true) << key;
    }
  }

  // Only some fields of several connectors are set, and each named flag must still read false.
  Connectors half;
  half.linkedin_token = "t";
  half.reddit_username = "u";
  half.telegram_chat = "c";
  half.mastodon_instance = "m";
  auto partial = connector_state(half);
  for (const char* flag : {"linkedin", "reddit", "telegram", "mastodon", "github", "x", "discord"})
    EXPECT_EQ(partial.at(flag), false) << flag;
}

}  // namespace
}  // namespace qm::store
