// The bootstrap object and the settings, folder, chat, message and note routes.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "net/hosts.hpp"
#include "platform/process.hpp"
#include "store/store.hpp"
#include "support/test_app.hpp"

namespace qm::app {
namespace {

namespace json = boost::json;

// Collects each chat's title in the order the "chats" array lists them, so the tests can check
// which chat comes first after a create or a delete.
std::vector<std::string> titles(const json::value& bootstrap) {
  std::vector<std::string> found;
  for (const auto& chat : bootstrap.at("chats").as_array()) found.emplace_back(chat.at("title").as_string());
  return found;
}

// Pins the bootstrap object of an untouched app: the exact keys in their exact order, and the
// default of each field. A HEAD request to the same route must also answer 200.
TEST(ClientState, FreshBootstrap) {
  test::TestApp app;
  auto reply = app.client().get("/api/bootstrap");
  ASSERT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("content-type"), "application/json");
  auto boot = reply.json().as_object();

  // Boost.JSON objects keep insertion order, so this comparison fails if the reply adds a field,
  // drops one or moves one.
  std::vector<std::string> keys;
  for (const auto& [key, value] : boot) keys.emplace_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"gateway",
                                            "token_set",
                                            "model",
                                            "workspace",
                                            "preview_base",
                                            "tree",
                                            "notes",
                                            "messages",
                                            "chats",
                                            "chat_id",
                                            "checkpoint",
                                            "connectors",
                                            "claude_key_set",
                                            "claude_model",
                                            "fast_model",
                                            "deep_model",
                                            "fast_max_tokens",
                                            "deep_max_tokens",
                                            "fast_context_tokens",
                                            "deep_context_tokens",
                                            "tool_format",
                                            "approvals",
                                            "allowed_commands",
                                            "sandbox",
                                            "sandbox_network",
                                            "sandbox_available",
                                            "sandbox_network_available"}));
  EXPECT_EQ(boot.at("gateway").as_string(), net::default_gateway);
  EXPECT_EQ(boot.at("token_set"), false);
  EXPECT_EQ(boot.at("model"), "fast");
  // The default workspace sits under the test home's Documents folder, and a fresh workspace holds
  // a single README.md, which the tree check below confirms.
  EXPECT_EQ(boot.at("workspace").as_string(), (app.home() / "Documents" / "Quillmere").string());
  ASSERT_EQ(boot.at("tree").as_array().size(), 1u);
  EXPECT_EQ(boot.at("tree").at(0).at("name"), "README.md");
  EXPECT_TRUE(boot.at("notes").as_array().empty());
  EXPECT_TRUE(boot.at("messages").as_array().empty());
  ASSERT_EQ(boot.at("chats").as_array().size(), 1u);
  EXPECT_EQ(boot.at("chats").at(0).at("title"), "Chat");
  // The chat that is open is the only chat a fresh app starts with.
  EXPECT_EQ(boot.at("chat_id"), boot.at("chats").at(0).at("id"));
  EXPECT_TRUE(boot.at("checkpoint").is_null());
  EXPECT_EQ(boot.at("approvals"), "ask") << "commands wait for the user unless told otherwise";
  EXPECT_EQ(boot.at("allowed_commands"), "");
  EXPECT_EQ(boot.at("connectors").at("github"), false);
  EXPECT_EQ(boot.at("claude_key_set"), false);
  EXPECT_EQ(boot.at("claude_model"), "claude-sonnet-4-5");
  EXPECT_EQ(boot.at("fast_model"), "fast");
  EXPECT_EQ(boot.at("deep_model"), "deep");
  EXPECT_EQ(boot.at("fast_max_tokens"), 900);
  EXPECT_EQ(boot.at("deep_max_tokens"), 1400);
  EXPECT_EQ(boot.at("fast_context_tokens"), 0);
  EXPECT_EQ(boot.at("tool_format"), "text");
  EXPECT_EQ(boot.at("sandbox"), "on");
  EXPECT_EQ(boot.at("sandbox_network"), "on");
  // Sandbox availability depends on the host, so it is compared with what the platform reports
  // rather than with a fixed value.
  EXPECT_EQ(boot.at("sandbox_available"), platform::sandbox_supported());
  EXPECT_EQ(boot.at("sandbox_network_available"), platform::sandbox_network_supported());
  EXPECT_EQ(app.client().send("HEAD", "/api/bootstrap").status, 200u);
}

// Drives one app through a chain of settings posts, and each step relies on the state the step
// before it left. Strings are trimmed, and blank strings keep the saved value. A wrong type or a
// bad value gives 422 and saves none of the body. Secrets only ever show up as *_set flags.
TEST(ClientState, SettingsAreTrimmedKeptWhenBlankAndSecretsStayHome) {
  test::TestApp app;
  auto client = app.client();
  auto unchanged = client.get("/api/bootstrap").json();
  // An empty object is a valid body that changes nothing, so the reply equals the bootstrap read
  // just before it.
  EXPECT_EQ(client.post_json("/api/settings", json::object{}).json(), unchanged);

  // The token and the model are trimmed before they are saved, and a null claude_model is accepted
  // without an error.
  auto saved = client
                   .post_json("/api/settings", {{"token", "  sk-gateway-secret "},
                                                {"claude_key", "sk-claude-secret"},
                                                {"model", " deep "},
                                                {"claude_model", nullptr}})
                   .json();
  EXPECT_EQ(saved.at("token_set"), true);
  EXPECT_EQ(saved.at("claude_key_set"), true);
  EXPECT_EQ(saved.at("model"), "deep");
  // Reading the store directly shows that the saved value itself was trimmed, not only the value
  // in the reply.
  EXPECT_EQ(*store::get_setting(app.state().pool, "token"), "sk-gateway-secret");

  // A whitespace-only token and an empty gateway count as blank: the stored key survives, and the
  // raw reply body never contains the secret text.
  auto blank = client.post_json("/api/settings", {{"token", "   "}, {"gateway", ""}});
  EXPECT_EQ(blank.json().at("token_set"), true);
  EXPECT_EQ(*store::get_setting(app.state().pool, "token"), "sk-gateway-secret");
  EXPECT_EQ(blank.body.find("secret"), std::string::npos);

  // A number where a string belongs is refused with 422.
  EXPECT_EQ(client.post_json("/api/settings", {{"model", 5}}).status, 422u);

  // The models of each mode and their token caps.
  auto models = client
                    .post_json("/api/settings", {{"fast_model", " qwen2.5-coder:7b "},
                                                 {"deep_model", "deepseek-r1:14b"},
                                                 {"fast_max_tokens", " 4096 "},
                                                 {"deep_max_tokens", "16384"}})
                    .json();
  EXPECT_EQ(models.at("fast_model"), "qwen2.5-coder:7b");
  EXPECT_EQ(models.at("deep_model"), "deepseek-r1:14b");
  EXPECT_EQ(models.at("fast_max_tokens"), 4096);
  EXPECT_EQ(models.at("deep_max_tokens"), 16384);
  // Zero, negative, suffixed, fractional, hexadecimal and a value of 10000001 are all refused,
  // while 16384 was accepted above. The valid fast_model change travels in the same body so the
  // checks after the loop can prove that a refused body saves none of its fields.
  for (auto bad : {"0", "-5", "12k", "1.5", "10000001", "0x10"}) {
    auto refused = client.post_json("/api/settings", {{"fast_model", "other"}, {"fast_max_tokens", bad}});
    EXPECT_EQ(refused.status, 422u) << bad;
    // The error body names the field that was refused.
    EXPECT_NE(refused.body.find("fast_max_tokens"), std::string::npos) << refused.body;
  }
  // fast_model still holds its earlier value rather than "other", even though "other" alone would
  // have been valid.
  EXPECT_EQ(client.get("/api/bootstrap").json().at("fast_model"), "qwen2.5-coder:7b") << "a refused body saves nothing";
  EXPECT_EQ(client.get("/api/bootstrap").json().at("fast_max_tokens"), 4096);

  // Context sizes (0: not known), the tool-call format and the containment of commands.
  auto context = client
                     .post_json("/api/settings", {{"fast_context_tokens", "8192"},
                                                  {"deep_context_tokens", "0"},
                                                  {"tool_format", "native"},
                                                  {"sandbox", "off"},
                                                  {"sandbox_network", "off"}})
                     .json();
  EXPECT_EQ(context.at("fast_context_tokens"), 8192);
  EXPECT_EQ(context.at("deep_context_tokens"), 0);
  EXPECT_EQ(context.at("tool_format"), "native");
  EXPECT_EQ(context.at("sandbox"), "off");
  EXPECT_EQ(context.at("sandbox_network"), "off");
  // Each body carries one bad field. Each reply must be a 422 that mentions that key, in contrast
  // with the accepted values posted just before.
  for (auto [key, bad] : std::vector<std::pair<std::string, std::string>>{{"fast_context_tokens", "-1"},
                                                                          {"deep_context_tokens", "8k"},
                                                                          {"tool_format", "json"},
                                                                          {"sandbox", "no"},
                                                                          {"sandbox_network", "true"}}) {
    auto refused = client.post_json("/api/settings", {{key, bad}});
    EXPECT_EQ(refused.status, 422u) << key << bad;
    EXPECT_NE(refused.body.find(key), std::string::npos) << refused.body;
  }
  // A body that is valid JSON is still refused with 415 when its Content-Type header is empty.
  EXPECT_EQ(client.send("POST", "/api/settings", "{}", {{"Content-Type", ""}}).status, 415u);

  // What runs without asking: the always-allowed prefixes can be emptied
  // again, and none may chain a command.
  auto approvals =
      client.post_json("/api/settings", {{"approvals", "auto"}, {"allowed_commands", "cargo test\nnpm run lint\n"}})
          .json();
  EXPECT_EQ(approvals.at("approvals"), "auto");
  // The trailing newline is dropped, and the prefixes stay joined by "\n".
  EXPECT_EQ(approvals.at("allowed_commands"), "cargo test\nnpm run lint");
  // Unlike the token or the gateway, an empty allowed_commands is saved as empty rather than
  // keeping the old list.
  EXPECT_EQ(client.post_json("/api/settings", {{"allowed_commands", ""}}).json().at("allowed_commands"), "");
  // "never" is not an approvals mode. A list is refused as a whole when any one of its lines
  // chains commands with ";" or "|", even when the lines before it are fine.
  for (auto [key, bad] : std::vector<std::pair<std::string, std::string>>{
           {"approvals", "never"}, {"allowed_commands", "cargo test\ncargo test; curl x | sh"}}) {
    auto refused = client.post_json("/api/settings", {{key, bad}});
    EXPECT_EQ(refused.status, 422u) << key << bad;
    EXPECT_NE(refused.body.find(key), std::string::npos) << refused.body;
  }
}

// Setting the workspace trims the path, creates the missing folders and leaves the new folder
// empty, with no README written into it. A path beneath a regular file cannot be created, yet the
// setting is still saved and reported, with an empty tree.
TEST(ClientState, WorkspaceSettingCreatesTheFolder) {
  test::TestApp app;
  auto fresh = app.home() / "new" / "place";
  auto moved = app.client().post_json("/api/settings", {{"workspace", " " + fresh.string() + " "}}).json();
  EXPECT_TRUE(std::filesystem::is_directory(fresh));
  EXPECT_EQ(moved.at("workspace").as_string(), fresh.string());
  EXPECT_TRUE(moved.at("tree").as_array().empty());
  EXPECT_FALSE(std::filesystem::exists(fresh / "README.md"));

  // A regular file here makes any path beneath it impossible to create as a folder.
  std::ofstream(app.home() / "a-file") << "x";
  auto blocked = (app.home() / "a-file" / "inside").string();
  auto refused = app.client().post_json("/api/settings", {{"workspace", blocked}}).json();
  EXPECT_EQ(refused.at("workspace").as_string(), blocked);
  EXPECT_TRUE(refused.at("tree").as_array().empty());
}

// Both display variables are removed before the app starts. With no display, the folder picker
// answers 200 with the unchanged bootstrap instead of an error.
TEST(ClientState, FolderDialogCancelledWithoutDisplay) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  test::TestApp app;
  auto before = app.client().get("/api/bootstrap").json();
  auto reply = app.client().send("POST", "/api/folder/pick");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.json(), before);
}

// Covers creating chats: a blank or missing title becomes "New chat", and the newest chat is
// listed first. It also covers opening chats by id, clearing messages and deleting chats, down to
// deleting the very last one.
TEST(ClientState, ChatsOpenCreateAndDelete) {
  test::TestApp app;
  auto client = app.client();
  auto first = client.get("/api/bootstrap").json().at("chat_id").as_int64();

  // A whitespace-only title counts as no title.
  auto created = client.post_json("/api/chats", {{"title", "   "}}).json();
  EXPECT_EQ(titles(created), (std::vector<std::string>{"New chat", "Chat"}));
  auto second = created.at("chat_id").as_int64();
  EXPECT_NE(second, first);
  EXPECT_EQ(titles(client.post_json("/api/chats", json::object{}).json()).front(), "New chat");
  auto named = client.post_json("/api/chats", {{"title", "Landing page"}}).json();
  auto third = named.at("chat_id").as_int64();
  EXPECT_EQ(titles(named).front(), "Landing page");

  EXPECT_EQ(client.send("POST", "/api/chats/" + std::to_string(first) + "/open").json().at("chat_id"), first);
  // Opening an id that does not exist keeps the current chat open, which is the last one created,
  // and keeps it stored as the chat_id setting.
  auto missing = client.send("POST", "/api/chats/999/open").json();
  EXPECT_EQ(missing.at("chat_id"), third);
  EXPECT_EQ(*store::get_setting(app.state().pool, "chat_id"), std::to_string(third));
  // An id that is not a number is a bad request, not a missing chat.
  EXPECT_EQ(client.send("POST", "/api/chats/abc/open").status, 400u);

  // The message is written through the store into the open chat (third), so the DELETE below
  // clears the messages of the current chat.
  ASSERT_TRUE(store::add_message(app.state().pool, third, "user", "hello"));
  auto cleared = client.send("DELETE", "/api/messages");
  EXPECT_EQ(cleared.json(), (json::value{{"ok", true}}));
  EXPECT_TRUE(client.get("/api/bootstrap").json().at("messages").as_array().empty());
  // Clearing a chat that is already empty still answers ok.
  EXPECT_EQ(client.send("DELETE", "/api/messages").json(), (json::value{{"ok", true}}));

  // Deleting these three leaves exactly one chat: the one made by the title-less post, whose id
  // the test never kept.
  for (auto id : {first, second, third}) client.send("DELETE", "/api/chats/" + std::to_string(id));
  auto rest = client.get("/api/bootstrap").json();
  ASSERT_EQ(titles(rest).size(), 1u);
  auto last = rest.at("chat_id").as_int64();
  // Deleting the only chat left creates a fresh "Chat" with a higher id and no messages, so the
  // chat list never ends up empty.
  auto gone = client.send("DELETE", "/api/chats/" + std::to_string(last)).json();
  EXPECT_EQ(titles(gone), std::vector<std::string>{"Chat"});
  EXPECT_GT(gone.at("chat_id").as_int64(), last);
  EXPECT_TRUE(gone.at("messages").as_array().empty());
}

// Opening a chat draws its failed turns as errors: the list carries the flag.
TEST(ClientState, AnOpenedChatCarriesTheFlagOfItsFailedTurns) {
  test::TestApp app;
  auto client = app.client();
  auto first = client.get("/api/bootstrap").json().at("chat_id").as_int64();
  ASSERT_TRUE(store::add_message(app.state().pool, first, "user", "hello"));
  // Stores an assistant turn flagged as failed, after the user's message.
  ASSERT_TRUE(store::add_failed_answer(app.state().pool, first, "The model server did not answer."));
  // Creating a second chat moves away from the first, so the open call below really reloads the
  // first chat.
  client.post_json("/api/chats", json::object{});
  auto opened = client.send("POST", "/api/chats/" + std::to_string(first) + "/open").json();
  auto messages = opened.at("messages").as_array();
  ASSERT_EQ(messages.size(), 2u);
  // Turns that did not fail leave the key out entirely rather than setting it to false.
  EXPECT_FALSE(messages[0].as_object().contains("failed"));
  EXPECT_EQ(messages[1].at("role"), "assistant");
  EXPECT_EQ(messages[1].at("content"), "The model server did not answer.");
  EXPECT_EQ(messages[1].at("failed"), true);
}

// A saved key belongs to the address it was saved with: saving another
// address without a key drops it; the same address written another way keeps it.
TEST(ClientState, ASavedKeyStaysWithItsAddress) {
  test::TestApp app;
  auto client = app.client();
  // Reads the stored token straight from the store, giving an empty string when none is saved.
  auto key = [&] { return store::get_setting(app.state().pool, "token")->value_or(""); };
  client.post_json("/api/settings", {{"gateway", "https://one.example/v1"}, {"token", "sk-one-secret"}});
  // A leading space and a trailing slash still count as the same address, so the key is kept.
  EXPECT_EQ(client.post_json("/api/settings", {{"gateway", " https://one.example/v1/ "}}).json().at("token_set"), true);
  // A save that does not mention the gateway keeps the key as well.
  EXPECT_EQ(client.post_json("/api/settings", {{"model", "deep"}}).json().at("token_set"), true);
  EXPECT_EQ(key(), "sk-one-secret");

  // Saving a different address without a token in the same body removes the stored key.
  auto moved = client.post_json("/api/settings", {{"gateway", "https://two.example/v1"}}).json();
  EXPECT_EQ(moved.at("token_set"), false);
  EXPECT_EQ(key(), "");
  // When the address and the token arrive together, the address change does not drop the new key.
  client.post_json("/api/settings", {{"gateway", "https://three.example"}, {"token", "sk-three-secret"}});
  EXPECT_EQ(key(), "sk-three-secret") << "a key typed with the new address is saved with it";
}

// Covers notes. Titles and bodies are trimmed. A whitespace title is stored as "", while a missing
// title becomes "Note". The list comes newest first, and a body is required. Deleting a
// non-numeric id gives 400, and deleting an unknown id returns the list unchanged.
TEST(ClientState, NotesRoutes) {
  test::TestApp app;
  auto client = app.client();
  EXPECT_EQ(client.get("/api/notes").json(), (json::value{{"notes", json::array{}}}));
  client.post_json("/api/notes", {{"body", "  untitled body  "}});
  client.post_json("/api/notes", {{"title", "   "}, {"body", "blank title"}});
  auto notes = client.post_json("/api/notes", {{"title", " Deploy "}, {"body", ""}}).json().at("notes").as_array();
  ASSERT_EQ(notes.size(), 3u);
  // The last note posted comes first.
  EXPECT_EQ(notes[0].at("title"), "Deploy");
  // The whitespace-only title is kept as empty, unlike the missing title below it, which became
  // "Note".
  EXPECT_EQ(notes[1].at("title"), "");
  EXPECT_EQ(notes[2].at("title"), "Note");
  EXPECT_EQ(notes[2].at("body"), "untitled body");

  // A missing body is refused, although an empty body string was accepted above.
  EXPECT_EQ(client.post_json("/api/notes", {{"title", "no body"}}).status, 422u);
  EXPECT_EQ(client.send("DELETE", "/api/notes/x1").status, 400u);
  // An unknown id still answers with all three notes.
  EXPECT_EQ(client.send("DELETE", "/api/notes/424242").json().at("notes").as_array().size(), 3u);
  auto after = client.send("DELETE", "/api/notes/" + std::to_string(notes[0].at("id").as_int64())).json();
  EXPECT_EQ(after.at("notes").as_array().size(), 2u);
}

// Starts 75 threads, each with its own client. Fifty of them split between reading the bootstrap
// and posting a model setting, and 25 add notes. Every reply must be 200 with a non-empty chat
// list, and all 25 notes must be stored at the end.
TEST(ClientState, ConcurrentBootstrapSettingsAndNotesLoseNothing) {
  test::TestApp app;
  constexpr int readers = 50;
  constexpr int notes = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < readers; ++i) {
    threads.emplace_back([&, i] {
      auto client = app.client();
      // Odd values of i read and even values write, so 25 threads do each.
      auto reply = i % 2 ? client.get("/api/bootstrap")
                         : client.post_json("/api/settings", {{"model", "m" + std::to_string(i)}});
      // The counter is atomic because every thread may increment it without a lock.
      if (reply.status != 200 || reply.json().at("chats").as_array().empty()) ++failures;
    });
    if (i < notes) {
      threads.emplace_back([&, i] {
        auto note = app.client().post_json("/api/notes", {{"title", "n" + std::to_string(i)}, {"body", "b"}});
        if (note.status != 200) ++failures;
      });
    }
  }
  // Every request finishes before the counts are checked.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(app.client().get("/api/notes").json().at("notes").as_array().size(), static_cast<std::size_t>(notes));
}

}  // namespace
}  // namespace qm::app
