// The extensions file as the workspace holds it: at most 20 extensions, each
// with a trimmed, non-blank name and command and a trimmed description.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "project/project.hpp"
#include "text/utf8.hpp"

namespace {

bool trimmed(std::string_view text) { return qm::text::trim(text) == text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto extensions = qm::project::parse_extensions(text);
  if (extensions.size() > 20) std::abort();
  for (const auto& extension : extensions) {
    if (extension.name.empty() || extension.command.empty()) std::abort();
    if (!trimmed(extension.name) || !trimmed(extension.command) || !trimmed(extension.description)) std::abort();
  }
  return 0;
}
