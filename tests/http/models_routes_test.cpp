// The model server as the settings see it (its models, a test of each mode,
// the presets) and the sentences that name the fix when the chat or the
// editor meets a missing model or a refused key, against a fake server that
// answers with real servers' bodies.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "store/store.hpp"
#include "support/fake_models.hpp"
#include "support/fake_server.hpp"
#include "support/test_app.hpp"

namespace qm::models {
namespace {

namespace json = boost::json;

// Expected when nothing answers at the configured address.
constexpr std::string_view silent =
    "The model server did not answer. Check its address in the settings (Model server), then try again.";
constexpr std::string_view key_refused =
    "The model server refused the key. Enter the right key in the settings (Model server).";

// The chat's stream as its events.
std::vector<json::object> events_of(const std::string& body) {
  std::vector<json::object> events;
  // Each event is the text after "data: " up to the next newline. Searching again from at + 1
  // moves past the current match. If the last line has no newline, substr takes the rest of the
  // body.
  for (std::size_t at = body.find("data: "); at != std::string::npos; at = body.find("data: ", at + 1))
    events.push_back(json::parse(body.substr(at + 6, body.find('\n', at) - at - 6)).as_object());
  return events;
}

class ModelsRoutes : public ::testing::Test {
 protected:
  // Points the app at the fake server under /v1 and clears the key, so no authorization header is
  // sent until a test sets one.
  ModelsRoutes() {
    set("gateway", server.base() + "/v1");
    set("token", "");
  }
  void set(std::string_view key, std::string_view value) {
    // ASSERT_TRUE is usable here because the helper returns void. A failed write ends this helper,
    // not the calling test.
    ASSERT_TRUE(store::set_setting(app.state().pool, key, value));
  }
  json::value get(const std::string& target) { return app.client().get(target).json(); }
  json::value test_mode(std::string_view mode) {
    return app.client().post_json("/api/models/test", {{"mode", mode}}).json();
  }
  // The answer the chat stored for one message.
  std::string chat_answer(const std::string& message) {
    // The last event must be done even when the model failed. The answer, or the failure sentence,
    // is then read as the content of the last stored message in the bootstrap.
    auto reply = app.client().post_json("/api/chat", {{"message", message}});
    auto events = events_of(reply.body);
    EXPECT_EQ(events.back().at("type"), "done");
    return std::string(
        app.client().get("/api/bootstrap").json().at("messages").as_array().back().at("content").as_string());
  }

  test::FakeServer server;
  test::TestApp app;
};

TEST_F(ModelsRoutes, ListsTheServersModelsSortedWithTheirContext) {
  server.script(test::http_fixture("models-list.200.json"));
  // The model names come back sorted, and for this list the context map is empty.
  EXPECT_EQ(get("/api/models"), json::parse(R"({"models":["deepseek-r1:14b","llama3.2:3b","qwen2.5-coder:7b"],
                                                "context":{}})"));
  auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/v1/models");
  // With the key cleared, no authorization header is sent. header() yields an empty string for an
  // absent header.
  EXPECT_EQ(request.header("authorization"), "") << "no key, no header";

  set("token", "sk-router");
  server.script(test::http_fixture("models-list-routed.200.json"));
  // With a key set, each model of the routed list reports its context length.
  EXPECT_EQ(get("/api/models"), json::parse(R"({"models":["openai/gpt-4.1-mini","qwen/qwen-2.5-coder-32b-instruct"],
                            "context":{"openai/gpt-4.1-mini":1047576,"qwen/qwen-2.5-coder-32b-instruct":32768}})"));
  EXPECT_EQ(server.requests().at(1).header("authorization"), "Bearer sk-router");
}

TEST_F(ModelsRoutes, AListThatCannotBeHadSaysWhy) {
  struct Case {
    test::FakeReply reply;
    std::string error;
  };
  // A 401, an HTML page, a JSON object with no list, and a 404. The 404's sentence names the full
  // models address and the status.
  const std::vector<Case> cases = {
      {test::http_fixture("bad-key.401.json"), std::string(key_refused)},
      {test::text_reply(200, "<html>welcome</html>", "text/html"),
       "The model server's answer is not a list of models."},
      {test::text_reply(200, R"({"object":"list"})"), "The model server's answer is not a list of models."},
      {test::text_reply(404, "404 page not found", "text/plain"),
       "The model server has no models list at " + server.base() + "/v1/models (404 Not Found)."},
  };
  for (const auto& c : cases) {
    server.script(c.reply);
    // A failure still answers with an empty models array beside the error.
    EXPECT_EQ(get("/api/models"), (json::value{{"models", json::array()}, {"error", c.error}}));
  }
  set("gateway", "http://127.0.0.1:1");  // nothing listens, and no preset lives there
  EXPECT_EQ(get("/api/models"), (json::value{{"models", json::array()}, {"error", silent}}));
}

TEST_F(ModelsRoutes, TestingAModeTimesACompletionThenOffersAPingTool) {
  set("deep_model", "qwen2.5-coder:7b");
  // A mode test makes two requests, so two replies are scripted: a plain completion that is timed,
  // then a ping tool call.
  server.script(test::gateway_json("ok"));
  server.script(test::text_reply(200, R"({"choices":[{"message":{"role":"assistant","content":null,
      "tool_calls":[{"id":"call_1","type":"function","function":{"name":"ping","arguments":"{}"}}]}}]})"));
  auto tested = test_mode("deep").as_object();
  EXPECT_EQ(tested.at("ok"), true);
  EXPECT_EQ(tested.at("model"), "qwen2.5-coder:7b");
  EXPECT_GE(tested.at("ms").as_int64(), 0);
  // tools is true because the second reply calls the ping tool.
  EXPECT_EQ(tested.at("tools"), true);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  auto ping = requests[1].json();
  EXPECT_EQ(ping.at("model"), "qwen2.5-coder:7b");
  EXPECT_EQ(ping.at("tools").at(0).at("function").at("name"), "ping");
  // The second request offers the mode's configured model one tool named ping, with tool_choice
  // auto.
  EXPECT_EQ(ping.at("tool_choice"), "auto");

  // A server whose model cannot take tools, and a model that answers in words.
  for (auto second : {test::http_fixture("tools-not-supported.400.json"), test::gateway_json("pong")}) {
    server.script(test::gateway_json("ok"));
    server.script(second);
    auto without = test_mode("fast");
    EXPECT_EQ(without.at("ok"), true);
    // With no fast_model set, the reported model is fast, just as deep_model shows deep in the
    // bootstrap check further down.
    EXPECT_EQ(without.at("model"), "fast");
    // A 400 refusing tools and an answer in words both give tools false. ok stays true because the
    // first completion succeeded.
    EXPECT_EQ(without.at("tools"), false);
  }

  // An unknown mode, or no mode, gives 422.
  EXPECT_EQ(app.client().post_json("/api/models/test", {{"mode", "claude"}}).status, 422u);
  EXPECT_EQ(app.client().post_json("/api/models/test", json::object{}).status, 422u);
}

TEST_F(ModelsRoutes, FailuresNameTheFixInTheTestTheChatAndTheEditor) {
  set("fast_model", "fast-coder");
  // The sentence names both the missing model and the mode whose model to change.
  const std::string no_model =
      "The model server has no model named \"fast-coder\". Choose another model for Fast in the settings (Model "
      "server).";
  // Local and hosted 404 bodies, a 401, and an error object inside a streamed reply. The chat
  // turns each of them into its fixed sentence as the stored answer.
  const std::vector<std::pair<test::FakeReply, std::string>> cases = {
      {test::http_fixture("model-not-found-local.404.json"), no_model},
      {test::http_fixture("model-not-found-hosted.404.json"), no_model},
      {test::http_fixture("bad-key.401.json"), std::string(key_refused)},
      // An error object in the stream that says the model does not exist.
      {test::sse_reply(R"(data: {"error":{"message":"model 'fast-coder' not found"}})"
                       "\n\n"),
       no_model},
  };
  for (const auto& [reply, sentence] : cases) {
    SCOPED_TRACE(sentence);
    server.script(reply);
    EXPECT_EQ(chat_answer("hello"), sentence);
  }
  // The test and the editor's assists say the same for a failed status.
  for (const auto& [reply, sentence] : std::vector(cases.begin(), cases.begin() + 3)) {
    server.script(reply);
    EXPECT_EQ(test_mode("fast"), (json::value{{"ok", false}, {"error", sentence}}));
    // Each call uses up one scripted reply, so the reply is scripted again before the completion
    // and again before the inline edit.
    server.script(reply);
    auto completed =
        app.client().post_json("/api/complete", {{"path", ""}, {"before", "x."}, {"after", ""}, {"model", true}});
    EXPECT_EQ(completed.json().at("error"), json::value(sentence));
    server.script(reply);
    auto edited = app.client().post_json("/api/inline", {{"path", "a.txt"}, {"selected", ""}, {"instruction", "x"}});
    EXPECT_EQ(edited.json(), (json::value{{"ok", false}, {"error", sentence}}));
  }
  // Other failures keep today's words.
  server.script(test::text_reply(500, "boom", "text/plain"));
  // A 500 that is neither a missing model nor a refused key keeps the status and the raw body in
  // the answer.
  EXPECT_EQ(chat_answer("again"), "gateway returned 500 Internal Server Error: boom");
}

// Whether any request a server got carries `secret`, in a header or the body.
bool carries(const std::vector<test::RecordedRequest>& requests, std::string_view secret) {
  // Checks the body and every header value, so a key sent in any header counts.
  for (const auto& request : requests) {
    if (request.body.find(secret) != std::string::npos) return true;
    for (const auto& [name, value] : request.headers)
      if (value.find(secret) != std::string::npos) return true;
  }
  return false;
}

// The settings dialog lists and tests what it shows before it is saved; the
// saved key goes to the address it was saved with and nowhere else.
TEST_F(ModelsRoutes, ADraftIsListedAndTestedWithoutSavingAndTheKeyStaysWithItsAddress) {
  constexpr std::string_view saved_key = "sk-saved-key-5678";
  set("token", saved_key);
  set("fast_model", "saved-fast");
  test::FakeServer elsewhere;
  auto post = [&](const std::string& target, json::object body) { return app.client().post_json(target, body).json(); };
  auto authorization = [](const test::FakeServer& at) { return at.requests().back().header("authorization"); };

  struct Case {
    std::string name;
    json::object draft;
    test::FakeServer* reached;
    std::string header;
  };
  // The saved key goes out only when the draft's address, after trimming spaces and a trailing
  // slash, equals the saved one and no non-blank key is typed. Any other address gets only a typed
  // key, or no header.
  const std::vector<Case> cases = {
      {"nothing drafted", {}, &server, "Bearer " + std::string(saved_key)},
      {"the saved address written another way",
       {{"gateway", " " + server.base() + "/v1/ "}, {"token", " "}},
       &server,
       "Bearer " + std::string(saved_key)},
      {"another address, no key typed", {{"gateway", elsewhere.base()}}, &elsewhere, ""},
      {"another address, a blank key", {{"gateway", elsewhere.base()}, {"token", "  "}}, &elsewhere, ""},
      {"another address with its own key",
       {{"gateway", elsewhere.base()}, {"token", "sk-typed"}},
       &elsewhere,
       "Bearer sk-typed"},
      {"a key typed for the saved address", {{"token", "sk-new"}}, &server, "Bearer sk-new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.reached->script(test::http_fixture("models-list.200.json"));
    // The draft is posted, so listing uses it in place of the saved settings.
    auto listed = post("/api/models", c.draft);
    EXPECT_EQ(listed.at("models").as_array().size(), 3u) << listed;
    EXPECT_EQ(authorization(*c.reached), c.header);
  }

  // A test of the draft's model at another address: both of its requests go
  // there, with the drafted model and without the saved key.
  elsewhere.script(test::gateway_json("ok"));
  elsewhere.script(test::gateway_json("pong"));
  // The draft names its own address and model but no key, so the saved key must not follow it
  // there.
  auto tested = post("/api/models/test", {{"mode", "fast"}, {"gateway", elsewhere.base()}, {"model", "draft-coder"}});
  EXPECT_EQ(tested.at("ok"), true) << tested;
  EXPECT_EQ(tested.at("model"), "draft-coder");
  auto requests = elsewhere.requests();
  // The last two requests are the timed completion and the ping.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2].json().at("model"), "draft-coder");
  EXPECT_EQ(requests.back().json().at("model"), "draft-coder");
  EXPECT_FALSE(carries(elsewhere.requests(), saved_key)) << "the saved key reached another address";

  // A deep test with only a model drafted goes to the saved server, with its key.
  server.script(test::gateway_json("ok"));
  server.script(test::gateway_json("pong"));
  // Only a model is drafted, so the address and key come from the saved settings.
  auto deep = post("/api/models/test", {{"mode", "deep"}, {"model", "draft-deep"}});
  EXPECT_EQ(deep.at("model"), "draft-deep");
  EXPECT_EQ(authorization(server), "Bearer " + std::string(saved_key));

  // Nothing of any draft was saved.
  auto boot = get("/api/bootstrap");
  EXPECT_EQ(boot.at("gateway"), json::value(server.base() + "/v1"));
  EXPECT_EQ(boot.at("fast_model"), "saved-fast");
  // deep_model was never set, so the default deep shows.
  EXPECT_EQ(boot.at("deep_model"), "deep");
  EXPECT_EQ(*store::get_setting(app.state().pool, "token"), saved_key);

  // A body that is not an object, or a gateway that is not a string, gives 422, as does a
  // non-string token in a test.
  for (const auto& bad : {json::value(json::array()), json::value{{"gateway", 5}}})
    EXPECT_EQ(app.client().post_json("/api/models", bad).status, 422u) << bad;
  EXPECT_EQ(app.client().post_json("/api/models/test", {{"mode", "fast"}, {"token", true}}).status, 422u);
}

TEST_F(ModelsRoutes, PresetsSayWhereEachKindOfServerListens) {
  auto presets = get("/api/models/presets").at("presets").as_array();
  ASSERT_EQ(presets.size(), 7u);
  // The custom preset has no address, needs no key and has a zero context.
  EXPECT_EQ(presets[0], json::parse(R"({"id":"custom","label":"Custom","address":"","key_needed":false,"context":0})"));
  std::vector<std::string> addresses;
  for (const auto& preset : presets) addresses.emplace_back(preset.at("address").as_string());
  // The four presets after custom each have a fixed local address, while custom and the last two
  // have none.
  EXPECT_EQ(addresses, (std::vector<std::string>{"", "http://127.0.0.1:11434", "http://127.0.0.1:1234/v1",
                                                 "http://127.0.0.1:8080", "http://127.0.0.1:8000/v1", "", ""}));
  EXPECT_EQ(presets[1].at("key_needed"), false);
  // Only this local preset is checked for a context length, 4096.
  EXPECT_EQ(presets[1].at("context"), 4096);
  // The two presets with no address need a key.
  EXPECT_EQ(presets[5].at("key_needed"), true);
  EXPECT_EQ(presets[6].at("key_needed"), true);
}

}  // namespace
}  // namespace qm::models
