// Fenced blocks in model replies: every block found names a file and holds
// text that was in the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/protocol.hpp"
#include "files/names.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  for (const auto& block : qm::agent::fenced_file_blocks(reply)) {
    if (!qm::files::looks_like_file_name(block.path) || qm::text::trim(block.content).empty()) std::abort();
    if (block.content.size() > reply.size()) std::abort();
  }
  return 0;
}
