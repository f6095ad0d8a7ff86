// The wire form of a streamed model reply, apart from the network: the data
// lines of an event stream cut out of received bytes, and what one data
// payload of the gateway holds.
#pragma once

#include <boost/json/value.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::model {

// What one parsed data payload holds: a text piece, nothing, or an error
// text that ends the call.
using PayloadPiece = std::expected<std::optional<std::string_view>, std::string>;

// Cuts the complete lines off the front of `buffer` (bytes, so a character
// split across chunks waits for its rest) and answers the payloads of its
// data lines, "[DONE]" left out.
std::vector<std::string> take_sse_payloads(std::string& buffer);

// A chat-completions payload: the text at choices[0].delta.content, or its
// "error" value as compact JSON.
PayloadPiece gateway_payload(const boost::json::value& payload);

// Whether a chat-completions payload ends its choice at the token limit
// (finish_reason "length").
bool gateway_cut_short(const boost::json::value& payload);

}  // namespace qm::model
