/*
 * Builds reply bodies in the wire shapes of a chat-completions gateway and the Messages API, and
 * wraps bodies into FakeReply values for FakeServer's script. Stream bodies are plain strings
 * joined from per-piece events; sse_reply then cuts such a string into chunks, while text_reply
 * and the JSON and fixture helpers make one whole, unchunked reply. Fixtures are read from
 * QM_FIXTURE_DIR.
 */
#include "fake_models.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qm::test {

std::string gateway_event(std::string_view content) {
  // Each chunk holds one choice at index 0 whose delta carries only content, the least a gateway
  // stream chunk needs.
  boost::json::value chunk = {{"object", "chat.completion.chunk"},
                              {"choices", boost::json::array{{{"index", 0}, {"delta", {{"content", content}}}}}}};
  return "data: " + boost::json::serialize(chunk) + "\n\n";
}

std::string gateway_sse(const std::vector<std::string>& contents) {
  std::string body;
  for (const auto& content : contents) body += gateway_event(content);
  return body + "data: [DONE]\n\n";
}

FakeReply gateway_json(std::string_view content) {
  boost::json::value body = {
      {"object", "chat.completion"},
      {"choices", boost::json::array{{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}};
  return text_reply(200, boost::json::serialize(body));
}

std::string messages_event(std::string_view text) {
  boost::json::value event = {
      {"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}};
  return "event: content_block_delta\ndata: " + boost::json::serialize(event) + "\n\n";
}

std::string messages_sse(const std::vector<std::string>& texts) {
  // A Messages stream opens with message_start and a ping before any text delta, as the real
  // stream does, so a reader must skip events that carry no text.
  std::string body =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"role\":\"assistant\",\"content\":[]}}\n\n"
      "event: ping\ndata: {\"type\": \"ping\"}\n\n";
  for (const auto& text : texts) body += messages_event(text);
  return body + "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
}

namespace {

// Reads the whole file as bytes, keeping line endings as stored; a missing fixture throws with its
// name instead of yielding an empty body.
std::string fixture_in(std::string_view folder, std::string_view name) {
  std::ifstream in(std::filesystem::path(QM_FIXTURE_DIR) / folder / name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + std::string(name));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string fixture(std::string_view name) { return fixture_in("sse", name); }

FakeReply http_fixture(std::string_view name) {
  // The status leads the name: "bad-key.401.json".
  auto status = name.substr(name.find('.') + 1);
  return text_reply(static_cast<unsigned>(std::stoul(std::string(status.substr(0, status.find('.'))))),
                    fixture_in("http", name));
}

// Only the pieces are set; status, content type and chunking keep FakeReply's defaults.
FakeReply sse_reply(std::string_view body, std::size_t piece_size) {
  FakeReply reply;
  // Zero means one piece holding the whole body; any other size goes to cut_pieces, so a body of
  // 10 bytes with size 4 becomes pieces of 4, 4 and 2.
  reply.pieces = piece_size == 0 ? std::vector<std::string>{std::string(body)} : cut_pieces(body, piece_size);
  return reply;
}

FakeReply text_reply(unsigned status, std::string body, std::string content_type) {
  FakeReply reply;
  reply.status = status;
  reply.content_type = std::move(content_type);
  reply.pieces = {std::move(body)};
  // Unchunked, the server joins the pieces into one body sent with a Content-Length.
  reply.chunked = false;
  return reply;
}

}  // namespace qm::test
