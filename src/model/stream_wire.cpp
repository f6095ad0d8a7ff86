/*
 * Turns the bytes of a streamed reply into payloads, payloads into parts, and parts into whole
 * calls and separated thinking. take_sse_payloads cuts complete data lines off a buffer that grows
 * chunk by chunk. gateway_payload reads each JSON payload into text, thinking, call fragments, a
 * cut flag and token counts, or into the error text that ends the call. CallAssembler joins
 * fragments into calls by index and id, and ThinkSplitter moves tagged thinking out of the answer.
 * The assembler and splitter keep state from piece to piece, so each must see one reply's pieces
 * in order and then end with finish.
 */
#include "model/stream_wire.hpp"

#include <algorithm>
#include <boost/json/serialize.hpp>

#include "text/utf8.hpp"

namespace qm::model {

namespace {

namespace json = boost::json;

// A fragment with no usable index (absent, negative or not an integer) takes its place among this
// payload's call objects; entries that are not objects are skipped and do not count.
void read_tool_calls(const json::value& delta, PayloadParts& parts) {
  boost::system::error_code missing;
  const auto* calls = delta.find_pointer("/tool_calls", missing);
  if (calls == nullptr || !calls->is_array()) return;
  std::size_t position = 0;
  for (const auto& call : calls->get_array()) {
    if (!call.is_object()) continue;
    CallFragment fragment;
    auto index = count_at(call, "/index");
    fragment.index = index && *index >= 0 ? static_cast<std::size_t>(*index) : position;
    fragment.id = string_at(call, "/id");
    fragment.name = string_at(call, "/function/name");
    fragment.arguments = string_at(call, "/function/arguments");
    parts.calls.push_back(fragment);
    ++position;
  }
}

// The longest end of `text` that could begin `tag`.
std::size_t partial_tag(std::string_view text, std::string_view tag) {
  // Lengths start one below the tag's size because a whole tag would already have been found.
  // Example: text "ab</thi" with tag "</think>": lengths 7 and 6 fail, then "</thi" of length 5
  // begins the tag, so 5 bytes are held.
  for (std::size_t length = std::min(text.size(), tag.size() - 1); length > 0; --length)
    if (tag.starts_with(text.substr(text.size() - length))) return length;
  return 0;
}

}  // namespace

std::string_view string_at(const json::value& value, std::string_view pointer) {
  boost::system::error_code missing;
  const auto* found = value.find_pointer(pointer, missing);
  return found != nullptr && found->is_string() ? std::string_view(found->get_string()) : std::string_view();
}

std::optional<std::int64_t> count_at(const json::value& value, std::string_view pointer) {
  boost::system::error_code missing;
  const auto* found = value.find_pointer(pointer, missing);
  if (found == nullptr) return std::nullopt;
  if (found->is_int64()) return found->get_int64();
  if (found->is_uint64()) return static_cast<std::int64_t>(found->get_uint64());
  return std::nullopt;
}

// Example: a count of 2^50 gives 2^40 and -3 gives 0, so later sums of counts stay in range.
std::optional<std::int64_t> token_count_at(const json::value& value, std::string_view pointer) {
  boost::system::error_code missing;
  const auto* found = value.find_pointer(pointer, missing);
  if (found == nullptr) return std::nullopt;
  if (found->is_uint64())
    return static_cast<std::int64_t>(std::min<std::uint64_t>(found->get_uint64(), largest_token_count));
  if (found->is_int64()) return std::clamp<std::int64_t>(found->get_int64(), 0, largest_token_count);
  return std::nullopt;
}

// Bytes after the last line break stay in `buffer` for the next chunk. Example: "data: {}\ndata:
// [DO" gives one payload "{}" and leaves "data: [DO". Lines that are not data lines, such as event
// names or blank separators, are dropped.
std::vector<std::string> take_sse_payloads(std::string& buffer) {
  std::vector<std::string> payloads;
  std::size_t start = 0;
  for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n', start)) {
    auto line = text::trim(std::string_view(buffer).substr(start, end - start));
    start = end + 1;
    if (line.size() < 5 || !line.starts_with("data:")) continue;
    auto payload = text::trim(line.substr(5));
    if (payload == "[DONE]") continue;
    payloads.emplace_back(payload);
  }
  // One erase covers every line taken, instead of one erase per line.
  buffer.erase(0, start);
  return payloads;
}

PayloadRead gateway_payload(const json::value& payload) {
  PayloadParts parts;
  const auto* object = payload.if_object();
  // A payload that is not a JSON object reads as an empty piece, not as an error.
  if (object == nullptr) return parts;
  // Some servers and proxies report a failure inside a stream they began
  // with 200: its message is the error, or the whole value when it has none.
  if (const auto* error = object->if_contains("error"); error != nullptr && !error->is_null()) {
    if (error->is_string() && !text::trim(error->get_string()).empty())
      return std::unexpected(std::string(error->get_string()));
    if (auto said = text::trim(string_at(*error, "/message")); !said.empty()) return std::unexpected(std::string(said));
    return std::unexpected(json::serialize(*error));
  }
  parts.prompt_tokens = token_count_at(payload, "/usage/prompt_tokens");
  parts.completion_tokens = token_count_at(payload, "/usage/completion_tokens");
  boost::system::error_code missing;
  // Only the first choice is read.
  const auto* choice = payload.find_pointer("/choices/0", missing);
  if (choice == nullptr) return parts;
  // Set from the finish reason even when the choice carries no delta.
  parts.cut = string_at(*choice, "/finish_reason") == "length";
  const auto* delta = choice->find_pointer("/delta", missing);
  if (delta == nullptr) return parts;
  parts.text = string_at(*delta, "/content");
  parts.thinking = string_at(*delta, "/reasoning_content");
  // reasoning is read only when reasoning_content is missing or empty.
  if (parts.thinking.empty()) parts.thinking = string_at(*delta, "/reasoning");
  read_tool_calls(*delta, parts);
  return parts;
}

// A fragment opens a new call when its index has none yet, when it is marked as opening, or when
// it and the open call both have ids and they differ. Example: fragments (0, id a), (0, no id),
// (0, id b) give two calls, the second fragment continuing a's arguments, and newest_[0] then
// points at b. A name is appended only when it differs, so a name repeated in every fragment is
// kept once.
void CallAssembler::add(const CallFragment& fragment) {
  auto newest = newest_.find(fragment.index);
  NativeCall* open = newest == newest_.end() ? nullptr : &calls_[newest->second];
  bool fresh =
      open == nullptr || fragment.opens || (!fragment.id.empty() && !open->id.empty() && fragment.id != open->id);
  if (fresh) {
    // At the cap the fragment is dropped.
    if (calls_.size() == max_calls_per_reply) return;
    newest_[fragment.index] = calls_.size();
    open = &calls_.emplace_back();
  }
  NativeCall& call = *open;
  if (call.id.empty()) call.id = fragment.id;
  if (!fragment.name.empty() && fragment.name != call.name) call.name.append(fragment.name);
  call.arguments.append(fragment.arguments);
}

// Rvalue-qualified: the calls are moved out, so the assembler is spent afterwards. A call without
// an id is named by its position, e.g. the third call becomes call_2.
std::vector<NativeCall> CallAssembler::finish() && {
  std::vector<NativeCall> calls;
  for (auto& call : calls_) {
    if (call.id.empty()) call.id = "call_" + std::to_string(calls.size());
    if (text::trim(call.arguments).empty()) call.arguments = "{}";
    calls.push_back(std::move(call));
  }
  return calls;
}

// Alternates between looking for <think> and </think>, sending the text before each tag to the
// current side and dropping the tag. Example: feed("Hi <thi") gives answer "Hi " and holds "<thi";
// then feed("nk>plan</think>ok") gives thinking "plan" and answer "ok".
ThinkSplitter::Split ThinkSplitter::feed(std::string_view piece) {
  static constexpr std::string_view opening = "<think>";
  static constexpr std::string_view closing = "</think>";
  Split split;
  held_.append(piece);
  while (!held_.empty()) {
    auto tag = thinking_ ? closing : opening;
    auto& side = thinking_ ? split.thinking : split.answer;
    auto at = held_.find(tag);
    if (at == std::string::npos) {
      auto kept = partial_tag(held_, tag);
      side.append(held_, 0, held_.size() - kept);
      held_.erase(0, held_.size() - kept);
      break;
    }
    side.append(held_, 0, at);
    held_.erase(0, at + tag.size());
    thinking_ = !thinking_;
  }
  return split;
}

// A held possible start of a tag, or thinking that never closed, goes to the side the splitter is
// on.
ThinkSplitter::Split ThinkSplitter::finish() {
  Split split;
  (thinking_ ? split.thinking : split.answer) = std::move(held_);
  held_.clear();
  return split;
}

}  // namespace qm::model
