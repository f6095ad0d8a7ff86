// Replies in the shapes of the two model servers, for scripting FakeServer:
// a chat-completions gateway and the Messages API.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fake_server.hpp"

namespace qm::test {

// One chat-completions data line (with its blank line) carrying `content`.
std::string gateway_event(std::string_view content);
// A whole chat-completions stream of these pieces, ending in "[DONE]".
std::string gateway_sse(const std::vector<std::string>& contents);

// A one-shot (not streamed) chat-completions reply whose message holds `content`.
FakeReply gateway_json(std::string_view content);

// One Messages API text delta event (with its event line and blank line).
std::string messages_event(std::string_view text);
// A whole Messages API stream of these pieces, with start, ping and stop events.
std::string messages_sse(const std::vector<std::string>& texts);

// The body of a stored wire transcript (tests/fixtures/sse).
std::string fixture(std::string_view name);

// A stored whole reply of a real server (tests/fixtures/http), with the
// status its name carries: "bad-key.401.json" is a 401.
FakeReply http_fixture(std::string_view name);

// A streamed reply of `body`, cut into pieces of `piece_size` bytes (0: whole).
FakeReply sse_reply(std::string_view body, std::size_t piece_size = 0);
// A plain reply with a fixed body and Content-Length.
FakeReply text_reply(unsigned status, std::string body, std::string content_type = "application/json");

}  // namespace qm::test
