// Finding tool calls and file blocks in model replies, the prose around
// them, the results message and the passage picker.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "agent/protocol.hpp"

namespace qm::agent {
namespace {

namespace json = boost::json;

struct CallCase {
  const char* reply;
  std::vector<std::pair<std::string, std::string>> calls;  // name, arguments
};

TEST(ExtractToolCalls, FindsCallsWhateverSurroundsThem) {
  const std::vector<CallCase> cases = {
      {R"(Saving it. {"path":"a.txt","content":"hi"})", {{"write_file", R"({"path":"a.txt","content":"hi"})"}}},
      {R"({"name":"shell","arguments":{"command":"ls"}})", {}},
      {R"({"name":"shell","path":"a.txt","find":"x","replace":"y"})",
       {{"edit", R"({"name":"shell","path":"a.txt","find":"x","replace":"y"})"}}},
      {R"({"name":"read_file","arguments":{"path":"a}b.txt"}})", {{"read_file", R"({"path":"a}b.txt"})"}}},
      {R"({"name":"search","arguments":{"query":"say \"}\" now"}})", {{"search", R"({"query":"say \"}\" now"})"}}},
      {R"({"name":"list_dir"})", {{"list_dir", "{}"}}},
      {R"({"name":"read_file","arguments":{"path":"x.txt"} then {"name":"list_dir"})", {{"list_dir", "{}"}}},
      {R"(Broken {"name": "run" and then nothing)", {}},
      {R"({"name":"remember","arguments":["a"]})", {{"remember", R"(["a"])"}}},
      // Inner objects of a call are never read as calls of their own.
      {R"({"name":"write_file","arguments":{"path":"a.json","content":"{\"name\":\"run\"}"},"x":{"name":"run"}})",
       {{"write_file", R"({"path":"a.json","content":"{\"name\":\"run\"}"})"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto calls = extract_tool_calls(c.reply);
    ASSERT_EQ(calls.size(), c.calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].id, "json-" + std::to_string(i));
      EXPECT_EQ(calls[i].name, c.calls[i].first);
      EXPECT_EQ(json::parse(calls[i].arguments), json::parse(c.calls[i].second));
    }
  }
}

TEST(ExtractToolCalls, NumbersTwoCallsInReplyOrder) {
  auto calls = extract_tool_calls(
      "First {\"name\":\"read_file\",\"arguments\":{\"path\":\"a.txt\"}}\nthen {\"name\":\"search\","
      "\"arguments\":{\"query\":\"b\"}} done");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].id, "json-0");
  EXPECT_EQ(calls[0].name, "read_file");
  EXPECT_EQ(calls[1].id, "json-1");
  EXPECT_EQ(calls[1].name, "search");
}

TEST(ScanJsonObject, ReadsExactlyTheFirstObject) {
  auto scanned = scan_json_object(R"({"a":"}{","b":{"c":"\\"}} tail {"d":1})");
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->length, std::string_view(R"({"a":"}{","b":{"c":"\\"}})").size());
  EXPECT_EQ(scanned->value, json::parse(R"({"a":"}{","b":{"c":"\\"}})"));
  EXPECT_FALSE(scan_json_object(R"({"a": 1)"));
  EXPECT_FALSE(scan_json_object(R"({a: 1})"));
  EXPECT_FALSE(scan_json_object("no brace"));
}

TEST(VisibleText, KeepsOnlyTheProse) {
  EXPECT_EQ(visible_text("Hello\n\n```js\nlet x = {a: 1};\n```\nthere {\"name\":\"list_dir\"} friend"),
            "Hello there friend");
  EXPECT_EQ(visible_text("  spaced\t\tout\n words  "), "spaced out words");
  EXPECT_EQ(visible_text("{\"path\":\"a\",\"content\":\"b\"}"), "");
  // A fence that never closes and a brace that never closes stay text.
  EXPECT_EQ(visible_text("open ``` fence { brace"), "open ``` fence { brace");
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

// Replies built to make a scan start over at every brace: each must still
// give exactly what reading every "{" afresh gives.
TEST(ReplyScans, HostileShapesGiveTheSameResults) {
  const std::string call = R"({"name":"list_dir"})";
  const std::string search = R"({"name":"search","arguments":{"query":"}{\"\\{"}})";
  struct HostileCase {
    const char* shape;
    std::string reply;
    std::size_t calls;
    std::string visible;
  };
  const std::vector<HostileCase> cases = {
      {"opening braces that never close", std::string(300000, '{') + " " + call, 1, std::string(300000, '{')},
      // Only the innermost pair is JSON, an empty object, which leaves the prose.
      {"braces that close but are not JSON", std::string(150000, '{') + std::string(150000, '}') + " " + call, 1,
       std::string(149999, '{') + std::string(149999, '}')},
      {"empty objects before a call", repeated("{}", 100000) + call, 1, ""},
      {"unclosed quotes", repeated(R"({")", 100000) + " " + call, 1, repeated(R"({")", 100000)},
      // No junk brace starts JSON, however far its reading runs into the calls after it.
      {"calls between junk braces", repeated(std::string(R"(\"{y )") + search + " ", 20000), 20000,
       repeated(R"(\"{y )", 20000).substr(0, 20000 * 5 - 1)},
      {"a fence that never closes", "```js app.js\nlet a = {\n" + call + "\nmore", 1, "```js app.js let a = { more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    auto calls = extract_tool_calls(c.reply);
    ASSERT_EQ(calls.size(), c.calls);
    EXPECT_EQ(calls.back().id, "json-" + std::to_string(c.calls - 1));
    EXPECT_EQ(calls.back().name, c.calls == 1 ? "list_dir" : "search");
    EXPECT_EQ(visible_text(c.reply), c.visible);
  }
  // Strings inside a call keep their braces, quotes and backslashes.
  EXPECT_EQ(json::parse(extract_tool_calls(cases[4].reply)[12345].arguments), json::parse(R"({"query":"}{\"\\{"})"));
}

TEST(ReplyScans, JunkBeforeACallOnlyDelaysIt) {
  // Objects nested deeper than the parser reads, each closed: every start fails until the shallow ones.
  auto reply = repeated(R"({"k":)", 100000) + "1" + std::string(100000, '}') + R"( then {"name":"read_file",)" +
               R"("arguments":{"path":"a.txt"}})";
  auto calls = extract_tool_calls(reply);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "read_file");
  EXPECT_EQ(calls[0].arguments, R"({"path":"a.txt"})");
  auto visible = visible_text(reply);
  EXPECT_TRUE(visible.starts_with(R"({"k":{"k":)"));
  EXPECT_TRUE(visible.ends_with("} then"));
}

TEST(ReplyScans, FencesThatNeverCloseEndTheWalk) {
  // Each fence line closes the one before it; the last one runs to the end.
  auto blocks = fenced_file_blocks(repeated("```a.txt\nx\n", 50001));
  ASSERT_EQ(blocks.size(), 25001u);
  EXPECT_EQ(blocks.back().path, "a.txt");
  EXPECT_EQ(blocks.back().content, "x");

  auto open = fenced_file_blocks("```app.js\n" + repeated("``\n{\n", 100000));
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].content.size(), 100000u * 5 - 1);

  // A fence pairs with the next one; the one left over stays text.
  EXPECT_EQ(visible_text("a ``` b ``` c ``` d"), "a c ``` d");
}

TEST(ResultsMessage, StopsAddingOnceOverTheByteCap) {
  std::vector<std::string> four(4, std::string(1500, 'r'));
  auto message = results_message(four, true);
  EXPECT_TRUE(message.starts_with("Results from the folder:\n"));
  EXPECT_EQ(message.size(), std::string("Results from the folder:\n").size() + 3 * 1501 +
                                std::string("Continue the task. If a file should change, reply with only a JSON edit "
                                            "or write_file object. If you still need another file, reply with one "
                                            "lookup. Otherwise answer in plain text.")
                                    .size());

  std::vector<std::string> five{"a", "b", "c", "d", "e"};
  EXPECT_EQ(results_message(five, false),
            "Results from the folder:\na\nb\nc\nd\nAnswer in plain text. Do not change a file.");
  // One result is always added, however long.
  EXPECT_EQ(results_message({std::string(6000, 'x')}, false).size(), 25u + 6001u + 43u);
}

TEST(QueryWords, KeepsLongRunsOfLettersAndDigitsLowerCased) {
  EXPECT_EQ(query_words("Fix the parse_JSON() bug in v2 of app.rs!"),
            (std::vector<std::string>{"fix", "the", "parse", "json", "bug", "app"}));
  EXPECT_TRUE(query_words("a b c  ü").empty());
}

TEST(RelevantPassages, ScoresWindowsOfEightLines) {
  std::string text;
  for (int i = 1; i <= 24; ++i) {
    std::string line = "line " + std::to_string(i);
    if (i == 3) line += " Alpha";
    if (i == 10) line += " alpha beta";
    if (i == 12) line += " beta";
    if (i == 20) line += " ALPHA";
    text += line + "\n";
  }
  // Two words: a window needs two hits; the second window has both.
  auto passages = relevant_passages(text, "alpha beta", 5);
  ASSERT_EQ(passages.size(), 1u);
  EXPECT_EQ(passages[0].line, 9u);
  EXPECT_TRUE(passages[0].text.starts_with("line 9\nline 10 alpha beta"));
  EXPECT_TRUE(passages[0].text.ends_with("line 16"));

  // One word: every window holding it, equal scores in text order.
  passages = relevant_passages(text, "alpha", 2);
  ASSERT_EQ(passages.size(), 2u);
  EXPECT_EQ(passages[0].line, 1u);
  EXPECT_EQ(passages[1].line, 9u);

  // Repeated words count each time; no words, no passages.
  passages = relevant_passages(text, "beta beta", 3);
  ASSERT_EQ(passages.size(), 1u);
  EXPECT_EQ(passages[0].line, 9u);
  EXPECT_TRUE(relevant_passages(text, "a b", 3).empty());
}

TEST(FencedFileBlocks, TakesBlocksThatNameAFile) {
  auto blocks = fenced_file_blocks(
      "Here:\n```html index.html\n<p>hi</p>\n```\n"
      "```js\nconsole.log(1)\n```\n"
      "  ```file: src/app.js  \nlet a = 1;\nlet b = 2;\n  ```\n"
      "```css styles.css\n   \n```\n"
      "```` notes.txt ````\nlast block runs to the end");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].path, "index.html");
  EXPECT_EQ(blocks[0].content, "<p>hi</p>");
  EXPECT_EQ(blocks[1].path, "src/app.js");
  EXPECT_EQ(blocks[1].content, "let a = 1;\nlet b = 2;");
  EXPECT_EQ(blocks[2].path, "notes.txt");
  EXPECT_EQ(blocks[2].content, "last block runs to the end");
  EXPECT_TRUE(fenced_file_blocks("```file: http://x.com/a.js\nx\n```").empty());
}

}  // namespace
}  // namespace qm::agent
