// Chat runs end to end over HTTP: POST /api/chat against a scripted fake
// gateway (and a fake Messages API), with the files, checkpoints, notes,
// stored messages and jobs a run leaves behind.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>
#include <array>
#include <future>
#include <thread>

#include "agent/agent.hpp"
#include "changes/changes.hpp"
#include "core/app_state.hpp"
#include "store/store.hpp"
#include "support/chat_events.hpp"
#include "support/fake_models.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"
#include "text/utf8.hpp"

namespace qm::agent {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;

using test::of_type;
using test::parse_events;

// The event types in order, the progress of status lines and waits left out.
std::vector<std::string> steps_of(const std::vector<json::object>& events) {
  std::vector<std::string> types;
  for (const auto& event : events) {
    std::string type(event.at("type").as_string());
    if (type != "status" && type != "waiting") types.push_back(std::move(type));
  }
  return types;
}

std::string call(std::string_view name, const json::object& arguments) {
  return json::serialize(json::object{{"name", name}, {"arguments", arguments}});
}

test::FakeReply reply(const std::vector<std::string>& pieces) { return test::sse_reply(test::gateway_sse(pieces)); }

net::PlatformHosts fake_hosts(const std::string& messages_api, const std::string& platforms) {
  net::PlatformHosts hosts;
  hosts.anthropic = messages_api;
  hosts.telegram = platforms + "/telegram";
  return hosts;
}

class ChatTest : public ::testing::Test {
 protected:
  // These runs carry out every call at once; what waits for the user's word
  // is tested on its own.
  ChatTest() {
    setting("gateway", gateway.base());
    setting("token", "gw-key");
    setting("approvals", "auto");
  }

  void setting(std::string_view key, std::string_view value) {
    ASSERT_TRUE(store::set_setting(app.state().pool, key, value));
  }

  std::vector<json::object> chat(const json::object& body) {
    auto response = app.client().post_json("/api/chat", body);
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.header("content-type"), "text/event-stream");
    EXPECT_EQ(response.header("cache-control"), "no-cache");
    return parse_events(response.body);
  }
  std::vector<json::object> chat(const std::string& message) { return chat({{"message", message}}); }

  std::filesystem::path workspace() const { return core::workspace_folder(app.state()); }
  void put(const std::string& path, std::string_view text) { test::put_file(workspace() / path, text); }
  std::string file(const std::string& path) const { return test::file_bytes(workspace() / path); }

  json::array stored() { return app.client().get("/api/bootstrap").json().at("messages").as_array(); }
  std::vector<std::pair<std::string, std::string>> stored_pairs() {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& message : stored())
      pairs.emplace_back(message.at("role").as_string(), message.at("content").as_string());
    return pairs;
  }
  json::array jobs() { return app.client().get("/api/jobs").json().at("jobs").as_array(); }

  // The messages the model got in its `n`th request.
  json::array sent_messages(std::size_t n) { return gateway.requests().at(n).json().at("messages").as_array(); }
  std::string last_user_text(std::size_t n) {
    auto messages = sent_messages(n);
    return std::string(messages.back().at("content").as_string());
  }

  test::FakeServer gateway;
  test::FakeServer messages_api;
  test::FakeServer platforms;
  test::TestApp app{{}, fake_hosts(messages_api.base(), platforms.base())};
};

TEST_F(ChatTest, ChangeRequestWritesAFileThatCanBeUndone) {
  gateway.script(reply({call("write_file", {{"path", "hello.txt"}, {"content", "hi\nthere\n"}}), " Saved it."}));
  auto events = chat("Create hello.txt please");

  // The call is named while it streams and never reaches the answer text.
  EXPECT_EQ(steps_of(events),
            (std::vector<std::string>{"calling", "calling", "delta", "file", "activity", "replace", "done"}));
  EXPECT_EQ(of_type(events, "calling").at(1),
            json::parse(R"({"type":"calling","action":"write_file","path":"hello.txt","text":"Writing hello.txt…"})"));
  EXPECT_EQ(of_type(events, "delta").at(0).at("text"), " Saved it.");
  auto statuses = of_type(events, "status");
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].at("text"), "Fast is reading the folder…");
  EXPECT_EQ(statuses[1].at("text"), "Step 1 of 8…");
  auto file_event = of_type(events, "file").at(0);
  EXPECT_EQ(file_event.at("path"), "hello.txt");
  EXPECT_NE(file_event.at("diff").as_string().find("hi"), json::string::npos);
  EXPECT_FALSE(file_event.at("hunks").as_array().empty());
  EXPECT_EQ(of_type(events, "activity").at(0),
            json::parse(R"({"type":"activity","action":"write_file","path":"hello.txt","detail":"wrote hello.txt"})"));
  EXPECT_EQ(of_type(events, "replace").at(0).at("text"), "Saved it.\n\nUpdated hello.txt.");
  EXPECT_EQ(file("hello.txt"), "hi\nthere\n");

  // The model got the fixed instructions, the folder and the message.
  auto sent = gateway.requests().at(0).json();
  EXPECT_EQ(sent.at("model"), "fast");
  auto messages = sent.at("messages").as_array();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[0].at("content").as_string().starts_with(system_prompt() + "\n\nFolder: "));
  EXPECT_EQ(messages[1], json::parse(R"({"role":"user","content":"Create hello.txt please"})"));

  EXPECT_EQ(stored_pairs(),
            (std::vector<std::pair<std::string, std::string>>{{"user", "Create hello.txt please"},
                                                              {"assistant", "Saved it.\n\nUpdated hello.txt."}}));
  EXPECT_EQ(jobs().at(0).at("status"), "Finished");

  // The next turn sees the history, the edit report replaced.
  gateway.script(reply({"You are welcome."}));
  auto thanks = chat("thanks");
  EXPECT_EQ(steps_of(thanks), (std::vector<std::string>{"delta", "done"}));
  messages = sent_messages(1);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[2], json::parse(R"({"role":"assistant","content":"A previous file edit was saved."})"));
  EXPECT_EQ(messages[3], json::parse(R"({"role":"user","content":"thanks"})"));

  auto undone = app.client().post_json("/api/undo", {{"id", file_event.at("checkpoint")}});
  EXPECT_EQ(undone.json().at("ok"), true);
  EXPECT_FALSE(std::filesystem::exists(workspace() / "hello.txt"));
}

// A file written twice in one turn is one change on the card: told against
// the turn's first checkpoint of it, undone through all of its checkpoints.
TEST_F(ChatTest, ATurnsWorkCardIsStoredAndToldAsItStandsNow) {
  put("app.js", "a\nb\nc\nd\n");
  gateway.script(reply({call("write_file", {{"path", "app.js"}, {"content", "a\nB\nc\nd\n"}}) +
                        call("write_file", {{"path", "app.js"}, {"content", "a\nB\nC\nd\n"}}) +
                        call("write_file", {{"path", "new.txt"}, {"content", "x\n"}})}));
  auto events = chat("Change app.js so b and c are capitals");
  auto files = of_type(events, "file");
  ASSERT_EQ(files.size(), 3u);
  auto first = files[0].at("checkpoint").as_int64(), second = files[1].at("checkpoint").as_int64();
  EXPECT_EQ(files[0].at("since"), first);
  EXPECT_EQ(files[1].at("since"), first);
  EXPECT_EQ(files[1].at("version"), json::value(changes::version_of("a\nB\nC\nd\n")));
  EXPECT_EQ(files[1].at("hunk_details"), json::parse(R"([{"index":0,"old_start":2,"new_start":2,"removed":["b","c"],
    "added":["B","C"],"context_before":["a"],"context_after":["d"]}])"));

  auto card = [this] { return stored().back().at("work"); };
  auto app_js = [&] { return card().at("files").at(0); };
  EXPECT_EQ(card().at("steps").as_array().size(), 3u);
  EXPECT_EQ(card().at("steps").at(0), json::parse(R"({"action":"write_file","path":"app.js","detail":"wrote app.js"})"));
  ASSERT_EQ(card().at("files").as_array().size(), 2u);
  EXPECT_EQ(app_js().at("checkpoints"), (json::array{first, second}));
  EXPECT_EQ(app_js().at("state"), "open");
  EXPECT_EQ(app_js().at("hunks"), (json::array{"- b\n- c\n+ B\n+ C"}));

  // The card is told against the file as it is now, as a hunk revert takes it.
  put("app.js", "a\nB\nc\nd\n");
  EXPECT_EQ(app_js().at("hunks"), (json::array{"- b\n+ B"}));
  EXPECT_EQ(app_js().at("version"), json::value(changes::version_of("a\nB\nc\nd\n")));
  auto told = app.client().get("/api/change?id=" + std::to_string(first)).json();
  EXPECT_EQ(told.at("state"), "open");
  EXPECT_EQ(told.at("hunk_details"), app_js().at("hunk_details"));
  EXPECT_EQ(app.client().get("/api/change?id=12x").status, 400u);

  auto new_txt = card().at("files").at(1).at("since");
  EXPECT_EQ(app.client().post_json("/api/keep", {{"id", new_txt}}).json(), json::parse(R"({"ok":true})"));
  EXPECT_EQ(card().at("files").at(1).at("state"), "kept");
  for (auto id : {second, first}) EXPECT_EQ(app.client().post_json("/api/undo", {{"id", id}}).json().at("ok"), true);
  EXPECT_EQ(file("app.js"), "a\nb\nc\nd\n");
  EXPECT_EQ(app_js().at("state"), "undone");
  EXPECT_EQ(app.client().get("/api/change?id=" + std::to_string(first)).json(),
            json::parse(R"({"ok":true,"path":"app.js","state":"undone"})"));
  EXPECT_EQ(app.client().get("/api/change?id=999").json(),
            json::parse(R"({"ok":false,"error":"That change is already gone."})"));
  EXPECT_EQ(app.client().post_json("/api/keep", {{"id", first}}).json(),
            json::parse(R"({"ok":false,"error":"That change is already gone."})"));
}

TEST_F(ChatTest, ACallThatDoesNotReadIsNeitherShownNorStored) {
  // A raw line break inside a string: the object began as a call but is no JSON.
  gateway.script(reply({"{\"path\":\"a.txt\",\"con", "tent\":\"x\ny\"}"}));
  auto events = chat("what is in the notes");
  const std::string said = "The model wrote a tool call that could not be read, so nothing changed.";
  EXPECT_TRUE(of_type(events, "delta").empty());
  EXPECT_EQ(of_type(events, "calling").at(0).at("text"), "Writing a.txt…");
  EXPECT_EQ(of_type(events, "replace").at(0).at("text").as_string(), said);
  EXPECT_EQ(stored().back().at("content").as_string(), said);
  EXPECT_FALSE(std::filesystem::exists(workspace() / "a.txt"));
}

TEST_F(ChatTest, EditReplacesTheFirstOccurrenceAfterANudge) {
  put("a.txt", "x = 1\nx = 1\nx = 1\n");
  gateway.script(reply({"Trying. " + call("edit", {{"path", "a.txt"}, {"find", ""}, {"replace", "y"}})}));
  gateway.script(reply({call("edit", {{"path", "a.txt"}, {"find", "x = 1"}, {"replace", "x = 2"}})}));
  auto events = chat("edit a.txt so x is 2");

  EXPECT_EQ(file("a.txt"), "x = 2\nx = 1\nx = 1\n");
  // A failed edit is only activity, and the model is reminded once.
  EXPECT_EQ(of_type(events, "activity").at(0).at("detail"), "error: edit needs the existing text in find");
  ASSERT_EQ(gateway.requests().size(), 2u);
  EXPECT_EQ(last_user_text(1), "That did not change a file. Reply with only the JSON edit or write_file object.");
  EXPECT_EQ(of_type(events, "replace").at(0).at("text"), "Updated a.txt.");
  // The call was never shown, yet the model reads its own reply back whole.
  EXPECT_EQ(of_type(events, "delta").at(0).at("text"), "Trying. ");
  auto sent = sent_messages(1);
  EXPECT_EQ(sent.at(sent.size() - 2).at("content").as_string(),
            "Trying. " + call("edit", {{"path", "a.txt"}, {"find", ""}, {"replace", "y"}}));

  // Once nudged, a step that writes nothing ends the run.
  gateway.script(reply({"Sure, I will."}));
  gateway.script(reply({"Still thinking."}));
  events = chat("change a.txt again");
  EXPECT_EQ(gateway.requests().size(), 4u);
  EXPECT_EQ(of_type(events, "delta").back().at("text"), "Still thinking.");
}

TEST_F(ChatTest, LookupResultsGoBackToTheModel) {
  put("notes/todo.md", "# Todo\nship the parser\n");
  app.client().post_json("/api/notes", {{"title", "parser"}, {"body", "use the fast path"}});
  gateway.script(
      reply({"Looking. " + call("read_file", {{"path", "notes/todo.md"}}) + call("search", {{"query", "parser"}}) +
             call("list_dir", {}) + call("recall", {{"query", "parser"}}) + call("shell", {{"command", "ls"}})}));
  gateway.script(reply({"The todo says to ship the parser."}));
  auto events = chat("What is left to do?");

  auto activities = of_type(events, "activity");
  ASSERT_EQ(activities.size(), 4u) << "an object naming no tool is no call";
  EXPECT_EQ(activities[0].at("action"), "read_file");
  EXPECT_EQ(activities[0].at("detail"), "# Todo\nship the parser\n");
  EXPECT_EQ(activities[3].at("action"), "recall");

  auto results = last_user_text(1);
  EXPECT_TRUE(
      results.starts_with("Results from the folder:\nread_file notes/todo.md: # Todo\nship the parser\n\n"
                          "search parser: index:\n\npassages:\nnotes/todo.md:1\n# Todo\nship the parser\n"
                          "files:\n[{\"path\":\"notes/todo.md\",\"line\":2,"))
      << results;
  EXPECT_NE(results.find("\nlist_dir : [{\"name\":\"notes\""), std::string::npos) << results;
  EXPECT_NE(results.find("\nrecall parser: [{\"id\":"), std::string::npos);
  EXPECT_TRUE(results.ends_with("Answer in plain text. Do not change a file."));
  EXPECT_EQ(of_type(events, "replace").at(0).at("text"), "The todo says to ship the parser.");
  EXPECT_EQ(stored().back().at("content"), "The todo says to ship the parser.");
}

TEST_F(ChatTest, ActionToolsSaveNotesRunCommandsAndPublish) {
  put(".quillmere/extensions.json", R"([{"name":"greet","command":"echo hello","description":"Says hello"}])");
  app.client().send("PUT", "/api/connectors", R"({"telegram_token":"tg-secret","telegram_chat":"42"})");
  platforms.script(test::text_reply(200, R"({"ok":true})"));
  gateway.script(reply({call("remember", {{"body", "Use tabs"}}) + call("run", {{"command", "echo hi"}}) +
                        call("extension", {{"name", "greet"}}) + call("extension", {{"name", "nope"}}) +
                        call("publish", {{"platform", "telegram"}, {"title", "T"}, {"body", "Hello"}})}));
  gateway.script(reply({"All done."}));
  auto events = chat("note this and run it");

  std::vector<std::string> details;
  for (const auto& activity : of_type(events, "activity")) details.emplace_back(activity.at("detail").as_string());
  ASSERT_EQ(details.size(), 5u);
  EXPECT_TRUE(details[0].starts_with("saved note ")) << details[0];
  EXPECT_EQ(details[1], "hi\n(exit 0)");
  EXPECT_EQ(details[2], "hello\n(exit 0)");
  EXPECT_EQ(details[3], "error: unknown extension nope");
  EXPECT_EQ(details[4], "Sent on Telegram");

  auto notes = app.client().get("/api/notes").json().at("notes").as_array();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].at("title"), "Note");
  EXPECT_EQ(notes[0].at("body"), "Use tabs");
  // The Memory pane gets the notes as soon as one is saved.
  EXPECT_EQ(of_type(events, "note").at(0).at("notes"), json::value(notes));
  auto posted = platforms.requests().at(0);
  EXPECT_EQ(posted.target, "/telegram/bottg-secret/sendMessage");
  EXPECT_EQ(posted.json(), json::parse(R"({"chat_id":"42","text":"Hello"})"));

  // Only the lookups went back to the model.
  EXPECT_EQ(last_user_text(1),
            "Results from the folder:\nrun echo hi: hi\n(exit 0)\nextension greet: hello\n(exit 0)\nextension nope: "
            "error: unknown extension nope\nAnswer in plain text. Do not change a file.");
  // The answer says what publishing did.
  EXPECT_EQ(of_type(events, "replace").at(0).at("text"), "All done.\n\nSent on Telegram");
}

// Build mode takes a message that asks for something new in a folder that
// holds nothing but its README, the scaffolder's own rule.
TEST_F(ChatTest, BuildMessagesKeepAskingForFiles) {
  auto write = [](const std::string& path) { return reply({call("write_file", {{"path", path}, {"content", "x"}})}); };
  auto fresh_folder = [this] {
    for (const auto& entry : std::filesystem::directory_iterator(workspace()))
      if (entry.path().filename() != "README.md") std::filesystem::remove_all(entry.path());
  };
  for (auto path : {"index.html", "styles.css", "styles.css", "app.js", "README.md"}) gateway.script(write(path));
  auto events = chat("Build a landing page with a signup form");
  ASSERT_EQ(gateway.requests().size(), 5u) << "four distinct files end the build";
  EXPECT_EQ(last_user_text(1),
            "Files written: index.html. Write the next file as one JSON write_file object with the full contents. A "
            "project needs index.html, styles.css, and app.js.");
  EXPECT_TRUE(last_user_text(4).starts_with("Files written: index.html, styles.css, app.js. "));
  EXPECT_EQ(of_type(events, "replace").at(0).at("text"), "Updated index.html, styles.css, app.js, README.md.");

  // In a folder with work in it, the same message is an ordinary change:
  // one file written ends it.
  gateway.script(write("index.html"));
  chat("Build a landing page with a signup form");
  EXPECT_EQ(gateway.requests().size(), 6u);

  // Rewriting the same files runs into the steps limit.
  fresh_folder();
  test::put_file(workspace() / "README.md", core::workspace_readme);
  for (int i = 0; i < 8; ++i) gateway.script(write("index.html"));
  chat("Build a landing page with a signup form");
  EXPECT_EQ(gateway.requests().size(), 6u + 8u);

  // A build message without a change word ends after its first step.
  fresh_folder();
  gateway.script(reply({"A hero, three features and a footer."}));
  events = chat("Design a landing page");
  EXPECT_EQ(gateway.requests().size(), 15u);
  EXPECT_EQ(steps_of(events), (std::vector<std::string>{"delta", "done"}));

  // Something that exists is never built, fresh folder or not.
  gateway.script(write("index.html"));
  chat("Make the landing page heading blue");
  EXPECT_EQ(gateway.requests().size(), 16u);
}

TEST_F(ChatTest, PlanModeWritesNothing) {
  put("a.txt", "alpha\n");
  gateway.script(reply({"1. Read a.txt " + call("read_file", {{"path", "a.txt"}}) +
                        call("write_file", {{"path", "b.txt"}, {"content", "no"}})}));
  gateway.script(reply({"1. Add b.txt\n2. Link it"}));
  auto events = chat({{"message", "create b.txt"}, {"model", "plan"}});

  EXPECT_FALSE(std::filesystem::exists(workspace() / "b.txt"));
  auto activities = of_type(events, "activity");
  ASSERT_EQ(activities.size(), 1u);
  EXPECT_EQ(activities[0].at("action"), "read_file");
  ASSERT_EQ(gateway.requests().size(), 2u) << "the plan run stops after its first step without lookups";
  EXPECT_EQ(gateway.requests()[0].json().at("model"), "fast");
  EXPECT_TRUE(sent_messages(0).at(0).at("content").as_string().ends_with(
      "\nPlan mode is on. Do not change files. Reply with a numbered plan.\n"));
  EXPECT_EQ(of_type(events, "status").at(0).at("text"), "Plan is reading the folder…");
  EXPECT_EQ(app.client().get("/api/bootstrap").json().at("model"), "plan");
}

TEST_F(ChatTest, SubagentReadsAndReports) {
  put("title.txt", "Quarterly report\n");
  gateway.script(reply({call("delegate", {{"task", "find the title"}})}));
  gateway.script(reply({call("read_file", {{"path", "title.txt"}})}));
  gateway.script(reply({"The title is Quarterly report."}));
  gateway.script(reply({"It is called Quarterly report."}));
  auto events = chat("What is the title?");

  ASSERT_EQ(gateway.requests().size(), 4u);
  auto sub = sent_messages(1);
  ASSERT_EQ(sub.size(), 2u);
  EXPECT_TRUE(sub[0].at("content").as_string().starts_with(
      "You are a Quillmere subagent. Read the folder and report what you found. Do not write files.\n\nFolder: "));
  EXPECT_EQ(sub[1], json::parse(R"({"role":"user","content":"find the title"})"));
  EXPECT_TRUE(last_user_text(2).starts_with("Results from the folder:\nread_file title.txt: Quarterly report\n"));
  EXPECT_TRUE(last_user_text(3).starts_with(
      "Results from the folder:\ndelegate find the title: The title is Quarterly report.\n"));
  auto statuses = of_type(events, "status");
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
                          [](const json::object& s) { return s.at("text") == "Subagent is reading the folder…"; }));
  EXPECT_EQ(of_type(events, "replace").at(0).at("text"), "It is called Quarterly report.");
}

TEST_F(ChatTest, FencedBlocksAreWrittenAfterTheJsonCalls) {
  gateway.script(reply({call("write_file", {{"path", "index.html"}, {"content", "<p>hi</p>"}}) +
                        "\nAnd the style:\n```css styles.css\nbody { margin: 0; }\n```\n"}));
  auto events = chat("create a page");
  EXPECT_EQ(file("index.html"), "<p>hi</p>");
  EXPECT_EQ(file("styles.css"), "body { margin: 0; }");
  EXPECT_EQ(of_type(events, "activity").at(1).at("detail"), "wrote styles.css");
  // The block naming a file streams and stays as the listing it is; the call does neither.
  const std::string listing = "And the style:\n```css styles.css\nbody { margin: 0; }\n```";
  std::string streamed;
  for (const auto& delta : of_type(events, "delta")) streamed += delta.at("text").as_string();
  EXPECT_EQ(streamed, "\n" + listing + "\n");
  EXPECT_EQ(of_type(events, "replace").at(0).at("text").as_string(), listing + "\n\nUpdated index.html, styles.css.");
}

TEST_F(ChatTest, StopBetweenToolCallsKeepsWhatWasDone) {
  gateway.script(
      reply({call("write_file", {{"path", "a.txt"}, {"content", "a"}}) + call("run", {{"command", "sleep 1"}}) +
             call("write_file", {{"path", "c.txt"}, {"content", "c"}})}));
  auto running = std::async(std::launch::async, [this] { return chat("create the files"); });
  for (int i = 0; i < 500 && !std::filesystem::exists(workspace() / "a.txt"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(app.client().send("POST", "/api/stop").status, 200u);
  auto events = running.get();

  EXPECT_EQ(file("a.txt"), "a");
  EXPECT_FALSE(std::filesystem::exists(workspace() / "c.txt"));
  auto deltas = of_type(events, "delta");
  ASSERT_FALSE(deltas.empty());
  EXPECT_EQ(deltas.back().at("text"), "\n\nStopped.");
  EXPECT_EQ(steps_of(events).back(), "done");
  EXPECT_TRUE(of_type(events, "replace").empty());
  EXPECT_EQ(stored().back().at("content"), "Stopped.");
  EXPECT_EQ(jobs().at(0).at("status"), "Finished");
}

// What the user read of a stopped answer is kept, "Stopped." after it, and
// the next turn has it in its history.
TEST_F(ChatTest, AStoppedAnswerKeepsWhatWasStreamed) {
  test::FakeReply held;
  held.pieces = {test::gateway_event("First, the parser"), test::gateway_event(" reads the header.")};
  held.hang = true;
  gateway.script(std::move(held));

  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  socket.connect({asio::ip::make_address("127.0.0.1"), app.client().port()});
  std::string body = R"({"message":"explain the parser"})";
  asio::write(socket, asio::buffer("POST /api/chat HTTP/1.1\r\nHost: " + app.client().host() +
                                   "\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body));
  std::string received;
  while (received.find("reads the header.") == std::string::npos) {
    std::array<char, 4096> chunk{};
    received.append(chunk.data(), socket.read_some(asio::buffer(chunk)));
  }
  EXPECT_EQ(app.client().send("POST", "/api/stop").status, 200u);
  while (received.find(R"({"type":"done"})") == std::string::npos) {
    std::array<char, 4096> chunk{};
    received.append(chunk.data(), socket.read_some(asio::buffer(chunk)));
  }
  EXPECT_NE(received.find(R"({"type":"delta","text":"\n\nStopped."})"), std::string::npos) << received;
  EXPECT_EQ(stored().back().at("content"), "First, the parser reads the header.\n\nStopped.");

  gateway.script(reply({"Go on?"}));
  chat("go on");
  auto history = sent_messages(1);
  EXPECT_EQ(history.at(history.size() - 2),
            json::parse(R"({"role":"assistant","content":"First, the parser reads the header.\n\nStopped."})"));
}

TEST_F(ChatTest, AReplyCutAtTheTokenLimitSaysSo) {
  gateway.script(test::sse_reply(test::fixture("chat-length-cut.sse"), 9));
  auto events = chat("tell me everything");
  const std::string answer =
      "Here is the start of a long answer that the server cut\n\nThe model stopped at its length limit.";
  std::string shown;
  for (const auto& delta : of_type(events, "delta")) shown += delta.at("text").as_string();
  EXPECT_EQ(shown, answer);
  EXPECT_EQ(stored().back().at("content"), json::value(answer));

  // A write cut short is noted beside the file written after it.
  auto cut_call = std::string(
      "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"{\\\"name\\\":\"},"
      "\"finish_reason\":\"length\"}]}\n\ndata: [DONE]\n\n");
  gateway.script(test::sse_reply(cut_call));
  gateway.script(reply({call("write_file", {{"path", "a.txt"}, {"content", "a"}})}));
  auto written = chat("create a.txt");
  EXPECT_EQ(gateway.requests().size(), 3u);
  EXPECT_EQ(file("a.txt"), "a");
  EXPECT_EQ(stored().back().at("content"), "Updated a.txt.\n\nThe model stopped at its length limit.");
}

TEST_F(ChatTest, GatewayFailuresAreWordedForTheUser) {
  constexpr std::string_view silent =
      "The model server did not answer. Check its address in the settings (Model server), then try again.";
  struct Case {
    std::optional<test::FakeReply> reply;  // none: nothing listens
    std::string sentence;
  };
  std::vector<Case> cases;
  cases.push_back({std::nullopt, std::string(silent)});
  cases.push_back({test::text_reply(500, "boom"), "gateway returned 500 Internal Server Error: boom"});
  cases.push_back({test::sse_reply("data: {\"error\":\"Upstream TIMED OUT\"}\n\n"), std::string(silent)});
  cases.push_back({reply({"  ", "\n"}), "the model returned an empty reply"});
  // An error object in a stream that began with 200 is its message.
  cases.push_back({test::sse_reply(test::fixture("chat-error-key.sse")), "Incorrect API key provided."});
  for (auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    std::string base = "http://127.0.0.1:1";
    if (c.reply) {
      gateway.script(std::move(*c.reply));
      base = gateway.base();
    }
    setting("gateway", base);
    auto events = chat("hello");
    // The sentence is an error event, not answer text.
    auto steps = steps_of(events);
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(std::vector(steps.end() - 2, steps.end()), (std::vector<std::string>{"error", "done"}));
    EXPECT_EQ(of_type(events, "error").at(0).at("text"), json::value(c.sentence));
    for (const auto& delta : of_type(events, "delta"))
      EXPECT_EQ(delta.at("text").as_string().find(c.sentence), json::string::npos);
    auto last = stored().back().as_object();
    EXPECT_EQ(last.at("role"), "assistant");
    EXPECT_EQ(last.at("content"), json::value(c.sentence));
    EXPECT_EQ(last.at("failed"), true);
    EXPECT_EQ(jobs().at(0).at("status"), "Finished");
  }
  EXPECT_FALSE(stored().at(0).as_object().contains("failed")) << "a user message carries no flag";
}

// A failed turn is never given back to the model as something it said, and
// the question it failed on is not asked twice.
TEST_F(ChatTest, AFailedTurnStaysOutOfTheHistory) {
  gateway.script(reply({"Blue is calm."}));
  chat("Which colour is calm?");
  gateway.script(test::text_reply(500, "boom"));
  chat("Why is the sky blue?");
  gateway.script(reply({"Light scatters."}));
  chat("Why is the sky blue?");
  ASSERT_EQ(gateway.requests().size(), 3u);
  std::vector<std::pair<std::string, std::string>> sent;
  for (const auto& message : sent_messages(2))
    if (message.at("role") != "system")
      sent.emplace_back(message.at("role").as_string(), message.at("content").as_string());
  EXPECT_EQ(sent,
            (std::vector<std::pair<std::string, std::string>>{
                {"user", "Which colour is calm?"}, {"assistant", "Blue is calm."}, {"user", "Why is the sky blue?"}}));
  // The thread keeps the failure, flagged, between the two tries.
  auto messages = stored();
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[3].at("failed"), true);
  EXPECT_FALSE(messages[5].as_object().contains("failed"));
}

TEST_F(ChatTest, RefusalsAreOneErrorEventAndStoreNothing) {
  struct Case {
    json::object body;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{{"message", " \n  "}}, {}, "Write a message first."},
      {{{"message", "hi"}, {"model", "claude"}},
       {{"claude_key", ""}},
       "Add a Claude API key in Gateway settings. Fast and Deep still run on your server."},
      {{{"message", "hi"}, {"image_data", std::string(1'500'001, 'A')}, {"image_media", "image/png"}},
       {},
       "That image is too large."},
      {{{"message", "hi"}},
       {{"token", ""}, {"gateway", "https://my-gateway.example"}},
       "Add the gateway API key in the chat settings."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (const auto& [key, value] : c.settings) setting(key, value);
    auto events = chat(c.body);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(json::serialize(events[0]), json::serialize(json::object{{"type", "error"}, {"text", c.text}}));
  }
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(jobs().empty());
  EXPECT_TRUE(gateway.requests().empty());

  // An image of exactly 1,500,000 bytes of base64 is taken, and the gateway
  // model is told it cannot see it.
  setting("token", "gw-key");
  setting("gateway", gateway.base());
  gateway.script(reply({"I cannot see it."}));
  auto events = chat({{"message", "look"}, {"image_data", std::string(1'500'000, 'A')}});
  EXPECT_EQ(steps_of(events), (std::vector<std::string>{"delta", "done"}));
  EXPECT_EQ(last_user_text(0),
            "An image is attached. Switch to Claude and add an API key to use vision. The local model cannot see the "
            "image.\n\nlook");
}

// A model server on this machine runs without a key, with the models the
// user chose for each mode; the mode, not the name, still sets the limits.
TEST_F(ChatTest, ALocalServerRunsWithoutAKeyAndTheChosenModels) {
  setting("token", "");
  setting("gateway", gateway.base() + "/v1");
  setting("fast_model", "qwen2.5-coder:7b");
  setting("deep_model", "deepseek-r1:14b");
  setting("deep_max_tokens", "8192");
  for (std::string mode : {"fast", "deep", "plan"}) {
    gateway.script(reply({"ok"}));
    auto events = chat({{"message", "hello"}, {"model", mode}});
    EXPECT_EQ(steps_of(events), (std::vector<std::string>{"delta", "done"})) << mode;
  }
  auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].json().at("model"), "qwen2.5-coder:7b");
  EXPECT_EQ(requests[0].json().at("max_tokens"), 900);
  EXPECT_FALSE(requests[0].json().as_object().contains("tags"));
  EXPECT_EQ(requests[1].json().at("model"), "deepseek-r1:14b");
  EXPECT_EQ(requests[1].json().at("max_tokens"), 8192);
  EXPECT_EQ(requests[2].json().at("model"), "qwen2.5-coder:7b");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer");  // the empty key, value trimmed by the fake
}

TEST_F(ChatTest, ModesResolveToARouteAndAModel) {
  struct Case {
    std::optional<std::string> mode;
    std::string saved;       // the model setting before the request
    std::string claude_key;  // setting
    std::size_t message_bytes;
    std::string route, model;  // "gateway" or "claude"
  };
  const std::vector<Case> cases = {
      {"auto", "fast", "", 700, "gateway", "fast"},
      {"auto", "fast", "", 701, "gateway", "deep"},
      {"nonsense", "deep", "", 10, "gateway", "deep"},
      {std::nullopt, "plan", "", 10, "gateway", "fast"},
      {"auto", "fast", "ck-1", 10, "claude", "claude-sonnet-4-5"},
      {"claude", "fast", "ck-1", 10, "claude", "claude-sonnet-4-5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model + " " + std::to_string(c.message_bytes));
    setting("model", c.saved);
    setting("claude_key", c.claude_key);
    auto& server = c.route == "claude" ? messages_api : gateway;
    auto before = server.requests().size();
    server.script(c.route == "claude" ? test::sse_reply(test::messages_sse({"ok"})) : reply({"ok"}));
    json::object body{{"message", std::string(c.message_bytes, 'm')}};
    if (c.mode) body["model"] = *c.mode;
    auto events = chat(body);
    EXPECT_EQ(steps_of(events), (std::vector<std::string>{"delta", "done"}));
    ASSERT_EQ(server.requests().size(), before + 1);
    auto sent = server.requests().back();
    EXPECT_EQ(sent.json().at("model"), json::value(c.model));
    if (c.route == "claude") {
      EXPECT_EQ(sent.header("x-api-key"), "ck-1");
    }
  }
  EXPECT_EQ(app.client().get("/api/bootstrap").json().at("model"), "claude");
}

TEST_F(ChatTest, ANewForegroundRunStopsTheRunningOne) {
  test::FakeReply silent;
  silent.hang = true;
  gateway.script(std::move(silent));
  gateway.script(reply({"Second answer."}));
  auto first = std::async(std::launch::async, [this] { return chat("first question"); });
  ASSERT_TRUE(gateway.wait_for_requests(1));
  auto second = chat("second question");
  auto stopped = first.get();

  EXPECT_EQ(of_type(stopped, "delta").back().at("text"), "Stopped.");
  EXPECT_EQ(steps_of(stopped).back(), "done");
  EXPECT_EQ(of_type(second, "delta").at(0).at("text"), "Second answer.");
  auto listed = jobs();
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& job : listed) EXPECT_EQ(job.at("status"), "Finished");
}

TEST_F(ChatTest, ARunWhoseBrowserLeftStillStoresItsAnswer) {
  // The gateway answers slowly, so the browser is gone before the end.
  auto pieces = std::make_shared<std::vector<std::string>>(
      std::vector<std::string>{test::gateway_event("Still "), test::gateway_event("here."), "data: [DONE]\n\n"});
  test::FakeReply slow;
  slow.generate = [pieces, index = std::size_t(0)]() mutable -> std::optional<std::string> {
    if (index == pieces->size()) return std::nullopt;
    std::this_thread::sleep_for(150ms);
    return (*pieces)[index++];
  };
  gateway.script(std::move(slow));

  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  socket.connect({asio::ip::make_address("127.0.0.1"), app.client().port()});
  std::string body = R"({"message":"say something"})";
  asio::write(socket, asio::buffer("POST /api/chat HTTP/1.1\r\nHost: " + app.client().host() +
                                   "\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body));
  std::string received(64, '\0');
  socket.read_some(asio::buffer(received));
  socket.close();

  std::string answer;
  for (int i = 0; i < 500 && answer.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    auto messages = stored();
    if (messages.size() == 2) answer = messages[1].at("content").as_string();
  }
  EXPECT_EQ(answer, "Still here.");
  EXPECT_EQ(jobs().at(0).at("status"), "Finished");
}

// The check runs the real cargo, which `scripts/setup test` installs.
TEST_F(ChatTest, CheckAndFixRepairsARustCrateInTwoPasses) {
  put("Cargo.toml", "[package]\nname = \"tiny\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n");
  put("src/main.rs", "fn main() {}\n");
  std::string broken = "fn main() {\n";
  for (int i = 0; i < 12; ++i) broken += "    let _v" + std::to_string(i) + ": i32 = \"text\";\n";
  broken += "}\n";
  gateway.script(reply({call("write_file", {{"path", "src/main.rs"}, {"content", broken}})}));
  gateway.script(reply({"I am not sure what is wrong."}));
  gateway.script(reply({"Fixed. " + call("write_file", {{"path", "src/main.rs"}, {"content", "fn main() {}\n"}})}));
  auto events = chat("fix the main function in src/main.rs");

  ASSERT_EQ(gateway.requests().size(), 3u);
  // The fix prompt: the previous reply cut to 400 characters, then at most
  // eight compiler messages.
  auto fix = sent_messages(1);
  EXPECT_EQ(fix.at(fix.size() - 2).at("role"), "assistant");
  EXPECT_EQ(text::char_count(fix.at(fix.size() - 2).at("content").as_string()), 400u);
  auto prompt = last_user_text(1);
  ASSERT_TRUE(prompt.starts_with("cargo check failed:\nsrc/main.rs:2 ")) << prompt;
  ASSERT_TRUE(prompt.ends_with("\nFix the project. Reply with one JSON edit or write_file object."));
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 9);
  // A fix reply without a call is checked again and gets a second pass.
  EXPECT_TRUE(last_user_text(2).starts_with("cargo check failed:\nsrc/main.rs:2 "));

  std::vector<std::string> statuses;
  for (const auto& status : of_type(events, "status")) statuses.emplace_back(status.at("text").as_string());
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "The check failed. Fixing it…"), 2);
  EXPECT_EQ(statuses.back(), "The check passed.");
  auto check = of_type(events, "activity").at(1);
  EXPECT_EQ(check.at("action"), "check");
  EXPECT_EQ(check.at("path"), "src/main.rs");
  EXPECT_EQ(std::count(check.at("detail").as_string().begin(), check.at("detail").as_string().end(), '\n'), 7);
  EXPECT_EQ(of_type(events, "replace").at(0).at("text"), "Fixed.\n\nUpdated src/main.rs.");
  EXPECT_EQ(file("src/main.rs"), "fn main() {}\n");
}

TEST_F(ChatTest, WarningsAlonePassTheCheckWithoutAFix) {
  put("Cargo.toml", "[package]\nname = \"tiny\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n");
  put("src/main.rs", "fn main() {}\n");
  gateway.script(reply({"Done. " + call("write_file", {{"path", "src/main.rs"},
                                                       {"content", "fn main() {\n    let unused = 1;\n}\n"}})}));
  // Ready should the check wrongly ask for a fix.
  gateway.script(
      reply({"An unasked edit. " + call("write_file", {{"path", "src/main.rs"}, {"content", "fn main() {}\n"}})}));
  auto events = chat("add a variable to the main function in src/main.rs");

  EXPECT_EQ(gateway.requests().size(), 1u);
  for (const auto& status : of_type(events, "status")) EXPECT_NE(status.at("text"), "The check failed. Fixing it…");
  for (const auto& activity : of_type(events, "activity")) EXPECT_NE(activity.at("action"), "check");
  EXPECT_EQ(file("src/main.rs"), "fn main() {\n    let unused = 1;\n}\n");
  EXPECT_EQ(steps_of(events).back(), "done");
}

// A chat-completions stream of native calls: each opened with its id and
// name, its arguments in two fragments.
std::string native_sse(const std::vector<std::pair<std::string, json::object>>& calls) {
  std::string body;
  auto chunk = [&body](const json::object& delta) {
    body += "data: " +
            json::serialize(json::object{{"choices", json::array{json::object{{"index", 0}, {"delta", delta}}}}}) +
            "\n\n";
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto arguments = json::serialize(calls[i].second);
    auto half = arguments.size() / 2;
    auto fragment = [&](json::object function) {
      json::object call{{"index", i}, {"function", std::move(function)}};
      return json::object{{"tool_calls", json::array{std::move(call)}}};
    };
    auto opening = fragment({{"name", calls[i].first}, {"arguments", arguments.substr(0, half)}});
    opening["tool_calls"].as_array()[0].as_object()["id"] = "call_" + std::to_string(i);
    chunk(opening);
    chunk(fragment({{"arguments", arguments.substr(half)}}));
  }
  return body + "data: [DONE]\n\n";
}

// Checks the message list a server gets: each assistant call is answered by
// exactly one tool message, right after it, and no tool message answers
// nothing.
void expect_every_call_answered(const json::array& messages) {
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& message = messages[i].as_object();
    if (message.at("role") == "tool") {
      ADD_FAILURE() << "a tool message without its call at " << i;
      continue;
    }
    const auto* calls = message.if_contains("tool_calls");
    if (calls == nullptr) continue;
    for (const auto& call : calls->as_array()) {
      ++i;
      ASSERT_LT(i, messages.size()) << "call " << call.at("id") << " unanswered";
      EXPECT_EQ(messages[i].at("role"), "tool");
      EXPECT_EQ(messages[i].at("tool_call_id"), call.at("id"));
    }
  }
}

TEST_F(ChatTest, NativeCallsRunWithEveryCallAnswered) {
  setting("tool_format", "native");
  put("README.md", "# Greeter\n");
  gateway.script(test::sse_reply(test::fixture("chat-tool-calls.sse"), 5));
  gateway.script(reply({"Wrote hello.py."}));
  auto events = chat("Create hello.py please");

  EXPECT_EQ(file("hello.py"), "print(\"h\xC3\xA9llo\")\n");
  auto file_event = of_type(events, "file").at(0);
  EXPECT_GT(file_event.at("checkpoint").as_int64(), 0) << "the write can be undone";
  auto activities = of_type(events, "activity");
  ASSERT_EQ(activities.size(), 2u);
  EXPECT_EQ(activities[1].at("action"), "read_file");
  EXPECT_EQ(of_type(events, "usage").at(0), json::parse(R"({"type":"usage","prompt":1830,"completion":61})"));
  EXPECT_EQ(of_type(events, "replace").at(0).at("text"), "Wrote hello.py.\n\nUpdated hello.py.");

  auto first = gateway.requests().at(0).json();
  EXPECT_EQ(first.at("tool_choice"), "auto");
  std::vector<std::string> offered;
  for (const auto& tool : first.at("tools").as_array())
    offered.emplace_back(tool.at("function").at("name").as_string());
  EXPECT_EQ(offered.size(), 11u);
  EXPECT_TRUE(first.at("messages").at(0).at("content").as_string().starts_with(system_prompt(true)));

  auto messages = sent_messages(1);
  expect_every_call_answered(messages);
  ASSERT_EQ(messages.size(), 6u);
  const auto& assistant = messages[2].as_object();
  EXPECT_EQ(assistant.at("tool_calls").at(0).at("function").at("name"), "write_file");
  EXPECT_EQ(json::parse(assistant.at("tool_calls").at(0).at("function").at("arguments").as_string()),
            json::parse(R"({"path":"hello.py","content":"print(\"h\u00e9llo\")\n"})"));
  EXPECT_EQ(messages[3].at("content"), "wrote hello.py");
  EXPECT_EQ(messages[4].at("content"), "# Greeter\n");
  EXPECT_EQ(messages[5].at("role"), "user");
  EXPECT_EQ(messages[5].at("content").as_string().find("Results from the folder"), std::string::npos)
      << "the results go back once, as the tool messages";
}

TEST_F(ChatTest, NativeCallsNotCarriedOutAreAnsweredWithTheReason) {
  setting("tool_format", "native");
  put("a.txt", "alpha\n");
  std::vector<std::pair<std::string, json::object>> calls = {{"write_file", {{"path", "b.txt"}, {"content", "no"}}}};
  for (int i = 0; i < 5; ++i) calls.push_back({"read_file", {{"path", "a.txt"}}});
  gateway.script(test::sse_reply(native_sse(calls)));
  gateway.script(reply({"1. Add b.txt"}));
  auto events = chat({{"message", "create b.txt"}, {"model", "plan"}});

  EXPECT_FALSE(std::filesystem::exists(workspace() / "b.txt"));
  EXPECT_EQ(of_type(events, "activity").size(), 4u);
  auto messages = sent_messages(1);
  expect_every_call_answered(messages);
  ASSERT_EQ(messages.size(), 10u);
  EXPECT_EQ(messages[3].at("content"), "not carried out: plan mode does not change files");
  for (std::size_t i = 4; i < 8; ++i) EXPECT_EQ(messages[i].at("content"), "alpha\n");
  EXPECT_EQ(messages[8].at("content"),
            "not carried out: at most four lookups go back in one step; ask again in the next one");
  EXPECT_EQ(messages[9].at("content"), "Answer in plain text. Do not change a file.");
}

TEST_F(ChatTest, AModelThatRefusesToolsTurnsToTextCallsUntilTheSettingsChange) {
  setting("tool_format", "native");
  gateway.script(test::http_fixture("tools-not-supported.400.json"));
  gateway.script(reply({call("write_file", {{"path", "a.txt"}, {"content", "A"}})}));
  auto events = chat("Create a.txt");

  EXPECT_EQ(file("a.txt"), "A");
  const std::string fell_back =
      "This model does not take tool calls in the server's own fields; it writes them as text instead until the "
      "settings change.";
  std::size_t said = 0;
  for (const auto& status : of_type(events, "status")) said += status.at("text").as_string() == fell_back ? 1 : 0;
  EXPECT_EQ(said, 1u);
  ASSERT_EQ(gateway.requests().size(), 2u);
  EXPECT_TRUE(gateway.requests()[0].json().as_object().contains("tools"));
  auto retried = gateway.requests()[1].json().as_object();
  EXPECT_FALSE(retried.contains("tools"));
  EXPECT_TRUE(retried.at("messages").at(0).at("content").as_string().starts_with(system_prompt(false)));

  // The next run remembers; a change of the settings asks again.
  gateway.script(reply({"ok"}));
  chat("hello");
  EXPECT_FALSE(gateway.requests().at(2).json().as_object().contains("tools"));
  app.client().post_json("/api/settings", {{"fast_model", "other-model"}});
  gateway.script(reply({"ok"}));
  chat("hello");
  EXPECT_TRUE(gateway.requests().at(3).json().as_object().contains("tools"));
}

TEST_F(ChatTest, ClaudeNativeToolsRunAsBlocks) {
  setting("tool_format", "native");
  setting("claude_key", "sk-ant-1");
  put("README.md", "# Greeter\n");
  const std::string lookup =
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":"
      "\"tool_use\",\"id\":\"toolu_R\",\"name\":\"read_file\",\"input\":{}}}\n\n"
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
      "\"input_json_delta\",\"partial_json\":\"{\\\"path\\\":\\\"README.md\\\"}\"}}\n\n";
  messages_api.script(test::sse_reply(lookup, 9));
  messages_api.script(test::sse_reply(test::fixture("messages-tool-use.sse"), 7));
  auto events = chat({{"message", "Read the readme, then create hello.py"}, {"model", "claude"}});

  EXPECT_EQ(file("hello.py"), "print(1)\n");
  auto requests = messages_api.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].json().at("tools").as_array().size(), 11u);
  auto messages = requests[1].json().at("messages").as_array();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1], json::parse(R"({"role":"assistant","content":[
      {"type":"tool_use","id":"toolu_R","name":"read_file","input":{"path":"README.md"}}]})"));
  const auto& answer = messages[2].at("content").as_array();
  EXPECT_EQ(answer.at(0), json::parse(R"({"type":"tool_result","tool_use_id":"toolu_R","content":"# Greeter\n"})"));
  EXPECT_EQ(answer.at(1).at("type"), "text");
  EXPECT_EQ(of_type(events, "usage").at(0), json::parse(R"({"type":"usage","prompt":1472,"completion":58})"));
}

TEST_F(ChatTest, AContextSizeKeepsTheRequestInsideIt) {
  auto chat_id = *store::current_chat_id(app.state().pool);
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(store::add_message(app.state().pool, chat_id, i % 2 == 0 ? "user" : "assistant",
                                   "old " + std::to_string(i) + " " + std::string(1500, 'x')));
  gateway.script(reply({"ok"}));
  chat("hello");
  auto untrimmed = gateway.requests().at(0).json().at("messages").as_array().size();
  EXPECT_EQ(untrimmed, 8u) << "no context size: nothing is left out";

  setting("fast_context_tokens", "2000");
  setting("fast_max_tokens", "200");
  gateway.script(reply({"ok"}));
  auto events = chat("hello again");
  auto sent = gateway.requests().at(1).json().at("messages").as_array();
  EXPECT_LE(json::serialize(sent).size(), (2000u - 200u) * 4u);
  EXPECT_LT(sent.size(), 10u);
  EXPECT_EQ(sent.back().at("content"), "hello again");
  EXPECT_EQ(sent.at(sent.size() - 2).at("content"), "ok") << "the newest history stays";
  auto statuses = of_type(events, "status");
  auto said = std::find_if(statuses.begin(), statuses.end(), [](const json::object& status) {
    return status.at("text").as_string().starts_with(
        "The conversation is longer than the model's context of 2000 tokens: left out the ");
  });
  EXPECT_NE(said, statuses.end());
}

// Token counts no server could mean (near 2^63, or below 0) are taken as
// the nearest sane ones: the next request of the run is fitted to the context
// from them without overflow, and the page gets the same counts.
TEST_F(ChatTest, TokenCountsOutOfRangeAreClamped) {
  setting("fast_context_tokens", "2000");
  setting("fast_max_tokens", "200");
  put("README.md", "# Greeter\n");
  auto with_usage = [](std::string stream, const std::string& prompt, const std::string& completion) {
    stream.insert(stream.rfind("data: [DONE]"), "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":" + prompt +
                                                    ",\"completion_tokens\":" + completion + "}}\n\n");
    return test::sse_reply(stream);
  };
  const std::string huge = "9223372036854775807";
  gateway.script(with_usage(test::gateway_sse({call("read_file", {{"path", "README.md"}})}), huge, "-5"));
  gateway.script(with_usage(test::gateway_sse({"ok"}), "-5", huge));
  auto events = chat("Read the readme");

  ASSERT_EQ(gateway.requests().size(), 2u);
  auto second = json::serialize(gateway.requests().at(1).json().at("messages"));
  EXPECT_NE(second.find("Read the readme"), std::string::npos) << "the run's own messages stay";
  EXPECT_NE(second.find("# Greeter"), std::string::npos);
  const std::int64_t largest = std::int64_t{1} << 40;
  auto counts = of_type(events, "usage");
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0].at("prompt").as_int64(), largest);
  EXPECT_EQ(counts[0].at("completion").as_int64(), 0);
  EXPECT_EQ(counts[1].at("prompt").as_int64(), 0);
  EXPECT_EQ(counts[1].at("completion").as_int64(), largest);
  EXPECT_FALSE(of_type(events, "done").empty());
}

TEST_F(ChatTest, WritesNeverLoseWhatWasThere) {
  // A file the agent cannot read as text is left as it is, with the reason.
  const std::string binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  put("logo.png", binary);
  gateway.script(reply({call("write_file", {{"path", "logo.png"}, {"content", "text"}}) +
                        call("edit", {{"path", "logo.png"}, {"find", "PNG"}, {"replace", "JPG"}})}));
  auto events = chat("Update logo.png");
  EXPECT_EQ(file("logo.png"), binary);
  auto activities = of_type(events, "activity");
  ASSERT_EQ(activities.size(), 2u);
  for (const auto& activity : activities)
    EXPECT_EQ(activity.at("detail"), "error: That file is too large or not text, so it was left as it is.");
  EXPECT_TRUE(of_type(events, "file").empty()) << "no checkpoint that undo would turn into a deletion";

  // Undo brings back the whole of a large file, not its first part.
  std::string large;
  for (int i = 0; large.size() < 300'000; ++i) large += "line " + std::to_string(i) + "\n";
  put("big.txt", large);
  gateway.script(reply({call("edit", {{"path", "big.txt"}, {"find", "line 7\n"}, {"replace", "seven\n"}})}));
  auto edited = chat("Edit big.txt");
  auto checkpoint = of_type(edited, "file").at(0).at("checkpoint").as_int64();
  EXPECT_NE(file("big.txt"), large);
  auto undone = app.client().post_json("/api/undo", {{"id", checkpoint}}).json();
  EXPECT_EQ(undone.at("ok"), true);
  EXPECT_EQ(file("big.txt"), large);
}

}  // namespace
}  // namespace qm::agent
