#include "model/claude.hpp"

#include <boost/json/serialize.hpp>

#include "text/utf8.hpp"

namespace qm::model {

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::string_view server_name = "Claude";
constexpr std::string_view empty_reply = "Claude returned an empty reply";
constexpr std::string_view api_version = "2023-06-01";

std::string_view string_or(const boost::json::object& message, std::string_view key, std::string_view fallback) {
  const auto* value = message.if_contains(key);
  return value != nullptr && value->is_string() ? std::string_view(value->get_string()) : fallback;
}

struct Conversation {
  std::string system;
  boost::json::array messages;
};

// System messages join the system text; the rest alternate between "user"
// and "assistant", a run of one role merged into one message, and the list
// starts with a user message.
Conversation convert(const Messages& list) {
  Conversation converted;
  for (const auto& item : list) {
    static const boost::json::object no_fields;
    const auto& message = item.is_object() ? item.get_object() : no_fields;
    std::string_view role = string_or(message, "role", "user");
    std::string_view text = string_or(message, "content", "");
    if (role == "system") {
      if (!converted.system.empty()) converted.system.append("\n\n");
      converted.system.append(text);
      continue;
    }
    std::string_view kind = role == "assistant" ? "assistant" : "user";
    auto& messages = converted.messages;
    if (!messages.empty() && messages.back().at("role").get_string() == kind) {
      auto& content = messages.back().as_object()["content"].as_string();
      content.append("\n\n");
      content.append(text);
    } else {
      messages.push_back(boost::json::object{{"role", kind}, {"content", text}});
    }
  }
  auto& messages = converted.messages;
  auto first_user = std::find_if(messages.begin(), messages.end(),
                                 [](const auto& m) { return m.at("role").get_string() != "assistant"; });
  messages.erase(messages.begin(), first_user);
  if (messages.empty()) messages.push_back(boost::json::object{{"role", "user"}, {"content", "Continue."}});
  return converted;
}

void attach_image(boost::json::array& messages, const Image& image) {
  auto& last = messages.back().as_object();
  boost::json::object source{{"type", "base64"},
                             {"media_type", image.media_type.empty() ? "image/png" : image.media_type},
                             {"data", image.data}};
  boost::json::array blocks{boost::json::object{{"type", "image"}, {"source", std::move(source)}},
                            boost::json::object{{"type", "text"}, {"text", last["content"]}}};
  last["content"] = std::move(blocks);
}

net::Request messages_request(std::string_view api_base, std::string_view key, std::string_view model,
                              const Messages& list, const Image& image) {
  auto conversation = convert(list);
  if (!image.data.empty()) attach_image(conversation.messages, image);
  boost::json::object body{{"model", model},
                           {"max_tokens", 4096},
                           {"stream", true},
                           {"system", conversation.system},
                           {"messages", std::move(conversation.messages)}};
  net::Request request;
  request.url = std::string(api_base) + "/v1/messages";
  request.headers.emplace_back("x-api-key", std::string(key));
  request.headers.emplace_back("anthropic-version", std::string(api_version));
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = boost::json::serialize(body);
  request.time_limit = 600s;
  return request;
}

}  // namespace

asio::awaitable<Result<ModelReply>> claude_stream(const net::Client& client, std::string key, std::string model,
                                                  const Messages& messages, Image image, const jobs::RunLink& run,
                                                  std::string api_base) {
  std::string trimmed_key(text::trim(key));
  if (trimmed_key.empty()) co_return std::unexpected(Error{Error::Kind::unusable, std::string(claude_key_missing)});
  std::string_view chosen = text::trim(model);
  if (chosen.empty()) chosen = default_claude_model;
  auto request = messages_request(api_base, trimmed_key, chosen, messages, image);
  co_return co_await stream_model_reply(client, std::move(request), run,
                                        StreamDialect{claude_payload, claude_cut_short, server_name, empty_reply},
                                        std::move(trimmed_key));
}

}  // namespace qm::model
