/*
 * Turns one decoded event of a streamed Claude Messages reply into the parts the stream relay
 * gathers: answer text, thinking, tool-call fragments, a token-limit flag and token counts. An
 * "error" event with a message string becomes the failure text instead. The event's "type" picks
 * the branch, and an unknown type yields empty parts. Tool calls arrive as an opening fragment
 * carrying the id and name, then argument fragments that share its block index.
 */
#include "model/claude.hpp"

namespace qm::model {

namespace {

namespace json = boost::json;

// The prompt's tokens: those read fresh and those written to or read from
// the prompt cache.
std::optional<std::int64_t> prompt_tokens(const json::value& usage) {
  // Stays empty until one of the keys holds a count, so a usage object without any of them reports
  // nothing rather than zero.
  std::optional<std::int64_t> total;
  for (std::string_view key : {"/input_tokens", "/cache_creation_input_tokens", "/cache_read_input_tokens"})
    if (auto count = token_count_at(usage, key)) total = std::min(total.value_or(0) + *count, largest_token_count);
  return total;
}

std::size_t block_index(const json::value& payload) {
  auto index = count_at(payload, "/index");
  // A missing or negative index falls back to block 0.
  return index && *index >= 0 ? static_cast<std::size_t>(*index) : 0;
}

}  // namespace

PayloadRead claude_payload(const json::value& payload) {
  PayloadParts parts;
  auto type = string_at(payload, "/type");
  boost::system::error_code missing;
  if (type == "error") {
    const auto* message = payload.find_pointer("/error/message", missing);
    // An error event without a message string falls through and returns empty parts.
    if (message != nullptr && message->is_string()) return std::unexpected(std::string(message->get_string()));
  } else if (type == "message_start") {
    if (const auto* usage = payload.find_pointer("/message/usage", missing)) {
      parts.prompt_tokens = prompt_tokens(*usage);
      parts.completion_tokens = token_count_at(*usage, "/output_tokens");
    }
  } else if (type == "content_block_start") {
    // Only tool_use blocks open a call; text and thinking blocks start with nothing to relay.
    if (string_at(payload, "/content_block/type") == "tool_use")
      parts.calls.push_back(CallFragment{.index = block_index(payload),
                                         .id = string_at(payload, "/content_block/id"),
                                         .name = string_at(payload, "/content_block/name"),
                                         .opens = true});
  } else if (type == "content_block_delta") {
    auto kind = string_at(payload, "/delta/type");
    // Any other delta kind is read as answer text.
    if (kind == "input_json_delta")
      parts.calls.push_back(
          CallFragment{.index = block_index(payload), .arguments = string_at(payload, "/delta/partial_json")});
    else if (kind == "thinking_delta")
      parts.thinking = string_at(payload, "/delta/thinking");
    else
      parts.text = string_at(payload, "/delta/text");
  } else if (type == "message_delta") {
    // Only a stop at the token limit marks the reply as cut.
    parts.cut = string_at(payload, "/delta/stop_reason") == "max_tokens";
    if (const auto* usage = payload.find_pointer("/usage", missing)) {
      parts.completion_tokens = token_count_at(*usage, "/output_tokens");
      // The prompt count is replaced only when this usage has input_tokens; otherwise the relay
      // keeps the count from message_start.
      if (count_at(*usage, "/input_tokens")) parts.prompt_tokens = prompt_tokens(*usage);
    }
  }
  return parts;
}

}  // namespace qm::model
