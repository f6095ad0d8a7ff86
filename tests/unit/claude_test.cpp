// The Claude client against a fake Messages API: the converted request, the
// image blocks, the key rules, real stream shapes and a stop mid-stream.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "model/claude.hpp"
#include "support/fake_models.hpp"
#include "support/test_run.hpp"

namespace qm::model {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using jobs::TurnEvent;
using test::texts_of;

class ClaudeTest : public ::testing::Test {
 protected:
  Result<ModelReply> stream(test::TestRun& run, const std::string& messages, Image image = {},
                            const std::string& model = "") {
    auto list = json::parse(messages).as_array();
    return runner.run(claude_stream(client, key, model, list, std::move(image), {}, run.link(), server.base()));
  }
  // The body the fake received for a stream of the given messages.
  json::value sent_body(const std::string& messages, Image image = {}) {
    server.script(test::sse_reply(test::messages_sse({"ok"})));
    test::TestRun run;
    auto reply = stream(run, messages, std::move(image));
    EXPECT_TRUE(reply) << reply.error().text;
    return server.requests().back().json();
  }

  test::CoroRunner runner;
  test::FakeServer server;
  net::Client client;
  std::string key = "  sk-ant-secret-42 \n";
};

TEST_F(ClaudeTest, PostsTheMessagesRequest) {
  for (std::string model : {" \t", " claude-opus-4-1 "}) {
    server.script(test::sse_reply(test::messages_sse({"ok"})));
    test::TestRun run;
    ASSERT_TRUE(stream(run, R"([{"role":"user","content":"hi"}])", {}, model));
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/messages");
  EXPECT_EQ(sent.header("x-api-key"), "sk-ant-secret-42");
  EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.header("user-agent"), "quillmere-app/0.1");
  EXPECT_EQ(sent.header("authorization"), "");
  EXPECT_EQ(sent.body, R"({"model":"claude-sonnet-4-5","max_tokens":4096,"stream":true,"system":"",)"
                       R"("messages":[{"role":"user","content":"hi"}]})");
  EXPECT_EQ(requests[1].json().at("model"), "claude-opus-4-1");
}

TEST_F(ClaudeTest, ConvertsTheMessageList) {
  struct Case {
    std::string name, messages, system, converted;
  };
  const std::vector<Case> cases = {
      {"leading assistant dropped",
       R"([{"role":"system","content":"S"},{"role":"assistant","content":"A"},{"role":"user","content":"U"}])", "S",
       R"([{"role":"user","content":"U"}])"},
      {"only system and assistant", R"([{"role":"system","content":"S"},{"role":"assistant","content":"A"}])", "S",
       R"([{"role":"user","content":"Continue."}])"},
      {"same role merged",
       R"([{"role":"user","content":"a"},{"role":"user","content":"b"},{"role":"assistant","content":"c"},{"role":"assistant","content":"d"}])",
       "", R"([{"role":"user","content":"a\n\nb"},{"role":"assistant","content":"c\n\nd"}])"},
      {"system parts joined",
       R"([{"role":"system","content":"S1"},{"role":"user","content":"u"},{"role":"system","content":"S2"}])",
       "S1\n\nS2", R"([{"role":"user","content":"u"}])"},
      {"missing and other roles",
       R"([{"content":"no role"},{"role":"tool","content":"t"},{"role":"assistant"},{"role":"Assistant","content":"x"}])",
       "",
       R"([{"role":"user","content":"no role\n\nt"},{"role":"assistant","content":""},{"role":"user","content":"x"}])"},
      {"empty list", R"([])", "", R"([{"role":"user","content":"Continue."}])"},
      {"calls become tool_use blocks answered by tool_result blocks before the follow-up text",
       R"([{"role":"user","content":"make it"},)"
       R"({"role":"assistant","content":"Writing.","tool_calls":[)"
       R"({"id":"toolu_1","type":"function","function":{"name":"write_file","arguments":"{\"path\":\"a.py\"}"}},)"
       R"({"id":"toolu_2","type":"function","function":{"name":"my tool.v2","arguments":"not json"}}]},)"
       R"({"role":"tool","tool_call_id":"toolu_1","content":"wrote a.py"},)"
       R"({"role":"tool","tool_call_id":"toolu_2","content":"error: unknown tool my tool.v2"},)"
       R"({"role":"user","content":"Continue."}])",
       "",
       R"([{"role":"user","content":"make it"},{"role":"assistant","content":[{"type":"text","text":"Writing."},)"
       R"({"type":"tool_use","id":"toolu_1","name":"write_file","input":{"path":"a.py"}},)"
       R"({"type":"tool_use","id":"toolu_2","name":"my_tool_v2_0109430b","input":{}}]},)"
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":"wrote a.py"},)"
       R"({"type":"tool_result","tool_use_id":"toolu_2","content":"error: unknown tool my tool.v2"},)"
       R"({"type":"text","text":"Continue."}]}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = sent_body(c.messages);
    EXPECT_EQ(body.at("system"), json::value(c.system));
    EXPECT_EQ(body.at("messages"), json::parse(c.converted));
  }
}

TEST_F(ClaudeTest, AnImageBecomesTheFirstBlockOfTheLastMessage) {
  const std::string messages =
      R"([{"role":"user","content":"old"},{"role":"assistant","content":"a"},{"role":"user","content":"What is this?"}])";
  auto png = sent_body(messages, Image{"", "iVBORw0KGgo="});
  EXPECT_EQ(png.at("messages").as_array().back(), json::parse(R"({"role":"user","content":[
      {"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw0KGgo="}},
      {"type":"text","text":"What is this?"}]})"));
  EXPECT_EQ(png.at("messages").as_array().front().at("content"), "old");
  auto jpeg = sent_body(messages, Image{"image/jpeg", "/9j/4AAQ"});
  EXPECT_EQ(jpeg.at("messages").as_array().back().at("content").at(0).at("source").at("media_type"), "image/jpeg");
  auto none = sent_body(messages, Image{"image/jpeg", ""});
  EXPECT_EQ(none.at("messages").as_array().back().at("content"), "What is this?");
}

TEST_F(ClaudeTest, ABlankKeyIsRefusedBeforeAnyRequest) {
  key = " \t\n";
  test::TestRun run;
  auto reply = stream(run, R"([{"role":"user","content":"hi"}])");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text, "Add a Claude API key in Gateway settings. Fast and Deep still run on your server.");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClaudeTest, RelaysRealStreamShapesCutAnywhere) {
  const std::string error_without_message =
      "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\"}}\n\n" +
      test::messages_event("Still here.");
  const std::vector<std::tuple<std::string, std::string, std::expected<std::string, std::string>>> cases = {
      {"messages-basic.sse", test::fixture("messages-basic.sse"), "I read the file. The bug is in app.js."},
      {"messages-error.sse", test::fixture("messages-error.sse"), std::unexpected("Overloaded")},
      {"messages-pings-only.sse", test::fixture("messages-pings-only.sse"),
       std::unexpected("Claude returned an empty reply")},
      {"error event without a message", error_without_message, "Still here."},
  };
  for (const auto& [name, body, expected] : cases) {
    for (std::size_t piece_size : {0, 1, 5, 64}) {
      SCOPED_TRACE(name + " in pieces of " + std::to_string(piece_size));
      server.script(test::sse_reply(body, piece_size));
      test::TestRun run;
      auto reply = stream(run, R"([{"role":"user","content":"hi"}])");
      auto events = run.events(runner);
      EXPECT_EQ(texts_of<TurnEvent::Status>(events).at(0), "Writing…");
      if (!expected) {
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().text, expected.error());
        continue;
      }
      ASSERT_TRUE(reply) << reply.error().text;
      EXPECT_EQ(reply->text, *expected);
      EXPECT_TRUE(reply->streamed);
      std::string deltas;
      for (const auto& delta : texts_of<TurnEvent::Delta>(events)) deltas += delta;
      EXPECT_EQ(deltas, *expected);
    }
  }
}

TEST_F(ClaudeTest, AFailedStatusGivesTheFirst300CharactersOfTheBody) {
  std::string body =
      R"({"type":"error","error":{"message":"invalid x-api-key sk-ant-secret-42"}})" + std::string(400, '.');
  server.script(test::text_reply(429, body));
  test::TestRun run;
  auto reply = stream(run, R"([{"role":"user","content":"hi"}])");
  ASSERT_FALSE(reply);
  std::string masked = R"({"type":"error","error":{"message":"invalid x-api-key [redacted]"}})" + std::string(400, '.');
  EXPECT_EQ(reply.error().text, "Claude returned 429 Too Many Requests: " + masked.substr(0, 300));
}

TEST_F(ClaudeTest, AStopMidStreamKeepsTheTextSoFar) {
  test::FakeReply partial;
  partial.pieces = {test::messages_event("Half "), test::messages_event("done")};
  partial.hang = true;
  server.script(partial);
  test::TestRun run;
  auto list = json::parse(R"([{"role":"user","content":"hi"}])").as_array();
  auto call = runner.spawn(claude_stream(client, key, "", list, {}, {}, run.link(), server.base()));
  std::vector<std::string> deltas;
  while (deltas.size() < 2) {
    auto event = run.next_event(runner);
    ASSERT_TRUE(event);
    if (auto* delta = std::get_if<TurnEvent::Delta>(&event->value)) deltas.push_back(delta->text);
  }
  run.stop().stop();
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready) << "the stop did not end the call";
  auto reply = call.get();
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_TRUE(reply->stopped);
  EXPECT_TRUE(reply->streamed);
  EXPECT_EQ(reply->text, "Half done");
}

TEST(ClaudePayload, AStopAtMaxTokensIsACut) {
  const std::vector<std::pair<std::string, bool>> payloads = {
      {R"({"type":"message_delta","delta":{"stop_reason":"max_tokens","stop_sequence":null},"usage":{"output_tokens":4096}})",
       true},
      {R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null}})", false},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"max_tokens"}})", false},
      {R"({"type":"ping"})", false},
  };
  for (const auto& [payload, cut] : payloads) EXPECT_EQ(claude_payload(json::parse(payload))->cut, cut) << payload;
}

}  // namespace
}  // namespace qm::model
