// Keeping JSON calls out of the streamed answer: whatever the pieces a
// reply arrives in, the shown text holds no call, everything else stays as
// written, and each call is named as soon as it begins.
#include <gtest/gtest.h>

#include "agent/protocol.hpp"
#include "model/text_calls.hpp"

namespace qm::model {
namespace {

using Sign = CallFilter::Sign;

// Everything one filter gave out across all pieces: the shown text joined together, and the signs
// in order.
struct Fed {
  std::string text;
  std::vector<Sign> signs;
};

// The reply fed in the given pieces, then finished.
Fed feed(const std::vector<std::string_view>& pieces) {
  CallFilter filter;
  Fed fed;
  // Appends each output's text and signs in order, so a call signed twice, by name and then with
  // its path, shows both signs.
  auto take = [&fed](CallFilter::Out out) {
    fed.text += out.text;
    fed.signs.insert(fed.signs.end(), out.signs.begin(), out.signs.end());
  };
  for (auto piece : pieces) take(filter.feed(piece));
  // finish() releases or drops whatever the filter still holds.
  take(filter.finish());
  return fed;
}

// Renders signs as "[name path]" so vectors compare as strings and failures print readably. An
// empty path gives "[name ]".
std::string describe(const std::vector<Sign>& signs) {
  std::string said;
  for (const auto& sign : signs) said += "[" + sign.name + " " + sign.path + "]";
  return said;
}

struct FilterCase {
  std::string name;
  std::string reply;
  std::string shown;
  std::vector<Sign> signs;
};

// A bare write: path and content, no name. Its content holds a quoted "}" and escaped quotes, so
// the closing brace can only be found by following the JSON string.
const std::string write_call = R"({"path":"app.js","content":"const a = {b: \"}\"};\n"})";

// A name alone is signed at once with an empty path, then again once the path is read. A bare
// object is a write when it has content and an edit when it has find and replace; a path with
// other keys is no call. A json fence holding only calls goes with them, while other fences and
// braces in prose show as written. A call that breaks or is cut off still goes, and one nested in
// non-JSON text is cut out of it.
const std::vector<FilterCase> filter_cases = {
    {"prose around a bare write", "I'll write it.\n" + write_call + "\nDone.", "I'll write it.\n\nDone.",
     {{"write_file", "app.js"}}},
    {"a named call, its path known later",
     R"({"name":"write_file","arguments":{"path":"index.html","content":"<h1>Caf\u00e9</h1>"}} Wrote it.)",
     " Wrote it.",
     {{"write_file", ""}, {"write_file", "index.html"}}},
    {"an edit", R"(Fixing. {"path":"a.css","find":"red","replace":"blue"})", "Fixing. ", {{"edit", "a.css"}}},
    {"two calls and a lookup", R"({"name":"read_file","arguments":{"path":"a.txt"}}{"name":"list_dir"} ok)", " ok",
     {{"read_file", ""}, {"read_file", "a.txt"}, {"list_dir", ""}}},
    {"a json fence around calls alone goes with them",
     "Saving.\n```json\n" + write_call + "\n" + write_call + "\n```\nDone.", "Saving.\nDone.",
     {{"write_file", "app.js"}, {"write_file", "app.js"}}},
    {"a fence naming a file stays the listing it is",
     "Here:\n```html index.html\n<h1>{x}</h1>\n<script>let o = {\"a\": 1};</script>\n```\nDone.",
     "Here:\n```html index.html\n<h1>{x}</h1>\n<script>let o = {\"a\": 1};</script>\n```\nDone.",
     {}},
    {"a json fence holding no call shows", "```json\n{\"name\":\"my-app\",\"version\":\"1.0.0\"}\n```\n",
     "```json\n{\"name\":\"my-app\",\"version\":\"1.0.0\"}\n```\n", {}},
    {"a call after a listing leaves the listing closed", "```js\nf()\n```\n" + write_call, "```js\nf()\n```\n",
     {{"write_file", "app.js"}}},
    {"prose with braces", "Use `{ a: 1 }`, {\"a\": 1}, {} and function f() { return {}; } or {{name}} and {\"x\" y}.",
     "Use `{ a: 1 }`, {\"a\": 1}, {} and function f() { return {}; } or {{name}} and {\"x\" y}.", {}},
    {"an object that is no call", R"(Point: {"path":"a","line":3} here)", R"(Point: {"path":"a","line":3} here)", {}},
    {"a broken call that began as one", "{\"path\":\"a.js\",\"content\":\"x\ny\"} ok", " ok", {{"write_file", "a.js"}}},
    {"a call inside what is no JSON", R"({not json {"path":"a","content":"b"}} end)", "{not json } end",
     {{"write_file", "a"}}},
    {"a reply cut inside a call", "Writing.\n{\"name\":\"write_file\",\"arguments\":{\"path\":\"a.js\",\"con",
     "Writing.\n", {{"write_file", ""}, {"write_file", "a.js"}}},
    {"a reply cut inside an object that is no call", "See {\"a\": [1,", "See {\"a\": [1,", {}},
    {"an unclosed fence", "```\nplain", "```\nplain", {}},
    {"a call on a fence line", "```x {\"name\":\"list_dir\"}\nok", "```x \nok", {{"list_dir", ""}}},
};

TEST(CallFilter, TheSameWhateverThePieces) {
  // Each case runs whole, through shown_text, at every two-piece cut and one byte at a time, and
  // must give the same output every time.
  for (const auto& c : filter_cases) {
    SCOPED_TRACE(c.name);
    auto whole = feed({c.reply});
    EXPECT_EQ(whole.text, c.shown);
    EXPECT_EQ(describe(whole.signs), describe(c.signs));
    EXPECT_EQ(shown_text(c.reply), c.shown);
    // The program never finds a call in what is shown.
    EXPECT_TRUE(agent::extract_tool_calls(whole.text).empty());
    std::string_view reply = c.reply;
    // Cuts run from 1 to size−1 so neither piece is empty. ASSERT stops the test at the first bad
    // cut instead of reporting every cut after it.
    for (std::size_t cut = 1; cut < reply.size(); ++cut) {
      auto two = feed({reply.substr(0, cut), reply.substr(cut)});
      ASSERT_EQ(two.text, c.shown) << "cut at " << cut;
      ASSERT_EQ(describe(two.signs), describe(c.signs)) << "cut at " << cut;
    }
    std::vector<std::string_view> bytes;
    // One-byte pieces split every key, escape and multi-byte character.
    for (std::size_t i = 0; i < reply.size(); ++i) bytes.push_back(reply.substr(i, 1));
    auto one_by_one = feed(bytes);
    EXPECT_EQ(one_by_one.text, c.shown);
    EXPECT_EQ(describe(one_by_one.signs), describe(c.signs));
  }
}

TEST(CallFilter, AStopAtAnyByteOfACallShowsNoneOfIt) {
  const std::string before = "Saving it now.\n";
  const std::string reply = before + write_call;
  // Every stop from the first byte of the call to one byte before its end.
  for (std::size_t end = before.size(); end < reply.size(); ++end) {
    CallFilter filter;
    // feed() alone, without finish(), shows only the prose before the call.
    auto shown = filter.feed(std::string_view(reply).substr(0, end)).text;
    // Nothing of the call went out while it streamed, nor at the stop.
    ASSERT_EQ(shown, before) << "stopped after " << end << " bytes";
    ASSERT_EQ(filter.finish().text, "") << "stopped after " << end << " bytes";
  }
  // The line names the call once its path is written, not before.
  for (std::size_t end = before.size(); end < reply.size(); ++end) {
    auto fed = feed({std::string_view(reply).substr(0, end)});
    // content is the offset just past the "content" key: 15 bytes of prose plus 26 bytes of the
    // call, so 41. Shorter prefixes give no sign. From 41 on, the write is signed with its path,
    // since a bare object with path and content is a write.
    auto content = reply.find("\"content\"") + std::string_view("\"content\"").size();
    EXPECT_EQ(describe(fed.signs), end < content ? "" : "[write_file app.js]") << end;
  }
}

TEST(CallFilter, TextWaitsOnlyWhileItMayBeACall) {
  CallFilter filter;
  // An opening brace is held, because it may start a call.
  EXPECT_EQ(filter.feed("Look at this {").text, "Look at this ");
  EXPECT_EQ(filter.feed(" x").text, "{ x");  // not JSON: goes out at once
  // A key and a colon look like JSON, so the text is held until the object closes.
  EXPECT_EQ(filter.feed(" and {\"a\":").text, " and ");
  // Closed as an object with no call, it goes out whole.
  EXPECT_EQ(filter.feed("1}").text, "{\"a\":1}");
  EXPECT_EQ(filter.feed("\n``").text, "\n");  // may open a fence
  // Once the line reads as a fence with a language, the held backticks go out.
  EXPECT_EQ(filter.feed("`js\n").text, "```js\n");
  // Nothing is left held at the end.
  EXPECT_EQ(filter.finish().text, "");
}

// Each tool gets its own verb, and an empty path falls back to generic wording.
TEST(CallLine, NamesTheToolAndItsPath) {
  EXPECT_EQ(call_line("write_file", "app.js"), "Writing app.js…");
  EXPECT_EQ(call_line("write_file", ""), "Writing a file…");
  EXPECT_EQ(call_line("edit", "src/a.css"), "Editing src/a.css…");
  EXPECT_EQ(call_line("read_file", "README.md"), "Reading README.md…");
  EXPECT_EQ(call_line("list_dir", ""), "Listing the folder…");
}

}  // namespace
}  // namespace qm::model
