// How the agent and the model talk: the model answers in plain text that may
// hold JSON tool calls anywhere; these functions find the calls and the
// fenced blocks that name a file, keep the prose around them, pick relevant
// lines for a query, and word the message that hands tool results back.
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/text_calls.hpp"

namespace qm::agent {

// The eleven names a reply may call; what each tool does is in the tool
// table of agent/tools, which the build checks against this list.
inline constexpr const auto& tool_names = model::text_tool_names;

struct ToolCall {
  std::string id;  // "json-" and the call's index in its reply, from 0
  std::string name;
  std::string arguments;  // compact JSON
};

struct ScannedObject {
  boost::json::value value;
  std::size_t length;  // bytes from the opening brace to the closing one
};

// The JSON object that `text` begins with ("{"), read up to the brace that
// closes the first one (braces inside strings do not count); nothing when
// there is no such brace or that slice is not JSON.
std::optional<ScannedObject> scan_json_object(std::string_view text);

// The calls of a reply, in reply order. An object is a call when its "name"
// is a tool name, or (as the whole arguments) when it has "path" with
// "content" (write_file) or with "find" (edit). A call's inner braces are
// never read again.
std::vector<ToolCall> extract_tool_calls(std::string_view reply);

// The prose of a reply: JSON objects and fenced blocks left out, the words
// joined by single spaces.
std::string visible_text(std::string_view reply);

// "Results from the folder:" with at most four results (fewer once the text
// passes 4499 bytes), then what the model should do next.
std::string results_message(const std::vector<std::string>& results, bool allow_changes);

// What the model should do next once the results of its native calls are
// given as their tool results.
std::string tool_results_message(bool allow_changes);

// The ASCII letter-and-digit runs of `text` of three or more characters,
// lower-cased.
std::vector<std::string> query_words(std::string_view text);

struct Passage {
  std::size_t line;  // of the window's first line, from 1
  std::string text;  // the window's lines as written
};

// At most `count` windows of 8 lines of `text` that hold the query's words,
// best first (equal scores in text order).
std::vector<Passage> relevant_passages(std::string_view text, std::string_view query, std::size_t count);

struct FileBlock {
  std::string path;
  std::string content;
};

// The fenced code blocks of `reply` whose opening line names a file
// ("```html index.html" or "```file: src/app.js"), blank ones left out.
std::vector<FileBlock> fenced_file_blocks(std::string_view reply);

// Whether `text`, ASCII case ignored, contains one of the query words.
bool matches_words(std::string_view text, const std::vector<std::string>& words);

}  // namespace qm::agent
