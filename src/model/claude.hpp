// The Claude client: each agent step asks Anthropic's Messages API and relays
// the reply like the gateway does. The only client that takes an image.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "model/stream.hpp"
#include "net/hosts.hpp"

namespace qm::model {

inline constexpr std::string_view default_claude_model = "claude-sonnet-4-5";
inline constexpr std::string_view claude_key_missing =
    "Add a Claude API key in Gateway settings. Fast and Deep still run on your server.";

struct Image {
  std::string media_type;  // "image/png" when empty
  std::string data;        // base64 as the browser sent it; empty when none
};

// Converts the message list for the Messages API, offers `tools` when there
// are any, streams the reply and relays it piece by piece. `api_base` is the
// Messages API's address; tests point it at a fake.
boost::asio::awaitable<Result<ModelReply>> claude_stream(const net::Client& client, std::string key, std::string model,
                                                         const Messages& messages, Image image,
                                                         std::span<const ToolOffer> tools, const jobs::RunLink& run,
                                                         std::string api_base = std::string(net::anthropic_api));

// A Messages API payload: text and thinking deltas, tool_use blocks and
// their input fragments, the usage of message_start and message_delta, a
// stop at "max_tokens", or the message of an "error" event.
PayloadRead claude_payload(const boost::json::value& payload);

}  // namespace qm::model
