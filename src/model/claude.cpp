/*
 * Turns the chat's message list into a request for Anthropic's Messages API and streams the reply.
 * convert folds system messages into one system text, merges runs of one role, turns assistant
 * tool_calls into tool_use blocks and tool messages into tool_result blocks, and drops leading
 * assistant messages. attach_image then puts the image into the last message, and messages_request
 * wraps it all with headers and tools. claude_stream trims the key and model, hands the request to
 * stream_model_reply with claude_payload as the dialect, and passes the reply's calls to
 * name_calls.
 */
#include "model/claude.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "model/tool_offers.hpp"

#include "text/utf8.hpp"

namespace qm::model {

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::string_view server_name = "Claude";
constexpr std::string_view empty_reply = "Claude returned an empty reply";
constexpr std::string_view api_version = "2023-06-01";

// A missing or non-string field answers the fallback, so a null content reads as "".
std::string_view string_or(const boost::json::object& message, std::string_view key, std::string_view fallback) {
  const auto* value = message.if_contains(key);
  return value != nullptr && value->is_string() ? std::string_view(value->get_string()) : fallback;
}

struct Conversation {
  std::string system;
  boost::json::array messages;
};

// A message's content as blocks: a string becomes one text block (none when
// it is empty, which the API refuses).
boost::json::array as_blocks(boost::json::value content) {
  // An array is taken as blocks already; any other kind, such as null or a number, gives no
  // blocks.
  if (content.is_array()) return std::move(content.get_array());
  boost::json::array blocks;
  if (content.is_string() && !content.get_string().empty())
    blocks.push_back(boost::json::object{{"type", "text"}, {"text", std::move(content.get_string())}});
  return blocks;
}

// An assistant message's text and calls as blocks: the text, then one
// tool_use block for each call.
boost::json::value assistant_content(const boost::json::object& message) {
  const auto* calls = message.if_contains("tool_calls");
  std::string_view text = string_or(message, "content", "");
  // Without calls the content stays a plain string, which merge_into can join as text to a
  // neighbouring message.
  if (calls == nullptr || !calls->is_array() || calls->get_array().empty()) return boost::json::string(text);
  auto blocks = as_blocks(boost::json::string(text));
  for (const auto& call : calls->get_array()) {
    boost::system::error_code error;
    // Arguments that are not a JSON object become an empty input rather than failing the request,
    // e.g. "[1,2]" or "{oops" both give {}.
    auto input = boost::json::parse(string_at(call, "/function/arguments"), error);
    blocks.push_back(boost::json::object{{"type", "tool_use"},
                                         {"id", string_at(call, "/id")},
                                         {"name", wire_name(string_at(call, "/function/name"))},
                                         {"input", !error && input.is_object() ? input : boost::json::object()}});
  }
  return blocks;
}

boost::json::value tool_result(const boost::json::object& message) {
  // One block inside an array, so merge_into appends it as a block to the user message it joins.
  return boost::json::array{boost::json::object{{"type", "tool_result"},
                                                {"tool_use_id", string_or(message, "tool_call_id", "")},
                                                {"content", string_or(message, "content", "")}}};
}

// Joins `content` to the message before it of the same role: two texts by
// a blank line, anything else as blocks.
void merge_into(boost::json::object& last, boost::json::value content) {
  auto& before = last["content"];
  // Two strings such as "a" and "b" become "a\n\nb".
  if (before.is_string() && content.is_string()) {
    before.get_string().append("\n\n");
    before.get_string().append(content.get_string());
    return;
  }
  // Otherwise both sides become block lists, earlier content first; an empty string on either side
  // adds no block.
  auto blocks = as_blocks(std::move(before));
  for (auto& block : as_blocks(std::move(content))) blocks.push_back(std::move(block));
  before = std::move(blocks);
}

// System messages join the system text; the rest alternate between "user"
// and "assistant", a run of one role merged into one message, and the list
// starts with a user message. Calls become tool_use blocks and their results
// tool_result blocks of the next user message.
Conversation convert(const Messages& list) {
  Conversation converted;
  for (const auto& item : list) {
    // A non-object item reads as a user message with empty content.
    static const boost::json::object no_fields;
    const auto& message = item.is_object() ? item.get_object() : no_fields;
    std::string_view role = string_or(message, "role", "user");
    if (role == "system") {
      if (!converted.system.empty()) converted.system.append("\n\n");
      converted.system.append(string_or(message, "content", ""));
      continue;
    }
    // Every role but assistant is sent as user (system is handled above), so tool results land in
    // a user message.
    std::string_view kind = role == "assistant" ? "assistant" : "user";
    // A tool message without the id of its call can only be read as text.
    bool result = role == "tool" && !string_or(message, "tool_call_id", "").empty();
    auto content = role == "assistant" ? assistant_content(message)
                   : result            ? tool_result(message)
                                       : boost::json::value(boost::json::string(string_or(message, "content", "")));
    auto& messages = converted.messages;
    // Merging keeps roles alternating: two tool results in a row become one user message with two
    // tool_result blocks.
    if (!messages.empty() && messages.back().at("role").get_string() == kind)
      merge_into(messages.back().as_object(), std::move(content));
    else
      messages.push_back(boost::json::object{{"role", kind}, {"content", std::move(content)}});
  }
  auto& messages = converted.messages;
  // Leading assistant messages are dropped so the list starts with a user message; an empty or
  // all-assistant list ends with a single "Continue." user message.
  auto first_user = std::find_if(messages.begin(), messages.end(),
                                 [](const auto& m) { return m.at("role").get_string() != "assistant"; });
  messages.erase(messages.begin(), first_user);
  if (messages.empty()) messages.push_back(boost::json::object{{"role", "user"}, {"content", "Continue."}});
  return converted;
}

// The image goes before the text of the last message, after any tool results.
void attach_image(boost::json::array& messages, const Image& image) {
  // messages is never empty here, since convert always leaves at least one message.
  auto& last = messages.back().as_object();
  boost::json::object source{{"type", "base64"},
                             {"media_type", image.media_type.empty() ? "image/png" : image.media_type},
                             {"data", image.data}};
  boost::json::object picture{{"type", "image"}, {"source", std::move(source)}};
  auto blocks = as_blocks(std::move(last["content"]));
  // The picture goes before the first text block, or at the end when there is none, so in
  // [tool_result, text] it lands between them.
  auto text = std::find_if(blocks.begin(), blocks.end(), [](const auto& b) { return b.at("type") == "text"; });
  blocks.insert(text, std::move(picture));
  last["content"] = std::move(blocks);
}

net::Request messages_request(std::string_view api_base, std::string_view key, std::string_view model,
                              const Messages& list, const Image& image, std::span<const ToolOffer> tools) {
  auto conversation = convert(list);
  if (!image.data.empty()) attach_image(conversation.messages, image);
  // max_tokens is fixed at 4096, the reply is streamed, and system is sent even when empty.
  boost::json::object body{{"model", model},
                           {"max_tokens", 4096},
                           {"stream", true},
                           {"system", conversation.system},
                           {"messages", std::move(conversation.messages)}};
  // tools and tool_choice are sent only when at least one tool is offered.
  if (!tools.empty()) {
    body["tools"] = messages_tools(tools);
    body["tool_choice"] = boost::json::object{{"type", "auto"}};
  }
  net::Request request;
  request.url = std::string(api_base) + "/v1/messages";
  request.headers.emplace_back("x-api-key", std::string(key));
  request.headers.emplace_back("anthropic-version", std::string(api_version));
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = boost::json::serialize(body);
  // Far longer than the 10 s and 45 s limits of the catalog requests.
  request.time_limit = 600s;
  return request;
}

}  // namespace

asio::awaitable<Result<ModelReply>> claude_stream(const net::Client& client, std::string key, std::string model,
                                                  const Messages& messages, Image image,
                                                  std::span<const ToolOffer> tools, const jobs::RunLink& run,
                                                  std::string api_base) {
  std::string trimmed_key(text::trim(key));
  // The key is checked after trimming, so a key of only spaces is refused as missing before any
  // request is made.
  if (trimmed_key.empty()) co_return std::unexpected(Error{Error::Kind::unusable, std::string(claude_key_missing)});
  std::string_view chosen = text::trim(model);
  // A blank or all-space model falls back to default_claude_model.
  if (chosen.empty()) chosen = default_claude_model;
  auto request = messages_request(api_base, trimmed_key, chosen, messages, image, tools);
  auto reply = co_await stream_model_reply(
      client, std::move(request), run, StreamDialect{claude_payload, server_name, empty_reply}, std::move(trimmed_key));
  // Only a successful reply goes through name_calls, against the same tools that were offered.
  if (reply) name_calls(reply->calls, tools);
  co_return reply;
}

}  // namespace qm::model
