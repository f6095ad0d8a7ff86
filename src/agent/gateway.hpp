// The model gateway: a chat-completions server offering the models "fast"
// and "deep". A streamed completion for each agent step, a short one-shot
// completion for the editor, and the rule for when it needs a key.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>

#include "agent/model_stream.hpp"

namespace qm::agent {

// How a model server that did not answer is worded for the user.
inline constexpr std::string_view server_silent = "The model server did not answer. Check the gateway URL, then try again.";

// Posts the message list to `base` + "/v1/chat/completions" (trailing "/"
// of the base dropped) and relays the reply as Delta events.
boost::asio::awaitable<std::expected<ModelReply, std::string>> gateway_stream(const net::Client& client,
                                                                             std::string base, std::string key,
                                                                             std::string model,
                                                                             const Messages& messages,
                                                                             const RunLink& run);

// One short completion of one prompt; the reply's text, trimmed.
boost::asio::awaitable<std::expected<std::string, std::string>> gateway_complete(const net::Client& client,
                                                                                std::string base, std::string key,
                                                                                std::string model,
                                                                                std::string prompt);

// True when a run needs a key that is not saved: no key, and a gateway other
// than the two built-in addresses.
bool gateway_key_missing(std::string_view base, std::string_view key);

}  // namespace qm::agent
