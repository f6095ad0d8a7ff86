#include "model/stream_wire.hpp"

#include <boost/json/serialize.hpp>

#include "text/utf8.hpp"

namespace qm::model {

std::vector<std::string> take_sse_payloads(std::string& buffer) {
  std::vector<std::string> payloads;
  std::size_t start = 0;
  for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n', start)) {
    auto line = text::trim(std::string_view(buffer).substr(start, end - start));
    start = end + 1;
    if (line.size() < 5 || !line.starts_with("data:")) continue;
    auto payload = text::trim(line.substr(5));
    if (payload == "[DONE]") continue;
    payloads.emplace_back(payload);
  }
  buffer.erase(0, start);
  return payloads;
}

PayloadPiece gateway_payload(const boost::json::value& payload) {
  const auto* object = payload.if_object();
  if (object == nullptr) return std::nullopt;
  if (const auto* error = object->if_contains("error")) return std::unexpected(boost::json::serialize(*error));
  boost::system::error_code missing;
  const auto* content = payload.find_pointer("/choices/0/delta/content", missing);
  if (content == nullptr || !content->is_string() || content->get_string().empty()) return std::nullopt;
  return std::string_view(content->get_string());
}

bool gateway_cut_short(const boost::json::value& payload) {
  boost::system::error_code missing;
  const auto* reason = payload.find_pointer("/choices/0/finish_reason", missing);
  return reason != nullptr && reason->is_string() && reason->get_string() == "length";
}

}  // namespace qm::model
