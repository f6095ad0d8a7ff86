// Outside paths against the workspace guard: whatever is accepted lies
// inside the folder (or is the folder itself, for "."), with no "..", "." or
// empty part and no NUL, and its display path names it again or is refused;
// a ".." part or a drive prefix never passes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "files/files.hpp"
#include "text/utf8.hpp"

namespace {

bool has_dot_dot_part(std::string_view path) {
  std::size_t start = 0;
  for (std::size_t at = 0; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/' && path[at] != '\\') continue;
    if (path.substr(start, at - start) == "..") return true;
    start = at + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path workspace = "/home/user/Documents/Quillmere";
  std::string_view relative(reinterpret_cast<const char*>(data), size);
  auto full = qm::files::resolve_path(workspace, relative);
  if (!full) return 0;
  if (has_dot_dot_part(relative)) std::abort();
  auto rest = qm::text::trim(relative);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  if (rest.size() >= 2 && qm::text::is_ascii_letter(rest[0]) && rest[1] == ':') std::abort();

  if (*full == workspace) return 0;
  auto inside = full->lexically_relative(workspace);
  if (inside.empty()) std::abort();
  for (const auto& part : inside) {
    auto name = part.string();
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos ||
        name.find('/') != std::string::npos)
      std::abort();
  }
  auto shown = qm::files::display_path(workspace, *full);
  if (shown.empty() || shown.starts_with('/') || has_dot_dot_part(shown)) std::abort();
  // Surrounding white space of a path is dropped, so only a display path
  // without it (and without replaced bytes) leads back to the same file,
  // unless it now starts like a drive ("./c:x" shows as "c:x").
  if (!qm::text::is_valid_utf8(inside.string()) || qm::text::trim(shown) != shown) return 0;
  auto again = qm::files::resolve_path(workspace, shown);
  if (again ? *again != *full : again.error() != qm::files::PathRefusal::outside) std::abort();
  return 0;
}
