// Streamed model replies as both model clients read them: the data payloads
// do not depend on where the network cut the bytes, every payload reads as
// valid text pieces and call fragments, or an error, for either server, with
// token counts in range, and the calls assembled from them (at most 16)
// carry valid text.
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/claude.hpp"
#include "model/stream_wire.hpp"
#include "text/utf8.hpp"

namespace {

std::vector<std::string> payloads_in_pieces(std::string_view body, std::uint8_t seed) {
  std::vector<std::string> payloads;
  std::string buffer;
  std::size_t at = 0;
  for (std::size_t cut = 1; at < body.size(); cut = (cut * 7 + seed) % 13 + 1) {
    buffer.append(body.substr(at, cut));
    at += cut;
    for (auto& payload : qm::model::take_sse_payloads(buffer)) payloads.push_back(std::move(payload));
  }
  return payloads;
}

void check_valid(std::string_view text) {
  if (!qm::text::is_valid_utf8(text)) std::abort();
}

void check_count(const std::optional<std::int64_t>& count) {
  if (count && (*count < 0 || *count > qm::model::largest_token_count)) std::abort();
}

void check_parts(const qm::model::PayloadRead& read, qm::model::CallAssembler& calls) {
  if (!read) return;
  check_valid(read->text);
  check_valid(read->thinking);
  check_count(read->prompt_tokens);
  check_count(read->completion_tokens);
  for (const auto& fragment : read->calls) {
    check_valid(fragment.arguments);
    calls.add(fragment);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string whole(body);
  auto payloads = qm::model::take_sse_payloads(whole);
  if (whole.find('\n') != std::string::npos || !body.ends_with(whole)) std::abort();
  if (payloads_in_pieces(body, data[0]) != payloads) std::abort();
  qm::model::CallAssembler gateway_calls, claude_calls;
  for (const auto& payload : payloads) {
    if (payload == "[DONE]" || payload.find('\n') != std::string::npos) std::abort();
    boost::system::error_code error;
    auto value = boost::json::parse(payload, error);
    if (error) continue;
    check_parts(qm::model::gateway_payload(value), gateway_calls);
    check_parts(qm::model::claude_payload(value), claude_calls);
  }
  for (auto* calls : {&gateway_calls, &claude_calls}) {
    auto finished = std::move(*calls).finish();
    if (finished.size() > qm::model::max_calls_per_reply) std::abort();
    for (const auto& call : finished)
      if (call.id.empty() || call.arguments.empty() || !qm::text::is_valid_utf8(call.name)) std::abort();
  }
  return 0;
}
