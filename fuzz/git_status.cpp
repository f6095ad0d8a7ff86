// `git status --porcelain` output as the Git pane reads it: at most 80
// entries, each with a path that is not empty and has no quotes around it,
// and a status of at most two characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gitops/gitops.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The runner hands output over decoded.
  auto out = qm::text::replace_invalid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  auto files = qm::gitops::changed_files(out);
  if (files.size() > 80) std::abort();
  for (const auto& entry : files) {
    std::string_view path = entry.at("path").as_string();
    std::string_view status = entry.at("status").as_string();
    if (path.empty() || path.starts_with('"') || path.ends_with('"')) std::abort();
    if (qm::text::char_count(status) > 2 || !qm::text::is_valid_utf8(path)) std::abort();
  }
  return 0;
}
