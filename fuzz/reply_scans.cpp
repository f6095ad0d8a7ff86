// The reply scans against the plain walk they replace: that walk reads an
// object again from every "{" it meets and looks for the closing fence again
// from every opening one. Both must find the same calls, prose and file
// blocks in any reply; the first difference aborts.
#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/protocol.hpp"
#include "files/names.hpp"
#include "text/utf8.hpp"

namespace {

namespace agent = qm::agent;
namespace text = qm::text;

// Reads one object from the first character: it counts brace depth outside strings and skips each
// character after a backslash inside them. At the brace that brings the depth back to zero, it
// parses that span and returns it with its length. For example, `{"a":"}"} x` gives length 9,
// because the "}" inside the string does not count. No leading "{", unclosed braces or a span that
// fails to parse give nothing.
std::optional<agent::ScannedObject> plain_scan(std::string_view text) {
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
      // Only the span up to the closing brace is parsed; the rest of the text is left to the
      // caller.
      auto value = boost::json::parse(text.substr(0, i + 1), error);
      if (error) return std::nullopt;
      return agent::ScannedObject{std::move(value), i + 1};
    }
  }
  return std::nullopt;
}

// A "name" from `agent::tool_names` wins, with "arguments" serialized or "{}" when absent.
// Otherwise "path" with "content" is write_file and "path" with "find" is edit, with the whole
// object as arguments. The order matters: an object with both "content" and "find" is write_file.
std::optional<std::pair<std::string, std::string>> plain_call(const boost::json::object& object) {
  if (const auto* name = object.if_contains("name"); name != nullptr && name->is_string() &&
                                                     std::ranges::find(agent::tool_names, name->get_string()) !=
                                                         std::end(agent::tool_names)) {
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

// Tries a scan at every "{". A failed scan moves on one character, so an inner "{" gets its own
// try. A successful one skips the whole object, even when it is no call, so nested objects are
// never read twice. Ids count only the calls found: "json-0", "json-1" and so on.
std::vector<agent::ToolCall> plain_calls(std::string_view reply) {
  std::vector<agent::ToolCall> calls;
  for (std::size_t i = 0; i < reply.size();) {
    if (reply[i] != '{') {
      ++i;
      continue;
    }
    auto scanned = plain_scan(reply.substr(i));
    if (!scanned) {
      ++i;
      continue;
    }
    if (auto call = scanned->value.is_object() ? plain_call(scanned->value.get_object()) : std::nullopt)
      calls.push_back({"json-" + std::to_string(calls.size()), std::move(call->first), std::move(call->second)});
    i += scanned->length;
  }
  return calls;
}

// Drops every object that scans and every fenced span that has a closing fence, keeps all other
// characters, then joins the words with single spaces. An unclosed fence or a "{" that does not
// scan stays as text.
std::string plain_visible(std::string_view reply) {
  constexpr std::string_view fence = "```";
  std::string kept;
  for (std::size_t i = 0; i < reply.size();) {
    if (reply[i] == '{') {
      if (auto scanned = plain_scan(reply.substr(i))) {
        i += scanned->length;
        continue;
      }
    } else if (reply.substr(i).starts_with(fence)) {
      // The search for the closing fence starts after the opening one, so "a ```x``` b" gives "a
      // b".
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

// A fence is any line whose trimmed text starts with three backticks. The path comes from a
// "file:" info string or from the first word that looks like a file name. The body runs to the
// next fence line, or to the end of the reply when none follows. A block is kept only with a path
// and non-blank content.
std::vector<agent::FileBlock> plain_blocks(std::string_view reply) {
  std::vector<agent::FileBlock> blocks;
  auto lines = text::split_lines(reply);
  auto is_fence = [](std::string_view line) { return text::trim(line).starts_with("```"); };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_fence(lines[i])) continue;
    auto info = text::trim(text::strip_char(text::trim(text::trim(lines[i]).substr(3)), '`'));
    std::string path;
    if (info.starts_with("file:")) {
      auto named = text::trim(info.substr(5));
      if (qm::files::looks_like_file_name(named)) path = named;
    } else {
      for (auto word : text::split_white_space(info)) {
        if (qm::files::looks_like_file_name(word)) {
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
    // Moving `i` to the closing fence, with the loop's step past it, keeps that fence from being
    // read as a new opening one.
    i = end;
  }
  return blocks;
}

// `std::ranges::equal` also needs both lists to be the same length, so an extra or missing call
// fails.
bool same_calls(const std::vector<agent::ToolCall>& a, const std::vector<agent::ToolCall>& b) {
  return std::ranges::equal(a, b, [](const agent::ToolCall& x, const agent::ToolCall& y) {
    return x.id == y.id && x.name == y.name && x.arguments == y.arguments;
  });
}

bool same_blocks(const std::vector<agent::FileBlock>& a, const std::vector<agent::FileBlock>& b) {
  return std::ranges::equal(a, b, [](const agent::FileBlock& x, const agent::FileBlock& y) {
    return x.path == y.path && x.content == y.content;
  });
}

}  // namespace

// Each of the three protocol scans must equal its plain walk on the same reply.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  if (!same_calls(agent::extract_tool_calls(reply), plain_calls(reply))) std::abort();
  if (agent::visible_text(reply) != plain_visible(reply)) std::abort();
  if (!same_blocks(agent::fenced_file_blocks(reply), plain_blocks(reply))) std::abort();
  return 0;
}
