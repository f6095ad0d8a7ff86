#include "model/claude.hpp"

namespace qm::model {

PayloadPiece claude_payload(const boost::json::value& payload) {
  boost::system::error_code missing;
  const auto* type = payload.find_pointer("/type", missing);
  if (type != nullptr && type->is_string() && type->get_string() == "error") {
    const auto* message = payload.find_pointer("/error/message", missing);
    if (message != nullptr && message->is_string()) return std::unexpected(std::string(message->get_string()));
    return std::nullopt;
  }
  const auto* text = payload.find_pointer("/delta/text", missing);
  if (text != nullptr && text->is_string()) return std::string_view(text->get_string());
  return std::nullopt;
}

bool claude_cut_short(const boost::json::value& payload) {
  boost::system::error_code missing;
  const auto* reason = payload.find_pointer("/delta/stop_reason", missing);
  return reason != nullptr && reason->is_string() && reason->get_string() == "max_tokens";
}

}  // namespace qm::model
