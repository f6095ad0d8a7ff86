#include "agent/protocol.hpp"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdint>
#include <limits>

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

// The call an object stands for: a tool name with its arguments, or nothing.
std::optional<std::pair<std::string, std::string>> call_of(const boost::json::object& object) {
  auto call = model::text_call_of(object);
  if (!call) return std::nullopt;
  return std::pair{std::move(call->name), std::move(call->arguments)};
}

// The object `slice` holds from its first byte to its last, or nothing.
std::optional<ScannedObject> parsed_object(std::string_view slice) {
  boost::system::error_code error;
  auto value = boost::json::parse(slice, error);
  if (error) return std::nullopt;
  return ScannedObject{std::move(value), slice.size()};
}

// For every position of `text`, the first "}" that a reading starting there,
// outside a string, meets with no unclosed "{" of its own (braces in strings
// not counted); `none` when there is none. One pass from the end: a "}" is
// its own answer, a "{" takes the answer after the brace that closes it, and
// a quote takes the answer of a reading inside a string at the next position.
// Readings inside a string (or after its backslash) meet no brace until the
// string ends, so their answers are only kept for the next position.
template <class Index>
std::vector<Index> closing_braces(std::string_view text) {
  constexpr Index none = std::numeric_limits<Index>::max();
  std::vector<Index> outside(text.size() + 1, none);
  Index in_string = none, after_backslash = none;  // the answers at the next position
  for (std::size_t j = text.size(); j-- > 0;) {
    const char c = text[j];
    const Index next = outside[j + 1];
    Index here = next;
    if (c == '"')
      here = in_string;
    else if (c == '{')
      here = next == none ? none : outside[next + 1];
    else if (c == '}')
      here = static_cast<Index>(j);
    const Index string_here = c == '\\' ? after_backslash : c == '"' ? next : in_string;
    after_backslash = in_string;
    in_string = string_here;
    outside[j] = here;
  }
  return outside;
}

// What scan_json_object reads at each "{" of one text, without walking the
// text again for every brace: the closing brace of each comes from one pass,
// so only the slices that close are parsed.
class ObjectReader {
 public:
  explicit ObjectReader(std::string_view text) : text_(text) {
    if (text.size() < std::numeric_limits<std::uint32_t>::max())
      narrow_ = closing_braces<std::uint32_t>(text);
    else
      wide_ = closing_braces<std::size_t>(text);
  }

  // What scan_json_object(text.substr(open)) gives.
  std::optional<ScannedObject> at(std::size_t open) const {
    if (open >= text_.size() || text_[open] != '{') return std::nullopt;
    auto close = closing_brace(open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return parsed_object(text_.substr(open, close - open + 1));
  }

 private:
  std::size_t closing_brace(std::size_t from) const {
    if (!narrow_.empty())
      return narrow_[from] == std::numeric_limits<std::uint32_t>::max() ? std::string_view::npos : narrow_[from];
    return wide_[from] == std::numeric_limits<std::size_t>::max() ? std::string_view::npos : wide_[from];
  }

  std::string_view text_;
  std::vector<std::uint32_t> narrow_;  // half the memory while positions fit in 32 bits
  std::vector<std::size_t> wide_;
};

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
      return parsed_object(text.substr(0, i + 1));
    }
  }
  return std::nullopt;
}

std::vector<ToolCall> extract_tool_calls(std::string_view reply) {
  std::vector<ToolCall> calls;
  ObjectReader objects(reply);
  for (auto i = reply.find('{'); i != std::string_view::npos;) {
    auto scanned = objects.at(i);
    if (!scanned) {
      i = reply.find('{', i + 1);
      continue;
    }
    if (auto call = scanned->value.is_object() ? call_of(scanned->value.get_object()) : std::nullopt) {
      calls.push_back(
          ToolCall{"json-" + std::to_string(calls.size()), std::move(call->first), std::move(call->second)});
    }
    i = reply.find('{', i + scanned->length);
  }
  return calls;
}

std::string visible_text(std::string_view reply) {
  std::string kept;
  ObjectReader objects(reply);
  // Once no fence follows an opening one, none follows a later one: look once.
  bool closing_fence_left = true;
  for (std::size_t i = 0; i < reply.size();) {
    if (reply[i] == '{') {
      if (auto scanned = objects.at(i)) {
        i += scanned->length;
        continue;
      }
    } else if (closing_fence_left && reply.substr(i).starts_with(fence)) {
      if (auto close = reply.find(fence, i + fence.size()); close != std::string_view::npos) {
        i = close + fence.size();
        continue;
      }
      closing_fence_left = false;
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
