// The Claude route: each agent step asks Anthropic's Messages API and relays
// the reply like the gateway does. The only route that takes an image.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>

#include "agent/model_stream.hpp"
#include "net/hosts.hpp"

namespace qm::claude {

inline constexpr std::string_view default_model = "claude-sonnet-4-5";
inline constexpr std::string_view key_missing_text =
    "Add a Claude API key in Gateway settings. Fast and Deep still run on your server.";

struct Image {
  std::string media_type;  // "image/png" when empty
  std::string data;        // base64 as the browser sent it; empty when none
};

// Converts the message list for the Messages API, streams the reply and
// relays it piece by piece. `api_base` is the Messages API's address; tests
// point it at a fake.
boost::asio::awaitable<std::expected<agent::ModelReply, std::string>> claude_stream(
    const net::Client& client, std::string key, std::string model, const agent::Messages& messages, Image image,
    const agent::RunLink& run, std::string api_base = std::string(net::anthropic_api));

// A Messages API payload: the text at delta.text, or the message of an
// "error" event.
agent::PayloadPiece claude_payload(const boost::json::value& payload);

}  // namespace qm::claude
