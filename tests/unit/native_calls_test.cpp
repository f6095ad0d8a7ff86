// Tool calls in the servers' own fields, thinking and token counts: the
// streams of both servers relayed whole and cut anywhere, the assembly of
// call fragments, the <think> split, the names that travel, and the request
// bodies that offer the tools.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "model/claude.hpp"
#include "model/gateway.hpp"
#include "model/tool_offers.hpp"
#include "support/coro_runner.hpp"
#include "support/fake_models.hpp"
#include "support/test_run.hpp"

namespace qm::model {
namespace {

namespace json = boost::json;
using jobs::TurnEvent;
using test::texts_of;

// Concatenates streamed pieces so that Delta or Thinking events can be compared with the reply's
// whole text.
std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const auto& text : texts) all += text;
  return all;
}

// Keeps only the Usage alternatives of the events' variant, in stream order, as prompt and
// completion pairs.
std::vector<Usage> usage_events(const std::vector<TurnEvent>& events) {
  std::vector<Usage> counts;
  for (const auto& event : events)
    if (const auto* usage = std::get_if<TurnEvent::Usage>(&event.value))
      counts.push_back({usage->prompt, usage->completion});
  return counts;
}

struct Expected {
  std::string text;
  // Arguments are held parsed, so they are compared as JSON values and not as text.
  std::vector<std::tuple<std::string, std::string, json::value>> calls;  // id, name, arguments
  // An empty usage means the reply has no usage and the stream has no Usage event at all.
  std::optional<Usage> usage;
  std::string thinking;
};

void expect_reply(const Result<ModelReply>& reply, const std::vector<TurnEvent>& events, const Expected& expected) {
  // Asserted first so that a failed reply prints its error text and the checks below never read an
  // empty result.
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->text, expected.text);
  ASSERT_EQ(reply->calls.size(), expected.calls.size());
  for (std::size_t i = 0; i < expected.calls.size(); ++i) {
    const auto& [id, name, arguments] = expected.calls[i];
    EXPECT_EQ(reply->calls[i].id, id);
    EXPECT_EQ(reply->calls[i].name, name);
    // The call's argument string is parsed before comparing, so whitespace in the streamed text
    // does not matter.
    EXPECT_EQ(json::parse(reply->calls[i].arguments), arguments);
  }
  EXPECT_EQ(reply->thinking, expected.thinking);
  // The thinking must reach the reply and also arrive as Thinking events that join to the same
  // text.
  EXPECT_EQ(joined(texts_of<TurnEvent::Thinking>(events)), expected.thinking);
  auto counts = usage_events(events);
  // When no counts are expected, the test checks that none were reported and returns early.
  if (!expected.usage) {
    EXPECT_FALSE(reply->usage);
    EXPECT_TRUE(counts.empty());
    return;
  }
  ASSERT_TRUE(reply->usage);
  EXPECT_EQ(reply->usage->prompt, expected.usage->prompt);
  EXPECT_EQ(reply->usage->completion, expected.usage->completion);
  // Exactly one Usage event is expected for the whole stream, however many usage fields it
  // carried.
  ASSERT_EQ(counts.size(), 1u) << "one Usage event at the end of the stream";
  EXPECT_EQ(counts[0].prompt, expected.usage->prompt);
  EXPECT_EQ(counts[0].completion, expected.usage->completion);
}

// The most tokens a server's count is taken to say.
constexpr std::int64_t largest_count = std::int64_t{1} << 40;

// A function-local static, built once, so every test hands the same vector by reference. The third
// name holds ":" and "/", which wire_name maps before sending.
const std::vector<ToolOffer>& offered() {
  static const std::vector<ToolOffer> offers = {
      {"write_file", "Write.", json::object{{"type", "object"}}},
      {"read_file", "Read.", json::object{{"type", "object"}}},
      {"ext:fmt/check", "An extension whose name cannot travel.", json::object{{"type", "object"}}},
  };
  return offers;
}

class NativeStreams : public ::testing::Test {
 protected:
  // runner drives the coroutine calls to completion, and server replays the scripted stream
  // bodies.
  test::CoroRunner runner;
  test::FakeServer server;
  net::Client client;
  // The one user message that every streaming call here sends.
  Messages messages = json::parse(R"([{"role":"user","content":"hi"}])").as_array();
};

TEST_F(NativeStreams, GatewayStreamsWholeAndCutAnywhere) {
  // The <think> tags are split across pieces mid-tag. The "<b>" in the answer must survive as
  // plain text.
  const std::string thinking_stream =
      test::gateway_sse({"<thi", "nk>The user wants ", "a greeting.</th", "ink>", "Hello", " <b>there</b>"});
  // Thinking arrives in the reasoning_content field instead of tags, and a null "error" field must
  // not fail the reply.
  const std::string reasoning_stream =
      "data: {\"choices\":[{\"index\":0,\"delta\":{\"reasoning_content\":\"Short \"}}]}\n\n"
      "data: {\"choices\":[{\"index\":0,\"delta\":{\"reasoning_content\":\"answer.\"}}]}\n\n"
      "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hi.\"}}]}\n\n"
      "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],\"error\":null}\n\n"
      "data: [DONE]\n\n";
  // The tail of chat-usage-tail.sse with counts no server could mean.
  std::string usage_tail_out_of_range = test::fixture("chat-usage-tail.sse");
  // The prompt count 812 becomes the largest int64. The test expects it clamped to largest_count.
  usage_tail_out_of_range.replace(usage_tail_out_of_range.find("812"), 3, "9223372036854775807");
  // 21 is the length of "\"completion_tokens\":3". The negative count replacing it is expected to
  // come out as 0.
  usage_tail_out_of_range.replace(usage_tail_out_of_range.find("\"completion_tokens\":3"), 21,
                                  "\"completion_tokens\":-5");
  const std::vector<std::tuple<std::string, std::string, Expected>> cases = {
      {"chat-tool-calls.sse",
       test::fixture("chat-tool-calls.sse"),
       {"",
        {{"call_Wr1", "write_file", json::parse(R"({"path":"hello.py","content":"print(\"h\u00e9llo\")\n"})")},
         {"call_Rd2", "read_file", json::parse(R"({"path":"README.md"})")}},
        Usage{1830, 61}}},
      {"chat-usage-tail.sse", test::fixture("chat-usage-tail.sse"), {"Done.", {}, Usage{812, 3}}},
      {"counts out of range", usage_tail_out_of_range, {"Done.", {}, Usage{largest_count, 0}}},
      {"chat-basic.sse", test::fixture("chat-basic.sse"), {"The index page loads styles.css first.", {}, {}}},
      {"think tags cut anywhere", thinking_stream, {"Hello <b>there</b>", {}, {}, "The user wants a greeting."}},
      {"reasoning field and a null error", reasoning_stream, {"Hi.", {}, {}, "Short answer."}},
  };
  for (const auto& [name, body, expected] : cases) {
    // Each body is replayed at several piece sizes and must give the same reply, so no field
    // depends on where the bytes are cut.
    for (std::size_t piece_size : {0, 1, 3, 7, 64}) {
      SCOPED_TRACE(name + " in pieces of " + std::to_string(piece_size));
      server.script(test::sse_reply(body, piece_size));
      test::TestRun run;
      auto reply =
          runner.run(gateway_stream(client, Gateway{server.base(), "k"}, Mode::fast, messages, offered(), run.link()));
      auto events = run.events(runner);
      expect_reply(reply, events, expected);
      // The answer deltas joined must equal the reply text, which checks that thinking and tags
      // never leak into it.
      EXPECT_EQ(joined(texts_of<TurnEvent::Delta>(events)), expected.text) << "thinking never reaches the answer";
    }
  }
}

TEST_F(NativeStreams, MessagesStreamsWholeAndCutAnywhere) {
  // The prompt count is input_tokens plus cache_read_input_tokens, 10 + 90 = 100. The output count
  // 12 from message_delta replaces the 1 from message_start, which gives Usage{100, 12}.
  const std::string thinking_stream =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":10,"
      "\"cache_read_input_tokens\":90,\"output_tokens\":1}}}\n\n"
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
      "\"thinking_delta\",\"thinking\":\"Plan it.\"}}\n\n"
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":"
      "\"text_delta\",\"text\":\"Planned.\"}}\n\n"
      "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
      "\"usage\":{\"output_tokens\":12}}\n\n";
  std::string out_of_range_stream = thinking_stream;
  // The first "10" in the stream is the input_tokens value and the first "90" is the cache read
  // count.
  out_of_range_stream.replace(out_of_range_stream.find("10"), 2, "9223372036854775807");
  out_of_range_stream.replace(out_of_range_stream.find("90"), 2, "9223372036854775807");
  // 18 is the length of "\"output_tokens\":12". Two int64 maxima summed must clamp to
  // largest_count, and the negative output count must come out as 0.
  out_of_range_stream.replace(out_of_range_stream.find("\"output_tokens\":12"), 18, "\"output_tokens\":-5");
  const std::vector<std::tuple<std::string, std::string, Expected>> cases = {
      {"messages-tool-use.sse",
       test::fixture("messages-tool-use.sse"),
       {"I'll add the file.",
        {{"toolu_01Ab", "write_file", json::parse(R"({"path":"hello.py","content":"print(1)\n"})")}},
        Usage{1472, 58}}},
      {"thinking block and cached prompt", thinking_stream, {"Planned.", {}, Usage{100, 12}, "Plan it."}},
      {"counts out of range, summed", out_of_range_stream, {"Planned.", {}, Usage{largest_count, 0}, "Plan it."}},
  };
  for (const auto& [name, body, expected] : cases) {
    for (std::size_t piece_size : {0, 1, 3, 7, 64}) {
      SCOPED_TRACE(name + " in pieces of " + std::to_string(piece_size));
      server.script(test::sse_reply(body, piece_size));
      test::TestRun run;
      auto reply = runner.run(claude_stream(client, "sk-ant", "", messages, {}, offered(), run.link(), server.base()));
      auto events = run.events(runner);
      expect_reply(reply, events, expected);
    }
  }
}

// Fragments carry an index, id, name and argument piece, plus opens to force a new call. The cases
// show that pieces at one index join, a repeated id or name is not doubled, a new id at index 0
// starts a new call, an empty id becomes "call_" plus a number, empty arguments become "{}" and
// unclosed arguments are kept.
TEST(CallAssembler, FragmentsBecomeWholeCalls) {
  struct Case {
    std::string name;
    std::vector<CallFragment> fragments;
    std::vector<NativeCall> calls;
  };
  const std::vector<Case> cases = {
      {"two calls interleaved by index",
       {{0, "a", "read_file", "{\"pa"}, {1, "b", "search", ""}, {0, "", "", "th\":\"x\"}"}, {1, "", "", "{}"}},
       {{"a", "read_file", "{\"path\":\"x\"}"}, {"b", "search", "{}"}}},
      {"the id and name repeated in every fragment",
       {{0, "a", "edit", "{\"path\":"}, {0, "a", "edit", "\"x\"}"}},
       {{"a", "edit", "{\"path\":\"x\"}"}}},
      {"every call at index 0, told apart by id",
       {{0, "a", "read_file", "{}"}, {0, "b", "list_dir", ""}},
       {{"a", "read_file", "{}"}, {"b", "list_dir", "{}"}}},
      {"arguments that never close are kept as sent",
       {{0, "a", "write_file", "{\"path\":\"x\",\"content\":\"unfinished"}},
       {{"a", "write_file", "{\"path\":\"x\",\"content\":\"unfinished"}}},
      {"no id and no arguments", {{0, "", "list_dir", ""}}, {{"call_0", "list_dir", "{}"}}},
      {"a name sent in two pieces", {{0, "a", "read_", ""}, {0, "", "file", "{}"}}, {{"a", "read_file", "{}"}}},
      {"a block start opens a new call at a used index",
       {{.index = 1, .id = "t1", .name = "run", .opens = true},
        {.index = 1, .arguments = "{}"},
        {.index = 1, .id = "t2", .name = "run", .opens = true}},
       {{"t1", "run", "{}"}, {"t2", "run", "{}"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallAssembler assembler;
    for (const auto& fragment : c.fragments) assembler.add(fragment);
    // finish is called on an rvalue, so the assembler is used up and must not be fed again.
    auto calls = std::move(assembler).finish();
    ASSERT_EQ(calls.size(), c.calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].id, c.calls[i].id);
      EXPECT_EQ(calls[i].name, c.calls[i].name);
      EXPECT_EQ(calls[i].arguments, c.calls[i].arguments);
    }
  }
}

// Fragments that carry no bytes, each at a new index (or with a new id at
// index 0), open at most 16 calls; the calls already open still take their
// fragments, and 120,000 of them are assembled in linear time.
TEST(CallAssembler, AReplyOpensAtMostSixteenCalls) {
  CallAssembler empty_fragments;
  // Each empty fragment asks for a new index. Only the first 16 open calls, and the last gets the
  // made-up id call_15.
  for (std::size_t n = 0; n < 120'000; ++n) empty_fragments.add({.index = n});
  auto calls = std::move(empty_fragments).finish();
  ASSERT_EQ(calls.size(), 16u);
  EXPECT_EQ(calls.back().id, "call_15");

  CallAssembler named;
  for (std::size_t n = 0; n < 20; ++n) named.add({.index = n, .id = "c" + std::to_string(n), .name = "read_file"});
  // Index 3 was among the first 16, so its arguments are still taken in. Index 19 never opened, so
  // its arguments must go nowhere.
  named.add({.index = 3, .arguments = "{\"path\":\"a\"}"});
  named.add({.index = 19, .arguments = "{\"path\":\"b\"}"});
  calls = std::move(named).finish();
  ASSERT_EQ(calls.size(), 16u);
  EXPECT_EQ(calls[3].arguments, "{\"path\":\"a\"}") << "an open call keeps taking its fragments";
  EXPECT_EQ(calls[15].id, "c15");
  for (const auto& call : calls) EXPECT_NE(call.arguments, "{\"path\":\"b\"}") << call.id;

  CallAssembler one_index;
  std::vector<std::string> ids;
  for (std::size_t n = 0; n < 40; ++n) ids.push_back("t" + std::to_string(n));
  // Forty different ids at the same index still open only 16 calls.
  for (const auto& id : ids) one_index.add({.index = 0, .id = id, .name = "list_dir"});
  EXPECT_EQ(std::move(one_index).finish().size(), 16u) << "calls told apart by id at one index";
}

TEST(ThinkSplitter, ThinkingAndAnswerApartWhereverTheStreamIsCut) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"<think>a < b, so</think>The answer: 1 < 2.", "The answer: 1 < 2.", "a < b, so"},
      {"\n<think>\nStep one.\n</think>\n\nDone.", "\n\n\nDone.", "\nStep one.\n"},
      {"No thinking, just <tags> and <thin ones.", "No thinking, just <tags> and <thin ones.", ""},
      {"<think>never closed", "", "never closed"},
      {"Ends on a partial tag <thi", "Ends on a partial tag <thi", ""},
      {"<think>one</think>middle<think>two</think>end", "middleend", "onetwo"},
  };
  for (const auto& [whole, answer, thinking] : cases) {
    // Every cut point from 0 to the full length is tried, so each tag is split at every byte.
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
      ThinkSplitter splitter;
      std::string got_answer, got_thinking;
      for (auto piece : {std::string_view(whole).substr(0, cut), std::string_view(whole).substr(cut)}) {
        auto split = splitter.feed(piece);
        got_answer += split.answer;
        got_thinking += split.thinking;
      }
      // finish releases what the splitter held back. An unfinished "<thi" returns to the answer,
      // and an unclosed <think> leaves its text in thinking.
      auto rest = splitter.finish();
      got_answer += rest.answer;
      got_thinking += rest.thinking;
      EXPECT_EQ(got_answer, answer) << whole << " cut at " << cut;
      EXPECT_EQ(got_thinking, thinking) << whole << " cut at " << cut;
    }
  }
}

TEST(WireNames, NamesThatCannotTravelAreMappedAndReadBack) {
  // Names made of letters, digits, "_" and "-", up to 64 characters, are sent unchanged.
  EXPECT_EQ(wire_name("write_file"), "write_file");
  EXPECT_EQ(wire_name("my-tool_2"), "my-tool_2");
  EXPECT_EQ(wire_name(std::string(64, 'a')), std::string(64, 'a'));
  const std::vector<std::string> mapped = {"ext:fmt/check", "ext:fmt.check", std::string(65, 'a'), "caf\xC3\xA9", ""};
  std::vector<std::string> sent;
  for (const auto& name : mapped) {
    auto wire = wire_name(name);
    EXPECT_LE(wire.size(), 64u) << name;
    EXPECT_FALSE(wire.empty()) << name;
    EXPECT_TRUE(std::all_of(wire.begin(), wire.end(), [](char c) { return std::isalnum(c) || c == '_' || c == '-'; }))
        << wire;
    // The five mapped names must all come out different, so a reply's name can be traced back to
    // one tool.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), wire), 0) << "two names sent alike: " << wire;
    sent.push_back(wire);
  }
  // name_from_wire looks the wire form up among the offered tools. A name that matches none is
  // returned as it came.
  EXPECT_EQ(name_from_wire(offered(), wire_name("ext:fmt/check")), "ext:fmt/check");
  EXPECT_EQ(name_from_wire(offered(), "read_file"), "read_file");
  EXPECT_EQ(name_from_wire(offered(), "not_offered"), "not_offered");
}

TEST(StepBodies, OfferTheToolsAndAskForUsageWhereTheServerGivesIt) {
  auto history = json::parse(R"([{"role":"user","content":"go"},
      {"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function",
        "function":{"name":"ext:fmt/check","arguments":"{}"}}]},
      {"role":"tool","tool_call_id":"c1","content":"ok"}])")
                     .as_array();
  // A local server at port 11434 with no key. The tools are offered with tool_choice "auto".
  auto body = step_body(Gateway{"http://127.0.0.1:11434", ""}, Mode::fast, history, offered());
  EXPECT_EQ(body.at("tool_choice"), "auto");
  const auto& tools = body.at("tools").as_array();
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0], json::parse(R"({"type":"function","function":{"name":"write_file","description":"Write.",
      "parameters":{"type":"object"}}})"));
  EXPECT_EQ(tools[2].at("function").at("name"), json::value(wire_name("ext:fmt/check")));
  // Tool names inside earlier assistant messages are mapped too, so the history matches the
  // offered names.
  EXPECT_EQ(body.at("messages").at(1).at("tool_calls").at(0).at("function").at("name"),
            json::value(wire_name("ext:fmt/check")));
  EXPECT_EQ(body.at("stream_options"), json::parse(R"({"include_usage":true})"));

  // No tools: no tool fields; the history as it is.
  auto plain = step_body(Gateway{"http://127.0.0.1:11434", ""}, Mode::fast, history);
  EXPECT_FALSE(plain.contains("tools"));
  EXPECT_FALSE(plain.contains("tool_choice"));
  EXPECT_EQ(plain.at("messages"), history);
  // Usage is asked only of the servers known to give it.
  for (std::string base : {"http://127.0.0.1:1234/v1", "https://api.example.com/v1", "http://127.0.0.1:9999"})
    EXPECT_FALSE(step_body(Gateway{base, "k"}, Mode::fast, history).contains("stream_options")) << base;
}

}  // namespace
}  // namespace qm::model
