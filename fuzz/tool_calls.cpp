// Model replies as the agent reads them: the calls found, each object the
// scanner reads, and the prose left over. Checks what the walk promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  auto calls = qm::agent::extract_tool_calls(reply);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].id != "json-" + std::to_string(i) || calls[i].name.empty()) std::abort();
  }
  for (std::size_t at = reply.find('{'); at != std::string_view::npos; at = reply.find('{', at + 1)) {
    auto scanned = qm::agent::scan_json_object(reply.substr(at));
    if (scanned && (scanned->length < 2 || at + scanned->length > reply.size() || !scanned->value.is_object()))
      std::abort();
  }
  auto visible = qm::agent::visible_text(reply);
  if (visible.size() > reply.size()) std::abort();
  return 0;
}
