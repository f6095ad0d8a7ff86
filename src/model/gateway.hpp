// The model gateway: a chat-completions server offering the models "fast"
// and "deep". A streamed completion for each agent step, a short one-shot
// completion for the editor, and the rule for when it needs a key.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>

#include "store/settings.hpp"

#include "model/stream.hpp"

namespace qm::model {

// How a model server that did not answer is worded for the user.
inline constexpr std::string_view server_silent =
    "The model server did not answer. Check the gateway URL, then try again.";

// Posts the message list to `base` + "/v1/chat/completions" (trailing "/"
// of the base dropped) and relays the reply as Delta events.
boost::asio::awaitable<Result<ModelReply>> gateway_stream(const net::Client& client, std::string base, std::string key,
                                                          Mode mode, const Messages& messages,
                                                          const jobs::RunLink& run);

// One short completion of one prompt; the reply's text, trimmed.
boost::asio::awaitable<Result<std::string>> gateway_complete(const net::Client& client, std::string base,
                                                             std::string key, Mode mode, std::string prompt);

// The saved gateway: its address (the built-in one when none is saved) and key.
store::GatewayCredentials saved_gateway(const store::Pool& pool);

// True when a run needs a key that is not saved: no key, and a gateway other
// than the two built-in addresses.
bool gateway_key_missing(std::string_view base, std::string_view key);

}  // namespace qm::model
