// Compiler output as the check reads it: at most 40 items, each with a path
// free of blanks and colons, and a message of 1 to 240 characters that does
// not start with white space.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "diagnostics/diagnostics.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The check reads decoded output, as the runner hands it over.
  auto output = qm::text::replace_invalid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  auto items = qm::diagnostics::parse_diagnostics(output);
  if (items.size() > 40) std::abort();
  for (const auto& item : items) {
    if (item.path.empty() || item.path.find_first_of(" :\n") != std::string::npos) std::abort();
    if (item.message.empty() || !item.message.starts_with(qm::text::trim(item.message))) std::abort();
    if (qm::text::char_count(item.message) > 240 || !qm::text::is_valid_utf8(item.message)) std::abort();
  }
  return 0;
}
