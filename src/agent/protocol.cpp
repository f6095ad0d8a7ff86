#include "agent/protocol.hpp"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "files/names.hpp"
#include "text/utf8.hpp"

namespace qm::agent {

namespace {

constexpr std::string_view results_header = "Results from the folder:\n";
constexpr std::size_t results_bytes = 4499;
constexpr std::size_t results_count = 4;
constexpr std::string_view continue_text =
    "Continue the task. If a file should change, reply with only a JSON edit or write_file object. If you still "
    "need another file, reply with one lookup. Otherwise answer in plain text.";
constexpr std::string_view answer_only_text = "Answer in plain text. Do not change a file.";
constexpr std::string_view native_continue_text =
    "Continue the task. If a file should change, call edit or write_file. If you still need another file, make one "
    "lookup. Otherwise answer in plain text.";
constexpr std::size_t window_lines = 8;
constexpr std::string_view fence = "```";

bool is_tool_name(std::string_view name) {
  return std::find(std::begin(tool_names), std::end(tool_names), name) != std::end(tool_names);
}

// The call an object stands for: a tool name with its arguments, or nothing.
std::optional<std::pair<std::string, std::string>> call_of(const boost::json::object& object) {
  if (const auto* name = object.if_contains("name");
      name != nullptr && name->is_string() && is_tool_name(name->get_string())) {
    const auto* arguments = object.if_contains("arguments");
    return std::pair{std::string(name->get_string()),
                     arguments != nullptr ? boost::json::serialize(*arguments) : std::string("{}")};
  }
  if (object.contains("path") && object.contains("content"))
    return std::pair{std::string("write_file"), boost::json::serialize(object)};
  if (object.contains("path") && object.contains("find"))
    return std::pair{std::string("edit"), boost::json::serialize(object)};
  return std::nullopt;
}

}  // namespace

std::optional<ScannedObject> scan_json_object(std::string_view text) {
  if (text.empty() || text.front() != '{') return std::nullopt;
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      boost::system::error_code error;
      auto value = boost::json::parse(text.substr(0, i + 1), error);
      if (error) return std::nullopt;
      return ScannedObject{std::move(value), i + 1};
    }
  }
  return std::nullopt;
}

std::vector<ToolCall> extract_tool_calls(std::string_view reply) {
  std::vector<ToolCall> calls;
  for (std::size_t i = 0; i < reply.size();) {
    if (reply[i] != '{') {
      ++i;
      continue;
    }
    auto scanned = scan_json_object(reply.substr(i));
    if (!scanned) {
      ++i;
      continue;
    }
    if (auto call = scanned->value.is_object() ? call_of(scanned->value.get_object()) : std::nullopt) {
      calls.push_back(
          ToolCall{"json-" + std::to_string(calls.size()), std::move(call->first), std::move(call->second)});
    }
    i += scanned->length;
  }
  return calls;
}

std::string visible_text(std::string_view reply) {
  std::string kept;
  for (std::size_t i = 0; i < reply.size();) {
    if (reply[i] == '{') {
      if (auto scanned = scan_json_object(reply.substr(i))) {
        i += scanned->length;
        continue;
      }
    } else if (reply.substr(i).starts_with(fence)) {
      if (auto close = reply.find(fence, i + fence.size()); close != std::string_view::npos) {
        i = close + fence.size();
        continue;
      }
    }
    kept.push_back(reply[i]);
    ++i;
  }
  std::string joined;
  for (auto word : text::split_white_space(kept)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(word);
  }
  return joined;
}

std::string results_message(const std::vector<std::string>& results, bool allow_changes) {
  std::string message(results_header);
  for (std::size_t i = 0; i < results.size() && i < results_count; ++i) {
    if (i > 0 && message.size() - 1 > results_bytes) break;
    message.append(results[i]).push_back('\n');
  }
  message.append(allow_changes ? continue_text : answer_only_text);
  return message;
}

std::string tool_results_message(bool allow_changes) {
  return std::string(allow_changes ? native_continue_text : answer_only_text);
}

std::vector<std::string> query_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (word.size() >= 3) words.push_back(text::ascii_lower(word));
    word.clear();
  };
  for (char c : text) {
    if (text::is_ascii_letter(c) || text::is_ascii_digit(c))
      word.push_back(c);
    else
      flush();
  }
  flush();
  return words;
}

bool matches_words(std::string_view text, const std::vector<std::string>& words) {
  auto lower = text::ascii_lower(text);
  return std::any_of(words.begin(), words.end(),
                     [&](const std::string& word) { return lower.find(word) != std::string::npos; });
}

std::vector<Passage> relevant_passages(std::string_view text, std::string_view query, std::size_t count) {
  auto words = query_words(query);
  if (words.empty()) return {};
  const std::size_t least = words.size() == 1 ? 1 : 2;
  struct Scored {
    Passage passage;
    std::size_t score;
  };
  std::vector<Scored> kept;
  auto lines = text::split_lines(text);
  for (std::size_t first = 0; first < lines.size(); first += window_lines) {
    std::string window;
    for (std::size_t i = first; i < lines.size() && i < first + window_lines; ++i) {
      if (i > first) window.push_back('\n');
      window.append(lines[i]);
    }
    auto lower = text::ascii_lower(window);
    auto score = static_cast<std::size_t>(std::count_if(
        words.begin(), words.end(), [&](const std::string& word) { return lower.find(word) != std::string::npos; }));
    if (score >= least) kept.push_back({{first + 1, std::move(window)}, score});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  std::vector<Passage> passages;
  for (std::size_t i = 0; i < kept.size() && i < count; ++i) passages.push_back(std::move(kept[i].passage));
  return passages;
}

std::vector<FileBlock> fenced_file_blocks(std::string_view reply) {
  std::vector<FileBlock> blocks;
  auto lines = text::split_lines(reply);
  auto is_fence = [](std::string_view line) { return text::trim(line).starts_with("```"); };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_fence(lines[i])) continue;
    auto info = text::trim(text::strip_char(text::trim(text::trim(lines[i]).substr(3)), '`'));
    std::string path;
    if (info.starts_with("file:")) {
      auto named = text::trim(info.substr(5));
      if (files::looks_like_file_name(named)) path = named;
    } else {
      for (auto word : text::split_white_space(info)) {
        if (files::looks_like_file_name(word)) {
          path = word;
          break;
        }
      }
    }
    std::size_t end = i + 1;
    while (end < lines.size() && !is_fence(lines[end])) ++end;
    if (!path.empty()) {
      std::vector<std::string> body(lines.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                    lines.begin() + static_cast<std::ptrdiff_t>(end));
      auto content = text::join_lines(body);
      if (!text::trim(content).empty()) blocks.push_back({std::move(path), std::move(content)});
    }
    i = end;
  }
  return blocks;
}

}  // namespace qm::agent
